// Image processing: per-pixel functions (clipping to alpha, premultiplying
// and back, the colour matrix) and the per-channel histograms with the maps
// made from them (contrast stretch, equalisation, specification).
// Definitions in vImage.h. Thread: any.
#include <algorithm>
#include <limits>

#include "platform/accel/ImageLoops.h"

namespace tlv::accel::image {

namespace {

// ---- per pixel ----

// dest(x, y) = op(src(x, y)), four samples in, four out; in place is fine.
template <class T, class Op>
vImage_Error each_pixel(const vImage_Buffer* src, const vImage_Buffer* dest, Op op) {
  // Nothing is read or written unless the sizes agree, since both rows are walked with dest's
  // width.
  if (vImage_Error e = same_size(src, dest)) return e;
  // Each row's start is looked up again instead of running on from the last, because rows may have
  // padding after their pixels.
  for (size_t y = 0; y < dest->height; y++) {
    const T* in = pixel<T>(src, 0, y);
    T* out = pixel<T>(dest, 0, y);
    for (size_t x = 0; x < dest->width; x++, in += 4, out += 4) {
      // The pixel is copied before op runs. When src and dest are the same buffer, an op that
      // needs all four inputs for each output, such as the matrix, would otherwise read channels
      // it had just overwritten.
      T p[4] = {in[0], in[1], in[2], in[3]};
      op(p, out);
    }
  }
  return kvImageNoError;
}

// ---- histograms ----

// How a channel's samples fall into levels: 256 for 8-bit samples (a
// sample is its level), `entries` bins over [low, high] for floats.
struct Levels {
  // The defaults describe 8-bit samples, so Levels{} is ready for those; float_levels fills in the
  // others.
  unsigned count = 256;
  double low = 0, high = 255;

