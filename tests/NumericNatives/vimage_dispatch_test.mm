// "gfx:vimage" and "gfx:vimagef": each code against a plain reference loop
// of its definition (vImage.h) on a 3×2 source whose channels all differ,
// edges included, the float form beside the 8-bit one; then the frame's
// image rules, the bitmaps of ours and of the platform read alike, and every
// refusal with its line, writing nothing.
#include <algorithm>
#include <cmath>
#include <functional>

#include "DispatchFixture.h"

namespace tlv_test {
namespace {

// ---- images as the references see them ------------------------------------------

struct Img {
  int w = 0, h = 0;
  std::vector<double> v;  // 4 samples a pixel, rows from the top
  Img() = default;
  Img(int width, int height) : w(width), h(height), v(static_cast<size_t>(4 * width * height), 0.0) {}
  double& at(int x, int y, int c) { return v[static_cast<size_t>(4 * (y * w + x) + c)]; }
  double at(int x, int y, int c) const { return v[static_cast<size_t>(4 * (y * w + x) + c)]; }
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
};

// The 3×2 source: alpha first, then three colours, each channel its own slope.
Img source_levels() {
  Img s(3, 2);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++) {
      s.at(x, y, 0) = 250 - 70 * x - 60 * y;
      s.at(x, y, 1) = 20 + 30 * x + 15 * y;
      s.at(x, y, 2) = 140 - 25 * x + 40 * y;
      s.at(x, y, 3) = 155 + 30 * x + 15 * y;
    }
  return s;
}

// The samples the float form holds for it: each level ÷ 255, as a float.
Img as_floats(const Img& levels) {
  Img f = levels;
  for (double& x : f.v) x = static_cast<float>(x / 255.0);
  return f;
}

// An 8-bit result: the nearest level, halves up, held to 0 … 255.
double level(double v) { return std::clamp(std::floor(v + 0.5), 0.0, 255.0); }

// ---- the references --------------------------------------------------------------

double lanczos(double t) {
  t = std::fabs(t);
  if (t >= 3) return 0;
  if (t == 0) return 1;
  return std::sin(M_PI * t) / (M_PI * t) * std::sin(M_PI * t / 3) / (M_PI * t / 3);
}

// The source sampled at (sx, sy) over its 6×6 pixels, outside reading 0.
double sample_at(const Img& s, double sx, double sy, int c) {
  const int x0 = static_cast<int>(std::floor(sx)) - 2, y0 = static_cast<int>(std::floor(sy)) - 2;
  double sum = 0, total = 0;
  for (int j = 0; j < 6; j++)
    for (int i = 0; i < 6; i++) {
      const double w = lanczos(sx - (x0 + i)) * lanczos(sy - (y0 + j));
      total += w;
      if (s.inside(x0 + i, y0 + j)) sum += w * s.at(x0 + i, y0 + j, c);
    }
  return sum / total;
}

// Destination pixel centres through the inverse of p = M·q + t.
Img affine_ref(const Img& s, int w, int h, const double t[6]) {
  Img d(w, h);
  const double det = t[0] * t[3] - t[1] * t[2];
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const double px = x + 0.5 - t[4], py = y + 0.5 - t[5];
      const double qx = (t[3] * px - t[2] * py) / det, qy = (-t[1] * px + t[0] * py) / det;
      for (int c = 0; c < 4; c++) d.at(x, y, c) = sample_at(s, qx - 0.5, qy - 0.5, c);
    }
  return d;
}

Img rotate_ref(const Img& s, int w, int h, double angle) {
  Img d(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const double u = x + 0.5 - w / 2.0, v = y + 0.5 - h / 2.0;
      const double qx = s.w / 2.0 + u * std::cos(angle) - v * std::sin(angle);
      const double qy = s.h / 2.0 + u * std::sin(angle) + v * std::cos(angle);
      for (int c = 0; c < 4; c++) d.at(x, y, c) = sample_at(s, qx - 0.5, qy - 0.5, c);
    }
  return d;
}

// Separable: across each row, then down each column, with the kernel widened
// where an axis shrinks and only the pixels inside weighed.
std::vector<std::vector<std::pair<int, double>>> scale_weights(int from, int to) {
  const double ratio = double(to) / from, stretch = std::min(ratio, 1.0);
  std::vector<std::vector<std::pair<int, double>>> taps(static_cast<size_t>(to));
  for (int o = 0; o < to; o++) {
    const double centre = (o + 0.5) / ratio - 0.5;
    double total = 0;
    for (int i = 0; i < from; i++) {
      const double w = lanczos((i - centre) * stretch);
      if (w != 0) taps[static_cast<size_t>(o)].push_back({i, w}), total += w;
    }
    for (auto& [i, w] : taps[static_cast<size_t>(o)]) w /= total;
  }
  return taps;
}

