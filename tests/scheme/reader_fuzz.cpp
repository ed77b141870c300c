// A seeded random fuzz driver over the reader: the checked-in corpus, then
// random inputs from a fixed seed, each evaluated as a request is, with the
// interpreter checked after each. A failed check, a crash or a hang prints
// the seed, the input (escaped) and the command that runs it again.
// Thread: main runs the interpreter; one thread moves the sample clock, one
// watches for a request that never ends.
//
//   reader_fuzz [--seed N] [--count N] [--first N] [--corpus DIR]
//               [--library FILE] [--verify-every N] [--hang-seconds N]
//
// Input i is made from the seed and i alone, so `--first i --count 1`
// makes it again (after the corpus, as in the run that found it). A request
// is a C string, so an input's text ends at its first NUL byte; NULs made by
// the "\x00" escape reach the reader.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AUHost/AUHostClock.h"
#include "scheme/eval.h"
#include "scheme/heap.h"
#include "scheme/scheme.h"
#include "scheme/scheme_hooks.h"

// The sanitizers call this on their way out, when the program links one.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

// ---- types ------------------------------------------------------------------

struct options {
  uint64_t seed = 20011001;
  int64_t count = 8000;  // random inputs; about 10 s in a release build
  int64_t first = 0;     // index of the first random input
  std::string corpus = TLV_READER_CORPUS;
  std::string library = TLV_RESOURCES_DIR "/talvoro.scm";  // "": the bare core
  int64_t verify_every = 2000;  // inputs between heap verifications, each a walk of the whole heap
  int hang_seconds = 60;        // wall time one request may take
};

struct fuzz_input {
  std::string name;  // corpus file name, or "random input N"
  std::string text;
};

// What a crash or hang prints: kept ready before each request, since the
// signal handler may only write it. Written by main under report_mutex;
// read by the watchdog under it, and by a signal handler as it stands.
std::mutex report_mutex;
std::string report_text;
std::chrono::steady_clock::time_point request_started;
bool request_running = false;

// ---- helpers ----------------------------------------------------------------

// C string escapes for everything but printable ASCII; a run of one byte
// longer than 16 shows as [N x "c"]; past `limit` bytes the rest is only
// counted.
std::string escaped(const std::string& text, size_t limit = 4096) {
  const auto one = [](unsigned char c) -> std::string {
    if (c == '\\' || c == '"') return std::string("\\") + char(c);
    if (c == '\n') return "\\n";
    if (c >= 0x20 && c < 0x7f) return std::string(1, char(c));
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    return hex;
  };
  std::string out;
  size_t i = 0;
  for (; i < text.size() && out.size() < limit; ++i) {
    size_t run = 1;
    while (i + run < text.size() && text[i + run] == text[i]) ++run;
    if (run > 16) {
      out += "[" + std::to_string(run) + " x \"" + one(static_cast<unsigned char>(text[i])) + "\"]";
      i += run - 1;
    } else {
      out += one(static_cast<unsigned char>(text[i]));
    }
  }
  if (i < text.size()) out += " ... (" + std::to_string(text.size()) + " bytes in all)";
  return out;
}

void quiet(const char*) {}

// The interpreter's lines would be thousands of error reports: dropped.
void silence_interpreter() {
  scheme_hooks h{};
  h.log = h.error = h.notification = h.system_log = h.standard_output = quiet;
  scheme_set_hooks(h);
}

// The corpus files, by name.
std::vector<fuzz_input> read_corpus(const std::string& folder) {
  std::vector<fuzz_input> corpus;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    corpus.push_back({entry.path().filename().string(), std::string(std::istreambuf_iterator<char>(in), {})});
  }
  std::sort(corpus.begin(), corpus.end(), [](const fuzz_input& a, const fuzz_input& b) { return a.name < b.name; });
  return corpus;
}

// ---- generators ---------------------------------------------------------------

using rng = std::mt19937_64;

size_t below(rng& r, size_t n) { return n == 0 ? 0 : size_t(r() % n); }

std::string random_bytes(rng& r) {
  std::string s(1 + below(r, 300), '\0');
  for (char& c : s) c = char(r());
  return s;
}