  unsigned of(uint8_t v) const { return v; }
  // Splits [low, high] into count equal bins: with 10 bins over [0, 1], 0.25 falls in bin 2.
  // Samples outside the range are not dropped but go to the nearest end bin.
  unsigned of(float v) const {
    const double k = std::floor((static_cast<double>(v) - low) * count / (high - low));
    // Written as a negation so that NaN also lands in bin 0. Values below low stop here too,
    // before a conversion to unsigned that would be undefined for them.
    if (!(k > 0)) return 0;
    // v = high computes to count, one past the end, and is held to the last bin. Testing in double
    // also keeps huge values and infinity away from the conversion.
    return k >= count - 1 ? count - 1 : static_cast<unsigned>(k);
  }
  // Turns a level back into a sample. The type cannot be deduced from k, so callers name it and
  // one of the specialisations below is chosen.
  template <class T>
  T value(unsigned k) const;
};
template <>
uint8_t Levels::value<uint8_t>(unsigned k) const {
  return static_cast<uint8_t>(k);
}
// Spreads the levels over count − 1 steps, so that level 0 is low and the last is high. This is
// not an exact inverse of of(): with 5 levels over [0, 1], 0.3 falls in level 1 and returns as
// 0.25. Float images are therefore quantised to count values even where a map changes nothing.
template <>
float Levels::value<float>(unsigned k) const {
  return static_cast<float>(low + k * (high - low) / (count - 1));
}

// Fewer than two entries would make value() divide by zero. The negated comparison refuses a NaN
// bound as well as an empty or reversed range, and an infinite bound would leave no usable bin
// width. On failure levels is left as it was.
inline vImage_Error float_levels(unsigned entries, float low, float high, Levels& levels) {
  if (entries < 2 || !(low < high) || !std::isfinite(low) || !std::isfinite(high)) return kvImageInvalidParameter;
  levels.count = entries;
  levels.low = low;
  levels.high = high;
  return kvImageNoError;
}

// The four channels' counts, channel c's level k at counts[c·L + k].
template <class T>
void count_levels(const vImage_Buffer* src, const Levels& levels, std::vector<uint64_t>& counts) {
  // assign also zeroes what an earlier call left, which matters because callers reuse the vector.
  counts.assign(4 * static_cast<size_t>(levels.count), 0);
  for (size_t y = 0; y < src->height; y++) {
    const T* p = pixel<T>(src, 0, y);
    for (size_t x = 0; x < src->width; x++, p += 4)
      for (int c = 0; c < 4; c++) counts[c * levels.count + levels.of(p[c])]++;
  }
}

// How a channel's map is made from its counts (L of them) over N pixels.
using MapMaker = void (*)(const uint64_t* counts, unsigned L, uint64_t N, const uint32_t* desired, unsigned* map);

// Rounds halves up, 127.5 to 128. The argument must not be negative, because it is converted to
// unsigned.
inline unsigned rounded(double v) { return static_cast<unsigned>(std::floor(v + 0.5)); }

// Moves the lowest occupied level to 0, the highest to L − 1 and the rest in proportion. With L =
// 256 and occupied levels from 50 to 200, level 125 goes to 75 · 255 / 150 = 127.5, rounded to
// 128.
void stretch_map(const uint64_t* counts, unsigned L, uint64_t, const uint32_t*, unsigned* map) {
  unsigned lo = 0, hi = L - 1;
  while (lo < L && counts[lo] == 0) lo++;
  while (hi > lo && counts[hi] == 0) hi--;
  // lo >= hi means the channel is empty or has a single level. There is no range to stretch and hi
  // − lo would not be a usable divisor, so the map is the identity.
  for (unsigned k = 0; k < L; k++)
    map[k] = lo >= hi ? k : k <= lo ? 0 : k >= hi ? L - 1 : rounded(double(k - lo) * (L - 1) / (hi - lo));
}

// Each level goes to its place in the cumulative count, less the lowest occupied level's own count
// so that this level becomes 0. Four pixels, two at level 10 and one each at 20 and 30, map with L
// = 256 to 0, 128 and 255.
void equalise_map(const uint64_t* counts, unsigned L, uint64_t N, const uint32_t*, unsigned* map) {
  unsigned lo = 0;
  while (lo < L && counts[lo] == 0) lo++;
  const uint64_t first = lo < L ? counts[lo] : 0;
  uint64_t cdf = 0;
  for (unsigned k = 0; k < L; k++) {
    cdf += counts[k];
    // N == first when all pixels share one level or there are none; the identity then avoids a
    // zero divisor. Levels below the first occupied one go to 0, as cdf − first would wrap round
    // in unsigned arithmetic.
    map[k] = N == first ? k : cdf < first ? 0 : rounded(double(cdf - first) * (L - 1) / double(N - first));
  }
}

// v's share of the source up to v against u's share of the desired up to u,
// compared crosswise in 128 bits.
void specify_map(const uint64_t* counts, unsigned L, uint64_t N, const uint32_t* desired, unsigned* map) {
  // Example with L = 4: counts {2, 2, 0, 0} and desired {0, 1, 0, 1} give N = 4 and total = 2.
  // Level 0 holds half the source and maps to 1, where half the desired is reached; level 1
  // completes the source and maps to 3.
  uint64_t total = 0;
  for (unsigned u = 0; u < L; u++) total += desired[u];
  uint64_t cdf = 0, want = 0;
  unsigned u = 0;
  want = desired[0];
  for (unsigned k = 0; k < L; k++) {
    cdf += counts[k];
    // Moves u to the first level whose desired share is not below the source's share. u never goes
    // back, so the map cannot decrease and the whole search takes at most L − 1 steps. The bound
    // on u keeps the read of desired inside its L entries.
    while (u + 1 < L && static_cast<unsigned __int128>(want) * N < static_cast<unsigned __int128>(cdf) * total)
      want += desired[++u];
    map[k] = u;
  }
}

// dest = the channel maps applied to src.
template <class T>
vImage_Error remap(const vImage_Buffer* src, const vImage_Buffer* dest, const Levels& levels, MapMaker make,
                   const uint32_t* const desired[4]) {
  // Checked here as well as in each_pixel because the counting pass reads src first.
  if (vImage_Error e = same_size(src, dest)) return e;
  // desired is null for the maps that need no target. Otherwise all four channels are checked
  // before dest is touched. A target with a total of zero has no shares to match and would send
  // every level to 0.
  if (desired != nullptr) {
    for (int c = 0; c < 4; c++) {
      if (desired[c] == nullptr) return kvImageNullPointerArgument;
      uint64_t total = 0;
      for (unsigned k = 0; k < levels.count; k++) total += desired[c][k];
      if (total == 0) return kvImageInvalidParameter;
    }
  }
  // Kept per thread so that repeated calls reuse the storage and concurrent calls do not share it.
  thread_local std::vector<uint64_t> counts;
  thread_local std::vector<unsigned> maps;
  count_levels<T>(src, levels, counts);
  // Old entries may survive the resize, so a MapMaker has to write all L entries of its channel.
  maps.resize(4 * static_cast<size_t>(levels.count));
  // Every pixel adds one count to each channel, so each channel's counts sum to N, as the map
  // makers rely on.
  const uint64_t N = static_cast<uint64_t>(src->width) * src->height;
  for (int c = 0; c < 4; c++)
    make(&counts[c * levels.count], levels.count, N, desired ? desired[c] : nullptr, &maps[c * levels.count]);
  // The maps are finished before the first pixel is written, so src and dest may be the same
  // buffer.
  return each_pixel<T>(src, dest, [&](const T* p, T* out) {
    for (int c = 0; c < 4; c++) out[c] = levels.value<T>(maps[c * levels.count + levels.of(p[c])]);
  });
}

// Only src and the four output arrays are checked; each array needs room for levels.count entries.
template <class T>
vImage_Error histogram(const vImage_Buffer* src, uint32_t* const out[4], const Levels& levels) {
  if (!usable(src) || out == nullptr) return kvImageNullPointerArgument;
  for (int c = 0; c < 4; c++)
    if (out[c] == nullptr) return kvImageNullPointerArgument;
  thread_local std::vector<uint64_t> counts;
  count_levels<T>(src, levels, counts);
  // Counting is in 64 bits and the output in 32, so larger counts stay at UINT32_MAX instead of
  // wrapping.
  for (int c = 0; c < 4; c++)
    for (unsigned k = 0; k < levels.count; k++)
      out[c][k] = static_cast<uint32_t>(std::min<uint64_t>(counts[c * levels.count + k], UINT32_MAX));
  return kvImageNoError;
}

}  // namespace

}  // namespace tlv::accel::image

