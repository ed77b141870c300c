// Rows between stored layouts and premultiplied floats.
// Thread: any (PixelTransfer.h).
#include "platform/coreimage/PixelTransfer.h"

#include <algorithm>
#include <array>

#include <emmintrin.h>

namespace tlv::coreimage {

namespace {

// ---- helpers -------------------------------------------------------------------

const std::array<float, 256>& unit_levels() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; i++) t[static_cast<size_t>(i)] = static_cast<float>(i / 255.0);
    return t;
  }();
  return table;
}

// 0 to 1 (NaN gives 0), as the nearest of 256 levels.
inline unsigned char level(float v) {
  v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
  // The cast truncates, so the added half makes it round: 0.5 gives 127.5 + 0.5 = 128.
  return static_cast<unsigned char>(v * 255.0f + 0.5f);
}

bool premultiplied_8(const drawing::PixelLayout& l) {
  return l.bitsPerSample == 8 && l.samplesPerPixel == 4 && l.hasAlpha && l.premultiplied() && !l.floating() &&
         l.bitsPerPixel == 32;
}

}  // namespace

// ---- entry points --------------------------------------------------------------

void load_row_8(const unsigned char* in, int n, PremultipliedPixel* out, bool alphaFirst) {
  const std::array<float, 256>& t = unit_levels();
  // Byte offsets of alpha and of the first colour sample; the floats come out as r, g, b, a either
  // way.
  const int a = alphaFirst ? 0 : 3, c = alphaFirst ? 1 : 0;
  for (int i = 0; i < n; i++, in += 4) out[i] = {t[in[c]], t[in[c + 1]], t[in[c + 2]], t[in[a]]};
}

// Four pixels a step: each held to 0 to 1, its colour to its alpha, put in
// the byte order and rounded as level() does.
void store_row_8(const PremultipliedPixel* in, int n, unsigned char* out, bool alphaFirst) {
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(255.0f),
               half = _mm_set1_ps(0.5f);
  auto levels = [&](const PremultipliedPixel* p) {
    // _mm_max_ps returns its second operand when either is NaN, so zero must stay second.
    __m128 v = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(&p->r), zero), one);  // NaN gives 0
    // Alpha is spread to all four lanes for the minimum, so red 0.8 at alpha 0.5 is stored as 128,
    // the same as alpha.
    v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)));
    // Lane 3 moves to the front, turning R, G, B, A into A, R, G, B.
    v = alphaFirst ? _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 1, 0, 3)) : v;
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, scale), half));
  };
  int i = 0;
  for (; i + 4 <= n; i += 4, out += 16) {
    // Samples are already 0 to 255, so the saturating packs narrow them unchanged and keep the
    // pixel order.
    const __m128i lo = _mm_packs_epi32(levels(in + i), levels(in + i + 1));
    const __m128i hi = _mm_packs_epi32(levels(in + i + 2), levels(in + i + 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lo, hi));
  }
  const int a = alphaFirst ? 0 : 3, c = alphaFirst ? 1 : 0;
  // Up to three pixels remain. level() does not decrease as its input grows, so capping after
  // rounding matches the cap before it above: red 0.8 at alpha 0.5 is min(204, 128) = 128.
  for (; i < n; i++, out += 4) {
    const unsigned char alpha = level(in[i].a);
    out[a] = alpha;
    out[c] = std::min(level(in[i].r), alpha);
    out[c + 1] = std::min(level(in[i].g), alpha);
    out[c + 2] = std::min(level(in[i].b), alpha);
  }
}

void load_row(const drawing::Raster& r, int row, int x, int n, PremultipliedPixel* out) {
  // This layout has 4 bytes a pixel, so x turns straight into a byte offset.
  if (premultiplied_8(r.layout)) {
    load_row_8(r.row(row) + 4 * static_cast<size_t>(x), n, out, r.layout.alphaFirst());
    return;
  }
  drawing::load_premultiplied(r, {x, row, n, 1}, out);
}

}  // namespace tlv::coreimage