Img scale_ref(const Img& s, int w, int h) {
  const auto across = scale_weights(s.w, w), down = scale_weights(s.h, h);
  Img mid(w, s.h), d(w, h);
  for (int y = 0; y < s.h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 4; c++)
        for (const auto& [i, wt] : across[static_cast<size_t>(x)]) mid.at(x, y, c) += wt * s.at(i, y, c);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 4; c++)
        for (const auto& [j, wt] : down[static_cast<size_t>(y)]) d.at(x, y, c) += wt * mid.at(x, j, c);
  return d;
}

// Σ kernel_c(i, j)·src(x + ox − kw/2 + j, y + oy − kh/2 + i), 0 outside.
Img convolve_ref(const Img& s, int w, int h, int ox, int oy, int kh, int kw,
                 const std::function<double(int c, int i)>& kernel) {
  Img d(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 4; c++) {
        double sum = 0;
        for (int i = 0; i < kh; i++)
          for (int j = 0; j < kw; j++) {
            const int sx = x + ox - kw / 2 + j, sy = y + oy - kh / 2 + i;
            if (s.inside(sx, sy)) sum += kernel(c, i * kw + j) * s.at(sx, sy, c);
          }
        d.at(x, y, c) = sum;
      }
  return d;
}

// The largest of pixel − kernel (or smallest of pixel + kernel) inside.
Img morphology_ref(const Img& s, int kh, int kw, const std::vector<double>& kernel, bool largest) {
  Img d(s.w, s.h);
  for (int y = 0; y < s.h; y++)
    for (int x = 0; x < s.w; x++)
      for (int c = 0; c < 4; c++) {
        double best = largest ? -1e300 : 1e300;
        for (int i = 0; i < kh; i++)
          for (int j = 0; j < kw; j++) {
            const int sx = x - kw / 2 + j, sy = y - kh / 2 + i;
            if (!s.inside(sx, sy)) continue;
            const double k = kernel.empty() ? 0 : kernel[static_cast<size_t>(i * kw + j)];
            best = largest ? std::max(best, s.at(sx, sy, c) - k) : std::min(best, s.at(sx, sy, c) + k);
          }
        d.at(x, y, c) = best;
      }
  return d;
}

// Levels: 256 of them for 8-bit samples, `n` bins over [lo, hi] for floats.
struct levels_of {
  int n;
  double lo, hi;
  bool floating;
  int bin(double v) const {
    if (!floating) return static_cast<int>(v);
    const double k = std::floor((v - lo) * n / (hi - lo));
    return static_cast<int>(std::clamp(k, 0.0, double(n - 1)));
  }
  double value(int k) const { return floating ? lo + k * (hi - lo) / (n - 1) : k; }
};

std::vector<std::vector<double>> counts_ref(const Img& s, const levels_of& l) {
  std::vector<std::vector<double>> counts(4, std::vector<double>(static_cast<size_t>(l.n), 0));
  for (int y = 0; y < s.h; y++)
    for (int x = 0; x < s.w; x++)
      for (int c = 0; c < 4; c++) counts[c][static_cast<size_t>(l.bin(s.at(x, y, c)))]++;
  return counts;
}

enum class HistogramMap { STRETCH, EQUALISE, SPECIFY };

Img histogram_map_ref(const Img& s, const levels_of& l, HistogramMap kind, const std::vector<double>& desired) {
  const auto counts = counts_ref(s, l);
  const double N = s.w * s.h;
  Img d(s.w, s.h);
  for (int c = 0; c < 4; c++) {
    std::vector<int> map(static_cast<size_t>(l.n));
    const std::vector<double>& h = counts[c];
    int lo = 0, hi = l.n - 1;
    while (h[lo] == 0) lo++;
    while (h[hi] == 0) hi--;
    double cdf = 0;
    for (int k = 0; k < l.n; k++) {
      cdf += h[k];
      if (kind == HistogramMap::STRETCH)
        map[k] = lo == hi ? k : k <= lo ? 0 : k >= hi ? l.n - 1 : static_cast<int>(std::floor(double(k - lo) * (l.n - 1) / (hi - lo) + 0.5));
      else if (kind == HistogramMap::EQUALISE)
        map[k] = N == h[lo] ? k : static_cast<int>(std::floor(std::max(0.0, cdf - h[lo]) * (l.n - 1) / (N - h[lo]) + 0.5));
      else {
        double total = 0, want = 0;
        for (double x : desired) total += x;
        int u = 0;
        for (want = desired[0]; u + 1 < l.n && want / total < cdf / N; want += desired[static_cast<size_t>(++u)]) {
        }
        map[k] = u;
      }
    }
    for (int y = 0; y < s.h; y++)
      for (int x = 0; x < s.w; x++) d.at(x, y, c) = l.value(map[static_cast<size_t>(l.bin(s.at(x, y, c)))]);
  }
  return d;
}