// ---- entry points ----

using namespace tlv::accel::image;

extern "C" {

// Sample 0 is the alpha and limits the other three: a colour of 200 under alpha 128 becomes 128.
vImage_Error vImageClipToAlpha_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, vImage_Flags) {
  return each_pixel<uint8_t>(src, dest, [](const uint8_t* p, uint8_t* out) {
    out[0] = p[0];
    for (int c = 1; c < 4; c++) out[c] = std::min(p[c], p[0]);
  });
}
vImage_Error vImageClipToAlpha_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, vImage_Flags) {
  return each_pixel<float>(src, dest, [](const float* p, float* out) {
    out[0] = p[0];
    for (int c = 1; c < 4; c++) out[c] = std::min(p[c], p[0]);
  });
}
// Dividing by 255.0 keeps the fraction until sample makes the byte: 200 at alpha 128 is 100.39 and
// becomes 100.
vImage_Error vImagePremultiplyData_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, vImage_Flags) {
  return each_pixel<uint8_t>(src, dest, [](const uint8_t* p, uint8_t* out) {
    out[0] = p[0];
    for (int c = 1; c < 4; c++) out[c] = sample<uint8_t>(p[c] * p[0] / 255.0);
  });
}
vImage_Error vImagePremultiplyData_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, vImage_Flags) {
  return each_pixel<float>(src, dest, [](const float* p, float* out) {
    out[0] = p[0];
    for (int c = 1; c < 4; c++) out[c] = p[c] * p[0];
  });
}
// Alpha 0 gives colour 0 instead of a division by zero. Premultiplying loses precision, so 100 at
// alpha 128 returns as 199 and not the 200 it may have come from.
vImage_Error vImageUnpremultiplyData_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, vImage_Flags) {
  return each_pixel<uint8_t>(src, dest, [](const uint8_t* p, uint8_t* out) {
    out[0] = p[0];
    for (int c = 1; c < 4; c++) out[c] = p[0] == 0 ? 0 : sample<uint8_t>(p[c] * 255.0 / p[0]);
  });
}
// Results are not limited, so a colour greater than its alpha comes out above 1.
vImage_Error vImageUnpremultiplyData_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, vImage_Flags) {
  return each_pixel<float>(src, dest, [](const float* p, float* out) {
    out[0] = p[0];
    for (int c = 1; c < 4; c++) out[c] = p[0] == 0 ? 0 : p[c] / p[0];
  });
}
// Output channel j sums input channel i times matrix[4·i + j], so each row of the matrix belongs
// to an input. pre and post may be null and then count as zeros. post is added before the
// division, so with divisor 256 a post of 256 raises the result by 1.
vImage_Error vImageMatrixMultiply_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, const int16_t matrix[16],
                                           int32_t divisor, const int16_t* pre, const int32_t* post, vImage_Flags) {
  if (matrix == nullptr) return kvImageNullPointerArgument;
  if (divisor == 0) return kvImageInvalidParameter;
  return each_pixel<uint8_t>(src, dest, [=](const uint8_t* p, uint8_t* out) {
    for (int j = 0; j < 4; j++) {
      // One product can reach (255 + 32767) · 32768, about 1.08e9, and four of them exceed 32
      // bits.
      int64_t s = post ? post[j] : 0;
      for (int i = 0; i < 4; i++) s += (int64_t{p[i]} + (pre ? pre[i] : 0)) * matrix[4 * i + j];
      out[j] = sample<uint8_t>(static_cast<double>(s) / divisor);
    }
  });
}
// There is no divisor, so the matrix carries its own scale and post is in output units. Results
// are not limited.
vImage_Error vImageMatrixMultiply_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, const float matrix[16],
                                           const float* pre, const float* post, vImage_Flags) {
  if (matrix == nullptr) return kvImageNullPointerArgument;
  return each_pixel<float>(src, dest, [=](const float* p, float* out) {
    for (int j = 0; j < 4; j++) {
      float s = post ? post[j] : 0;
      for (int i = 0; i < 4; i++) s += (p[i] + (pre ? pre[i] : 0)) * matrix[4 * i + j];
      out[j] = s;
    }
  });
}

