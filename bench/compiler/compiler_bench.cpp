// The native compiler's costs: compiling IR text into the shared module, a
// function's first machine code, a Scheme call through an "llvm:ffi" stub
// beside a C++ native and beside "llvm:run", a block DSP function beside its
// g++ peers, and erasing, compiling and relinking a function that is called.
// Thread: the benchmark thread; the Scheme calls run on the executer of one
// process, driven over loopback.
#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../../tests/SchemeInterface/EvalClient.h"
#include "GxxKernels.h"
#include "AUHost/DSPCallForms.h"
#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeScheme.h"
#include "SchemeInterface/SchemeInterface.h"
#include "platform/jit/JITEngine.h"
#include "scheme/native_args.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---- types ----

// A block kernel as IR for the engine and as C++ built by g++ -O2, by g++
// -O2 -march=native and by g++ -O3 -march=native (GxxKernels.h).
struct dsp_kernel {
  const char* name;  // the IR function's name
  const char* ir;
  tlv::BufferDSPFunction gxx;
  tlv::BufferDSPFunction gxxNative;
  tlv::BufferDSPFunction gxxNativeO3;
};

// ---- helpers ----

void quiet_sink(CPPBridge::Style, const char*, size_t) {}

// The engine, made once for the program with the system's IR library.
tlv::platform::JITEngine* engine() {
  static tlv::platform::JITEngine* jit = [] {
    CPPBridge::installSchemeHooks();
    CPPBridge::setSink(quiet_sink);
    tlv::NativeScheme::SINGLETON.initLLVM(TLV_RESOURCES_DIR, "/nonexistent");
    return tlv::NativeScheme::SINGLETON.engine.load();
  }();
  return jit;
}

double ns_since(Clock::time_point t0) { return std::chrono::duration<double, std::nano>(Clock::now() - t0).count(); }

// A function of `n` instructions after its name: n - 1 integer operations
// in one dependent chain over the argument, then the return.
std::string body_of(int n) {
  static const char* ops[] = {"add", "mul", "xor", "sub"};
  std::string text = "(i64 %x) {\n";
  std::string last = "%x";
  for (int i = 1; i < n; i++) {
    std::string v = "%v" + std::to_string(i);
    text += "  " + v + " = " + ops[i % 4] + " i64 " + last + ", " + std::to_string(i + 2) + "\n";
    last = v;
  }
  return text + "  ret i64 " + last + "\n}\n";
}

// Pads the module, in one text, with 20-instruction functions until it
// holds `target` functions; a smaller target leaves it as it is. What a
// compile costs follows the instructions the module holds, not its names.
bool grow_module_to(tlv::platform::JITEngine& jit, size_t target) {
  static int64_t serial = 0;
  static const std::string body = body_of(20);
  std::string text;
  for (size_t n = jit.functionCount(); n < target; n++) text += "define i64 @pad_" + std::to_string(serial++) + body;
  return text.empty() || jit.compile(text, false).ok();
}

// Gain 1.5 then a clip to +-0.75, written as std::min/std::max compile.
// Applied to the same block again and again the samples settle at the clip
// levels, so every block costs the same.
const char* GAIN_CLIP_IR = R"(
define void @bench_gain_clip(float* %s, i32 %frames, i32 %channel) {
entry:
  %n = sext i32 %frames to i64
  %none = icmp sle i64 %n, 0
  br i1 %none, label %done, label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %next, %loop ]
  %p = getelementptr float, float* %s, i64 %i
  %x = load float, float* %p
  %g = fmul float %x, 1.5
  %below = fcmp olt float %g, -0.75
  %a = select i1 %below, float -0.75, float %g
  %above = fcmp olt float 0.75, %a
  %b = select i1 %above, float 0.75, float %a
  store float %b, float* %p
  %next = add i64 %i, 1
  %more = icmp slt i64 %next, %n
  br i1 %more, label %loop, label %done
done:
  ret void
}
)";

