// Soak run of one interpreter process: a million self-rescheduling Scheme
// callbacks on the offline clock, then a million TCP requests from a few
// clients, one in twenty of them bad input, with the resident memory sampled
// every 100000 operations. Memory must stay flat over the run.
// Thread: main drives the clock and samples; each client is a thread.
//
//   soak_bench [CALLBACKS] [REQUESTS] [CLIENTS]     (1000000 1000000 4)
//
// Exit status 1 when a valid request's reply is wrong, a reply does not
// come, or the callbacks stop.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/SchemeInterface/EvalClient.h"
#include "AUHost/AUHost.h"
#include "CPPBridge/CPPBridge.h"
#include "SchemeInterface/SchemeInterface.h"
#include "scheme/scheme_hooks.h"

namespace {

// ---- types ------------------------------------------------------------------

constexpr int64_t SAMPLE_EVERY = 100000;  // operations between memory samples
constexpr int32_t BLOCK_FRAMES = 512;

struct sample {
  const char* phase;
  int64_t operations;  // within the phase
  double rss_mib;
};

// One request and the reply it must get; an empty reply: any reply will do.
struct soak_request {
  std::string text;
  std::string reply;
};

// Samples, written by the main thread and by whichever client thread
// crosses a multiple of SAMPLE_EVERY; under samples_mutex.
std::mutex samples_mutex;
std::vector<sample> samples;

// Callbacks run so far: one atomic add per call on the executer, loads on main.
std::atomic<int64_t> callbacks_run{0};
// Error lines from the log bridge: the bad inputs' reports.
std::atomic<int64_t> error_lines{0};

// ---- helpers ----------------------------------------------------------------

double rss_mib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void take_sample(const char* phase, int64_t operations) {
  const double mib = rss_mib();
  std::lock_guard<std::mutex> lock(samples_mutex);
  samples.push_back({phase, operations, mib});
  std::printf("%-10s %12lld %10.1f\n", phase, (long long)operations, mib);
  std::fflush(stdout);
}

cell* soak_tick(scheme* sc, cell*) {
  callbacks_run.fetch_add(1, std::memory_order_relaxed);
  return sc->T;
}

cell* soak_cells(scheme* sc, cell*) { return mk_integer(sc, sc->total_cells); }

// The interpreter's heap and symbol table, as one line.
std::string interpreter_sizes(tlv_test::EvalClient& c) {
  return "heap " + c.eval("(soak:cells)").value_or("?") + " cells, " + c.eval("(length (oblist))").value_or("?") +
         " symbols";
}

// The log bridge counts error lines and shows none; the interpreter's system
// log and its own standard-output lines are dropped.
void quiet_logs() {
  CPPBridge::setSink([](CPPBridge::Style style, const char*, size_t) {
    if (style == CPPBridge::Style::error) error_lines.fetch_add(1, std::memory_order_relaxed);
  });
  scheme_hooks h{};
  h.log = CPPBridge::log;
  h.error = CPPBridge::error;
  h.notification = CPPBridge::notification;
  h.system_log = h.standard_output = [](const char*) {};
  scheme_set_hooks(h);
}

// The audio host on the offline device: the clock moves only by runBlocks.
void start_offline_host() {
  setenv("TLV_AUDIO_DRIVER", "offline", 1);
  tlv::AUHost::FRAMES.store(BLOCK_FRAMES);
  tlv::AUHost::REAPER_TIME.store(0);
  tlv::AUHost::AUDIOUNIT_QUEUE.store(1);
  tlv::AUHost::REAP_CALLBACKS.store(false);
  tlv::AUHost::TIME.store(0);
  tlv::AUHost::singleton.start();
}

std::unique_ptr<tlv::SchemeInterface> start_process() {
  tlv::ProcessOptions options;
  options.bindAddress = "127.0.0.1";
  options.loadLibraries = false;
  options.userLibraryFolder = "/nonexistent";
  std::random_device rd;
  for (int port = 40000 + int(rd() % 20000), tries = 0; tries < 50; ++port, ++tries) {
    auto process = std::make_unique<tlv::SchemeInterface>(TLV_RESOURCES_DIR, "soak process", port, options);
    process->addForeignFunc("soak:tick", soak_tick);
    process->addForeignFunc("soak:cells", soak_cells);
    if (process->start()) return process;
  }
  return nullptr;
}

// ---- requests -----------------------------------------------------------------

// A small valid expression with the reply it must get.
soak_request valid_request(std::mt19937_64& r) {
  const int64_t a = int64_t(r() % 1000), b = int64_t(r() % 1000) + 1;
  const std::string sa = std::to_string(a), sb = std::to_string(b);
  switch (r() % 6) {
    case 0: return {"(+ " + sa + " " + sb + ")", std::to_string(a + b)};
    case 1: return {"(* " + sa + " " + sb + ")", std::to_string(a * b)};
    case 2: return {"(let ((x " + sa + ")) (- x " + sb + "))", std::to_string(a - b)};
    case 3: return {"(if (< " + sa + " " + sb + ") 'less 'more)", a < b ? "less" : "more"};
    case 4: return {"(length (list " + sa + " " + sb + " 'x))", "3"};
    default: return {"(car (cdr (list 'a " + sa + ")))", sa};
  }
}

// Bad input: random bytes (never the end-of-request byte), unbalanced
// parentheses, an unknown name, a wrong argument, a huge atom.
soak_request bad_request(std::mt19937_64& r) {
  switch (r() % 5) {
    case 0: {
      std::string s(1 + r() % 200, '\0');
      for (char& c : s) c = char(r());
      for (char& c : s)
        if (c == '\x17') c = ' ';  // the protocol's end of request
      return {s, ""};
    }
    case 1: return {"(+ 1 (* 2 3", ""};
    case 2: return {"(soak-no-such-procedure " + std::to_string(r() % 1000) + ")", ""};
    case 3: return {"(car 1)", ""};
    default: return {std::string(100000 + r() % 300000, 'a'), ""};
  }
}

// One client's share of the requests; false at the first wrong or missing
// reply, with the reason printed.
bool run_client(int port, int id, int64_t count, std::atomic<int64_t>& done) {
  tlv_test::EvalClient client(port);
  if (!client.connected() || !client.reply()) {
    std::fprintf(stderr, "soak_bench: client %d could not connect\n", id);
    return false;
  }
  std::mt19937_64 r(uint64_t(id) * 0x9e3779b97f4a7c15ull + 1);
  for (int64_t i = 0; i < count; ++i) {
    const soak_request q = r() % 20 == 0 ? bad_request(r) : valid_request(r);
    const std::optional<std::string> got = client.eval(q.text, std::chrono::seconds(30));
    if (!got || (!q.reply.empty() && *got != q.reply)) {
      std::fprintf(stderr, "soak_bench: client %d, request %lld \"%.200s\": %s\n", id, (long long)i, q.text.c_str(),
                   got ? ("replied \"" + got->substr(0, 200) + "\", not \"" + q.reply + "\"").c_str() : "no reply");
      return false;
    }
    const int64_t n = done.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n % SAMPLE_EVERY == 0) take_sample("requests", n);
  }
  return true;
}

