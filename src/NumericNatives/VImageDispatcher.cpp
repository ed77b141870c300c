// "gfx:vimage" and "gfx:vimagef": a vImage function chosen by op code from a
// source image m0 into a destination m1, in place in their bitmap memory,
// with kernels, histograms and matrices from data objects d0, d1, …
// (AccelFrame.h). Before the call every code checks the images' layout
// (four meshed 8-bit samples in 32 bits, or four floats in 128 bits with
// the float format bit; alpha first where the code uses alpha), the sizes
// it needs, its kernel sides, data lengths, divisors, histogram range and
// transform; a refusal writes nothing.
// Thread: executer of the calling process.
#include <cmath>
#include <type_traits>

#include "NativeScheme/NativeScheme.h"
#include "NumericNatives/AccelFrame.h"
#include "NumericNatives/NumericSupport.h"
#include "platform/accel/vImage.h"

namespace tlv {

namespace {

using numeric::FrameChecks;

// Turns an op code and its argument frame into one vImage call on 8-bit or float four-channel
// pixels, and answers #T when vImage reports no error, #F otherwise. An entry point fixes the
// sample type T, run reads the frame and bounds the code, and dispatch picks the handler. A
// handler first has needsImages confirm the argument counts, then builds vImage buffers and reads
// its parameters through one ImageChecks object. That object carries the refusal state from check
// to check, so a handler can run several checks in a row and test ok() just before the vImage
// call.
constexpr int64_t LAST_CODE = 20;
// One flag set goes to every vImage call here; high-quality resampling matters to the codes that
// resample, such as scale, rotate and the affine warp.
constexpr vImage_Flags FLAGS = kvImageHighQualityResampling;
// Masks for single bits of the format field, so they combine: a format of 5 has both, alpha first
// and float samples.
constexpr unsigned ALPHA_FIRST = 1, FLOAT_SAMPLES = 4;  // bitmap format bits

// ---- checks of images ------------------------------------------------------------

// The frame's checks with those of images. T is the sample type: uint8_t
// for "gfx:vimage", float for "gfx:vimagef".
template <class T>
class ImageChecks : public FrameChecks {
 public:
  using FrameChecks::FrameChecks;
  // Known at compile time, so handlers can use it in if constexpr and compile just the vImage form
  // that matches T.
  static constexpr bool FLOAT = std::is_same_v<T, float>;

  // Image m as a vImage buffer, its layout checked.
  vImage_Buffer image(int m, bool alphaFirst) {
    // The index is used before ok() is tested, so a handler must have had needsImages succeed for
    // this many images first.
    const ImageView& v = frame().images[static_cast<size_t>(m)];
    // 8 bits for uint8_t and 32 for float; with four samples the pixel must then take 32 or 128
    // bits, with no padding beyond them.
    const long bits = 8 * static_cast<long>(sizeof(T));
    // After an earlier refusal the result is an empty buffer and no further check runs. Calls to
    // fail in this code are made only while ok() still holds, so the first problem found is the
    // one reported.
    if (!ok()) return {};
    // The order of the tests matters for the message: sample count, then sizes, then meshing, then
    // number format, and last the memory. The row test asks for at least the pixels' own bytes, so
    // a row 10 pixels wide needs 40 bytes for 8-bit samples and 160 for floats. Null memory passes
    // only when a side is 0.
    if (v.samplesPerPixel != 4)
      fail("image %d has %ld samples a pixel, not 4", m, v.samplesPerPixel);
    else if (v.bitsPerSample != bits || v.bitsPerPixel != 4 * bits)
      fail("image %d has %ld-bit samples in %ld bits a pixel, not %ld in %ld", m, v.bitsPerSample, v.bitsPerPixel,
           bits, 4 * bits);
    else if (v.planar)
      fail("image %d is planar, not meshed", m);
    else if (FLOAT != ((v.format & FLOAT_SAMPLES) != 0))
      fail(FLOAT ? "image %d does not have float samples (NSFloatingPointSamplesBitmapFormat)"
                 : "image %d has float samples (NSFloatingPointSamplesBitmapFormat)",
           m);
    else if (alphaFirst && (v.format & ALPHA_FIRST) == 0)
      fail("image %d does not have its alpha first (NSAlphaFirstBitmapFormat)", m);
    else if (v.width < 0 || v.height < 0 || (v.data == nullptr && v.width > 0 && v.height > 0) ||
             v.bytesPerRow < v.width * 4 * static_cast<long>(sizeof(T)))
      fail("image %d has no pixel memory for its %ld x %ld pixels", m, v.width, v.height);
    if (!ok()) return {};
    // vImage_Buffer takes height before width. The row length is the image's own bytesPerRow,
    // since rows may be padded beyond their pixels.
    return vImage_Buffer{v.data, static_cast<vImagePixelCount>(v.height), static_cast<vImagePixelCount>(v.width),
                         static_cast<size_t>(v.bytesPerRow)};
  }

