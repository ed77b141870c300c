// Our Core Image side by side with pixman, in one run, on 320 x 240:
// - CIGaussianBlur, radius 10 (61 taps a pass), its whole extent (380 x
//   300) rendered into ARGB8 memory, against pixman's separable-
//   convolution filter with the same 61-tap Gaussian compositing the same
//   380 x 300 from the same 8-bit source;
// - the composite "gfx:image2image" makes (crop, colour matrix at alpha
//   0.5, affine placement into (10 10 300 220), source-over onto an opaque
//   image) rendered into ARGB8 memory, against one pixman composite of the
//   same: a bilinear transformed source through a solid 0.5 mask, over.
// Medians of repeated rounds; the ratios are what to compare.
// Thread: main.
#import <Foundation/Foundation.h>
#import <Foundation/NSAffineTransform.h>

#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#import "platform/coreimage/CIContext.h"
#import "platform/coreimage/CIFilter.h"
#import "platform/coreimage/CIImage.h"
#import "platform/coreimage/CIVector.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int W = 320, H = 240, ROUNDS = 41, PIXMAN_BLUR_ROUNDS = 3;
constexpr double SIGMA = 10;
constexpr int REACH = 30;  // the whole part of 3 sigma

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename F>
double median_seconds(F&& f, int rounds_of = ROUNDS) {
  f();  // warm
  std::vector<double> rounds;
  for (int r = 0; r < rounds_of; r++) {
    const auto t0 = clock_type::now();
    f();
    rounds.push_back(std::chrono::duration<double>(clock_type::now() - t0).count());
  }
  return median(rounds);
}

// Premultiplied A,R,G,B words of a picture with edges and alpha.
std::vector<uint32_t> picture(uint32_t seed) {
  std::vector<uint32_t> p(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const uint32_t a = ((x / 16 + y / 16 + seed) % 2) ? 255 : 160;
      const uint32_t r = (x * 255 / W) * a / 255, g = (y * 255 / H) * a / 255, b = ((x ^ y) & 255) * a / 255;
      p[static_cast<size_t>(y) * W + x] = a << 24 | r << 16 | g << 8 | b;
    }
  return p;
}

// The words as bytes A, R, G, B (what kCIFormatARGB8 is).
NSData* argb_bytes(const std::vector<uint32_t>& words) {
  NSMutableData* d = [NSMutableData dataWithLength:words.size() * 4];
  auto* b = static_cast<unsigned char*>([d mutableBytes]);
  for (uint32_t w : words) {
    *b++ = w >> 24;
    *b++ = w >> 16;
    *b++ = w >> 8;
    *b++ = w;
  }
  return d;
}

CIImage* image_of(const std::vector<uint32_t>& words) {
  return [CIImage imageWithBitmapData:argb_bytes(words) bytesPerRow:4 * W size:NSMakeSize(W, H)
                               format:kCIFormatARGB8 colorSpace:nil];
}

CIFilter* filter(NSString* name) {
  CIFilter* f = [CIFilter filterWithName:name];
  [f setDefaults];
  return f;
}

// pixman's separable-convolution parameters: one phase, the same kernel
// across and down.
std::vector<pixman_fixed_t> separable_gaussian() {
  std::vector<double> g(2 * REACH + 1);
  double sum = 0;
  for (int k = -REACH; k <= REACH; k++) sum += g[k + REACH] = std::exp(-k * k / (2 * SIGMA * SIGMA));
  std::vector<pixman_fixed_t> params = {pixman_int_to_fixed(2 * REACH + 1), pixman_int_to_fixed(2 * REACH + 1),
                                        pixman_int_to_fixed(0), pixman_int_to_fixed(0)};
  for (int pass = 0; pass < 2; pass++)
    for (double v : g) params.push_back(pixman_double_to_fixed(v / sum));
  return params;
}

}  // namespace