bool run_requests(int port, int64_t count, int clients) {
  std::atomic<int64_t> done{0};
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  for (int id = 0; id < clients; ++id) {
    const int64_t share = count / clients + (id < count % clients ? 1 : 0);
    threads.emplace_back([&, id, share] {
      if (!run_client(port, id, share, done)) ok = false;
    });
  }
  for (std::thread& t : threads) t.join();
  return ok;
}

// ---- callbacks ----------------------------------------------------------------

// Each call counts itself and schedules the next one block ahead. The clock
// moves a block at a time; the next block is rendered once the count has
// moved or a millisecond has passed, so the calls are never far behind.
bool run_callbacks(tlv_test::EvalClient& c, int64_t count) {
  const std::string frames = std::to_string(BLOCK_FRAMES);
  const std::string program = "(define (soak-tick t n) (soak:tick) (if (< n " + std::to_string(count) +
                              ") (callback (+ t " + frames + ") soak-tick (+ t " + frames + ") (+ n 1))))";
  if (c.eval(program) != "soak-tick" || c.eval("(callback (+ (now) " + frames + ") soak-tick (+ (now) " + frames +
                                               ") 1)") != "#t") {
    std::fprintf(stderr, "soak_bench: the callback program was refused\n");
    return false;
  }
  int64_t seen = 0;
  auto progressed = std::chrono::steady_clock::now();
  while (seen < count) {
    tlv::AUHost::singleton.runBlocks(1);
    const auto wait_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    int64_t now_run = callbacks_run.load();
    while (now_run == seen && std::chrono::steady_clock::now() < wait_until) {
      std::this_thread::yield();
      now_run = callbacks_run.load();
    }
    if (now_run != seen) progressed = std::chrono::steady_clock::now();
    if (std::chrono::steady_clock::now() - progressed > std::chrono::seconds(10)) {
      std::fprintf(stderr, "soak_bench: the callbacks stopped after %lld calls\n", (long long)now_run);
      return false;
    }
    for (int64_t k = seen / SAMPLE_EVERY + 1; k <= now_run / SAMPLE_EVERY; ++k) take_sample("callbacks", k * SAMPLE_EVERY);
    seen = now_run;
  }
  return true;
}

