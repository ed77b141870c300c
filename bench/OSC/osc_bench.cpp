// OSC on loopback: messages received and decoded into calls of a process (in
// bursts and paced) beside liblo's oscdump when installed, decoding alone,
// and the send cost per message beside liblo's own lo_send in process.
// Thread: the benchmark's; the process and oscdump run beside it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "../../tests/SchemeInterface/EvalClient.h"
#include "CPPBridge/CPPBridge.h"
#include "OSC/OSC.h"
#include "SchemeInterface/SchemeInterface.h"

#ifdef TLV_HAVE_LIBLO
#include <lo/lo.h>
#endif

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int BURST = 5000;

void quiet_sink(CPPBridge::Style, const char*, size_t) {}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int free_udp_port() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The message both receivers get: /x ifs 1 2.5 "x".
std::string message() {
  std::string args;
  tlv::OSC::setOSCInt(args, 1);
  tlv::OSC::setOSCFloat32(args, 2.5f);
  tlv::OSC::setOSCString(args, "x");
  return tlv::OSC::assemble("/x", ",ifs", args);
}

// Sends `count` datagrams, `gap` apart (zero: as fast as the socket takes them).
void blast(int port, int count, std::chrono::microseconds gap) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const std::string m = message();
  sockaddr_in to = loopback(port);
  auto next = clock_type::now();
  for (int i = 0; i < count; ++i) {
    if (gap.count() > 0) {
      next += gap;
      while (clock_type::now() < next) {
      }
    }
    ::sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  ::close(fd);
}

// One process with a server whose io:osc:receive counts its calls.
struct Receiver {
  std::unique_ptr<tlv::SchemeInterface> process;
  std::unique_ptr<tlv_test::EvalClient> client;
  int port = 0;

  Receiver() {
    CPPBridge::installSchemeHooks();
    CPPBridge::setSink(quiet_sink);
    tlv::ProcessOptions o;
    o.bindAddress = "127.0.0.1";
    o.loadLibraries = false;
    o.userLibraryFolder = "/nonexistent";
    for (int p = 47410; p < 47500 && !process; p++) {
      auto q = std::make_unique<tlv::SchemeInterface>(TLV_RESOURCES_DIR, "osc bench", p, o);
      if (q->start()) process = std::move(q);
    }
    if (!process) return;
    client = std::make_unique<tlv_test::EvalClient>(process->getPort());
    client->reply();
    client->eval("(define *n* 0)");
    client->eval("(define (io:osc:receive . args) (set! *n* (+ *n* 1)))");
    port = free_udp_port();
    client->eval("(io:osc:start-server " + std::to_string(port) + ")");
  }
  ~Receiver() {
    if (process) tlv::OSC::forgetProcess(process.get());
  }
  long count() { return std::stol(client->eval("*n*").value_or("0")); }
  // Waits until `want` calls have run or nothing has arrived for 500 ms;
  // `last` is when the count last grew.
  long waitFor(long want, clock_type::time_point* last) {
    long seen = -1, now = count();
    *last = clock_type::now();
    while (now < want && clock_type::now() - *last < std::chrono::milliseconds(500)) {
      if (now != seen) *last = clock_type::now();
      seen = now;
      now = count();
    }
    if (now != seen) *last = clock_type::now();
    return now;
  }
};

Receiver& receiver() {
  static Receiver r;
  return r;
}

// oscdump with its standard output on a pipe; counts the lines it printed.
struct Oscdump {
  pid_t pid = -1;
  int fd = -1;
  int port = free_udp_port();
  long lines = 0;

