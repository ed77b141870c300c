// The Accelerate dispatchers, called directly on argument lists, beside
// their peers on the same memory in one run: "gfx:vdsp 62" beside
// vDSP_vadd called directly (N = 16 and 65 536); "gfx:veclib" beside SLEEF
// called directly, with the libm loop reported; the reflections and a 3×3
// convolution of "gfx:vimage" beside plain C loops; its scale 1024² → 512²
// and rotation beside pixman's separable Lanczos-3. Each pair's ratio and
// difference per call are printed after the runs.
// Thread: the benchmark's main thread owns the interpreter.
#import <AppKit/NSBitmapImageRep.h>
#import <Foundation/Foundation.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "NativeScheme/NativeScheme.h"
#include "ObjCBridge/BridgeInit.h"
#include "SleefPeer.h"
#include "platform/accel/vDSP.h"
#include "platform/drawing/TLVBitmapImageRep.h"
#include "scheme/scheme.h"

namespace {

// ---- the interpreter and its cells ----------------------------------------------

scheme* interpreter() {
  static scheme* sc = [] {
    tlv_bridge_init();
    [[NSAutoreleasePool alloc] init];
    return scheme_init_new();
  }();
  return sc;
}

cell* held(scheme* sc, cell* c) {
  sc->protected_cells.insert(c);
  return c;
}

cell* object(scheme* sc, id o) { return held(sc, mk_objc(sc, [o retain])); }
cell* integer(scheme* sc, int64_t i) { return held(sc, mk_integer(sc, i)); }

cell* list(scheme* sc, std::initializer_list<cell*> items) {
  cell* r = sc->NIL;
  for (auto it = std::rbegin(items); it != std::rend(items); ++it) r = cons(sc, *it, r);
  return held(sc, r);
}

template <class T>
NSMutableData* data_of(size_t n, double low, double high) {
  NSMutableData* d = [NSMutableData dataWithLength:n * sizeof(T)];
  std::mt19937 random(11);
  std::uniform_real_distribution<double> uniform(low, high);
  T* p = static_cast<T*>([d mutableBytes]);
  for (size_t i = 0; i < n; i++) p[i] = static_cast<T>(uniform(random));
  return d;
}

TLVBitmapImageRep* image_of(int w, int h) {
  TLVBitmapImageRep* b = [[TLVBitmapImageRep alloc] initWithPixelsWide:w
                                                           pixelsHigh:h
                                                        bitsPerSample:8
                                                      samplesPerPixel:4
                                                             hasAlpha:YES
                                                         bitmapFormat:static_cast<NSBitmapFormat>(1)];
  std::mt19937 random(5);
  uint8_t* p = [b bitmapData];
  for (size_t i = 0; i < static_cast<size_t>(4 * w * h); i++) p[i] = static_cast<uint8_t>(random());
  return [b autorelease];
}

// ---- vDSP: the native against vDSP_vadd ---------------------------------------

void vdsp_native(benchmark::State& state) {
  scheme* sc = interpreter();
  const int64_t n = state.range(0);
  NSMutableData *x = data_of<float>(n, -1, 1), *y = data_of<float>(n, -1, 1), *z = data_of<float>(n, 0, 0);
  cell* one = integer(sc, 1);
  cell* args = list(sc, {integer(sc, 62), object(sc, x), object(sc, y), object(sc, z), one, one, one, integer(sc, n)});
  for (auto _ : state) benchmark::DoNotOptimize(tlv::NativeScheme::vDSP(sc, args));
  state.SetItemsProcessed(state.iterations() * n);
}

void vdsp_direct(benchmark::State& state) {
  const int64_t n = state.range(0);
  NSMutableData *x = data_of<float>(n, -1, 1), *y = data_of<float>(n, -1, 1), *z = data_of<float>(n, 0, 0);
  const float* a = static_cast<const float*>([x bytes]);
  const float* b = static_cast<const float*>([y bytes]);
  float* c = static_cast<float*>([z mutableBytes]);
  for (auto _ : state) {
    vDSP_vadd(a, 1, b, 1, c, 1, static_cast<vDSP_Length>(n));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// ---- vForce: the native against SLEEF and libm ----------------------------------

constexpr int64_t MATHS_N = 4096;

struct maths_case {
  const char* name;
  int code;
  bool doubles, power;
  void (*sleef_floats)(float*, const float*, int64_t);
  void (*sleef_doubles)(double*, const double*, int64_t);
  float (*libm_float)(float);
  double (*libm_double)(double);
};

const maths_case MATHS[] = {
    {"expf", 0, false, false, sleef_expf_loop, nullptr, [](float v) { return std::exp(v); }, nullptr},
    {"sinf", 8, false, false, sleef_sinf_loop, nullptr, [](float v) { return std::sin(v); }, nullptr},
    {"exp", 1, true, false, nullptr, sleef_exp_loop, nullptr, [](double v) { return std::exp(v); }},
    {"powf", 6, false, true, nullptr, nullptr, nullptr, nullptr},
};

void maths_native(benchmark::State& state, const maths_case& m) {
  scheme* sc = interpreter();
  NSMutableData* in = m.doubles ? data_of<double>(MATHS_N, -10, 10) : data_of<float>(MATHS_N, m.power ? 0.1 : -10, 10);
  NSMutableData* out = m.doubles ? data_of<double>(MATHS_N, 0, 0) : data_of<float>(MATHS_N, 0.5, 2);
  cell* args = list(sc, {integer(sc, m.code), object(sc, out), object(sc, in), integer(sc, MATHS_N)});
  NSMutableData* bases = m.power ? data_of<float>(MATHS_N, 0.5, 2) : nil;
  for (auto _ : state) {
    if (m.power) {  // the powers replace their bases: start from the same ones each time
      state.PauseTiming();
      std::memcpy([out mutableBytes], [bases bytes], MATHS_N * sizeof(float));
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(tlv::NativeScheme::veclib(sc, args));
  }
  state.SetItemsProcessed(state.iterations() * MATHS_N);
}

void maths_sleef(benchmark::State& state, const maths_case& m) {
  std::vector<double> xd(MATHS_N), yd(MATHS_N);
  std::vector<float> xf(MATHS_N), yf(MATHS_N), bf(MATHS_N);
  std::mt19937 random(11);
  std::uniform_real_distribution<double> uniform(m.power ? 0.1 : -10, 10), base(0.5, 2);
  for (int64_t i = 0; i < MATHS_N; i++) xd[i] = uniform(random), xf[i] = static_cast<float>(xd[i]), bf[i] = static_cast<float>(base(random));
  for (auto _ : state) {
    if (m.power) {
      state.PauseTiming();
      yf = bf;
      state.ResumeTiming();
      sleef_powf_loop(yf.data(), xf.data(), yf.data(), MATHS_N);
    } else if (m.doubles) {
      m.sleef_doubles(yd.data(), xd.data(), MATHS_N);
    } else {
      m.sleef_floats(yf.data(), xf.data(), MATHS_N);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * MATHS_N);
}

void maths_libm(benchmark::State& state, const maths_case& m) {
  std::vector<double> xd(MATHS_N), yd(MATHS_N);
  std::vector<float> xf(MATHS_N), yf(MATHS_N), bf(MATHS_N);
  std::mt19937 random(11);
  std::uniform_real_distribution<double> uniform(m.power ? 0.1 : -10, 10), base(0.5, 2);
  for (int64_t i = 0; i < MATHS_N; i++) xd[i] = uniform(random), xf[i] = static_cast<float>(xd[i]), bf[i] = static_cast<float>(base(random));
  for (auto _ : state) {
    if (m.power) {
      for (int64_t i = 0; i < MATHS_N; i++) yf[i] = std::pow(bf[i], xf[i]);
    } else if (m.doubles) {
      for (int64_t i = 0; i < MATHS_N; i++) yd[i] = m.libm_double(xd[i]);
    } else {
      for (int64_t i = 0; i < MATHS_N; i++) yf[i] = m.libm_float(xf[i]);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * MATHS_N);
}

// ---- vImage: the native against plain loops and pixman -------------------------

constexpr int SIDE = 512;

void image_native(benchmark::State& state, int code, int sw, int sh, int dw, int dh, bool kernel) {
  scheme* sc = interpreter();
  TLVBitmapImageRep* src = image_of(sw, sh);
  TLVBitmapImageRep* dst = image_of(dw, dh);
  const int16_t k[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  NSData* kd = [NSData dataWithBytes:k length:sizeof k];
  cell* args;
  if (kernel) {
    args = list(sc, {integer(sc, code), object(sc, src), object(sc, dst), object(sc, kd), integer(sc, 0), integer(sc, 0),
                     integer(sc, 3), integer(sc, 3), integer(sc, 16)});
  } else if (code == 17) {
    args = list(sc, {integer(sc, code), object(sc, src), object(sc, dst), held(sc, mk_real(sc, 0.5))});
  } else {
    args = list(sc, {integer(sc, code), object(sc, src), object(sc, dst)});
  }
  for (auto _ : state) benchmark::DoNotOptimize(tlv::NativeScheme::vImage(sc, args));
  state.SetItemsProcessed(state.iterations() * dw * dh);
}

void reflect_loop(benchmark::State& state, bool horizontal) {
  TLVBitmapImageRep* src = image_of(SIDE, SIDE);
  TLVBitmapImageRep* dst = image_of(SIDE, SIDE);
  const uint32_t* s = reinterpret_cast<const uint32_t*>([src bitmapData]);
  uint32_t* d = reinterpret_cast<uint32_t*>([dst bitmapData]);
  for (auto _ : state) {
    for (int y = 0; y < SIDE; y++)
      for (int x = 0; x < SIDE; x++)
        d[y * SIDE + x] = horizontal ? s[y * SIDE + (SIDE - 1 - x)] : s[(SIDE - 1 - y) * SIDE + x];
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}

// A 3×3 convolution with divisor 16 over a zero background, channel by channel.
void convolve_loop(benchmark::State& state) {
  TLVBitmapImageRep* src = image_of(SIDE, SIDE);
  TLVBitmapImageRep* dst = image_of(SIDE, SIDE);
  const uint8_t* s = [src bitmapData];
  uint8_t* d = [dst bitmapData];
  const int k[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  for (auto _ : state) {
    for (int y = 0; y < SIDE; y++)
      for (int x = 0; x < SIDE; x++)
        for (int c = 0; c < 4; c++) {
          int sum = 0;
          for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
              const int sx = x - 1 + j, sy = y - 1 + i;
              if (sx >= 0 && sy >= 0 && sx < SIDE && sy < SIDE) sum += k[i * 3 + j] * s[(sy * SIDE + sx) * 4 + c];
            }
          const int v = (sum + 8) / 16;
          d[(y * SIDE + x) * 4 + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}

// pixman over the same bytes (A, R, G, B: PIXMAN_b8g8r8a8 on this machine),
// its separable convolution filter of Lanczos-3 and no repeat (zero outside).
void pixman_peer(benchmark::State& state, bool rotation) {
  const int sw = rotation ? SIDE : 1024, dw = SIDE;
  TLVBitmapImageRep* src = image_of(sw, sw);
  TLVBitmapImageRep* dst = image_of(dw, dw);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_b8g8r8a8, sw, sw, reinterpret_cast<uint32_t*>([src bitmapData]),
                                               static_cast<int>([src bytesPerRow]));
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_b8g8r8a8, dw, dw, reinterpret_cast<uint32_t*>([dst bitmapData]),
                                               static_cast<int>([dst bytesPerRow]));
  pixman_transform_t t;
  int n = 0;
  pixman_fixed_t* params;
  if (rotation) {
    pixman_f_transform_t f;
    pixman_f_transform_init_translate(&f, -dw / 2.0, -dw / 2.0);
    pixman_f_transform_rotate(&f, nullptr, std::cos(0.5), std::sin(0.5));
    pixman_f_transform_translate(&f, nullptr, sw / 2.0, sw / 2.0);
    pixman_transform_from_pixman_f_transform(&t, &f);
    params = pixman_filter_create_separable_convolution(&n, pixman_double_to_fixed(1), pixman_double_to_fixed(1),
                                                        PIXMAN_KERNEL_LANCZOS3, PIXMAN_KERNEL_LANCZOS3,
                                                        PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE, 4, 4);
  } else {
    pixman_transform_init_scale(&t, pixman_double_to_fixed(2), pixman_double_to_fixed(2));
    params = pixman_filter_create_separable_convolution(&n, pixman_double_to_fixed(2), pixman_double_to_fixed(2),
                                                        PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE,
                                                        PIXMAN_KERNEL_LANCZOS3, PIXMAN_KERNEL_LANCZOS3, 4, 4);
  }
  pixman_image_set_transform(s, &t);
  pixman_image_set_filter(s, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, dw, dw);
    benchmark::ClobberMemory();
  }
  free(params);
  pixman_image_unref(s);
  pixman_image_unref(d);
  state.SetItemsProcessed(state.iterations() * dw * dw);
}

// ---- the pairs and their ratios --------------------------------------------------

// Keeps each run's time per iteration (ns) by name, as the console shows it.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  std::map<std::string, double> times;
};

struct pair_names {
  std::string ours, peer, bound;
};

void add(std::vector<pair_names>& pairs, const std::string& ours, const std::string& peer, const char* bound,
         void (*run_ours)(benchmark::State&), void (*run_peer)(benchmark::State&)) {
  benchmark::RegisterBenchmark(ours.c_str(), run_ours)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark(peer.c_str(), run_peer)->Unit(benchmark::kNanosecond);
  pairs.push_back({ours, peer, bound});
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<pair_names> pairs;
  for (int64_t n : {16, 65536}) {
    const std::string size = std::to_string(n);
    benchmark::RegisterBenchmark(("vdsp62/" + size + "/gfx:vdsp").c_str(), vdsp_native)->Arg(n);
    benchmark::RegisterBenchmark(("vdsp62/" + size + "/vDSP_vadd").c_str(), vdsp_direct)->Arg(n);
    pairs.push_back({"vdsp62/" + size + "/gfx:vdsp/" + size, "vdsp62/" + size + "/vDSP_vadd/" + size,
                     n == 16 ? "at most 0.5 us more a call" : "at most 1.05x"});
  }
  __builtin_cpu_init();
  const bool avx = __builtin_cpu_supports("avx");
  for (const maths_case& m : MATHS) {
    const std::string base = std::string("veclib/") + m.name + "/4096/";
    benchmark::RegisterBenchmark((base + "gfx:veclib").c_str(), maths_native, m);
    if (avx) benchmark::RegisterBenchmark((base + "sleef").c_str(), maths_sleef, m);
    benchmark::RegisterBenchmark((base + "libm").c_str(), maths_libm, m);
    if (avx) pairs.push_back({base + "gfx:veclib", base + "sleef", "at most 1.1x"});
    pairs.push_back({base + "gfx:veclib", base + "libm", "reported"});
  }
  add(pairs, "vimage/hreflect/512/gfx:vimage", "vimage/hreflect/512/loop", "at most 1.5x",
      [](benchmark::State& s) { image_native(s, 12, SIDE, SIDE, SIDE, SIDE, false); },
      [](benchmark::State& s) { reflect_loop(s, true); });
  add(pairs, "vimage/vreflect/512/gfx:vimage", "vimage/vreflect/512/loop", "at most 1.5x",
      [](benchmark::State& s) { image_native(s, 20, SIDE, SIDE, SIDE, SIDE, false); },
      [](benchmark::State& s) { reflect_loop(s, false); });
  add(pairs, "vimage/convolve3x3/512/gfx:vimage", "vimage/convolve3x3/512/loop", "at most 1.5x",
      [](benchmark::State& s) { image_native(s, 4, SIDE, SIDE, SIDE, SIDE, true); }, convolve_loop);
  add(pairs, "vimage/scale1024to512/gfx:vimage", "vimage/scale1024to512/pixman", "at most 2x",
      [](benchmark::State& s) { image_native(s, 18, 1024, 1024, SIDE, SIDE, false); },
      [](benchmark::State& s) { pixman_peer(s, false); });
  add(pairs, "vimage/rotate512/gfx:vimage", "vimage/rotate512/pixman", "at most 2x",
      [](benchmark::State& s) { image_native(s, 17, SIDE, SIDE, SIDE, SIDE, false); },
      [](benchmark::State& s) { pixman_peer(s, true); });

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-38s %-36s %12s %12s %8s %12s  %s\n", "ours", "peer", "ours ns", "peer ns", "ratio", "more ns",
              "bound");
  for (const pair_names& p : pairs) {
    auto ours = reporter.times.find(p.ours), peer = reporter.times.find(p.peer);
    if (ours == reporter.times.end() || peer == reporter.times.end()) continue;
    std::printf("%-38s %-36s %12.1f %12.1f %8.3f %12.1f  %s\n", p.ours.c_str(), p.peer.c_str(), ours->second,
                peer->second, ours->second / peer->second, ours->second - peer->second, p.bound.c_str());
  }
  benchmark::Shutdown();
  return 0;
}