// A one-pole low-pass, y += (x - y) / 8, its state per channel in a global.
const char* LOWPASS_IR = R"(
@bench_lowpass_state = global [16 x float] zeroinitializer
define void @bench_lowpass(float* %s, i32 %frames, i32 %channel) {
entry:
  %c32 = and i32 %channel, 15
  %c = zext i32 %c32 to i64
  %sp = getelementptr [16 x float], [16 x float]* @bench_lowpass_state, i64 0, i64 %c
  %y0 = load float, float* %sp
  %n = sext i32 %frames to i64
  %none = icmp sle i64 %n, 0
  br i1 %none, label %done, label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %next, %loop ]
  %y = phi float [ %y0, %entry ], [ %y1, %loop ]
  %p = getelementptr float, float* %s, i64 %i
  %x = load float, float* %p
  %d = fsub float %x, %y
  %m = fmul float %d, 0.125
  %y1 = fadd float %y, %m
  store float %y1, float* %p
  %next = add i64 %i, 1
  %more = icmp slt i64 %next, %n
  br i1 %more, label %loop, label %last
last:
  store float %y1, float* %sp
  br label %done
done:
  ret void
}
)";

const dsp_kernel KERNELS[] = {
    {"bench_gain_clip", GAIN_CLIP_IR, gxx_o2::gain_clip, gxx_native::gain_clip, gxx_native_o3::gain_clip},
    {"bench_lowpass", LOWPASS_IR, gxx_o2::lowpass, gxx_native::lowpass, gxx_native_o3::lowpass},
};

// The C++ native beside the stub: its integer argument plus one.
cell* native_add1(scheme* sc, cell* args) { return mk_integer(sc, tlv::integer_argument(args, 0) + 1); }

// One process for the program with "native-add1" registered before start
// and "add1" made from IR through "llvm:ffi"; null when either failed.
tlv::SchemeInterface* call_process() {
  static std::unique_ptr<tlv::SchemeInterface> p = []() -> std::unique_ptr<tlv::SchemeInterface> {
    if (engine() == nullptr) return nullptr;
    tlv::ProcessOptions o;
    o.bindAddress = "127.0.0.1";
    o.loadLibraries = false;
    o.userLibraryFolder = "/nonexistent";
    for (int port = 47410; port < 47500; port++) {
      auto q = std::make_unique<tlv::SchemeInterface>(TLV_RESOURCES_DIR, "compiler bench process", port, o);
      q->addForeignFunc("native-add1", native_add1);
      if (!q->start()) continue;
      tlv_test::EvalClient c(q->getPort());
      c.reply();  // greeting
      bool ready =
          c.eval("(llvm:compile \"define i64 @bench_add1(i64 %x) { %y = add i64 %x, 1 ret i64 %y }\")") == "#t" &&
          c.eval("(define add1 (llvm:ffi \"bench_add1\" #f #f 2 2))") == "add1" && c.eval("(add1 41)") == "42" &&
          c.eval("(native-add1 41)") == "42";
      return ready ? std::move(q) : nullptr;
    }
    return nullptr;
  }();
  return p.get();
}

// A loop of `calls` iterations whose body is `body` followed by the next turn.
std::string call_loop(const std::string& body, int calls) {
  return "(let loop ((i 0)) (if (< i " + std::to_string(calls) + ") (begin " + body + " (loop (+ i 1)))))";
}

// ---- benchmarks ----

// compile() of an n-instruction function under a fresh name per iteration,
// unoptimised (the system's default) or through the pass list, into a
// module padded to a given number of functions first. Every iteration adds
// a function, so the module grows by the iteration count through a row.
void BM_Compile(benchmark::State& state) {
  tlv::platform::JITEngine* jit = engine();
  if (jit == nullptr) return state.SkipWithError("no native compiler");
  const int n = static_cast<int>(state.range(0));
  const bool optimize = state.range(1) != 0;
  if (!grow_module_to(*jit, static_cast<size_t>(state.range(2)))) return state.SkipWithError("padding failed");
  const std::string body = body_of(n);
  const std::string prefix = "define i64 @c" + std::to_string(n) + (optimize ? "o_" : "_");
  static int64_t serial = 0;  // names stay fresh across rows and repetitions
  state.counters["functions_before"] = static_cast<double>(jit->functionCount());
  for (auto _ : state) {
    tlv::platform::JITEngine::Outcome r = jit->compile(prefix + std::to_string(serial++) + body, optimize);
    if (!r.ok()) return state.SkipWithError(r.message.c_str());
  }
  state.counters["functions"] = static_cast<double>(jit->functionCount());
}