  // Used by the codes that write one pixel for each source pixel. The warp, rotate and scale codes
  // don't call it, because their destination may have another size, and the region codes use
  // inside instead.
  void sameSize(const vImage_Buffer& src, const vImage_Buffer& dest) {
    if (ok() && (src.width != dest.width || src.height != dest.height))
      fail("the destination (%lu x %lu) must be the size of the source (%lu x %lu)", dest.width, dest.height,
           src.width, src.height);
  }

  // The destination at offsets (x, y) inside the source.
  void inside(const vImage_Buffer& src, const vImage_Buffer& dest, uint64_t x, uint64_t y) {
    // The sizes are unsigned, so x and y are compared first; otherwise src.width - x could wrap to
    // a huge number and let a bad region through. With a source 100 wide and x = 20, a destination
    // 80 wide passes and one 81 wide is refused.
    if (ok() && (x > src.width || y > src.height || dest.width > src.width - x || dest.height > src.height - y))
      fail("the destination (%lu x %lu) at offsets %llu, %llu must lie inside the source (%lu x %lu)", dest.width,
           dest.height, static_cast<unsigned long long>(x), static_cast<unsigned long long>(y), src.width,
           src.height);
  }

  // An odd side gives the kernel a centre pixel. A side of 0 counts as even, so an empty kernel is
  // refused here too.
  void oddSides(uint64_t height, uint64_t width) {
    if (ok() && (height % 2 == 0 || width % 2 == 0))
      fail("the kernel's sides %llu x %llu must be odd", static_cast<unsigned long long>(height),
           static_cast<unsigned long long>(width));
  }

  // Needed by the 8-bit codes alone: they sum in integers and divide the sum, while the float
  // forms take no divisor.
  void nonZero(int64_t divisor) {
    if (ok() && divisor == 0) fail("the divisor must not be 0");
  }

  // The float histograms' entries (i0) over [r0, r1].
  unsigned entries(int i) {
    const uint64_t n = count(i, "histogram entries");
    if (ok() && n < 2) fail("histogram entries = %llu must be 2 or more", static_cast<unsigned long long>(n));
    // Written as a negated "less than", so an equal pair, a falling pair and NaN are all refused:
    // 0 to 1 passes, 1 to 1 does not.
    if (ok() && !(real(0) < real(1) && std::isfinite(real(0)) && std::isfinite(real(1))))
      fail("the histogram range %g to %g must be finite and rising", real(0), real(1));
    return static_cast<unsigned>(n);
  }