// ---- the fixture -----------------------------------------------------------------

// Formats: 8-bit alpha first (ARGB), float alpha first (ARGBF).
constexpr unsigned ARGB = 1, ARGBF = 5;

class VImageDispatchTest : public DispatchTest {
 protected:
  // The source as `name` in both forms ("<name>" 8-bit, "<name>f" float).
  void sources(const Img& levels) {
    std::vector<uint8_t> bytes;
    for (double v : levels.v) bytes.push_back(static_cast<uint8_t>(v));
    const Img f = as_floats(levels);
    std::vector<float> floats(f.v.begin(), f.v.end());
    bitmap("src", levels.w, levels.h, 8, ARGB, bytes.data());
    bitmap("srcf", levels.w, levels.h, 32, ARGBF, floats.data());
  }
  // A fresh destination of w×h in both forms, all 77 (or 0.3).
  std::pair<TLVBitmapImageRep*, TLVBitmapImageRep*> destinations(int w, int h) {
    std::vector<uint8_t> bytes(static_cast<size_t>(4 * w * h), 77);
    std::vector<float> floats(static_cast<size_t>(4 * w * h), 0.3f);
    return {bitmap("dst", w, h, 8, ARGB, bytes.data()), bitmap("dstf", w, h, 32, ARGBF, floats.data())};
  }
  static Img read8(NSBitmapImageRep* m) {
    Img out(static_cast<int>([m pixelsWide]), static_cast<int>([m pixelsHigh]));
    const uint8_t* p = [m bitmapData];
    for (int y = 0; y < out.h; y++)
      for (int i = 0; i < 4 * out.w; i++) out.v[static_cast<size_t>(4 * out.w * y + i)] = p[y * [m bytesPerRow] + i];
    return out;
  }
  static Img readF(NSBitmapImageRep* m) {
    Img out(static_cast<int>([m pixelsWide]), static_cast<int>([m pixelsHigh]));
    for (int y = 0; y < out.h; y++) {
      const float* p = reinterpret_cast<const float*>([m bitmapData] + y * [m bytesPerRow]);
      for (int i = 0; i < 4 * out.w; i++) out.v[static_cast<size_t>(4 * out.w * y + i)] = p[i];
    }
    return out;
  }
  static void expect_near(const Img& got, const Img& want, double tolerance, const std::string& what) {
    ASSERT_EQ(got.v.size(), want.v.size()) << what;
    for (size_t i = 0; i < got.v.size(); i++)
      EXPECT_NEAR(got.v[i], want.v[i], tolerance) << what << ": pixel " << i / 4 << " channel " << i % 4;
  }
};

// One code in both forms: its arguments after the images, the destination's
// size, the reference over levels (8-bit) and over floats, and the
// tolerances (levels; float units).
struct image_row {
  int code;
  std::string bytes_tail, floats_tail;
  int w, h;
  std::function<Img(const Img& levels)> ref8;
  std::function<Img(const Img& floats)> refF;
  double tolerance8, toleranceF;
  const char* why;
};

Img quantised(Img m) {
  for (double& x : m.v) x = level(x);
  return m;
}