// compile() and address() of a fresh 5-instruction function in a module
// padded as above: the text joins the module and its first machine code is
// emitted. The two parts are also timed apart.
void BM_FirstMachineCode(benchmark::State& state) {
  tlv::platform::JITEngine* jit = engine();
  if (jit == nullptr) return state.SkipWithError("no native compiler");
  if (!grow_module_to(*jit, static_cast<size_t>(state.range(0)))) return state.SkipWithError("padding failed");
  const std::string body = body_of(5);
  static int64_t serial = 0;
  std::string error;
  int64_t (*last)(int64_t) = nullptr;
  double compileNs = 0, addressNs = 0;
  state.counters["functions_before"] = static_cast<double>(jit->functionCount());
  for (auto _ : state) {
    const std::string name = "m5_" + std::to_string(serial++);
    Clock::time_point t0 = Clock::now();
    tlv::platform::JITEngine::Outcome r = jit->compile("define i64 @" + name + body, false);
    compileNs += ns_since(t0);
    if (!r.ok()) return state.SkipWithError(r.message.c_str());
    t0 = Clock::now();
    void* code = jit->address(name, error);
    addressNs += ns_since(t0);
    if (code == nullptr) return state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(code);
    last = reinterpret_cast<int64_t (*)(int64_t)>(code);
  }
  // ((((1 * 3) ^ 4) - 5) + 6) = 8: the code that came out runs.
  if (last != nullptr && last(1) != 8) return state.SkipWithError("the compiled function answers wrongly");
  state.counters["compile_us"] = compileNs / 1e3 / static_cast<double>(state.iterations());
  state.counters["address_us"] = addressNs / 1e3 / static_cast<double>(state.iterations());
  state.counters["functions"] = static_cast<double>(jit->functionCount());
}

// Times the three request loops in turn each iteration, adding each one's
// nanoseconds to its total; false (the benchmark skipped) when a loop
// answers other than `expected`.
bool time_loops(benchmark::State& state, tlv_test::EvalClient& c, const std::string (&requests)[3],
                const std::string& expected, double (&total)[3]) {
  for (auto _ : state) {
    for (int k = 0; k < 3; k++) {
      Clock::time_point t0 = Clock::now();
      std::optional<std::string> r = c.eval(requests[k], std::chrono::seconds(60));
      total[k] += ns_since(t0);
      if (r != expected) {
        state.SkipWithError(("a loop answered " + r.value_or("nothing")).c_str());
        return false;
      }
    }
  }
  return true;
}

// One iteration is three requests to the same process, each a loop of
// `calls` turns: with (add1 41) through its stub, with (native-add1 41), and
// with the constant 41 in the call's place. Each call's cost is its loop's
// time less the constant loop's, per turn.
void BM_SchemeCallStubVsNative(benchmark::State& state) {
  tlv::SchemeInterface* p = call_process();
  if (p == nullptr) return state.SkipWithError("no process with the stub and the native");
  const int calls = static_cast<int>(state.range(0));
  const std::string requests[3] = {call_loop("(add1 41)", calls), call_loop("(native-add1 41)", calls),
                                   call_loop("41", calls)};
  tlv_test::EvalClient c(p->getPort());
  c.reply();  // greeting
  const std::string expected = c.eval(requests[2]).value_or("<no reply>");
  double total[3] = {0, 0, 0};
  if (!time_loops(state, c, requests, expected, total)) return;
  const double turns = static_cast<double>(state.iterations()) * calls;
  const double stub = (total[0] - total[2]) / turns, native = (total[1] - total[2]) / turns;
  state.counters["stub_ns_per_call"] = stub;
  state.counters["native_ns_per_call"] = native;
  state.counters["loop_ns_per_turn"] = total[2] / turns;
  state.counters["stub_over_native"] = stub / native;
}

// As above, with (llvm:run h 41) (the function's handle, libffi from its
// type) beside (add1 41) through the stub.
void BM_RunVsStub(benchmark::State& state) {
  tlv::SchemeInterface* p = call_process();
  if (p == nullptr) return state.SkipWithError("no process with the stub");
  const int calls = static_cast<int>(state.range(0));
  const std::string requests[3] = {call_loop("(llvm:run h 41)", calls), call_loop("(add1 41)", calls),
                                   call_loop("41", calls)};
  tlv_test::EvalClient c(p->getPort());
  c.reply();  // greeting
  if (c.eval("(define h (llvm:get-function \"bench_add1\"))") != "h" || c.eval("(llvm:run h 41)") != "42")
    return state.SkipWithError("llvm:run does not answer 42");
  const std::string expected = c.eval(requests[2]).value_or("<no reply>");
  double total[3] = {0, 0, 0};
  if (!time_loops(state, c, requests, expected, total)) return;
  const double turns = static_cast<double>(state.iterations()) * calls;
  const double run = (total[0] - total[2]) / turns, stub = (total[1] - total[2]) / turns;
  state.counters["run_ns_per_call"] = run;
  state.counters["stub_ns_per_call"] = stub;
  state.counters["run_over_stub"] = run / stub;
}