const char* const TOKENS[] = {"(", ")", "(", ")", "'", "`", ",", ",@", "#", "#(", "#\\", "#t", "#f", "#x", "#b",
                              "#!", "\"", "\\", "\\x", "\\x00", ";", ".", " . ", " ", " ", "\n", "\t", "1", "42",
                              "-7", "3.5", "1/2", "1e308", "a", "x", "foo", "car", "quote", "lambda", "if", "define"};

std::string token_soup(rng& r) {
  std::string s;
  const size_t n = 1 + below(r, 120);
  for (size_t i = 0; i < n; ++i) {
    switch (below(r, 8)) {
      case 0: s += char('0' + below(r, 10)); break;
      case 1: s += char('a' + below(r, 26)); break;
      default: s += TOKENS[below(r, std::size(TOKENS))];
    }
  }
  return s;
}

// A corpus entry cut, doubled, spliced, poked or wrapped.
std::string mutation(rng& r, const std::vector<fuzz_input>& corpus) {
  if (corpus.empty()) return token_soup(r);
  std::string s = corpus[below(r, corpus.size())].text;
  switch (below(r, 6)) {
    case 0: s.resize(below(r, s.size() + 1)); break;
    case 1: {
      const std::string once = s;
      for (size_t k = below(r, 8); k > 0; --k) s += once;
      break;
    }
    case 2: s.insert(below(r, s.size() + 1), corpus[below(r, corpus.size())].text); break;
    case 3:
      for (size_t k = 1 + below(r, 4); k > 0 && !s.empty(); --k) s[below(r, s.size())] = char(r());
      break;
    case 4: s.insert(below(r, s.size() + 1), TOKENS[below(r, std::size(TOKENS))]); break;
    default: {
      const size_t depth = 1 + below(r, 200);
      const char* open = below(r, 2) ? "(" : "'";
      std::string wrapped;
      for (size_t k = 0; k < depth; ++k) wrapped += open;
      s = wrapped + s + (open[0] == '(' ? std::string(depth, ')') : "");
    }
  }
  return s;
}

// Long runs the reader must walk without help from the delimiters: blanks,
// control bytes, atoms and strings near and past the token buffer.
std::string long_run(rng& r) {
  const size_t n = 1000 + below(r, 400000);
  switch (below(r, 5)) {
    case 0: return std::string(n, ' ');
    case 1: {
      std::string s(n, '\0');
      for (char& c : s) c = char(1 + below(r, 31));
      return s;
    }
    case 2: return std::string(n, 'a');
    case 3: return "\"" + std::string(n, 'b') + "\"";
    default: return "#" + std::string(n, 'x');
  }
}

// Nesting far past what a person writes: open lists never closed, long
// quote chains, and balanced lists and vectors many levels deep.
std::string deep_nesting(rng& r) {
  const size_t open = 1000 + below(r, 5000);
  const size_t n = 1 + below(r, 8000);
  switch (below(r, 6)) {
    case 0: return std::string(open, '(');
    case 1: return "(list " + std::string(open, '(') + std::string(open / 2, ')');
    case 2: return std::string(n, '\'') + "x";
    case 3: return std::string(n, '`') + std::string(n / 2, ',') + "x";
    case 4: return "'" + std::string(n, '(') + std::string(n, ')');
    default: {
      std::string s = "'";
      for (size_t k = 0; k < n; ++k) s += "#(";
      return s + std::string(n, ')');
    }
  }
}

// A list or vector that holds itself, then used where a value is printed:
// returned, displayed, or handed to a failing call as its irritant.
std::string circular(rng& r) {
  const char* const MAKE[] = {"(define c (list 1 2 3)) (set-cdr! (cdr (cdr c)) c)", "(define c (list 1)) (set-car! c c)",
                              "(define c (vector 1 2)) (vector-set! c 0 c)",
                              "(define c (list 1 2)) (set-cdr! (cdr c) (list c))"};
  const char* const USE[] = {"c", "(display c)", "(write c)", "(length c)", "(car c c)", "(error \"e\" c)",
                             "(vector-ref c 9)", "(list c c)"};
  return std::string(MAKE[below(r, std::size(MAKE))]) + " " + USE[below(r, std::size(USE))];
}

