// A seeded random fuzz driver over IR text through "llvm:compile": the
// checked-in corpus, then random inputs from a fixed seed (lexer and parser
// food: bytes, token soup, mutated and truncated corpus texts, nesting far
// past the bound), each compiled as the native compiles a request's text,
// with the engine checked after each. A failed check, a crash or a hang
// prints the seed, the input (escaped) and the command that runs it again.
// Thread: main compiles; one thread watches for a compile that never ends.
//
//   ir_fuzz [--seed N] [--count N] [--first N] [--corpus DIR]
//           [--probe-every N] [--hang-seconds N]
//
// Input i is made from the seed and i alone, so `--first i --count 1`
// makes it again (after the corpus, as in the run that found it). The
// native takes a C string, so an input's text ends at its first NUL byte.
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

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeScheme.h"
#include "platform/jit/IRTextScan.h"
#include "platform/jit/JITEngine.h"
#include "scheme/eval.h"
#include "scheme/heap.h"
#include "scheme/scheme.h"
#include "scheme/scheme_hooks.h"

// The sanitizers call this on their way out, when the program links one.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

// ---- types ------------------------------------------------------------------

struct options {
  uint64_t seed = 20240419;
  int64_t count = 30000;  // random inputs; about 10 s in a release build
  int64_t first = 0;     // index of the first random input
  std::string corpus = TLV_IR_CORPUS;
  int64_t probe_every = 50;  // inputs between probes that compile and run a function
  int hang_seconds = 60;     // wall time one compile may take
};

struct fuzz_input {
  std::string name;  // corpus file name, or "random input N"
  std::string text;
};

// What a crash or hang prints: kept ready before each compile, since the
// signal handler may only write it. Written by main under report_mutex;
// read by the watchdog under it, and by a signal handler as it stands.
std::mutex report_mutex;
std::string report_text;
std::chrono::steady_clock::time_point compile_started;
bool compile_running = false;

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
void quiet_sink(CPPBridge::Style, const char*, size_t) {}

// Thousands of parser diagnostics would be the log: dropped.
void silence() {
  scheme_hooks h{};
  h.log = h.error = h.notification = h.system_log = h.standard_output = quiet;
  scheme_set_hooks(h);
  CPPBridge::setSink(quiet_sink);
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

std::string repeated(const std::string& s, size_t n) {
  std::string r;
  r.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) r += s;
  return r;
}

std::string random_bytes(rng& r) {
  std::string s(1 + below(r, 300), '\0');
  for (char& c : s) c = char(r());
  return s;
}

const char* const TOKENS[] = {
    "define", "declare", "i64", "i32", "i8", "i1", "i8*", "ptr", "double", "float", "void", "i99999999", "i8388608",
    "%x", "%0", "%\"q", "@f", "@\"", "@0", "{", "}", "(", ")", "[", "]", "<", ">", "<{", "}>", "!{", "!0", "!", "!\"s",
    "=", ",", "*", "...", "x", "ret", "add", "fadd", "call", "br", "label", "phi", "alloca", "load", "store", "type",
    "opaque", "global", "constant", "alias", "private", "external", "c\"", "\"", "\\", "\\00", "1", "-1", "0x",
    "0xK", "1e308", "0.5", "true", "undef", "poison", "zeroinitializer", "getelementptr", "inttoptr", "to",
    "attributes", "#0", "target", "triple", "datalayout", "source_filename", "comdat", "$c", "asm", "sideeffect",
    "blockaddress", "metadata", "!DILocation(", "distinct", "%scheme_cell", "@llvm_null", "@llvm_scheme_call",
    ";", "\n", " ", " ", "\t", ":", "entry:", "personality", "landingpad", "unreachable"};

std::string token_soup(rng& r) {
  std::string s;
  const size_t n = 1 + below(r, 150);
  for (size_t i = 0; i < n; ++i) {
    switch (below(r, 10)) {
      case 0: s += char('0' + below(r, 10)); break;
      case 1: s += char('a' + below(r, 26)); break;
      default: s += TOKENS[below(r, std::size(TOKENS))]; s += ' ';
    }
  }
  return s;
}

// A corpus entry cut, doubled, spliced, poked, renamed or wrapped.
std::string mutation(rng& r, const std::vector<fuzz_input>& corpus) {
  std::string s = corpus[below(r, corpus.size())].text;
  switch (below(r, 7)) {
    case 0: s.resize(below(r, s.size() + 1)); break;  // truncated anywhere
    case 1: s += corpus[below(r, corpus.size())].text; break;
    case 2: s.insert(below(r, s.size() + 1), corpus[below(r, corpus.size())].text); break;
    case 3:
      for (size_t k = 1 + below(r, 4); k > 0 && !s.empty(); --k) s[below(r, s.size())] = char(r());
      break;
    case 4:
      for (size_t k = 1 + below(r, 3); k > 0; --k) s.insert(below(r, s.size() + 1), TOKENS[below(r, std::size(TOKENS))]);
      break;
    case 5:  // new names, so the text may join the module
      for (size_t at = s.find("@corpus_"); at != std::string::npos; at = s.find("@corpus_", at + 1))
        s.insert(at + 1, "m" + std::to_string(below(r, 1000000)) + "_");
      break;
    default: {  // erased bytes: a bracket, a quote or a line lost
      for (size_t k = 1 + below(r, 3); k > 0 && !s.empty(); --k) s.erase(below(r, s.size()), 1 + below(r, 3));
    }
  }
  return s;
}

