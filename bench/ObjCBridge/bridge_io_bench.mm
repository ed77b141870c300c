// The bridge's services beside the platform's own: 64 KiB written through
// the stream natives on one end of a loopback connection and read on the
// other until all of it came, against send and recv on a connection made
// the same way; and a port message from another socket port until its
// procedure has run in a process, against a bare NSPortMessage loop between
// two socket ports, the receiver's run loop on a thread of its own.
// Thread: the benchmark's main thread, with one bare interpreter for the
// stream natives and one process for the port messages.
#import <Foundation/Foundation.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "../../tests/SchemeInterface/EvalClient.h"
#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeScheme.h"
#include "ObjCBridge/BridgeInit.h"
#include "ObjCBridge/ObjCCells.h"
#include "ObjCBridge/TCPSockets.h"
#include "SchemeInterface/SchemeInterface.h"
#include "scheme/heap.h"
#include "scheme/scheme.h"

using tlv::NativeScheme;

namespace {

constexpr int CHUNK = 64 * 1024;
// A process's collector reclaims the data objects reads made as its heap
// turns over; a bare interpreter that allocates little else is made to
// collect every this many chunks (1 MiB).
constexpr int COLLECT_EVERY = 16;

void quiet_sink(CPPBridge::Style, const char*, size_t) {}

// The bridge, its port on loopback, before anything else.
bool bridge() {
  static const bool open = [] {
    tlv_bridge_init();
    CPPBridge::installSchemeHooks();
    CPPBridge::setSink(quiet_sink);
    std::random_device rd;
    for (int tries = 0; tries < 50; tries++) {
      setenv("TLV_BRIDGE_PORT", std::to_string(20000 + rd() % 20000).c_str(), 1);
      if (tlv_bridge_open("127.0.0.1")) return true;
    }
    return false;
  }();
  return open;
}

scheme* interpreter() {
  static scheme* sc = [] {
    bridge();
    return scheme_init_new();
  }();
  return sc;
}

// Both ends of a loopback TCP connection.
bool tcp_pair(int fds[2]) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    ::close(listener);
    return false;
  }
  fds[0] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool made = ::connect(fds[0], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    (fds[1] = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;
  ::close(listener);
  return made;
}

// Standard output to /dev/null while it lives: each read writes its
// "BYTES READ:" line there.
class QuietOutput {
 public:
  QuietOutput() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~QuietOutput() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

cell* list2(scheme* sc, cell* a, cell* b) { return cons(sc, a, cons(sc, b, sc->NIL)); }

void BM_StreamNatives64KiB(benchmark::State& state) {
  scheme* sc = interpreter();
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  int fds[2];
  if (!tcp_pair(fds)) return state.SkipWithError("no loopback connection");
  tlv::tcp_hand_out(fds[0]);
  tlv::tcp_hand_out(fds[1]);
  cell* writer = NativeScheme::objcGetStreamsFromSocket(sc, cons(sc, mk_integer(sc, fds[0]), sc->NIL));
  gc_protect(sc, writer);
  cell* reader = NativeScheme::objcGetStreamsFromSocket(sc, cons(sc, mk_integer(sc, fds[1]), sc->NIL));
  gc_protect(sc, reader);
  cell* write_args = list2(sc, writer, mk_objc(sc, [[NSMutableData alloc] initWithLength:CHUNK]));
  gc_protect(sc, write_args);
  cell* read_args = list2(sc, reader, mk_integer(sc, CHUNK));
  gc_protect(sc, read_args);
  int chunks = 0;
  {
    QuietOutput quiet;
    for (auto _ : state) {
      NSAutoreleasePool* inner = [[NSAutoreleasePool alloc] init];
      cell* wrote = NativeScheme::objcOutputStreamWriteData(sc, write_args);
      if (!is_integer(wrote) || ivalue(wrote) != CHUNK) {
        [inner drain];
        state.SkipWithError("short write");
        break;
      }
      int64_t got = 0;
      while (got < CHUNK) {
        cell* data = NativeScheme::objcInputStreamReadData(sc, read_args);
        if (!is_objc(data)) break;
        got += static_cast<int64_t>([static_cast<NSData*>(tlv::objc_object(data)) length]);
      }
      [inner drain];
      if (got < CHUNK) {
        state.SkipWithError("failed read");
        break;
      }
      if (++chunks % COLLECT_EVERY == 0) gc_collect(sc);
    }
  }
  for (cell* pair : {writer, reader}) {
    NSArray* streams = tlv::objc_object(pair);
    [[streams objectAtIndex:0] close];
    [[streams objectAtIndex:1] close];
  }
  for (cell* c : {read_args, write_args, reader, writer}) gc_unprotect(sc, c);
  state.SetBytesProcessed(state.iterations() * CHUNK);
  [pool drain];
}
BENCHMARK(BM_StreamNatives64KiB)->Unit(benchmark::kMicrosecond);

void BM_SendRecv64KiB(benchmark::State& state) {
  int fds[2];
  if (!tcp_pair(fds)) return state.SkipWithError("no loopback connection");
  std::unique_ptr<char[]> out(new char[CHUNK]()), in(new char[CHUNK]);
  for (auto _ : state) {
    for (int sent = 0; sent < CHUNK;) {
      const ssize_t n = ::send(fds[0], out.get() + sent, CHUNK - sent, MSG_NOSIGNAL);
      if (n <= 0) return state.SkipWithError("send failed");
      sent += static_cast<int>(n);
    }
    for (int got = 0; got < CHUNK;) {
      const ssize_t n = ::recv(fds[1], in.get() + got, CHUNK - got, 0);
      if (n <= 0) return state.SkipWithError("recv failed");
      got += static_cast<int>(n);
    }
    benchmark::DoNotOptimize(in[0]);
  }
  ::close(fds[0]);
  ::close(fds[1]);
  state.SetBytesProcessed(state.iterations() * CHUNK);
}
BENCHMARK(BM_SendRecv64KiB)->Unit(benchmark::kMicrosecond);

// Port messages: what arrived, counted by the process's procedure or the
// bare receiver.
std::atomic<int> ARRIVED{0};

cell* arrived(scheme* sc, cell*) {
  ARRIVED.fetch_add(1);
  ARRIVED.notify_one();
  return sc->T;
}

tlv::SchemeInterface* process() {
  static std::unique_ptr<tlv::SchemeInterface> p = []() -> std::unique_ptr<tlv::SchemeInterface> {
    if (!bridge()) return nullptr;
    tlv::ProcessOptions o;
    o.bindAddress = "127.0.0.1";
    o.loadLibraries = false;
    o.userLibraryFolder = "/nonexistent";
    for (int port = 47410; port < 47500; port++) {
      auto q = std::make_unique<tlv::SchemeInterface>(TLV_RESOURCES_DIR, "primary process", port, o);
      q->addForeignFunc("bench:arrived", arrived);
      if (!q->start()) continue;
      tlv_test::EvalClient c(q->getPort());
      c.reply();
      if (c.eval("(define (arrived d) (bench:arrived))").value_or("") != "arrived") return nullptr;
      return q;
    }
    return nullptr;
  }();
  return p.get();
}

NSSocketPort* listening_port() {
  std::random_device rd;
  for (int tries = 0; tries < 50; tries++) {
    NSSocketPort* port = [NSSocketPort portWithNumber:20000 + rd() % 20000
                                               onHost:nil
                                         forceAddress:@"127.0.0.1"
                                             listener:YES];
    if (port != nil) return [port retain];
  }
  return nil;
}

NSSocketPort* remote_port(int number) {
  return [[NSSocketPort portWithNumber:number onHost:[NSHost hostWithName:@"localhost"] forceAddress:nil
                              listener:NO] retain];
}

NSData* bytes_of(const char* text) { return [NSData dataWithBytes:text length:strlen(text)]; }

// Sends from `own` to `remote` and waits each time until the message has
// been taken in.
void send_and_wait(benchmark::State& state, NSSocketPort* own, NSSocketPort* remote, NSArray* components) {
  for (auto _ : state) {
    const int before = ARRIVED.load();
    NSPortMessage* m = [[NSPortMessage alloc] initWithSendPort:remote receivePort:own components:components];
    const BOOL sent = [m sendBeforeDate:[NSDate dateWithTimeIntervalSinceNow:5]];
    [m release];
    if (!sent) return state.SkipWithError("not sent");
    ARRIVED.wait(before);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PortMessageToAProcedure(benchmark::State& state) {
  if (process() == nullptr) return state.SkipWithError("no process");
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  NSSocketPort* own = listening_port();
  NSSocketPort* remote = remote_port(std::atoi(std::getenv("TLV_BRIDGE_PORT")));
  NSArray* components =
      [NSArray arrayWithObjects:own, bytes_of("primary process"), bytes_of("arrived"), bytes_of("data"), nil];
  send_and_wait(state, own, remote, components);
  [own release];
  [remote release];
  [pool drain];
}
BENCHMARK(BM_PortMessageToAProcedure)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// The bare receiver: counts each message.
@interface BareReceiver : NSObject
@end
@implementation BareReceiver
- (void)handlePortMessage:(NSPortMessage*)message {
  ARRIVED.fetch_add(1);
  ARRIVED.notify_one();
}
@end

namespace {

void BM_BarePortMessageLoop(benchmark::State& state) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  NSSocketPort* receiving = listening_port();
  BareReceiver* receiver = [[BareReceiver alloc] init];
  [receiving setDelegate:receiver];
  std::atomic<bool> stop{false}, ready{false};
  std::thread loop([&] {
    GSRegisterCurrentThread();
    NSAutoreleasePool* threadPool = [[NSAutoreleasePool alloc] init];
    NSRunLoop* runLoop = [NSRunLoop currentRunLoop];
    [runLoop addPort:receiving forMode:NSDefaultRunLoopMode];
    ready = true;
    while (!stop) {
      NSAutoreleasePool* slice = [[NSAutoreleasePool alloc] init];
      [runLoop runMode:NSDefaultRunLoopMode beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.05]];
      [slice drain];
    }
    [runLoop removePort:receiving forMode:NSDefaultRunLoopMode];
    [threadPool drain];
    GSUnregisterCurrentThread();
  });
  while (!ready) std::this_thread::yield();
  NSSocketPort* own = listening_port();
  NSSocketPort* remote = remote_port([receiving portNumber]);
  NSArray* components =
      [NSArray arrayWithObjects:own, bytes_of("primary process"), bytes_of("arrived"), bytes_of("data"), nil];
  send_and_wait(state, own, remote, components);
  stop = true;
  loop.join();
  [own release];
  [remote release];
  [receiving setDelegate:nil];
  [receiving release];
  [receiver release];
  [pool drain];
}
BENCHMARK(BM_BarePortMessageLoop)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
