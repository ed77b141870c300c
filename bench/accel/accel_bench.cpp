// The vDSP functions of our vector signal processing library beside the same
// work as a plain C loop compiled here at -O2, in float and double, on 512
// and 65536 elements with unit strides, each pair registered side by side.
// Thread: the benchmark thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/accel/vDSP.h"

namespace {

// ---- types ----

// Inputs a, b in [-1, 1), a result c; n elements used, room for a filter.
template <class T>
struct Buffers {
  // Filter length for Conv. The buffers carry this many elements beyond n because the last output
  // reads a[n - 1 + 31]; without the room that read would run off the end.
  static constexpr size_t TAPS = 32;
  explicit Buffers(size_t count) : a(count + TAPS), b(count + TAPS), c(count + TAPS), n(count) {
    // The fixed seed gives the accel and loop runs of a pair identical input, since each run
    // builds its own Buffers.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    // Runs over a.size(), not n, so the filter's extra elements hold random values too; c keeps
    // its zeros.
    for (size_t i = 0; i < a.size(); ++i) a[i] = T(uniform(random)), b[i] = T(uniform(random));
  }
  std::vector<T> a, b, c;
  size_t n;
  // Operands shared by the operations: scalar is a gain, a ramp step, a fill value or an
  // interpolation fraction, low also starts the ramp, and out receives the result of the
  // reductions.
  T scalar = T(0.25), low = T(-0.5), high = T(0.5), out = 0;
  vDSP_Length below = 0, above = 0;
};

// ---- helpers ----

template <class T, class F, class D>
constexpr auto pick(F single, D twin) {
  // The choice must be made at compile time: the float and double functions have different pointer
  // types, and a plain if would give the auto return type two conflicting deductions.
  if constexpr (std::is_same_v<T, float>)
    return single;
  else
    return twin;
}

// ---- the operations: our function, and the plain loop ----

template <class T>
struct Vadd {
  // Each operation offers accel and loop with this same signature, so run can time either through
  // one function pointer.
  static void accel(Buffers<T>& d) {
    pick<T>(vDSP_vadd, vDSP_vaddD)(d.a.data(), 1, d.b.data(), 1, d.c.data(), 1, d.n);
  }
  static void loop(Buffers<T>& d) {
    const T *a = d.a.data(), *b = d.b.data();
    T* c = d.c.data();
    for (size_t i = 0; i < d.n; ++i) c[i] = a[i] + b[i];
  }
};

template <class T>
struct Vsmul {
  static void accel(Buffers<T>& d) { pick<T>(vDSP_vsmul, vDSP_vsmulD)(d.a.data(), 1, &d.scalar, d.c.data(), 1, d.n); }
  static void loop(Buffers<T>& d) {
    const T* a = d.a.data();
    T* c = d.c.data();
    for (size_t i = 0; i < d.n; ++i) c[i] = a[i] * d.scalar;
  }
};

template <class T>
struct Vabs {
  static void accel(Buffers<T>& d) { pick<T>(vDSP_vabs, vDSP_vabsD)(d.a.data(), 1, d.c.data(), 1, d.n); }
  static void loop(Buffers<T>& d) {
    const T* a = d.a.data();
    T* c = d.c.data();
    for (size_t i = 0; i < d.n; ++i) c[i] = std::fabs(a[i]);
  }
};

template <class T>
struct Vdist {
  static void accel(Buffers<T>& d) {
    pick<T>(vDSP_vdist, vDSP_vdistD)(d.a.data(), 1, d.b.data(), 1, d.c.data(), 1, d.n);
  }
  static void loop(Buffers<T>& d) {
    const T *a = d.a.data(), *b = d.b.data();
    T* c = d.c.data();
    // The squares need no scaling against overflow, as inputs within [-1, 1] keep the sum at 2 or
    // less.
    for (size_t i = 0; i < d.n; ++i) c[i] = std::sqrt(a[i] * a[i] + b[i] * b[i]);
  }
};

template <class T>
struct Vclipc {
  static void accel(Buffers<T>& d) {
    pick<T>(vDSP_vclipc, vDSP_vclipcD)(d.a.data(), 1, &d.low, &d.high, d.c.data(), 1, d.n, &d.below, &d.above);
  }
  static void loop(Buffers<T>& d) {
    const T* a = d.a.data();
    T* c = d.c.data();
    vDSP_Length below = 0, above = 0;
    for (size_t i = 0; i < d.n; ++i) {
      // Both comparisons are strict, so a value equal to a limit passes through uncounted: -0.7
      // becomes -0.5 and adds one to below, while 0.5 stays 0.5 and adds nothing.
      below += a[i] < d.low;
      above += a[i] > d.high;
      c[i] = a[i] < d.low ? d.low : a[i] > d.high ? d.high : a[i];
    }
    // The counts are kept in locals and stored once, which keeps writes through d out of the loop.
    d.below = below, d.above = above;
  }
};

template <class T>
struct Vramp {
  static void accel(Buffers<T>& d) { pick<T>(vDSP_vramp, vDSP_vrampD)(&d.low, &d.scalar, d.c.data(), 1, d.n); }
  static void loop(Buffers<T>& d) {
    T* c = d.c.data();
    // Multiplying the index instead of adding the step repeatedly keeps rounding error from
    // building up. With low -0.5 and scalar 0.25 the output starts -0.5, -0.25, 0, 0.25.
    for (size_t i = 0; i < d.n; ++i) c[i] = d.low + T(i) * d.scalar;
  }
};

template <class T>
struct Sve {
  static void accel(Buffers<T>& d) { pick<T>(vDSP_sve, vDSP_sveD)(d.a.data(), 1, &d.out, d.n); }
  static void loop(Buffers<T>& d) {
    const T* a = d.a.data();
    T s = 0;
    // Each addition depends on the one before. Floating-point addition is not associative, so a
    // sum taken in another order may differ in its last bits; the benchmark does not compare the
    // two results.
    for (size_t i = 0; i < d.n; ++i) s += a[i];
    d.out = s;
  }
};

template <class T>
struct Dotpr {
  static void accel(Buffers<T>& d) { pick<T>(vDSP_dotpr, vDSP_dotprD)(d.a.data(), 1, d.b.data(), 1, &d.out, d.n); }
  static void loop(Buffers<T>& d) {
    const T *a = d.a.data(), *b = d.b.data();
    T s = 0;
    for (size_t i = 0; i < d.n; ++i) s += a[i] * b[i];
    d.out = s;
  }
};

template <class T>
struct Maxv {
  static void accel(Buffers<T>& d) { pick<T>(vDSP_maxv, vDSP_maxvD)(d.a.data(), 1, &d.out, d.n); }
  static void loop(Buffers<T>& d) {
    const T* a = d.a.data();
    // Starting below every finite value lets the first element replace it; starting at 0 would
    // give a wrong maximum for all-negative input.
    T m = -INFINITY;
    for (size_t i = 0; i < d.n; ++i) m = a[i] > m ? a[i] : m;
    d.out = m;
  }
};

// A scaled running sum that begins at zero and leaves a[0] out: with scalar 0.25, a = {0.8, 0.4,
// -0.8} gives c = {0, 0.1, -0.1}.
template <class T>
struct Vrsum {
  static void accel(Buffers<T>& d) { pick<T>(vDSP_vrsum, vDSP_vrsumD)(d.a.data(), 1, &d.scalar, d.c.data(), 1, d.n); }
  static void loop(Buffers<T>& d) {
    const T* a = d.a.data();
    T* c = d.c.data();
    T s = 0;
    c[0] = 0;
    for (size_t i = 1; i < d.n; ++i) c[i] = s += d.scalar * a[i];
  }
};

// Slides the first TAPS elements of b along a without reversing them, so this is a correlation.
// One pass costs n × 32 multiply-adds, though run counts only n items.
template <class T>
struct Conv {
  static void accel(Buffers<T>& d) {
    pick<T>(vDSP_conv, vDSP_convD)(d.a.data(), 1, d.b.data(), 1, d.c.data(), 1, d.n, Buffers<T>::TAPS);
  }
  static void loop(Buffers<T>& d) {
    const T *a = d.a.data(), *f = d.b.data();
    T* c = d.c.data();
    for (size_t i = 0; i < d.n; ++i) {
      T s = 0;
      for (size_t k = 0; k < Buffers<T>::TAPS; ++k) s += a[i + k] * f[k];
      c[i] = s;
    }
  }
};

template <class T>
struct Vfill {
  static void accel(Buffers<T>& d) { pick<T>(vDSP_vfill, vDSP_vfillD)(&d.scalar, d.c.data(), 1, d.n); }
  static void loop(Buffers<T>& d) {
    T* c = d.c.data();
    for (size_t i = 0; i < d.n; ++i) c[i] = d.scalar;
  }
};

template <class T>
struct Vmax {
  static void accel(Buffers<T>& d) {
    pick<T>(vDSP_vmax, vDSP_vmaxD)(d.a.data(), 1, d.b.data(), 1, d.c.data(), 1, d.n);
  }
  static void loop(Buffers<T>& d) {
    const T *a = d.a.data(), *b = d.b.data();
    T* c = d.c.data();
    for (size_t i = 0; i < d.n; ++i) c[i] = a[i] > b[i] ? a[i] : b[i];
  }
};

template <class T>
struct Vfrac {
  static void accel(Buffers<T>& d) { pick<T>(vDSP_vfrac, vDSP_vfracD)(d.a.data(), 1, d.c.data(), 1, d.n); }
  static void loop(Buffers<T>& d) {
    const T* a = d.a.data();
    T* c = d.c.data();
    // Truncation goes toward zero, so the fraction keeps the sign of its input: -0.75 stays -0.75,
    // where floor would give 0.25.
    for (size_t i = 0; i < d.n; ++i) c[i] = a[i] - std::trunc(a[i]);
  }
};

template <class T>
struct Svesq {
  static void accel(Buffers<T>& d) { pick<T>(vDSP_svesq, vDSP_svesqD)(d.a.data(), 1, &d.out, d.n); }
  static void loop(Buffers<T>& d) {
    const T* a = d.a.data();
    T s = 0;
    for (size_t i = 0; i < d.n; ++i) s += a[i] * a[i];
    d.out = s;
  }
};

template <class T>
struct Vintb {
  static void accel(Buffers<T>& d) {
    pick<T>(vDSP_vintb, vDSP_vintbD)(d.a.data(), 1, d.b.data(), 1, &d.scalar, d.c.data(), 1, d.n);
  }
  static void loop(Buffers<T>& d) {
    const T *a = d.a.data(), *b = d.b.data();
    T* c = d.c.data();
    // Moves a quarter of the way from a to b: a = 0 and b = 0.8 give 0.2.
    for (size_t i = 0; i < d.n; ++i) c[i] = a[i] + d.scalar * (b[i] - a[i]);
  }
};

// A cubic: coefficients in b[0 … 3], values in a.
template <class T>
struct Vpoly {
  static void accel(Buffers<T>& d) {
    // The last argument is the degree, so 3 means four coefficients. They come first in the call,
    // before the values.
    pick<T>(vDSP_vpoly, vDSP_vpolyD)(d.b.data(), 1, d.a.data(), 1, d.c.data(), 1, d.n, 3);
  }
  static void loop(Buffers<T>& d) {
    const T *a = d.a.data(), *k = d.b.data();
    T* c = d.c.data();
    // Horner's form, highest power first: k = {0.8, 0.4, 0.2, 0.1} at 0.5 goes 0.8, 0.6, 0.4.
    for (size_t i = 0; i < d.n; ++i) c[i] = ((k[0] * a[i] + k[1]) * a[i] + k[2]) * a[i] + k[3];
  }
};

template <class T>
struct HannWindow {
  static void accel(Buffers<T>& d) { pick<T>(vDSP_hann_window, vDSP_hann_windowD)(d.c.data(), d.n, 0); }
  static void loop(Buffers<T>& d) {
    T* c = d.c.data();
    // Dividing by n, not n - 1, makes the window periodic: for n = 512, c[0] is 0, c[256] is 1 and
    // c[511] is not quite 0. The angle stays in double for the float case too.
    const double step = 2.0 * M_PI / double(d.n);
    for (size_t i = 0; i < d.n; ++i) c[i] = T(0.5 * (1.0 - std::cos(step * double(i))));
  }
};

// ---- the benchmarks ----

template <class Op, class T>
void run(benchmark::State& state, void (*work)(Buffers<T>&)) {
  // Built before the timed loop, so allocation and random filling are not measured.
  Buffers<T> d(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    work(d);
    // Exposing the array's address and out, then clobbering memory, makes the compiler treat the
    // results as read; otherwise it could drop a loop whose output nobody uses.
    benchmark::DoNotOptimize(d.c.data());
    benchmark::DoNotOptimize(d.out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// "vadd/float/accel/512" beside "vadd/float/loop/512", and so on.
template <template <class> class Op>
void pair(const std::string& name) {
  for (const int64_t n : {512, 65536}) {
    const std::string size = "/" + std::to_string(n);
    benchmark::RegisterBenchmark((name + "/float/accel" + size).c_str(), run<Op<float>, float>, Op<float>::accel)->Arg(n);
    benchmark::RegisterBenchmark((name + "/float/loop" + size).c_str(), run<Op<float>, float>, Op<float>::loop)->Arg(n);
    benchmark::RegisterBenchmark((name + "/double/accel" + size).c_str(), run<Op<double>, double>, Op<double>::accel)
        ->Arg(n);
    benchmark::RegisterBenchmark((name + "/double/loop" + size).c_str(), run<Op<double>, double>, Op<double>::loop)
        ->Arg(n);
  }
}

}  // namespace

// Registration happens at run time, so the pair calls must come before RunSpecifiedBenchmarks,
// which runs only what is registered by then. Their order keeps each accel entry next to its loop.
int main(int argc, char** argv) {
  pair<Vadd>("vadd");
  pair<Vsmul>("vsmul");
  pair<Vabs>("vabs");
  pair<Vdist>("vdist");
  pair<Vclipc>("vclipc");
  pair<Vramp>("vramp");
  pair<Sve>("sve");
  pair<Dotpr>("dotpr");
  pair<Maxv>("maxv");
  pair<Vrsum>("vrsum");
  pair<Conv>("conv");
  pair<Vfill>("vfill");
  pair<Vmax>("vmax");
  pair<Vfrac>("vfrac");
  pair<Svesq>("svesq");
  pair<Vintb>("vintb");
  pair<Vpoly>("vpoly");
  pair<HannWindow>("hann_window");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