// Nesting of each kind LLVM recurses on, brackets and chains of named
// definitions, around the bound and far past it, closed or left open.
std::string deep_nesting(rng& r) {
  size_t n = below(r, 3) == 0 ? 900 + below(r, 200) : 1000 + below(r, 60000);
  const bool closed = below(r, 3) != 0;
  switch (below(r, 7)) {
    case 0: return "define i64 @f() { %a = alloca " + repeated("{", n) + "i8" + (closed ? repeated("}", n) + " ret i64 0 }" : "");
    case 1: return "@a = global " + repeated("[1 x ", n) + "i8" + (closed ? repeated("]", n) + " zeroinitializer" : "");
    case 2: return "@g = global i64 " + repeated("add (i64 ", n) + "1" + (closed ? repeated(", i64 1)", n) : "");
    case 3: return "!0 = " + repeated("!{", n) + "!\"x\"" + (closed ? repeated("}", n) : "");
    case 4: return "declare void @h(" + repeated("void (", n) + "i8" + (closed ? repeated(")*", n) + ")" : "");
    case 5: {  // a chain of definitions, each naming the one before, past the bound
      // (a chain that compiles would make every later text's header longer)
      const char kind = "%!@"[below(r, 3)];
      n = std::max<size_t>(n, tlv::platform::IR_NESTING_LIMIT + 2);
      std::string s = kind == '%' ? "%c0 = type { i8 }\n" : kind == '!' ? "!0 = !{}\n" : "@c0 = global i8 0\n";
      for (size_t k = 1; k < n; ++k) {
        const std::string me = std::to_string(k), before = std::to_string(k - 1);
        if (kind == '%') s += "%c" + me + " = type { %c" + before + " }\n";
        if (kind == '!') s += "!" + me + " = !{!" + before + "}\n";
        if (kind == '@') s += "@c" + me + " = alias i8, ptr @c" + before + "\n";
      }
      return s;
    }
    default: {
      std::string s;
      for (size_t k = 0; k < n; ++k) s += "([{<"[below(r, 4)];
      return s;
    }
  }
}

std::string random_input(uint64_t seed, int64_t index, const std::vector<fuzz_input>& corpus) {
  std::seed_seq mix{uint32_t(seed), uint32_t(seed >> 32), uint32_t(index), uint32_t(uint64_t(index) >> 32)};
  rng r(mix);
  // In a hundred: 15 random bytes, 4 deep nestings (they cost the most),
  // the rest token soup and mutations of the corpus.
  const size_t pick = below(r, 100);
  if (pick < 15) return random_bytes(r);
  if (pick < 19) return deep_nesting(r);
  if (pick < 45) return token_soup(r);
  return mutation(r, corpus);
}

// ---- checks -------------------------------------------------------------------

class fuzzer {
 public:
  explicit fuzzer(const options& o) : o_(o) {
    sc_ = scheme_init_new();
    native_ = &tlv::NativeScheme::SINGLETON;
  }
  ~fuzzer() { scheme_free(sc_); }

  tlv::platform::JITEngine& engine() { return *native_->engine.load(); }

  // "llvm:compile" of the text, as the native is called for a request.
  bool compile(const std::string& text) {
    cell* string = mk_counted_string(sc_, text.data(), static_cast<int32_t>(text.size()));
    gc_protect(sc_, string);
    cell* args = cons(sc_, string, sc_->NIL);
    gc_unprotect(sc_, string);
    return tlv::NativeScheme::compile(sc_, args) == sc_->T;
  }

  // The reason the engine is no longer sound after an input, or "": a
  // refused text leaves the module as it was, and now and then a new
  // function compiles, gets machine code and answers.
  std::string check(size_t functionsBefore, bool compiled, int64_t done) {
    if (!compiled && engine().functionCount() != functionsBefore)
      return "a refused text changed the module: " + std::to_string(functionsBefore) + " functions before, " +
             std::to_string(engine().functionCount()) + " after";
    if (o_.probe_every > 0 && done % o_.probe_every == 0) {
      const std::string name = "fuzz_probe_" + std::to_string(done);
      if (!compile("define i64 @" + name + "() { ret i64 " + std::to_string(done) + " }"))
        return "a valid text no longer compiles";
      std::string error;
      auto probe = reinterpret_cast<int64_t (*)()>(engine().address(name, error));
      if (probe == nullptr) return "no machine code for the probe: " + error;
      if (probe() != done) return "the probe answered " + std::to_string(probe());
    }
    return "";
  }

