// TCP stream natives: servers whose connections go to a Scheme function,
// connections to hosts, stream pairs over handed-out descriptors, and
// reads and writes of data objects on them; the listener and raw connect
// class methods of the bridge.
// Thread: executer of the calling process; accepts on the listener thread.
#import "ObjCBridge/OBJCBridge.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"
#include "ObjCBridge/ObjCCells.h"
#include "ObjCBridge/ObjCTry.h"
#include "ObjCBridge/SchemeCalls.h"
#include "ObjCBridge/TCPSockets.h"
#include "ObjCBridge/TCPStreams.h"
#include "SchemeInterface/SchemeInterface.h"
#include "scheme/native_args.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

namespace {

// ---- constants -------------------------------------------------------------------------

// A connection is made within this long, or not at all.
constexpr int CONNECT_WAIT_MS = 5000;
// What one read may ask for.
constexpr int64_t MAX_READ = int64_t{64} << 20;

// ---- helpers ------------------------------------------------------------------------------

cell* refuse(scheme* sc, const std::string& line) {
  CPPBridge::append(CPPBridge::Style::error, (line + "\n").c_str());
  return sc->F;
}

std::string text_of(NSString* s) {
  const char* utf8 = [s UTF8String];
  return utf8 ? utf8 : "";
}

bool is_count(cell* c) { return is_num_integer(c) || is_character(c); }

// The stream of the kind a native works on: the object itself, or the
// element of a stream pair at `index`; nil for anything else.
id stream_of(cell* c, Class kind, NSUInteger index) {
  if (!is_objc(c)) return nil;
  id o = objc_object(c);
  if ([o isKindOfClass:[NSArray class]] && [o count] == 2) o = [o objectAtIndex:index];
  return [o isKindOfClass:kind] ? o : nil;
}

// Where the calling process's evaluation port listens; every interface
// off an executer.
std::string listening_address() {
  SchemeInterface* p = SchemeInterface::executing();
  return p ? p->getOptions().bindAddress : std::string("0.0.0.0");
}

// A connected socket, or -1 after the native's error line.
int connect_for(const char* native, const std::string& host, int64_t port) {
  if (port < 1 || port > 65535) {
    CPPBridge::append(CPPBridge::Style::error, "Cound not establish connection to host\n");
    return -1;
  }
  tcp_connect_failure failure;
  std::string reason;
  const int fd = tcp_connect(host, static_cast<int>(port), CONNECT_WAIT_MS, failure, reason);
  if (fd >= 0) return fd;
  scheme_logf(scheme_system_log, "%s: %s port %lld: %s", native, host.c_str(), static_cast<long long>(port),
              reason.c_str());
  CPPBridge::append(CPPBridge::Style::error, failure == tcp_connect_failure::host
                                                 ? "Could not find host\n"
                                                 : "Cound not establish connection to host\n");
  return -1;
}

// The accepted connection goes to the function in the process; a process
// that does not exist (reported) leaves nobody to read it, so it closes.
void hand_to_scheme(int fd, const std::string& process, const std::string& function) {
  GSRegisterCurrentThread();
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  NSArray* descriptor = [NSArray arrayWithObject:[NSNumber numberWithInt:fd]];
  NSLog(@"Native Socket: %@\n", descriptor);
  CPPBridge::systemLog(("NATIVE SOCKET: " + std::to_string(fd) + " " + text_of([descriptor description])).c_str());
  if (!scheme_call_in_process(process, scheme_call_text(function, {{std::to_string(fd), true}}))) {
    tcp_forget(fd);
    ::close(fd);
  }
  [pool drain];
}

}  // namespace

// ---- natives ---------------------------------------------------------------------------------

cell* NativeScheme::objcStartTCPListener(scheme* sc, cell* args) {
  const int64_t port = integer_argument(args, 0);
  NSString* process = nsstring_of(argument(args, 1));
  NSString* function = nsstring_of(argument(args, 2));
  if (port < 0 || port > 65535) return refuse(sc, "io:tcp:start-server: " + std::to_string(port) + " is no port");
  const BOOL listening = [OBJCBridge createTCPListener:[NSNumber numberWithLongLong:port]
                                           withProcess:process
                                          withFunction:function];
  return listening ? sc->T : sc->F;
}

cell* NativeScheme::objcGetStreamsFromHost(scheme* sc, cell* args) {
  const std::string host = string_value(argument(args, 0));
  const int fd = connect_for("io:tcp:connect-to-server", host, integer_argument(args, 1));
  if (fd < 0) return sc->F;
  return mk_objc(sc, socket_stream_pair(fd));
}

cell* NativeScheme::objcConnectToHost(scheme* sc, cell* args) {
  const std::string host = string_value(argument(args, 0));
  const int fd = connect_for("objc:connect-to-host", host, integer_argument(args, 1));
  if (fd < 0) return sc->F;
  tcp_hand_out(fd);
  return mk_integer(sc, fd);
}

// Only a descriptor the listener or "objc:connect-to-host" handed out, and
// only once: any other number is left as it is.
cell* NativeScheme::objcGetStreamsFromSocket(scheme* sc, cell* args) {
  cell* c = argument(args, 0);
  if (!is_num_integer(c) || ivalue(c) < 0 || ivalue(c) > INT32_MAX || !tcp_adopt(static_cast<int>(ivalue(c))))
    return refuse(sc, "Unable to create streams for socket");
  return mk_objc(sc, socket_stream_pair(static_cast<int>(ivalue(c))));
}