std::string random_input(uint64_t seed, int64_t index, const std::vector<fuzz_input>& corpus) {
  std::seed_seq mix{uint32_t(seed), uint32_t(seed >> 32), uint32_t(index), uint32_t(uint64_t(index) >> 32)};
  rng r(mix);
  // In a hundred: 20 random bytes, 5 long runs, 2 deep nestings, 1 circular
  // structure (the last two cost the most), the rest token soup and mutations.
  const size_t pick = below(r, 100);
  if (pick < 20) return random_bytes(r);
  if (pick < 25) return long_run(r);
  if (pick < 27) return deep_nesting(r);
  if (pick < 28) return circular(r);
  return below(r, 2) ? token_soup(r) : mutation(r, corpus);
}

// ---- checks -------------------------------------------------------------------

class fuzzer {
 public:
  explicit fuzzer(const options& o) : o_(o), out_(1 << 16, '\0') {
    sc_ = scheme_init_new();
    plus_symbol_ = mk_symbol(sc_, "+");
    plus_ = cdr(find_slot_in_env(sc_, sc_->global_env, plus_symbol_, 1));
    gc_protect(sc_, plus_);
  }
  ~fuzzer() {
    gc_unprotect(sc_, plus_);
    scheme_free(sc_);
  }

  // The library file, as a process loads it: "" when it loaded cleanly.
  std::string load_library(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return "cannot open " + path;
    scheme_set_output_port_string(sc_, out_.data(), out_.data() + out_.size());
    scheme_load_file(sc_, f);
    std::fclose(f);
    return sc_->return_code == 0 ? "" : path + ": " + output();
  }

  // Evaluates a text as a request: output into the buffer, a deadline
  // `seconds` of samples away, the value printed as a reply prints it.
  void request(const std::string& text, double seconds = 0.1) {
    scheme_set_output_port_string(sc_, out_.data(), out_.data() + out_.size());
    const uint64_t start = tlv::AUHostClock::now();
    scheme_load_string(sc_, text.c_str(), start, start + uint64_t(tlv::AUHostClock::SAMPLERATE.load() * seconds));
    if (sc_->return_code == 0) value_text(sc_, sc_->value, false, true);
  }

  // The reason the interpreter is no longer sound after an input, or "".
  // An input may well define "+" itself: it is bound to the primitive again
  // first, as the check is about the interpreter, not the input's bindings.
  // The check has seconds, not a tenth: after an input that filled the heap
  // its first allocation may wait for a collection, which a loaded machine
  // and a sanitizer slow down well past a tenth of a second.
  std::string check(int64_t done) {
    scheme_define(sc_, sc_->global_env, plus_symbol_, plus_);
    request("(+ 1 2)", 10.0);
    if (sc_->return_code != 0) return "(+ 1 2) failed: " + output();
    const std::string three = value_text(sc_, sc_->value, false, true);
    if (three != "3") return "(+ 1 2) answered " + three;
    if (o_.verify_every > 0 && done % o_.verify_every == 0) {
      const std::string heap = gc_verify_now(sc_);
      if (!heap.empty()) return "heap verifier: " + heap;
    }
    return "";
  }

  bool run(const fuzz_input& in, int64_t done) {
    {
      std::lock_guard<std::mutex> lock(report_mutex);
      report_text = "reader_fuzz: seed " + std::to_string(o_.seed) + ", " + in.name + ", " +
                    std::to_string(in.text.size()) + " bytes:\n\"" + escaped(in.text) + "\"\n" + again(in) + "\n";
      request_started = std::chrono::steady_clock::now();
      request_running = true;
    }
    request(in.text);
    const std::string fault = check(done);
    std::lock_guard<std::mutex> lock(report_mutex);
    request_running = false;
    if (fault.empty()) return true;
    std::fprintf(stderr, "%sreader_fuzz: %s\n", report_text.c_str(), fault.c_str());
    return false;
  }

  int64_t cells() const { return sc_->total_cells; }

 private:
  // What the last request wrote to its output port.
  std::string output() const {
    const port* p = sc_->output_port->_object._port;
    return std::string(p->rep.string.start, p->rep.string.curr);
  }

  std::string again(const fuzz_input& in) const {
    const std::string prefix = "random input ";
    if (in.name.compare(0, prefix.size(), prefix) != 0) return "again: reader_fuzz --count 0";
    return "again: reader_fuzz --seed " + std::to_string(o_.seed) + " --first " + in.name.substr(prefix.size()) +
           " --count 1";
  }

  options o_;
  scheme* sc_;
  cell* plus_symbol_;
  cell* plus_;  // the primitive, protected
  std::string out_;
};