vImage_Error vImageHistogramCalculation_ARGB8888(const vImage_Buffer* src, uint32_t* histogram[4], vImage_Flags) {
  // The qualified name is needed because the parameter histogram hides the function template.
  return tlv::accel::image::histogram<uint8_t>(src, histogram, Levels{});
}
// Samples outside [minVal, maxVal] are still counted, in the end bins, so each channel's histogram
// covers every pixel.
vImage_Error vImageHistogramCalculation_ARGBFFFF(const vImage_Buffer* src, uint32_t* histogram[4],
                                                 unsigned int entries, float minVal, float maxVal, vImage_Flags) {
  Levels levels;
  if (vImage_Error e = float_levels(entries, minVal, maxVal, levels)) return e;
  return tlv::accel::image::histogram<float>(src, histogram, levels);
}
// Each channel is stretched by its own range, alpha included, so the balance between colours can
// change.
vImage_Error vImageContrastStretch_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, vImage_Flags) {
  return remap<uint8_t>(src, dest, Levels{}, stretch_map, nullptr);
}
// The void* argument is ignored; the working storage is remap's own.
vImage_Error vImageContrastStretch_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, void*,
                                            unsigned int entries, float minVal, float maxVal, vImage_Flags) {
  Levels levels;
  if (vImage_Error e = float_levels(entries, minVal, maxVal, levels)) return e;
  return remap<float>(src, dest, levels, stretch_map, nullptr);
}
vImage_Error vImageEqualization_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, vImage_Flags) {
  return remap<uint8_t>(src, dest, Levels{}, equalise_map, nullptr);
}
vImage_Error vImageEqualization_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, void*,
                                         unsigned int entries, float minVal, float maxVal, vImage_Flags) {
  Levels levels;
  if (vImage_Error e = float_levels(entries, minVal, maxVal, levels)) return e;
  return remap<float>(src, dest, levels, equalise_map, nullptr);
}
vImage_Error vImageHistogramSpecification_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest,
                                                   const uint32_t* desired[4], vImage_Flags) {
  // remap takes a null desired to mean that no target is needed, and specify_map would then read
  // through null, so it is refused here.
  if (desired == nullptr) return kvImageNullPointerArgument;
  return remap<uint8_t>(src, dest, Levels{}, specify_map, desired);
}
// Each desired[c] must hold entries counts, one for each bin of the source levels.
vImage_Error vImageHistogramSpecification_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, void*,
                                                   const uint32_t* desired[4], unsigned int entries, float minVal,
                                                   float maxVal, vImage_Flags) {
  if (desired == nullptr) return kvImageNullPointerArgument;
  Levels levels;
  if (vImage_Error e = float_levels(entries, minVal, maxVal, levels)) return e;
  return remap<float>(src, dest, levels, specify_map, desired);
}

}  // extern "C"