cell* NativeScheme::objcInputStreamReadData(scheme* sc, cell* args) {
  NSInputStream* in = stream_of(argument(args, 0), [NSInputStream class], 0);
  if (in == nil) return refuse(sc, "First argument must be an NSInputStream");
  cell* count = argument(args, 1);
  if (!is_count(count)) return refuse(sc, "Second argument must be the number of bytes to read");
  const int64_t n = is_character(count) ? charvalue(count) : ivalue(count);
  if (n < 1 || n > MAX_READ)
    return refuse(sc, "io:tcp:read-from-stream: a read takes 1 to " + std::to_string(MAX_READ) + " bytes, not " +
                          std::to_string(n));
  // Not cleared: only the bytes read are kept, and the rest is given back.
  auto* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n)));
  if (buffer == nullptr) return refuse(sc, "io:tcp:read-from-stream: no memory for " + std::to_string(n) + " bytes");
  NSInteger got = -1;
  std::string failure;
  try {
    objc_try([&] { got = [in read:buffer maxLength:static_cast<NSUInteger>(n)]; });
  } catch (const PlatformException& e) {
    failure = e.what();
  }
  if (got < 0) {
    std::free(buffer);
    if (failure.empty()) failure = [in streamError] ? text_of([[in streamError] localizedDescription]) : "read failed";
    return refuse(sc, "io:tcp:read-from-stream: " + failure);
  }
  CPPBridge::systemLog(("BYTES READ: " + std::to_string(got)).c_str());
  if (got < n) {
    void* kept = std::realloc(buffer, std::max<size_t>(static_cast<size_t>(got), 1));
    if (kept != nullptr) buffer = static_cast<uint8_t*>(kept);
  }
  return mk_objc(sc, [[NSData alloc] initWithBytesNoCopy:buffer length:static_cast<NSUInteger>(got) freeWhenDone:YES]);
}

cell* NativeScheme::objcOutputStreamWriteData(scheme* sc, cell* args) {
  NSOutputStream* out = stream_of(argument(args, 0), [NSOutputStream class], 1);
  if (out == nil) return refuse(sc, "First argument must be an NSInputStream");
  cell* d = argument(args, 1);
  id data = is_objc(d) ? objc_object(d) : nil;
  if (![data isKindOfClass:[NSData class]])
    return refuse(sc, "Second argument must be the NSData object to write to the stream");
  NSInteger written = -1;
  try {
    objc_try([&] { written = [out write:static_cast<const uint8_t*>([data bytes]) maxLength:[data length]]; });
  } catch (const PlatformException& e) {
    return refuse(sc, std::string("io:tcp:write-to-stream: ") + e.what());
  }
  return mk_integer(sc, written);
}

cell* NativeScheme::objcInputStreamDataAvailable(scheme* sc, cell* args) {
  NSInputStream* in = stream_of(argument(args, 0), [NSInputStream class], 0);
  if (in == nil) return refuse(sc, "First argument must be an NSInputStream");
  BOOL available = NO;
  objc_try([&] { available = [in hasBytesAvailable]; });
  return available ? sc->T : sc->F;
}

cell* NativeScheme::objcOutputStreamAvailable(scheme* sc, cell* args) {
  NSOutputStream* out = stream_of(argument(args, 0), [NSOutputStream class], 1);
  if (out == nil) return refuse(sc, "First argument must be an NSInputStream");
  BOOL room = NO;
  objc_try([&] { room = [out hasSpaceAvailable]; });
  return room ? sc->T : sc->F;
}

extern "C" const NativeRows tlv_native_rows_tcp{
    {44, "io:tcp:get-streams-from-socket", NativeScheme::objcGetStreamsFromSocket},
    {45, "io:tcp:connect-to-server", NativeScheme::objcGetStreamsFromHost},
    {46, "io:tcp:start-server", NativeScheme::objcStartTCPListener},
    {47, "objc:connect-to-host", NativeScheme::objcConnectToHost},
    {48, "io:tcp:read-from-stream", NativeScheme::objcInputStreamReadData},
    {49, "io:tcp:write-to-stream", NativeScheme::objcOutputStreamWriteData},
    {50, "io:tcp:data-available?", NativeScheme::objcInputStreamDataAvailable},
    {51, "io:tcp:writeable?", NativeScheme::objcOutputStreamAvailable},
};

}  // namespace tlv

// ---- class methods -----------------------------------------------------------------------------

@implementation OBJCBridge (TCP)

+ (BOOL)createTCPListener:(NSNumber*)port withProcess:(NSString*)process withFunction:(NSString*)function {
  const int number = [port intValue];
  const std::string p = tlv::text_of(process), f = tlv::text_of(function);
  const tlv::tcp_listen_result r =
      tlv::tcp_start_listener(number, tlv::listening_address(), [=](int fd) { tlv::hand_to_scheme(fd, p, f); });
  if (!r.listening) {
    CPPBridge::error(
        ("io:tcp:start-server: cannot listen on port " + std::to_string(number) + ": " + r.reason).c_str());
    return NO;
  }
  NSLog(@"SUCCESSFULLY STARTED SERVER");
  return YES;
}

+ (id)getRawFDFromHost:(NSString*)host andPort:(int)port {
  NSLog(@"Try to connect to Hostname: %@ on port %d", host, port);
  tlv::tcp_connect_failure failure;
  std::string reason;
  const int fd = tlv::tcp_connect(tlv::text_of(host), port, tlv::CONNECT_WAIT_MS, failure, reason);
  if (fd >= 0) return [[[NSFileHandle alloc] initWithFileDescriptor:fd closeOnDealloc:YES] autorelease];
  if (failure == tlv::tcp_connect_failure::host) {
    CPPBridge::error("Could not resolve host name");
  } else {
    CPPBridge::error(reason.c_str());
    NSLog(@"Error %s", reason.c_str());
  }
  return @"ERROR";
}

@end
