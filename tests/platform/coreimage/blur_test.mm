// The Gaussian blur against a direct 2-D convolution in double precision
// over the same premultiplied pixels (the kernel cut at 3 sigma and
// normalised), within one level everywhere in its extent, for small,
// fractional and large radii; its extent grows by exactly 3 sigma; a
// region rendered alone has the same pixels as the whole.
#include <cmath>

#include "CoreImageFixture.h"

namespace tlv_test {
namespace {

// Colours and alphas that vary from pixel to pixel, some transparent.
Colour pattern(int x, int y) {
  return {((x * 37 + y * 11) % 97) / 96.0, ((x * 5 + y * 29) % 61) / 60.0, ((x * y) % 13) / 12.0,
          ((x + 2 * y) % 5) / 4.0};
}

// Premultiplied component c (0 red .. 3 alpha) of a pixel.
double component(const PremultipliedPixel& p, int c) {
  const float v[4] = {p.r, p.g, p.b, p.a};
  return v[c];
}

TEST_F(CoreImageTest, TheBlurIsAGaussianWithinOneLevel) {
  const int w = 24, h = 20;
  CIImage* image = image_of(w, h, pattern);
  const std::vector<PremultipliedPixel> source = pixels_of(image, 0, 0, w, h);
  auto in = [&](int x, int y) -> const PremultipliedPixel* {
    if (x < 0 || y < 0 || x >= w || y >= h) return nullptr;
    return &source[static_cast<size_t>(h - 1 - y) * w + x];
  };
  struct row {
    double sigma;
    const char* why;
  };
  for (const row& r : {row{0.8, "two taps each side"}, row{2.5, "a fractional reach of 7.5"}, row{10, "61 taps"}}) {
    SCOPED_TRACE(r.why);
    CIFilter* blur = filter("CIGaussianBlur", nil);
    [blur setValue:image forKey:@"inputImage"];
    [blur setValue:[NSNumber numberWithDouble:r.sigma] forKey:@"inputRadius"];
    CIImage* out = [blur outputImage];
    const double grow = 3 * r.sigma;
    EXPECT_TRUE(same_extent([out extent], -grow, -grow, w + 2 * grow, h + 2 * grow));
    const int k = static_cast<int>(std::floor(grow));
    double sum = 0;
    for (int i = -k; i <= k; i++)
      for (int j = -k; j <= k; j++) sum += std::exp(-(i * i + j * j) / (2 * r.sigma * r.sigma));
    // Every pixel of the extent, and a ring of one beyond it.
    const int x0 = -k - 2, y0 = -k - 2, side_w = w + 2 * k + 4, side_h = h + 2 * k + 4;
    const std::vector<PremultipliedPixel> got = pixels_of(out, x0, y0, side_w, side_h);
    for (int y = y0; y < y0 + side_h; y++)
      for (int x = x0; x < x0 + side_w; x++) {
        double want[4] = {0, 0, 0, 0};
        for (int i = -k; i <= k; i++)
          for (int j = -k; j <= k; j++)
            if (const PremultipliedPixel* p = in(x + i, y + j)) {
              const double g = std::exp(-(i * i + j * j) / (2 * r.sigma * r.sigma)) / sum;
              for (int c = 0; c < 4; c++) want[c] += g * component(*p, c);
            }
        const PremultipliedPixel& p = got[static_cast<size_t>(y0 + side_h - 1 - y) * side_w + (x - x0)];
        for (int c = 0; c < 4; c++)
          ASSERT_LE(std::fabs(component(p, c) - want[c]), 1.0 / 255) << x << "," << y << " component " << c;
      }
  }
}

TEST_F(CoreImageTest, ABlurredRegionAloneMatchesTheWhole) {
  CIImage* out = [filter("CIGaussianBlur", nil) outputImage];
  EXPECT_EQ(out, nil) << "no input image";
  CIFilter* blur = filter("CIGaussianBlur", nil);
  [blur setValue:image_of(40, 30, pattern) forKey:@"inputImage"];
  [blur setValue:[NSNumber numberWithDouble:3] forKey:@"inputRadius"];
  out = [blur outputImage];
  const std::vector<PremultipliedPixel> whole = pixels_of(out, -9, -9, 58, 48);
  const std::vector<PremultipliedPixel> part = pixels_of(out, 30, 25, 7, 5);
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 7; x++) {
      // Region (30, 25) from the top: its row 0 is y 29, whole's row 38 - 29.
      const PremultipliedPixel& a = part[static_cast<size_t>(y) * 7 + x];
      const PremultipliedPixel& b = whole[static_cast<size_t>(38 - 29 + y) * 58 + (30 + 9 + x)];
      EXPECT_TRUE(near(a, b, 1e-6)) << x << "," << y;
    }
}

}  // namespace
}  // namespace tlv_test