TEST_F(VImageDispatchTest, EveryCodeAgainstItsReferenceInBothForms) {
  const Img src = source_levels();
  sources(src);
  // Data objects of both forms.
  const std::vector<double> k3 = {1, 2, 1, 0, -1, 0, 2, 0, 1};
  exact("k16", std::vector<int16_t>(k3.begin(), k3.end()));
  exact("kf", std::vector<float>(k3.begin(), k3.end()));
  const std::vector<double> kernels[4] = {{1, 1, 1}, {0, 2, 0}, {1, 0, -1}, {3, 1, 0}};
  for (int c = 0; c < 4; c++) {
    exact(("m16-" + std::to_string(c)).c_str(), std::vector<int16_t>(kernels[c].begin(), kernels[c].end()));
    exact(("mf-" + std::to_string(c)).c_str(), std::vector<float>(kernels[c].begin(), kernels[c].end()));
  }
  const std::vector<double> morph = {0, 10, 0, 5, 0, 5, 0, 10, 0};
  exact("mk8", std::vector<uint8_t>(morph.begin(), morph.end()));
  std::vector<float> morph_f;
  for (double x : morph) morph_f.push_back(static_cast<float>(x / 255));
  exact("mkf", morph_f);
  const std::vector<double> mat = {2, 0, 1, 0, 0, 3, 0, -1, 1, 0, 2, 0, 0, 1, 0, 4};
  exact("mat16", std::vector<int16_t>(mat.begin(), mat.end()));
  exact("matf", std::vector<float>(mat.begin(), mat.end()));
  exact("pre16", std::vector<int16_t>{1, -2, 3, 0});
  exact("post32", std::vector<int32_t>{10, -20, 0, 5});
  exact("pref", std::vector<float>{0.01f, -0.02f, 0.03f, 0});
  exact("postf", std::vector<float>{0.1f, -0.2f, 0, 0.05f});
  std::vector<double> desired(256, 0.0), desired_f(16, 0.0);
  for (int k = 100; k < 110; k++) desired[static_cast<size_t>(k)] = k - 99;
  for (int k = 4; k < 12; k++) desired_f[static_cast<size_t>(k)] = 12 - k;
  for (int c = 0; c < 4; c++) {
    exact(("want-" + std::to_string(c)).c_str(), std::vector<uint32_t>(desired.begin(), desired.end()));
    exact(("wantf-" + std::to_string(c)).c_str(), std::vector<uint32_t>(desired_f.begin(), desired_f.end()));
  }
  const levels_of bytes{256, 0, 255, false}, floats{16, 0, 1, true};
  const double warp[6] = {0.9, 0.2, -0.1, 1.1, 0.3, -0.2};
  const std::vector<image_row> rows = {
      {0, "0.9 0.2 -0.1 1.1 0.3 -0.2", "0.9 0.2 -0.1 1.1 0.3 -0.2", 3, 2,
       [&](const Img& s) { return quantised(affine_ref(s, 3, 2, warp)); },
       [&](const Img& s) { return affine_ref(s, 3, 2, warp); }, 1, 1e-5, "affine warp over a zero background"},
      {1, "0 0 3 3", "", 3, 2,
       [](const Img& s) {
         Img d = convolve_ref(s, 3, 2, 0, 0, 3, 3, [](int, int) { return 1.0; });
         for (double& x : d.v) x = level(x / 9);
         return d;
       },
       nullptr, 0, 0, "box: the mean of 3x3, zeros outside; no float form"},
      {2, "", "", 3, 2,
       [](const Img& s) {
         Img d = s;
         for (int i = 0; i < 6; i++)
           for (int c = 1; c < 4; c++) d.v[4 * i + c] = std::min(s.v[4 * i + c], s.v[4 * i]);
         return d;
       },
       nullptr, 0, 0, "clip to alpha"},
      {3, "", "16 0.0 1.0", 3, 2, [&](const Img& s) { return histogram_map_ref(s, bytes, HistogramMap::STRETCH, {}); },
       [&](const Img& s) { return histogram_map_ref(s, floats, HistogramMap::STRETCH, {}); }, 0, 1e-6,
       "contrast stretch"},
      {4, "k16 0 0 3 3 3", "kf 0 0 3 3", 3, 2,
       [&](const Img& s) {
         Img d = convolve_ref(s, 3, 2, 0, 0, 3, 3, [&](int, int i) { return k3[static_cast<size_t>(i)]; });
         for (double& x : d.v) x = level(x / 3);
         return d;
       },
       [&](const Img& s) { return convolve_ref(s, 3, 2, 0, 0, 3, 3, [&](int, int i) { return k3[static_cast<size_t>(i)]; }); },
       0, 1e-5, "convolve, divisor 3 (8-bit)"},
      {5, "m16-0 m16-1 m16-2 m16-3 0 0 1 3 1 2 3 4 0 10 -10 5", "mf-0 mf-1 mf-2 mf-3 0 0 1 3 0.0 0.1 -0.1 0.05", 3, 2,
       [&](const Img& s) {
         Img d = convolve_ref(s, 3, 2, 0, 0, 1, 3, [&](int c, int i) { return kernels[c][static_cast<size_t>(i)]; });
         const double divisors[4] = {1, 2, 3, 4}, biases[4] = {0, 10, -10, 5};
         for (size_t i = 0; i < d.v.size(); i++) d.v[i] = level((d.v[i] + biases[i % 4]) / divisors[i % 4]);
         return d;
       },
       [&](const Img& s) {
         Img d = convolve_ref(s, 3, 2, 0, 0, 1, 3, [&](int c, int i) { return kernels[c][static_cast<size_t>(i)]; });
         const double biases[4] = {0, 0.1f, -0.1f, 0.05f};
         for (size_t i = 0; i < d.v.size(); i++) d.v[i] += biases[i % 4];
         return d;
       },
       0, 1e-5, "a kernel, divisor and bias per channel"},
      {6, "k16 0 0 3 3 2 7", "kf 0 0 3 3 0.03", 3, 2,
       [&](const Img& s) {
         Img d = convolve_ref(s, 3, 2, 0, 0, 3, 3, [&](int, int i) { return k3[static_cast<size_t>(i)]; });
         for (double& x : d.v) x = level((x + 7) / 2);
         return d;
       },
       [&](const Img& s) {
         Img d = convolve_ref(s, 3, 2, 0, 0, 3, 3, [&](int, int i) { return k3[static_cast<size_t>(i)]; });
         for (double& x : d.v) x += 0.03f;
         return d;
       },
       0, 1e-5, "convolve with a bias"},
      {7, "mk8 0 0 3 3", "mkf 0 0 3 3", 3, 2, [&](const Img& s) { return quantised(morphology_ref(s, 3, 3, morph, true)); },
       [&](const Img& s) {
         std::vector<double> k(morph_f.begin(), morph_f.end());
         return morphology_ref(s, 3, 3, k, true);
       },
       0, 1e-6, "dilate: pixels inside only"},
      {8, "", "16 0.0 1.0", 3, 2, [&](const Img& s) { return histogram_map_ref(s, bytes, HistogramMap::EQUALISE, {}); },
       [&](const Img& s) { return histogram_map_ref(s, floats, HistogramMap::EQUALISE, {}); }, 0, 1e-6,
       "equalisation"},
      {9, "mk8 0 0 3 3", "mkf 0 0 3 3", 3, 2, [&](const Img& s) { return quantised(morphology_ref(s, 3, 3, morph, false)); },
       [&](const Img& s) {
         std::vector<double> k(morph_f.begin(), morph_f.end());
         return morphology_ref(s, 3, 3, k, false);
       },
       0, 1e-6, "erode"},
      {11, "want-0 want-1 want-2 want-3", "wantf-0 wantf-1 wantf-2 wantf-3 16 0.0 1.0", 3, 2,
       [&](const Img& s) { return histogram_map_ref(s, bytes, HistogramMap::SPECIFY, desired); },
       [&](const Img& s) { return histogram_map_ref(s, floats, HistogramMap::SPECIFY, desired_f); }, 0, 1e-6,
       "histogram specification"},
      {12, "", "", 3, 2,
       [](const Img& s) {
         Img d(3, 2);
         for (int y = 0; y < 2; y++)
           for (int x = 0; x < 3; x++)
             for (int c = 0; c < 4; c++) d.at(x, y, c) = s.at(2 - x, y, c);
         return d;
       },
       nullptr, 0, 0, "horizontal reflection"},
      {13, "mat16 4 pre16 post32", "matf pref postf", 3, 2,
       [&](const Img& s) {
         Img d(3, 2);
         const double pre[4] = {1, -2, 3, 0}, post[4] = {10, -20, 0, 5};
         for (int p = 0; p < 6; p++)
           for (int j = 0; j < 4; j++) {
             double sum = post[j];
             for (int i = 0; i < 4; i++) sum += (s.v[4 * p + i] + pre[i]) * mat[static_cast<size_t>(4 * i + j)];
             d.v[4 * p + j] = level(sum / 4);
           }
         return d;
       },
       [&](const Img& s) {
         Img d(3, 2);
         const double pre[4] = {0.01f, -0.02f, 0.03f, 0}, post[4] = {0.1f, -0.2f, 0, 0.05f};
         for (int p = 0; p < 6; p++)
           for (int j = 0; j < 4; j++) {
             double sum = post[j];
             for (int i = 0; i < 4; i++) sum += (s.v[4 * p + i] + pre[i]) * mat[static_cast<size_t>(4 * i + j)];
             d.v[4 * p + j] = sum;
           }
         return d;
       },
       0, 1e-5, "colour matrix: matrix, divisor, pre- and post-bias"},
      {14, "0 0 3 3", "0 0 3 3", 3, 2, [](const Img& s) { return morphology_ref(s, 3, 3, {}, true); }, nullptr, 0, 0,
       "max over 3x3 inside"},
      {15, "0 0 1 3", "0 0 1 3", 3, 2, [](const Img& s) { return morphology_ref(s, 1, 3, {}, false); }, nullptr, 0, 0,
       "min over 1x3 inside"},
      {16, "", "", 3, 2,
       [](const Img& s) {
         Img d = s;
         for (int i = 0; i < 6; i++)
           for (int c = 1; c < 4; c++) d.v[4 * i + c] = level(s.v[4 * i + c] * s.v[4 * i] / 255);
         return d;
       },
       [](const Img& s) {
         Img d = s;
         for (int i = 0; i < 6; i++)
           for (int c = 1; c < 4; c++) d.v[4 * i + c] = s.v[4 * i + c] * s.v[4 * i];
         return d;
       },
       0, 1e-6, "premultiply"},
      {17, "0.5", "0.5", 3, 2, [](const Img& s) { return quantised(rotate_ref(s, 3, 2, 0.5)); },
       [](const Img& s) { return rotate_ref(s, 3, 2, 0.5); }, 1, 1e-5, "rotation by 0.5 about the centres"},
      {18, "", "", 2, 3, [](const Img& s) { return quantised(scale_ref(s, 2, 3)); },
       [](const Img& s) { return scale_ref(s, 2, 3); }, 1, 1e-5, "scale 3x2 to 2x3: narrower and taller"},
      {19, "", "", 3, 2,
       [](const Img& s) {
         Img d = s;
         for (int i = 0; i < 6; i++)
           for (int c = 1; c < 4; c++) d.v[4 * i + c] = level(std::min(255.0, s.v[4 * i + c] * 255 / s.v[4 * i]));
         return d;
       },
       [](const Img& s) {
         Img d = s;
         for (int i = 0; i < 6; i++)
           for (int c = 1; c < 4; c++) d.v[4 * i + c] = s.v[4 * i + c] / s.v[4 * i];
         return d;
       },
       0, 1e-6, "unpremultiply"},
      {20, "", "", 3, 2,
       [](const Img& s) {
         Img d(3, 2);
         for (int y = 0; y < 2; y++)
           for (int x = 0; x < 3; x++)
             for (int c = 0; c < 4; c++) d.at(x, y, c) = s.at(x, 1 - y, c);
         return d;
       },
       nullptr, 0, 0, "vertical reflection"},
  };
  const Img srcF = as_floats(src);
  for (const image_row& row : rows) {
    SCOPED_TRACE(std::to_string(row.code) + ": " + row.why);
    auto [dst, dstf] = destinations(row.w, row.h);
    check({{"(gfx:vimage " + std::to_string(row.code) + " src dst " + row.bytes_tail + ")", "#t", "", "8-bit"}});
    expect_near(read8(dst), row.ref8(src), row.tolerance8, "8-bit");
    const std::string floats_request = "(gfx:vimagef " + std::to_string(row.code) + " srcf dstf " + row.floats_tail + ")";
    if (row.code == 1) {
      check({{floats_request, "#f", "", "no float form"}});
      continue;
    }
    check({{floats_request, "#t", "", "float"}});
    // Codes without a float reference of their own do the same to floats.
    const Img want = row.refF ? row.refF(srcF) : row.ref8(srcF);
    expect_near(readF(dstf), want, row.refF ? row.toleranceF : 1e-6, "float");
  }
}