  bool run(const fuzz_input& in, int64_t done) {
    {
      std::lock_guard<std::mutex> lock(report_mutex);
      report_text = "ir_fuzz: seed " + std::to_string(o_.seed) + ", " + in.name + ", " +
                    std::to_string(in.text.size()) + " bytes:\n\"" + escaped(in.text) + "\"\n" + again(in) + "\n";
      compile_started = std::chrono::steady_clock::now();
      compile_running = true;
    }
    const size_t before = engine().functionCount();
    const bool compiled = compile(in.text);
    compiled_ += compiled;
    const std::string fault = check(before, compiled, done);
    std::lock_guard<std::mutex> lock(report_mutex);
    compile_running = false;
    if (fault.empty()) return true;
    std::fprintf(stderr, "%sir_fuzz: %s\n", report_text.c_str(), fault.c_str());
    return false;
  }

  int64_t compiled() const { return compiled_; }

 private:
  std::string again(const fuzz_input& in) const {
    const std::string prefix = "random input ";
    if (in.name.compare(0, prefix.size(), prefix) != 0) return "again: ir_fuzz --count 0";
    return "again: ir_fuzz --seed " + std::to_string(o_.seed) + " --first " + in.name.substr(prefix.size()) +
           " --count 1";
  }

  options o_;
  scheme* sc_;
  tlv::NativeScheme* native_;
  int64_t compiled_ = 0;
};

// ---- crash and hang reports -----------------------------------------------------

void write_report(const char* what) {
  ssize_t ignored = ::write(2, what, std::strlen(what));
  ignored = ::write(2, report_text.data(), report_text.size());
  (void)ignored;
}

void on_fatal_signal(int sig) {
  write_report("ir_fuzz: crashed (fatal signal) on this input\n");
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void on_sanitizer_death() { write_report("ir_fuzz: a sanitizer stopped the run on this input\n"); }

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

// While alive, ends the program when one compile outlasts hang_seconds.
class watchdog {
 public:
  explicit watchdog(int hang_seconds) : thread_([this, hang_seconds] { run(hang_seconds); }) {}
  ~watchdog() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run(int hang_seconds) {
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::lock_guard<std::mutex> lock(report_mutex);
      if (compile_running && std::chrono::steady_clock::now() - compile_started > std::chrono::seconds(hang_seconds)) {
        write_report("ir_fuzz: the compile never ended\n");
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
    if (a == "--seed" && has_value) {
      o.seed = std::strtoull(argv[++i], nullptr, 0);
    } else if (a == "--count" && has_value) {
      o.count = std::strtoll(argv[++i], nullptr, 0);
    } else if (a == "--first" && has_value) {
      o.first = std::strtoll(argv[++i], nullptr, 0);
    } else if (a == "--corpus" && has_value) {
      o.corpus = argv[++i];
    } else if (a == "--probe-every" && has_value) {
      o.probe_every = std::strtoll(argv[++i], nullptr, 0);
    } else if (a == "--hang-seconds" && has_value) {
      o.hang_seconds = std::atoi(argv[++i]);
    } else {
      return false;
    }
  }
  return o.count >= 0 && o.first >= 0 && o.probe_every >= 0 && o.hang_seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: ir_fuzz [--seed N] [--count N] [--first N] [--corpus DIR] [--probe-every N]"
                 " [--hang-seconds N]\n");
    return 2;
  }
  const std::vector<fuzz_input> corpus = read_corpus(o.corpus);
  if (corpus.empty()) {
    std::fprintf(stderr, "ir_fuzz: no corpus in %s\n", o.corpus.c_str());
    return 2;
  }
  std::printf("ir_fuzz: seed %llu, %zu corpus entries, random inputs %lld to %lld\n", (unsigned long long)o.seed,
              corpus.size(), (long long)o.first, (long long)(o.first + o.count - 1));
  std::fflush(stdout);
  silence();
  install_crash_reports();
  // The shared engine with code.ir, as a program sets it up; no user files.
  tlv::NativeScheme::SINGLETON.initLLVM(TLV_RESOURCES_DIR, "/nonexistent");
  if (tlv::NativeScheme::SINGLETON.engine.load() == nullptr) {
    std::fprintf(stderr, "ir_fuzz: no native compiler\n");
    return 2;
  }
  watchdog guard(o.hang_seconds);
  fuzzer f(o);
  int64_t done = 0;
  for (const fuzz_input& in : corpus)
    if (!f.run(in, ++done)) return 1;
  if (f.compiled() != static_cast<int64_t>(corpus.size())) {
    std::fprintf(stderr, "ir_fuzz: %lld of %zu corpus entries compile; each must\n", (long long)f.compiled(),
                 corpus.size());
    return 1;
  }
  for (int64_t i = o.first; i < o.first + o.count; ++i)
    if (!f.run({"random input " + std::to_string(i), random_input(o.seed, i, corpus)}, ++done)) return 1;
  if (!f.run({"the last check", "define i64 @fuzz_last() { ret i64 0 }"}, 0)) return 1;
  std::printf("ir_fuzz: %lld inputs, every check held; %lld compiled, %zu functions in the module\n", (long long)done,
              (long long)f.compiled(), f.engine().functionCount());
  return 0;
}