// One iteration erases a function that another calls, compiles a new body
// under its name and relinks it; the three steps are timed apart, and the
// caller must reach each new body.
void BM_EraseCompileRecompile(benchmark::State& state) {
  tlv::platform::JITEngine* jit = engine();
  if (jit == nullptr) return state.SkipWithError("no native compiler");
  if (!jit->holds("bench_ecj_caller")) {
    tlv::platform::JITEngine::Outcome r = jit->compile(
        "define i64 @bench_ecj() { ret i64 0 }\n"
        "define i64 @bench_ecj_caller() { %r = call i64 @bench_ecj() ret i64 %r }",
        false);
    if (!r.ok()) return state.SkipWithError(r.message.c_str());
  }
  std::string error;
  auto caller = reinterpret_cast<int64_t (*)()>(jit->address("bench_ecj_caller", error));
  if (caller == nullptr) return state.SkipWithError(error.c_str());
  static int64_t serial = 0;
  double eraseNs = 0, compileNs = 0, relinkNs = 0;
  for (auto _ : state) {
    const int64_t value = ++serial;
    Clock::time_point t0 = Clock::now();
    if (jit->erase("bench_ecj") != tlv::platform::JITEngine::Removal::Done) return state.SkipWithError("erase failed");
    eraseNs += ns_since(t0);
    t0 = Clock::now();
    tlv::platform::JITEngine::Outcome r =
        jit->compile("define i64 @bench_ecj() { ret i64 " + std::to_string(value) + " }", false);
    compileNs += ns_since(t0);
    if (!r.ok()) return state.SkipWithError(r.message.c_str());
    t0 = Clock::now();
    if (jit->recompile("bench_ecj", error) == nullptr) return state.SkipWithError(error.c_str());
    relinkNs += ns_since(t0);
    if (caller() != value) return state.SkipWithError("the caller does not reach the new body");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["erase_us"] = eraseNs / 1e3 / n;
  state.counters["compile_us"] = compileNs / 1e3 / n;
  state.counters["jit_compile_us"] = relinkNs / 1e3 / n;
}

// Calls `f` `batch` times on the block; answers the nanoseconds taken.
double time_block_calls(tlv::BufferDSPFunction f, float* samples, int32_t frames, int batch, int32_t channel) {
  Clock::time_point t0 = Clock::now();
  for (int b = 0; b < batch; b++) {
    benchmark::DoNotOptimize(samples);
    f(samples, frames, channel);
    benchmark::ClobberMemory();
  }
  return ns_since(t0);
}

// One iteration is `batch` calls of the JIT kernel, then of each of its g++
// peers (-O2, -O2 -march=native, -O3 -march=native), each on its own
// 512-frame block, all through the BufferDSPFunction form (the peers through volatile
// pointers so they cannot be inlined). The kernel is compiled unoptimised
// or, as with "llvm:optimize?" on, through the pass list. Denormals flush to
// zero, as on a render thread.
void BM_BlockDSPJitVsGxx(benchmark::State& state) {
  tlv::platform::JITEngine* jit = engine();
  if (jit == nullptr) return state.SkipWithError("no native compiler");
  const dsp_kernel& kernel = KERNELS[state.range(0)];
  const bool optimize = state.range(1) != 0;
  // The optimised copy's names are its own: a name is defined once.
  std::string ir = kernel.ir, name = kernel.name;
  if (optimize) {
    for (size_t at = ir.find("@bench_"); at != std::string::npos; at = ir.find("@bench_", at + 1))
      ir.replace(at, 7, "@bench_o_");
    name.replace(0, 6, "bench_o_");
  }
  state.SetLabel(name);
  std::string error;
  if (!jit->holds(name)) {
    tlv::platform::JITEngine::Outcome r = jit->compile(ir, optimize);
    if (!r.ok()) return state.SkipWithError(r.message.c_str());
  }
  auto compiled = reinterpret_cast<tlv::BufferDSPFunction>(jit->address(name, error));
  if (compiled == nullptr) return state.SkipWithError(error.c_str());
  tlv::BufferDSPFunction volatile gxx = kernel.gxx;
  tlv::BufferDSPFunction volatile gxxNative = kernel.gxxNative;
  tlv::BufferDSPFunction volatile gxxNativeO3 = kernel.gxxNativeO3;

  constexpr int32_t FRAMES = 512;
  constexpr int batch = 64;
  std::vector<float> jitBlock(FRAMES), gxxBlock(FRAMES), nativeBlock(FRAMES), o3Block(FRAMES);
  for (int32_t i = 0; i < FRAMES; i++)
    jitBlock[i] = gxxBlock[i] = nativeBlock[i] = o3Block[i] = static_cast<float>((i * 37) % 101) / 50.0f - 1.0f;
  // One call each on the same input gives the same output. Each runs on a
  // channel of its own, one no row has used, for the low-pass's state.
  const int32_t channel = static_cast<int32_t>(4 * state.range(1));
  compiled(jitBlock.data(), FRAMES, channel);
  gxx(gxxBlock.data(), FRAMES, channel + 1);
  gxxNative(nativeBlock.data(), FRAMES, channel + 2);
  gxxNativeO3(o3Block.data(), FRAMES, channel + 3);
  if (jitBlock != gxxBlock || jitBlock != nativeBlock || jitBlock != o3Block)
    return state.SkipWithError("the JIT kernel and its C++ peers disagree");

  const unsigned savedCsr = _mm_getcsr();
  _mm_setcsr(savedCsr | 0x8040);  // flush-to-zero and denormals-are-zero
  double jitNs = 0, gxxNs = 0, nativeNs = 0, o3Ns = 0;
  for (auto _ : state) {
    jitNs += time_block_calls(compiled, jitBlock.data(), FRAMES, batch, channel);
    gxxNs += time_block_calls(gxx, gxxBlock.data(), FRAMES, batch, channel + 1);
    nativeNs += time_block_calls(gxxNative, nativeBlock.data(), FRAMES, batch, channel + 2);
    o3Ns += time_block_calls(gxxNativeO3, o3Block.data(), FRAMES, batch, channel + 3);
  }
  _mm_setcsr(savedCsr);
  const double blocks = static_cast<double>(state.iterations()) * batch;
  state.counters["jit_ns_per_block"] = jitNs / blocks;
  state.counters["gxx_ns_per_block"] = gxxNs / blocks;
  state.counters["gxx_native_ns_per_block"] = nativeNs / blocks;
  state.counters["jit_over_gxx"] = jitNs / gxxNs;
  state.counters["gxx_native_o3_ns_per_block"] = o3Ns / blocks;
  state.counters["jit_over_gxx_native"] = jitNs / nativeNs;
  state.counters["jit_over_gxx_native_o3"] = jitNs / o3Ns;
}

// ---- entry point ----

// The rows in order: the module only grows, so each padded size gets its
// compile and first-code rows before the next size, each row run once for a
// fixed count (a repeated row would meet a larger module).
void register_rows() {
  constexpr int64_t ITERATIONS = 40;
  for (int64_t size : {0, 2000, 8000}) {
    for (int64_t optimize : {0, 1})
      for (int64_t n : {5, 200})
        benchmark::RegisterBenchmark("BM_Compile", BM_Compile)
            ->ArgNames({"instructions", "optimize", "module"})
            ->Args({n, optimize, size})
            ->Iterations(ITERATIONS)
            ->Repetitions(1);
    benchmark::RegisterBenchmark("BM_FirstMachineCode", BM_FirstMachineCode)
        ->ArgName("module")
        ->Arg(size)
        ->Iterations(ITERATIONS)
        ->Repetitions(1);
  }
  benchmark::RegisterBenchmark("BM_SchemeCallStubVsNative", BM_SchemeCallStubVsNative)
      ->ArgName("calls")
      ->Arg(100000)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->MinTime(3.0);
  benchmark::RegisterBenchmark("BM_BlockDSPJitVsGxx", BM_BlockDSPJitVsGxx)
      ->ArgNames({"kernel", "optimize"})
      ->ArgsProduct({{0, 1}, {0, 1}})
      ->MinTime(2.0);
  benchmark::RegisterBenchmark("BM_RunVsStub", BM_RunVsStub)
      ->ArgName("calls")
      ->Arg(100000)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->MinTime(3.0);
  benchmark::RegisterBenchmark("BM_EraseCompileRecompile", BM_EraseCompileRecompile)
      ->Iterations(200)
      ->Repetitions(1)
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_rows();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