// The histograms of the source's channels: 256 unsigned 32-bit counts each,
// or i0 bins over [r0, r1].
TEST_F(VImageDispatchTest, HistogramsCountEachChannel) {
  const Img src = source_levels();
  sources(src);
  NSMutableData* h8[4];
  NSMutableData* hf[4];
  for (int c = 0; c < 4; c++) {
    h8[c] = exact(("h-" + std::to_string(c)).c_str(), std::vector<uint32_t>(256, 9));
    hf[c] = exact(("hf-" + std::to_string(c)).c_str(), std::vector<uint32_t>(8, 9));
  }
  check({{"(gfx:vimage 10 src h-0 h-1 h-2 h-3)", "#t", "", "8-bit"},
         {"(gfx:vimagef 10 srcf hf-0 hf-1 hf-2 hf-3 8 0.0 1.0)", "#t", "", "8 bins over 0 to 1"}});
  const auto want8 = counts_ref(src, {256, 0, 255, false});
  const auto wantF = counts_ref(as_floats(src), {8, 0, 1, true});
  for (int c = 0; c < 4; c++) {
    SCOPED_TRACE(c);
    EXPECT_EQ(elements<uint32_t>(h8[c]), std::vector<uint32_t>(want8[c].begin(), want8[c].end()));
    EXPECT_EQ(elements<uint32_t>(hf[c]), std::vector<uint32_t>(wantF[c].begin(), wantF[c].end()));
  }
}