// ---- crash and hang reports -----------------------------------------------------

void write_report(const char* what) {
  ssize_t ignored = ::write(2, what, std::strlen(what));
  ignored = ::write(2, report_text.data(), report_text.size());
  (void)ignored;
}

void on_fatal_signal(int sig) {
  write_report("reader_fuzz: crashed (fatal signal) on this input\n");
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void on_sanitizer_death() { write_report("reader_fuzz: a sanitizer stopped the run on this input\n"); }

// The handler runs on a stack of its own, so a C stack overflow reports too.
void install_crash_reports() {
  static std::vector<char> stack(1 << 16);
  stack_t alt{};
  alt.ss_sp = stack.data();
  alt.ss_size = stack.size();
  sigaltstack(&alt, nullptr);
  struct sigaction sa {};
  sa.sa_handler = on_fatal_signal;
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) sigaction(sig, &sa, nullptr);
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(on_sanitizer_death);
}

// While alive, moves the sample clock at about the device rate, so
// deadlines pass, and ends the program when one request outlasts
// hang_seconds of wall time.
class clock_and_watchdog {
 public:
  explicit clock_and_watchdog(int hang_seconds) : thread_([this, hang_seconds] { run(hang_seconds); }) {}
  ~clock_and_watchdog() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run(int hang_seconds) {
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      tlv::AUHostClock::TIME.fetch_add(uint64_t(tlv::AUHostClock::SAMPLERATE.load() / 100));
      std::lock_guard<std::mutex> lock(report_mutex);
      if (request_running && std::chrono::steady_clock::now() - request_started > std::chrono::seconds(hang_seconds)) {
        write_report("reader_fuzz: the request never ended\n");
        std::_Exit(3);
      }
    }
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- entry point ------------------------------------------------------------------

bool parse(int argc, char** argv, options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--library" && has_value) {
      o.library = argv[++i];
    } else if (a == "--seed" && has_value) {
      o.seed = std::strtoull(argv[++i], nullptr, 0);
    } else if (a == "--count" && has_value) {
      o.count = std::strtoll(argv[++i], nullptr, 0);
    } else if (a == "--first" && has_value) {
      o.first = std::strtoll(argv[++i], nullptr, 0);
    } else if (a == "--corpus" && has_value) {
      o.corpus = argv[++i];
    } else if (a == "--verify-every" && has_value) {
      o.verify_every = std::strtoll(argv[++i], nullptr, 0);
    } else if (a == "--hang-seconds" && has_value) {
      o.hang_seconds = std::atoi(argv[++i]);
    } else {
      return false;
    }
  }
  return o.count >= 0 && o.first >= 0 && o.verify_every >= 0 && o.hang_seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: reader_fuzz [--seed N] [--count N] [--first N] [--corpus DIR] [--library FILE]"
                 " [--verify-every N] [--hang-seconds N]\n");
    return 2;
  }
  const std::vector<fuzz_input> corpus = read_corpus(o.corpus);
  if (corpus.empty()) {
    std::fprintf(stderr, "reader_fuzz: no corpus in %s\n", o.corpus.c_str());
    return 2;
  }
  std::printf("reader_fuzz: seed %llu, %zu corpus entries, random inputs %lld to %lld\n",
              (unsigned long long)o.seed, corpus.size(), (long long)o.first, (long long)(o.first + o.count - 1));
  std::fflush(stdout);
  silence_interpreter();
  install_crash_reports();
  clock_and_watchdog clock(o.hang_seconds);
  fuzzer f(o);
  if (!o.library.empty()) {
    const std::string problem = f.load_library(o.library);
    if (!problem.empty()) {
      std::fprintf(stderr, "reader_fuzz: %s\n", problem.c_str());
      return 2;
    }
  }
  int64_t done = 0;
  for (const fuzz_input& in : corpus)
    if (!f.run(in, ++done)) return 1;
  for (int64_t i = o.first; i < o.first + o.count; ++i)
    if (!f.run({"random input " + std::to_string(i), random_input(o.seed, i, corpus)}, ++done)) return 1;
  if (!f.run({"the last check", "#t"}, 0)) return 1;
  std::printf("reader_fuzz: %lld inputs, every check held; %lld cells in the heap\n", (long long)done, (long long)f.cells());
  return 0;
}