  // Four histograms of `levels` counts each, d0 … d3.
  template <class H>
  void histograms(uint64_t levels, H* out[4], bool written) {
    // H is uint32_t for histograms to be filled and const uint32_t for those only read; the
    // const_cast lets one body serve both. The parameter named out hides the base class method of
    // that name, which is why the call goes through this->.
    static const char* const NAMES[4] = {"histogram 0", "histogram 1", "histogram 2", "histogram 3"};
    for (int c = 0; c < 4; c++) {
      if (written)
        out[c] = const_cast<H*>(this->template out<uint32_t>(c, NAMES[c], {levels}));
      else
        out[c] = const_cast<H*>(this->template in<uint32_t>(c, NAMES[c], {levels}));
    }
  }
};

// ---- rows ------------------------------------------------------------------------

// The background every code that takes one reads outside the source.
template <class T>
constexpr T ZERO[4] = {0, 0, 0, 0};

// The signature shared by the reflect, clip and premultiply functions, so that plain can serve all
// of them.
template <class T>
using Plain = vImage_Error (*)(const vImage_Buffer*, const vImage_Buffer*, vImage_Flags);

// Any vImage result other than kvImageNoError becomes #F; the particular error code is not passed
// on.
cell* answer(scheme* sc, vImage_Error e) { return e == kvImageNoError ? sc->T : sc->F; }

// src, dest, flags: same size.
template <class T>
cell* plain(scheme* sc, ImageChecks<T>& k, Plain<T> fn, bool alphaFirst) {
  // Two images and no data objects, integers or reals; the four counts come in that order in every
  // needsImages call.
  if (!k.needsImages(2, 0, 0, 0)) return sc->F;
  const vImage_Buffer src = k.image(0, alphaFirst), dest = k.image(1, alphaFirst);
  k.sameSize(src, dest);
  if (!k.ok()) return sc->F;
  return answer(sc, fn(&src, &dest, FLAGS));
}

// The region codes' offsets i0, i1 and kernel sides i2 (height), i3 (width).
struct Region {
  // Offsets and sides stay 64 bits wide here so that inside and oddSides test the values as they
  // were read.
  uint64_t x, y, height, width;
};

template <class T>
Region region(ImageChecks<T>& k, const vImage_Buffer& src, const vImage_Buffer& dest) {
  // Braced initialisers run left to right, so the four integers are read in index order. The
  // region is returned even when a check has refused it, so callers must test ok() before handing
  // it to vImage.
  Region r{k.count(0, "the offset x"), k.count(1, "the offset y"), k.count(2, "the kernel height"),
           k.count(3, "the kernel width")};
  k.inside(src, dest, r.x, r.y);
  k.oddSides(r.height, r.width);
  return r;
}

template <class T>
cell* affine(scheme* sc, ImageChecks<T>& k) {
  if (!k.needsImages(2, 0, 0, 6)) return sc->F;
  const vImage_Buffer src = k.image(0, false), dest = k.image(1, false);
  // Narrowed to float first, because the checks below must judge the values vImage will receive:
  // two doubles that differ may become the same float.
  const vImage_AffineTransform t = {static_cast<float>(k.real(0)), static_cast<float>(k.real(1)),
                                    static_cast<float>(k.real(2)), static_cast<float>(k.real(3)),
                                    static_cast<float>(k.real(4)), static_cast<float>(k.real(5))};
  // The product of two floats is exact in double, so only the subtraction can round. For a b c d =
  // 2 0 0 3 the determinant is 6 and the warp goes ahead; for 1 2 2 4 it is 4 - 4 = 0 and is
  // refused.
  const double det = static_cast<double>(t.a) * t.d - static_cast<double>(t.b) * t.c;
  bool finite = true;
  for (float v : {t.a, t.b, t.c, t.d, t.tx, t.ty}) finite = finite && std::isfinite(v);
  // Finiteness needs its own test: a NaN determinant does not compare equal to 0, and tx and ty
  // take no part in the determinant.
  if (k.ok() && (!finite || det == 0))
    k.fail("the transform (%g %g %g %g %g %g) has no inverse", t.a, t.b, t.c, t.d, t.tx, t.ty);
  if (!k.ok()) return sc->F;
  if constexpr (ImageChecks<T>::FLOAT)
    return answer(sc, vImageAffineWarp_ARGBFFFF(&src, &dest, nullptr, &t, ZERO<float>, FLAGS));
  else
    return answer(sc, vImageAffineWarp_ARGB8888(&src, &dest, nullptr, &t, ZERO<uint8_t>, FLAGS));
}

// Not a template, since only the 8-bit samples have this code. It needs no data object: the box is
// given by its sides alone.
cell* box(scheme* sc, ImageChecks<uint8_t>& k) {
  if (!k.needsImages(2, 0, 4, 0)) return sc->F;
  const vImage_Buffer src = k.image(0, false), dest = k.image(1, false);
  const Region r = region(k, src, dest);
  if (!k.ok()) return sc->F;
  return answer(sc, vImageBoxConvolve_ARGB8888(&src, &dest, nullptr, r.x, r.y, static_cast<uint32_t>(r.height),
                                               static_cast<uint32_t>(r.width), ZERO<uint8_t>, FLAGS));
}

// The histogram codes' source and destination, and for floats their levels.
template <class T>
cell* stretch_or_equalise(scheme* sc, ImageChecks<T>& k, bool stretch) {
  // The 8-bit forms have a fixed set of 256 levels and need no further arguments; the float forms
  // need an entry count and a value range to sort samples into.
  if (!k.needsImages(2, 0, ImageChecks<T>::FLOAT ? 1 : 0, ImageChecks<T>::FLOAT ? 2 : 0)) return sc->F;
  const vImage_Buffer src = k.image(0, false), dest = k.image(1, false);
  k.sameSize(src, dest);
  if constexpr (ImageChecks<T>::FLOAT) {
    const unsigned entries = k.entries(0);
    if (!k.ok()) return sc->F;
    const float lo = static_cast<float>(k.real(0)), hi = static_cast<float>(k.real(1));
    return answer(sc, stretch ? vImageContrastStretch_ARGBFFFF(&src, &dest, nullptr, entries, lo, hi, FLAGS)
                              : vImageEqualization_ARGBFFFF(&src, &dest, nullptr, entries, lo, hi, FLAGS));
  } else {
    if (!k.ok()) return sc->F;
    return answer(sc, stretch ? vImageContrastStretch_ARGB8888(&src, &dest, FLAGS)
                              : vImageEqualization_ARGB8888(&src, &dest, FLAGS));
  }
}

// Convolve (4) and with a bias (6): kernel d0; 8-bit divisor i4, bias i5;
// float bias r0.
template <class T>
cell* convolve(scheme* sc, ImageChecks<T>& k, bool biased) {
  constexpr bool F = ImageChecks<T>::FLOAT;
  // The integer count is the four region values, plus a divisor for 8-bit, plus a bias for 8-bit
  // code 6: 4, 5 or 6. The float bias is a real instead, so the float integer count stays at 4.
  if (!k.needsImages(2, 1, F ? 4 : (biased ? 6 : 5), F && biased ? 1 : 0)) return sc->F;
  const vImage_Buffer src = k.image(0, false), dest = k.image(1, false);
  const Region r = region(k, src, dest);
  using K = std::conditional_t<F, float, int16_t>;
  // The kernel's length is tied to its sides, so vImage can't read past the data: a 3 x 5 kernel
  // needs 15 values, 16-bit integers for 8-bit pixels and floats for float pixels.
  const K* kernel = k.template in<K>(0, "the kernel", {r.height * r.width});
  const uint32_t h = static_cast<uint32_t>(r.height), w = static_cast<uint32_t>(r.width);
  if constexpr (F) {
    if (!k.ok()) return sc->F;
    return answer(sc, biased ? vImageConvolveWithBias_ARGBFFFF(&src, &dest, nullptr, r.x, r.y, kernel, h, w,
                                                               static_cast<float>(k.real(0)), ZERO<float>, FLAGS)
                             : vImageConvolve_ARGBFFFF(&src, &dest, nullptr, r.x, r.y, kernel, h, w, ZERO<float>,
                                                       FLAGS));
  } else {
    const int32_t divisor = static_cast<int32_t>(k.signed32(4, "the divisor"));
    k.nonZero(divisor);
    // i5 is read only when a bias is asked for, since code 4 has just the integers i0 to i4.
    const int32_t bias = biased ? static_cast<int32_t>(k.signed32(5, "the bias")) : 0;
    if (!k.ok()) return sc->F;
    return answer(sc, biased ? vImageConvolveWithBias_ARGB8888(&src, &dest, nullptr, r.x, r.y, kernel, h, w, divisor,
                                                               bias, ZERO<uint8_t>, FLAGS)
                             : vImageConvolve_ARGB8888(&src, &dest, nullptr, r.x, r.y, kernel, h, w, divisor,
                                                       ZERO<uint8_t>, FLAGS));
  }
}

// A kernel per channel, d0 … d3; 8-bit divisors i4 … i7 and biases i8 …
// i11, float biases r0 … r3.
template <class T>
cell* multi_kernel(scheme* sc, ImageChecks<T>& k) {
  constexpr bool F = ImageChecks<T>::FLOAT;
  // 12 integers are the four region values, four divisors and four biases. The float form has no
  // divisors and takes its biases as reals, which leaves 4 integers and 4 reals.
  if (!k.needsImages(2, 4, F ? 4 : 12, F ? 4 : 0)) return sc->F;
  const vImage_Buffer src = k.image(0, false), dest = k.image(1, false);
  const Region r = region(k, src, dest);
  using K = std::conditional_t<F, float, int16_t>;
  static const char* const NAMES[4] = {"kernel 0", "kernel 1", "kernel 2", "kernel 3"};
  const K* kernels[4];
  // All four kernels share one height and width, so each data object must have the same length.
  for (int c = 0; c < 4; c++) kernels[c] = k.template in<K>(c, NAMES[c], {r.height * r.width});
  const uint32_t h = static_cast<uint32_t>(r.height), w = static_cast<uint32_t>(r.width);
  if constexpr (F) {
    if (!k.ok()) return sc->F;
    const float biases[4] = {static_cast<float>(k.real(0)), static_cast<float>(k.real(1)),
                             static_cast<float>(k.real(2)), static_cast<float>(k.real(3))};
    return answer(sc, vImageConvolveMultiKernel_ARGBFFFF(&src, &dest, nullptr, r.x, r.y, kernels, h, w, biases,
                                                         ZERO<float>, FLAGS));
  } else {
    int32_t divisors[4], biases[4];
    // Channel c takes its divisor from i(4 + c) and its bias from i(8 + c), so channel 2 uses i6
    // and i10. One zero divisor refuses the whole call.
    for (int c = 0; c < 4; c++) {
      divisors[c] = static_cast<int32_t>(k.signed32(4 + c, "a divisor"));
      k.nonZero(divisors[c]);
      biases[c] = static_cast<int32_t>(k.signed32(8 + c, "a bias"));
    }
    if (!k.ok()) return sc->F;
    return answer(sc, vImageConvolveMultiKernel_ARGB8888(&src, &dest, nullptr, r.x, r.y, kernels, h, w, divisors,
                                                         biases, ZERO<uint8_t>, FLAGS));
  }
}

// Dilate (7) and erode (9): kernel d0 of bytes or floats.
template <class T>
cell* morphology(scheme* sc, ImageChecks<T>& k, bool dilate) {
  if (!k.needsImages(2, 1, 4, 0)) return sc->F;
  const vImage_Buffer src = k.image(0, false), dest = k.image(1, false);
  const Region r = region(k, src, dest);
  // Kernel values have the pixels' own type here, bytes or floats, unlike the 16-bit kernels of
  // the 8-bit convolutions.
  const T* kernel = k.template in<T>(0, "the kernel", {r.height * r.width});
  if (!k.ok()) return sc->F;
  if constexpr (ImageChecks<T>::FLOAT)
    return answer(sc, dilate ? vImageDilate_ARGBFFFF(&src, &dest, r.x, r.y, kernel, r.height, r.width, FLAGS)
                             : vImageErode_ARGBFFFF(&src, &dest, r.x, r.y, kernel, r.height, r.width, FLAGS));
  else
    return answer(sc, dilate ? vImageDilate_ARGB8888(&src, &dest, r.x, r.y, kernel, r.height, r.width, FLAGS)
                             : vImageErode_ARGB8888(&src, &dest, r.x, r.y, kernel, r.height, r.width, FLAGS));
}

// Max (14) and min (15): no kernel values.
template <class T>
cell* extreme(scheme* sc, ImageChecks<T>& k, bool largest) {
  // The kernel sides are still needed as the size of the window searched around each pixel, so the
  // region checks apply as for the other region codes.
  if (!k.needsImages(2, 0, 4, 0)) return sc->F;
  const vImage_Buffer src = k.image(0, false), dest = k.image(1, false);
  const Region r = region(k, src, dest);
  if (!k.ok()) return sc->F;
  if constexpr (ImageChecks<T>::FLOAT)
    return answer(sc, largest ? vImageMax_ARGBFFFF(&src, &dest, nullptr, r.x, r.y, r.height, r.width, FLAGS)
                              : vImageMin_ARGBFFFF(&src, &dest, nullptr, r.x, r.y, r.height, r.width, FLAGS));
  else
    return answer(sc, largest ? vImageMax_ARGB8888(&src, &dest, nullptr, r.x, r.y, r.height, r.width, FLAGS)
                              : vImageMin_ARGB8888(&src, &dest, nullptr, r.x, r.y, r.height, r.width, FLAGS));
}

// The histograms of m0's channels into d0 … d3 (10): 256 counts each, or
// i0 over [r0, r1].
template <class T>
cell* histogram(scheme* sc, ImageChecks<T>& k) {
  constexpr bool F = ImageChecks<T>::FLOAT;
  // The one code with a single image: its results go to the four data objects, not to a
  // destination image.
  if (!k.needsImages(1, 4, F ? 1 : 0, F ? 2 : 0)) return sc->F;
  const vImage_Buffer src = k.image(0, false);
  // An 8-bit sample has 256 possible values, hence one count for each. For floats the caller
  // chooses the number, and each output must have exactly that many counts.
  const unsigned levels = F ? k.entries(0) : 256;
  uint32_t* out[4];
  k.histograms(levels, out, true);
  if (!k.ok()) return sc->F;
  if constexpr (F)
    return answer(sc, vImageHistogramCalculation_ARGBFFFF(&src, out, levels, static_cast<float>(k.real(0)),
                                                          static_cast<float>(k.real(1)), FLAGS));
  else
    return answer(sc, vImageHistogramCalculation_ARGB8888(&src, out, FLAGS));
}

// m0 given the desired histograms d0 … d3 into m1 (11).
template <class T>
cell* specify(scheme* sc, ImageChecks<T>& k) {
  constexpr bool F = ImageChecks<T>::FLOAT;
  if (!k.needsImages(2, 4, F ? 1 : 0, F ? 2 : 0)) return sc->F;
  const vImage_Buffer src = k.image(0, false), dest = k.image(1, false);
  k.sameSize(src, dest);
  const unsigned levels = F ? k.entries(0) : 256;
  const uint32_t* desired[4];
  k.histograms(levels, desired, false);
  // The ok() in the loop condition guards the pointers: after a refused length or range they must
  // not be read. It also stops at the first empty histogram. One without counts describes no
  // distribution to match.
  for (int c = 0; c < 4 && k.ok(); c++) {
    // Summed in 64 bits because 32-bit counts could wrap: two counts of 2147483648 would add up to
    // 0 and look like an empty histogram.
    uint64_t total = 0;
    for (unsigned i = 0; i < levels; i++) total += desired[c][i];
    if (total == 0) k.fail("the desired histogram %d holds no counts", c);
  }
  if (!k.ok()) return sc->F;
  if constexpr (F)
    return answer(sc, vImageHistogramSpecification_ARGBFFFF(&src, &dest, nullptr, desired, levels,
                                                            static_cast<float>(k.real(0)),
                                                            static_cast<float>(k.real(1)), FLAGS));
  else
    return answer(sc, vImageHistogramSpecification_ARGB8888(&src, &dest, desired, FLAGS));
}

// The colour matrix d0 (16), pre-bias d1 (4) and post-bias d2 (4); 8-bit:
// 16-bit matrix and pre-bias, 32-bit post-bias, divisor i0.
template <class T>
cell* matrix(scheme* sc, ImageChecks<T>& k) {
  constexpr bool F = ImageChecks<T>::FLOAT;
  // All three data objects must be present, so a caller without a bias passes four zeros.
  if (!k.needsImages(2, 3, F ? 0 : 1, 0)) return sc->F;
  const vImage_Buffer src = k.image(0, false), dest = k.image(1, false);
  k.sameSize(src, dest);
  if constexpr (F) {
    const float* m = k.template in<float>(0, "the matrix", {16});
    const float* pre = k.template in<float>(1, "the pre-bias", {4});
    const float* post = k.template in<float>(2, "the post-bias", {4});
    if (!k.ok()) return sc->F;
    return answer(sc, vImageMatrixMultiply_ARGBFFFF(&src, &dest, m, pre, post, FLAGS));
  } else {
    // The 16-bit coefficients are fixed-point numbers scaled by the divisor: with a divisor of
    // 256, a coefficient of 256 means 1 and 128 means one half.
    const int16_t* m = k.template in<int16_t>(0, "the matrix", {16});
    const int32_t divisor = static_cast<int32_t>(k.signed32(0, "the divisor"));
    k.nonZero(divisor);
    const int16_t* pre = k.template in<int16_t>(1, "the pre-bias", {4});
    const int32_t* post = k.template in<int32_t>(2, "the post-bias", {4});
    if (!k.ok()) return sc->F;
    return answer(sc, vImageMatrixMultiply_ARGB8888(&src, &dest, m, divisor, pre, post, FLAGS));
  }
}

template <class T>
cell* rotate(scheme* sc, ImageChecks<T>& k) {
  if (!k.needsImages(2, 0, 0, 1)) return sc->F;
  const vImage_Buffer src = k.image(0, false), dest = k.image(1, false);
  const float angle = static_cast<float>(k.real(0));
  // Tested after the narrowing, so an angle such as 1e39, finite as a double but beyond the range
  // of float, is refused too.
  if (k.ok() && !std::isfinite(angle)) k.fail("the angle %g must be finite", k.real(0));
  if (!k.ok()) return sc->F;
  if constexpr (ImageChecks<T>::FLOAT)
    return answer(sc, vImageRotate_ARGBFFFF(&src, &dest, nullptr, angle, ZERO<float>, FLAGS));
  else
    return answer(sc, vImageRotate_ARGB8888(&src, &dest, nullptr, angle, ZERO<uint8_t>, FLAGS));
}

template <class T>
cell* scale(scheme* sc, ImageChecks<T>& k) {
  if (!k.needsImages(2, 0, 0, 0)) return sc->F;
  const vImage_Buffer src = k.image(0, false), dest = k.image(1, false);
  // The scale factors are the ratios of the destination's sides to the source's, so 200 pixels
  // into 100 halves the width. An empty source gives nothing to fill a non-empty destination with;
  // an empty destination is let through.
  if (k.ok() && (src.width == 0 || src.height == 0) && dest.width > 0 && dest.height > 0)
    k.fail("the source (%lu x %lu) has no pixels to scale", src.width, src.height);
  if (!k.ok()) return sc->F;
  if constexpr (ImageChecks<T>::FLOAT)
    return answer(sc, vImageScale_ARGBFFFF(&src, &dest, nullptr, FLAGS));
  else
    return answer(sc, vImageScale_ARGB8888(&src, &dest, nullptr, FLAGS));
}

// ---- the dispatch ----------------------------------------------------------------

template <class T>
cell* dispatch(scheme* sc, ImageChecks<T>& k, int64_t code) {
  constexpr bool F = ImageChecks<T>::FLOAT;
  // Chooses at compile time, so the result has the type Plain<T> that plain expects. Both
  // functions are named at each call, and the one not chosen is ignored.
  auto pick = [](Plain<uint8_t> bytes, Plain<float> floats) {
    if constexpr (F)
      return floats;
    else
      return bytes;
  };
  switch (code) {
    case 0: return affine(sc, k);
    // box accepts only the 8-bit checks, so the float version must drop this call with if
    // constexpr; an ordinary if would not compile.
    case 1:
      if constexpr (F)
        return sc->F;  // no float form
      else
        return box(sc, k);
    // Codes 2, 16 and 19 ask for alpha first because the ARGB functions take the first sample as
    // alpha; with alpha last, a colour would be used in its place.
    case 2: return plain<T>(sc, k, pick(vImageClipToAlpha_ARGB8888, vImageClipToAlpha_ARGBFFFF), true);
    case 3: return stretch_or_equalise(sc, k, true);
    case 4: return convolve(sc, k, false);
    case 5: return multi_kernel(sc, k);
    case 6: return convolve(sc, k, true);
    case 7: return morphology(sc, k, true);
    case 8: return stretch_or_equalise(sc, k, false);
    case 9: return morphology(sc, k, false);
    case 10: return histogram(sc, k);
    case 11: return specify(sc, k);
    case 12: return plain<T>(sc, k, pick(vImageHorizontalReflect_ARGB8888, vImageHorizontalReflect_ARGBFFFF), false);
    case 13: return matrix(sc, k);
    case 14: return extreme(sc, k, true);
    case 15: return extreme(sc, k, false);
    case 16: return plain<T>(sc, k, pick(vImagePremultiplyData_ARGB8888, vImagePremultiplyData_ARGBFFFF), true);
    case 17: return rotate(sc, k);
    case 18: return scale(sc, k);
    case 19: return plain<T>(sc, k, pick(vImageUnpremultiplyData_ARGB8888, vImageUnpremultiplyData_ARGBFFFF), true);
    case 20: return plain<T>(sc, k, pick(vImageVerticalReflect_ARGB8888, vImageVerticalReflect_ARGBFFFF), false);
    default: return sc->F;
  }
}

// Shared by both entry points; T decides the layout the images must have and which vImage forms
// are compiled.
template <class T>
cell* run(scheme* sc, cell* args, const char* who) {
  numeric::Frame& frame = numeric::read_frame(args, numeric::FrameRules::IMAGE, who, "vImage");
  // Runs before any image check, so an unknown code answers #F without a message. A new code needs
  // LAST_CODE raised as well as a case in dispatch, or it is turned away here.
  if (frame.code < 0 || frame.code > LAST_CODE) return sc->F;
  ImageChecks<T> checks(frame);
  return dispatch(sc, checks, frame.code);
}

}  // namespace

// ---- entry points ----------------------------------------------------------------

cell* NativeScheme::vImage(scheme* sc, cell* args) { return run<uint8_t>(sc, args, "gfx:vimage"); }
cell* NativeScheme::vImageF(scheme* sc, cell* args) { return run<float>(sc, args, "gfx:vimagef"); }

}  // namespace tlv