// The frame of the image natives: images and data in their own lists, the
// angle the first real wherever it stands, an integer 1 no angle; in place;
// the platform's own bitmaps read as ours are.
TEST_F(VImageDispatchTest, ImagesDataIntegersAndRealsSortApart) {
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  TLVBitmapImageRep* a = bitmap("a", 2, 1, 8, ARGB, bytes);
  TLVBitmapImageRep* b = bitmap("b", 2, 1, 8, ARGB);
  check({{"(gfx:vimage 12 a b)", "#t", "", "mirrored left to right"}});
  EXPECT_EQ(pixels(b), (std::vector<uint8_t>{5, 6, 7, 8, 1, 2, 3, 4}));
  check({{"(gfx:vimage 12 a \"s\" a 9 0.5)", "#t", "Bad Type", "in place; a string skipped, extras ignored"}});
  EXPECT_EQ(pixels(a), (std::vector<uint8_t>{5, 6, 7, 8, 1, 2, 3, 4}));
  check({{"(gfx:vimage 17 a b 1)", "#f", "vImage op 17 needs 2 images, 0 data, 0 integers, 1 reals",
          "an integer 1 is no angle"},
         {"(gfx:vimage 17 0.0 a b)", "#t", "", "the angle first"}});
  EXPECT_EQ(pixels(b), pixels(a)) << "a turn by 0 is a copy";
  // The platform's own bitmap, with memory of its own.
  NSBitmapImageRep* platform = [[[NSBitmapImageRep alloc] initWithBitmapDataPlanes:nullptr
                                                                         pixelsWide:2
                                                                         pixelsHigh:1
                                                                      bitsPerSample:8
                                                                    samplesPerPixel:4
                                                                           hasAlpha:YES
                                                                           isPlanar:NO
                                                                     colorSpaceName:NSDeviceRGBColorSpace
                                                                       bitmapFormat:NSAlphaFirstBitmapFormat
                                                                        bytesPerRow:8
                                                                       bitsPerPixel:32] autorelease];
  ASSERT_NE(platform, nil);
  ASSERT_FALSE([platform isKindOfClass:[TLVBitmapImageRep class]]);
  std::memcpy([platform bitmapData], bytes, 8);
  bind("platform", platform);
  check({{"(gfx:vimage 12 platform b)", "#t", "", "the platform's bitmap as source"}});
  EXPECT_EQ(pixels(b), (std::vector<uint8_t>{5, 6, 7, 8, 1, 2, 3, 4}));
  check({{"(gfx:vimage 20 b platform)", "#t", "", "and as destination"}});
  EXPECT_EQ(pixels(platform), (std::vector<uint8_t>{5, 6, 7, 8, 1, 2, 3, 4}));
}