  Oscdump() {
    int out[2];
    if (access("/usr/bin/oscdump", X_OK) != 0 || pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      ::close(out[0]);
      execl("/usr/bin/oscdump", "oscdump", "-L", std::to_string(port).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(out[1]);
    fd = out[0];
    // Until it has bound its port: a probe it prints.
    for (int i = 0; i < 200 && lines == 0; ++i) {
      blast(port, 1, std::chrono::microseconds(0));
      read(std::chrono::milliseconds(10));
    }
    lines = 0;
  }
  ~Oscdump() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (fd >= 0) ::close(fd);
  }
  void read(std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(wait.count())) <= 0) return;
    char buf[65536];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    for (ssize_t i = 0; i < n; ++i) lines += buf[i] == '\n';
  }
  long waitFor(long want, clock_type::time_point* last) {
    *last = clock_type::now();
    while (lines < want && clock_type::now() - *last < std::chrono::milliseconds(500)) {
      const long before = lines;
      read(std::chrono::milliseconds(50));
      if (lines != before) *last = clock_type::now();
    }
    return lines;
  }
};

// Received and decoded into calls evaluated by the process, per second up to
// the last one seen; bursts (gap 0) and paced (a gap in microseconds).
void BM_ReceiveTalvoro(benchmark::State& state) {
  Receiver& r = receiver();
  if (!r.process) return state.SkipWithError("no process");
  const std::chrono::microseconds gap(state.range(0));
  long lost = 0, sent = 0;
  double seconds = 0;
  for (auto _ : state) {
    const long base = r.count();
    const auto start = clock_type::now();
    blast(r.port, BURST, gap);
    clock_type::time_point last;
    const long got = r.waitFor(base + BURST, &last) - base;
    seconds += std::chrono::duration<double>(last - start).count();
    lost += BURST - got;
    sent += BURST;
  }
  state.counters["msgs_per_s"] = double(sent - lost) / seconds;
  state.counters["lost"] = double(lost);
}
BENCHMARK(BM_ReceiveTalvoro)->Arg(0)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReceiveOscdump(benchmark::State& state) {
  Oscdump d;
  if (d.pid < 0) return state.SkipWithError("oscdump is not installed");
  const std::chrono::microseconds gap(state.range(0));
  long lost = 0, sent = 0;
  double seconds = 0;
  for (auto _ : state) {
    const long base = d.lines;
    const auto start = clock_type::now();
    std::thread sender(blast, d.port, BURST, gap);
    clock_type::time_point last;
    const long got = d.waitFor(base + BURST, &last) - base;
    sender.join();
    seconds += std::chrono::duration<double>(last - start).count();
    lost += BURST - got;
    sent += BURST;
  }
  state.counters["msgs_per_s"] = double(sent - lost) / seconds;
  state.counters["lost"] = double(lost);
}
BENCHMARK(BM_ReceiveOscdump)->Arg(0)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Decoding alone: one datagram into the text of its call.
void BM_DecodeMessage(benchmark::State& state) {
  const std::string m = message();
  size_t texts = 0;
  for (auto _ : state) texts += tlv::osc_decode_datagram(m.data(), m.size(), [](std::string&& t) {
    benchmark::DoNotOptimize(t.data());
  });
  state.SetItemsProcessed(int64_t(texts));
}
BENCHMARK(BM_DecodeMessage);

// Our send of one message: encoding the values of a scheduled send and one
// datagram out of the server's send socket, as sendOSC does.
void BM_SendTalvoro(benchmark::State& state) {
  scheme* sc = scheme_init_new();
  scheme_load_string(sc, "(quote (1 2.5 \"x\"))", 0, ~0ull);
  cell* values = sc->value;
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to = loopback(free_udp_port());
  for (auto _ : state) {
    std::string args, tags = ",";
    tlv::OSC::processArgs(values, args, tags, {});
    const std::string d = tlv::OSC::assemble("/x", tags, args);
    ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  ::close(fd);
  scheme_free(sc);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendTalvoro);

#ifdef TLV_HAVE_LIBLO
// liblo's send of the same message in process: lo_send to an address made
// once, as a program using liblo sends.
void BM_SendLiblo(benchmark::State& state) {
  const std::string port = std::to_string(free_udp_port());
  lo_address to = lo_address_new("127.0.0.1", port.c_str());
  if (to == nullptr) return state.SkipWithError("liblo made no address");
  for (auto _ : state) lo_send(to, "/x", "ifs", 1, 2.5f, "x");
  lo_address_free(to);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendLiblo);
#endif

}  // namespace

BENCHMARK_MAIN();