// ---- entry point ----------------------------------------------------------------

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t callbacks = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const int64_t requests = argc > 2 ? std::atoll(argv[2]) : 1000000;
  const int clients = argc > 3 ? std::atoi(argv[3]) : 4;
  if (argc > 4 || callbacks < 0 || requests < 0 || clients <= 0) {
    std::fprintf(stderr, "usage: soak_bench [CALLBACKS] [REQUESTS] [CLIENTS]\n");
    return 2;
  }
  quiet_logs();
  start_offline_host();
  std::unique_ptr<tlv::SchemeInterface> process = start_process();
  if (!process) {
    std::fprintf(stderr, "soak_bench: no free port\n");
    return 1;
  }
  tlv_test::EvalClient c(process->getPort());
  if (!c.reply() || !c.eval("(load \"" TLV_RESOURCES_DIR "/talvoro.scm\")") || c.eval("(macro? callback)") != "#t") {
    std::fprintf(stderr, "soak_bench: the library's callback form did not load\n");
    return 1;
  }

  const std::string sizes_before = interpreter_sizes(c);
  std::printf("%-10s %12s %10s\n", "phase", "operations", "RSS MiB");
  take_sample("start", 0);
  auto t0 = std::chrono::steady_clock::now();
  bool ok = run_callbacks(c, callbacks);
  const double callback_seconds = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  ok = ok && run_requests(process->getPort(), requests, clients);
  const double request_seconds = seconds_since(t0);
  take_sample("end", callbacks + requests);
  const std::string sizes_after = interpreter_sizes(c);

  c.closeNow();
  process->stop();
  process.reset();
  tlv::AUHost::singleton.shutdown();

  std::lock_guard<std::mutex> lock(samples_mutex);
  const double first = samples.front().rss_mib, last = samples.back().rss_mib;
  std::printf("RSS first %.1f MiB, last %.1f MiB, last/first %.3f\n", first, last, last / first);
  std::printf("interpreter before: %s; after: %s\n", sizes_before.c_str(), sizes_after.c_str());
  std::printf("callbacks: %lld in %.2f s, %.0f a second\n", (long long)callbacks, callback_seconds,
              double(callbacks) / callback_seconds);
  std::printf("requests: %lld from %d clients in %.2f s, %.0f a second; %lld error lines\n", (long long)requests,
              clients, request_seconds, double(requests) / request_seconds, (long long)error_lines.load());
  return ok ? 0 : 1;
}