int main() {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  std::vector<uint32_t> source = picture(0), background = picture(1);
  for (uint32_t& w : background) w |= 0xff000000u;  // opaque
  CIImage* ciSource = image_of(source);
  CIImage* ciBackground = image_of(background);
  CIContext* context = [CIContext contextWithOptions:nil];

  // ---- the blur ----
  const int BW = W + 2 * REACH, BH = H + 2 * REACH;
  std::vector<uint32_t> ours(static_cast<size_t>(BW) * BH), theirs(ours.size());
  CIFilter* blur = filter(@"CIGaussianBlur");
  [blur setValue:ciSource forKey:@"inputImage"];
  const double blurOurs = median_seconds([&] {
    NSAutoreleasePool* inner = [[NSAutoreleasePool alloc] init];
    CIImage* out = [blur outputImage];
    [context render:out toBitmap:ours.data() rowBytes:4 * BW bounds:[out extent] format:kCIFormatARGB8 colorSpace:nil];
    [inner drain];
  });
  const std::vector<pixman_fixed_t> params = separable_gaussian();
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, source.data(), 4 * W);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, BW, BH, theirs.data(), 4 * BW);
  pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params.data(), static_cast<int>(params.size()));
  pixman_image_set_repeat(src, PIXMAN_REPEAT_NONE);
  // Seconds a round: a few rounds tell.
  const double blurPixman = median_seconds(
      [&] { pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, -REACH, -REACH, 0, 0, 0, 0, BW, BH); },
      PIXMAN_BLUR_ROUNDS);
  // How far the two agree (bytes A R G B against words): the worst level.
  int worst = 0;
  for (size_t i = 0; i < theirs.size(); i++) {
    const auto* b = reinterpret_cast<const unsigned char*>(&ours[i]);
    const uint32_t t = theirs[i];
    const int mine[4] = {b[0], b[1], b[2], b[3]};
    const int peer[4] = {int(t >> 24), int(t >> 16 & 255), int(t >> 8 & 255), int(t & 255)};
    for (int c = 0; c < 4; c++) worst = std::max(worst, std::abs(mine[c] - peer[c]));
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);

  // ---- the composite ----
  std::vector<uint32_t> composited(static_cast<size_t>(W) * H), peer(background);
  const double dx = 10, dy = 10, dw = 300, dh = 220;
  const double compositeOurs = median_seconds([&] {
    NSAutoreleasePool* inner = [[NSAutoreleasePool alloc] init];
    CIFilter* crop = filter(@"CICrop");
    [crop setValue:ciSource forKey:@"inputImage"];
    [crop setValue:[CIVector vectorWithX:0 Y:0 Z:W W:H] forKey:@"inputRectangle"];
    CIFilter* alpha = filter(@"CIColorMatrix");
    [alpha setValue:[crop outputImage] forKey:@"inputImage"];
    [alpha setValue:[CIVector vectorWithX:0 Y:0 Z:0 W:0.5] forKey:@"inputAVector"];
    NSAffineTransform* t = [NSAffineTransform transform];
    [t translateXBy:dx yBy:dy];
    [t scaleXBy:dw / W yBy:dh / H];
    CIFilter* place = filter(@"CIAffineTransform");
    [place setValue:[alpha outputImage] forKey:@"inputImage"];
    [place setValue:t forKey:@"inputTransform"];
    CIFilter* over = filter(@"CISourceOverCompositing");
    [over setValue:[place outputImage] forKey:@"inputImage"];
    [over setValue:ciBackground forKey:@"inputBackgroundImage"];
    [context render:[over outputImage] toBitmap:composited.data() rowBytes:4 * W bounds:NSMakeRect(0, 0, W, H)
             format:kCIFormatARGB8 colorSpace:nil];
    [inner drain];
  });
  pixman_image_t* from = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, source.data(), 4 * W);
  pixman_image_t* into = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, peer.data(), 4 * W);
  const pixman_color_t half{0, 0, 0, 0x8000};
  pixman_image_t* mask = pixman_image_create_solid_fill(&half);
  pixman_transform_t m;
  pixman_transform_init_scale(&m, pixman_double_to_fixed(W / dw), pixman_double_to_fixed(H / dh));
  pixman_image_set_transform(from, &m);
  pixman_image_set_filter(from, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  // The destination rows from the top: (10 10 300 220) y up is rows 10 to 229.
  const int top = H - static_cast<int>(dy + dh);
  const double compositePixman = median_seconds([&] {
    std::memcpy(peer.data(), background.data(), peer.size() * 4);
    pixman_image_composite32(PIXMAN_OP_OVER, from, mask, into, 0, 0, 0, 0, static_cast<int>(dx), top,
                             static_cast<int>(dw), static_cast<int>(dh));
  });
  pixman_image_unref(from);
  pixman_image_unref(into);
  pixman_image_unref(mask);

  std::printf("320x240, medians of %d rounds (pixman's blur %d), side by side in one run:\n", ROUNDS,
              PIXMAN_BLUR_ROUNDS);
  std::printf("CIGaussianBlur radius 10 (61 taps), 380x300 extent into ARGB8 memory:\n");
  std::printf("  ours (two 1-D passes in floats)                 %8.3f ms\n", blurOurs * 1e3);
  std::printf("  pixman separable-convolution filter, same taps  %8.3f ms\n", blurPixman * 1e3);
  std::printf("  ours against pixman: %.3fx   (largest difference %d levels)\n", blurOurs / blurPixman, worst);
  std::printf("composite (crop, colour matrix 0.5, affine into (10 10 300 220), source-over):\n");
  std::printf("  ours (the recipe rendered into ARGB8 memory)    %8.3f ms\n", compositeOurs * 1e3);
  std::printf("  one pixman transformed composite, bilinear      %8.3f ms\n", compositePixman * 1e3);
  std::printf("  ours against pixman: %.3fx\n", compositeOurs / compositePixman);
  [pool drain];
  return 0;
}