TEST_F(VImageDispatchTest, RefusalsWriteNothing) {
  const Img src = source_levels();
  sources(src);
  auto [dst, dstf] = destinations(3, 2);
  TLVBitmapImageRep* one = bitmap("one", 1, 1, 8, ARGB);
  TLVBitmapImageRep* two = bitmap("two", 2, 1, 8, ARGB);
  TLVBitmapImageRep* rgba = bitmap("rgba", 3, 2, 8, 0);
  TLVBitmapImageRep* floats = bitmap("floats", 3, 2, 32, ARGBF);
  NSMutableData* k8 = exact("k8", std::vector<int16_t>(8, 1));
  NSMutableData* k9 = exact("k9", std::vector<int16_t>(9, 1));
  NSMutableData* h255 = exact("h255", std::vector<uint32_t>(255, 0));
  NSMutableData* h256 = exact("h256", std::vector<uint32_t>(256, 1));
  NSMutableData* zeros = exact("zeros", std::vector<uint32_t>(256, 0));
  NSMutableData* m15 = exact("m15", std::vector<int16_t>(15, 1));
  NSMutableData* m16 = exact("m16", std::vector<int16_t>(16, 1));
  NSMutableData* b4 = exact("b4", std::vector<int16_t>(4, 0));
  NSMutableData* p4 = exact("p4", std::vector<int32_t>(4, 0));
  ASSERT_EQ(reply("(define ro (objc:call h256 \"copy\"))"), "ro");
  // A grey bitmap (one sample a pixel) of the platform's.
  NSBitmapImageRep* grey = [[[NSBitmapImageRep alloc] initWithBitmapDataPlanes:nullptr
                                                                     pixelsWide:3
                                                                     pixelsHigh:2
                                                                  bitsPerSample:8
                                                                samplesPerPixel:1
                                                                       hasAlpha:NO
                                                                       isPlanar:NO
                                                                 colorSpaceName:NSDeviceWhiteColorSpace
                                                                   bitmapFormat:static_cast<NSBitmapFormat>(0)
                                                                    bytesPerRow:3
                                                                   bitsPerPixel:8] autorelease];
  bind("grey", grey);
  NSData* watched[] = {k8, k9, h255, h256, zeros, m15, m16, b4, p4};
  check_refusals(
      {
          {"(gfx:vimage 12 two one)", "gfx:vimage 12: the destination (1 x 1) must be the size of the source (2 x 1)",
           "a 2x1 image into a 1x1 one"},
          {"(gfx:vimage 12 src)", "vImage op 12 needs 2 images, 0 data, 0 integers, 0 reals", "no destination"},
          {"(gfx:vimage 21 src dst)", "", "code 21: no message"},
          {"(gfx:vimage -1 src dst)", "", "code -1"},
          {"(gfx:vimagef 1 srcf dstf 0 0 3 3)", "", "no float box"},
          {"(gfx:vimage 12 srcf dst)", "gfx:vimage 12: image 0 has 32-bit samples in 128 bits a pixel, not 8 in 32",
           "a float image for the 8-bit form"},
          {"(gfx:vimagef 12 srcf dst)", "gfx:vimagef 12: image 1 has 8-bit samples in 32 bits a pixel, not 32 in 128",
           "an 8-bit image for the float form"},
          {"(gfx:vimage 12 grey dst)", "gfx:vimage 12: image 0 has 1 samples a pixel, not 4", "grey"},
          {"(gfx:vimage 2 rgba dst)", "gfx:vimage 2: image 0 does not have its alpha first (NSAlphaFirstBitmapFormat)",
           "clip to alpha needs alpha first"},
          {"(gfx:vimage 16 src rgba)", "gfx:vimage 16: image 1 does not have its alpha first (NSAlphaFirstBitmapFormat)",
           "premultiply too"},
          {"(gfx:vimage 1 src one 3 2 1 1)",
           "gfx:vimage 1: the destination (1 x 1) at offsets 3, 2 must lie inside the source (3 x 2)",
           "offsets past the source"},
          {"(gfx:vimage 1 src dst 0 0 2 3)", "gfx:vimage 1: the kernel's sides 2 x 3 must be odd", "an even side"},
          {"(gfx:vimage 4 src dst k8 0 0 3 3 1)", "gfx:vimage 4: the kernel (data 0) holds 8 16-bit integers, 9 needed",
           "a kernel one short"},
          {"(gfx:vimage 4 src dst k9 0 0 3 3 0)", "gfx:vimage 4: the divisor must not be 0", "a zero divisor"},
          {"(gfx:vimage 4 src dst k9 0 -1 3 3 1)", "gfx:vimage 4: the offset y = -1 is outside 0 to 4294967295",
           "a negative offset"},
          {"(gfx:vimage 10 src h256 h256 h256 h255)", "gfx:vimage 10: histogram 3 (data 3) holds 255 unsigned 32-bit "
                                                     "integers, 256 needed",
           "a histogram one short"},
          {"(gfx:vimage 10 src h256 h256 ro h256)", "Bad Type: output must be NSMutableData", "an immutable histogram"},
          {"(gfx:vimage 11 src dst h256 h256 zeros h256)", "gfx:vimage 11: the desired histogram 2 holds no counts",
           "nothing to specify"},
          {"(gfx:vimagef 3 srcf dstf 16 1.0 0.0)", "gfx:vimagef 3: the histogram range 1 to 0 must be finite and rising",
           "r0 < r1"},
          {"(gfx:vimagef 8 srcf dstf 1 0.0 1.0)", "gfx:vimagef 8: histogram entries = 1 must be 2 or more", "i0 >= 2"},
          {"(gfx:vimage 13 src dst m15 4 b4 p4)", "gfx:vimage 13: the matrix (data 0) holds 15 16-bit integers, 16 needed",
           "a matrix one short"},
          {"(gfx:vimage 13 src dst m16 0 b4 p4)", "gfx:vimage 13: the divisor must not be 0", "the matrix's divisor"},
          {"(gfx:vimage 0 src dst 1.0 2.0 2.0 4.0 0.0 0.0)",
           "gfx:vimage 0: the transform (1 2 2 4 0 0) has no inverse", "a singular transform"},
          {"(gfx:vimage 12 src k9)", "vImage op 12 needs 2 images, 0 data, 0 integers, 0 reals",
           "data is no image"},
      },
      std::vector<NSData*>(std::begin(watched), std::end(watched)), {dst, dstf, one, two, rgba, floats});
}

}  // namespace
}  // namespace tlv_test
