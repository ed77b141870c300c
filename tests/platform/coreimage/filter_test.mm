// Filters by name: the registry (names by category, keys, attributes,
// unknown names and keys), each filter's pixels against values worked by
// hand, crops' exact extents, and affine transforms covering exactly the
// pixels their rectangle does.
#import <Foundation/NSAffineTransform.h>

#include <cmath>

#include "ObjCBridge/ObjCTry.h"
#import "platform/coreimage/CIColor.h"
#import "platform/coreimage/CIVector.h"
#include "CoreImageFixture.h"

namespace tlv_test {
namespace {

NSArray* names_of(const std::vector<const char*>& names) {
  NSMutableArray* a = [NSMutableArray array];
  for (const char* n : names) [a addObject:[NSString stringWithUTF8String:n]];
  return a;
}

CIVector* vec(std::initializer_list<CGFloat> v) { return [CIVector vectorWithValues:v.begin() count:v.size()]; }
NSNumber* num(double v) { return [NSNumber numberWithDouble:v]; }
// GCC's Objective-C has no collection literals.
NSArray* arr(std::initializer_list<id> items) {
  NSMutableArray* a = [NSMutableArray array];
  for (id item : items) [a addObject:item];
  return a;
}
NSDictionary* dict(std::initializer_list<std::pair<NSString*, id>> items) {
  NSMutableDictionary* d = [NSMutableDictionary dictionary];
  for (const auto& [key, value] : items) [d setObject:value forKey:key];
  return d;
}

TEST_F(CoreImageTest, FiltersAreFoundByNameAndCategory) {
  const std::vector<const char*> all = {
      "CIAdditionCompositing", "CIAffineTransform", "CICheckerboardGenerator", "CIColorControls", "CIColorInvert",
      "CIColorMatrix", "CIColorMonochrome", "CIConstantColorGenerator", "CICrop", "CIExposureAdjust",
      "CIGaussianBlur", "CIHueAdjust", "CILinearGradient", "CIMultiplyCompositing", "CIPixellate",
      "CIRadialGradient", "CISepiaTone", "CISourceOverCompositing", "CIZoomBlur"};
  struct row {
    NSArray* categories;
    std::vector<const char*> names;
    const char* why;
  };
  const row rows[] = {
      {nil, all, "nil: every filter, sorted"},
      {arr({@"CICategoryBlur"}), {"CIGaussianBlur", "CIZoomBlur"}, ""},
      {arr({@"CICategoryGenerator", @"CICategoryBuiltIn"}), {"CICheckerboardGenerator", "CIConstantColorGenerator"},
       "in every category asked"},
      {arr({@"CICategoryBlur", @"CICategoryGradient"}), {}, "no filter is in both"},
      {arr({@"NoSuchCategory"}), {}, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_TRUE([[CIFilter filterNamesInCategories:r.categories] isEqual:names_of(r.names)])
        << [[[CIFilter filterNamesInCategories:r.categories] description] UTF8String];
  }
  EXPECT_TRUE([[CIFilter filterNamesInCategory:@"CICategoryGradient"] isEqual:(arr({@"CILinearGradient", @"CIRadialGradient"}))]);
  EXPECT_EQ([CIFilter filterWithName:@"NoSuchFilter"], nil);
  EXPECT_EQ([CIFilter filterWithName:@"cigaussianblur"], nil) << "names are exact";
}

TEST_F(CoreImageTest, AFilterHasItsKeysDefaultsAndAttributes) {
  CIFilter* blur = [CIFilter filterWithName:@"CIGaussianBlur"];
  EXPECT_TRUE([[blur inputKeys] isEqual:(arr({@"inputImage", @"inputRadius"}))]);
  EXPECT_TRUE([[blur outputKeys] isEqual:(arr({@"outputImage"}))]);
  EXPECT_EQ([blur valueForKey:@"inputRadius"], nil) << "unset until the defaults";
  [blur setDefaults];
  EXPECT_EQ([[blur valueForKey:@"inputRadius"] doubleValue], 10.0);
  NSDictionary* radius = [[blur attributes] objectForKey:@"inputRadius"];
  EXPECT_TRUE([[radius objectForKey:kCIAttributeClass] isEqual:@"NSNumber"]);
  EXPECT_EQ([[radius objectForKey:kCIAttributeDefault] doubleValue], 10.0);
  EXPECT_EQ([[radius objectForKey:kCIAttributeSliderMax] doubleValue], 100.0);
  EXPECT_TRUE([[[blur attributes] objectForKey:kCIAttributeFilterCategories] containsObject:@"CICategoryBlur"]);
  EXPECT_TRUE([[blur description] isEqual:@"<CIGaussianBlur: inputImage=nil inputRadius=10>"])
      << [[blur description] UTF8String];
  EXPECT_EQ([blur outputImage], nil) << "no input image";
  [blur setValue:@"ten" forKey:@"inputRadius"];
  [blur setValue:image_of(2, 2, solid({1, 1, 1, 1})) forKey:@"inputImage"];
  EXPECT_EQ([blur valueForKey:@"outputImage"], nil) << "a radius of another kind";
  [blur setValue:num(1) forKey:@"inputRadius"];
  EXPECT_NE([blur valueForKey:@"outputImage"], nil);
  EXPECT_THROW(tlv::objc_try([&] { [blur setValue:num(1) forKey:@"inputNoSuchKey"]; }), tlv::PlatformException)
      << "a key the filter has not raises, as key-value coding does";

  CIFilter* matrix = filter("CIColorMatrix");
  EXPECT_TRUE([[[matrix valueForKey:@"inputAVector"] description] isEqual:@"CIVector(0 0 0 1)"]) << "identity";
  CIFilter* affine = filter("CIAffineTransform");
  const NSAffineTransformStruct t = [[affine valueForKey:@"inputTransform"] transformStruct];
  EXPECT_TRUE(t.m11 == 1 && t.m22 == 1 && t.m12 == 0 && t.m21 == 0 && t.tX == 0 && t.tY == 0) << "identity";
  EXPECT_TRUE([[[filter("CIConstantColorGenerator") valueForKey:@"inputColor"] description] isEqual:@"CIColor(1 0 0 1)"]);
}

// Pixel (1, 1) of each filter's output, premultiplied. The images are 8-bit:
// 0.8, 0.4 and 0.2 are whole levels, alpha 0.5 is 128/255.
TEST_F(CoreImageTest, EachFilterMakesThePixelsWorkedByHand) {
  CIImage* orange = image_of(4, 4, solid({0.8, 0.4, 0.2, 1}));
  CIImage* half = image_of(4, 4, solid({0.8, 0.4, 0.2, 0.5}));
  CIImage* red = image_of(4, 4, solid({1, 0, 0, 1}));
  CIImage* halfRed = image_of(4, 4, solid({1, 0, 0, 0.5}));
  CIImage* pale = image_of(4, 4, solid({0.5, 0.5, 1, 1}));
  const float l = 0.47058f;  // the luma of orange
  struct row {
    const char* name;
    NSDictionary* inputs;
    PremultipliedPixel want;
    double tolerance;
    const char* why;
  };
  const row rows[] = {
      {"CIColorInvert", dict({{@"inputImage", orange}}), {0.2, 0.6, 0.8, 1}, 1e-5, ""},
      {"CIColorInvert", dict({{@"inputImage", half}}), {0.102, 0.302, 0.4, 0.502}, 0.004, "straight colours inverted"},
      {"CIExposureAdjust", dict({{@"inputImage", orange}, {@"inputEV", num(-1)}}), {0.4, 0.2, 0.1, 1}, 1e-5, "halved"},
      {"CIExposureAdjust", dict({{@"inputImage", orange}, {@"inputEV", num(1)}}), {1, 0.8, 0.4, 1}, 1e-5, "red held at 1"},
      {"CISepiaTone", dict({{@"inputImage", orange}}), {0.6598, 0.5872, 0.4574, 1}, 1e-4, "intensity 1"},
      {"CISepiaTone", dict({{@"inputImage", orange}, {@"inputIntensity", num(0)}}), {0.8, 0.4, 0.2, 1}, 1e-5, "none"},
      {"CIColorMonochrome", dict({{@"inputImage", orange}, {@"inputColor", [CIColor colorWithRed:1 green:0 blue:0]}}),
       {l, 0, 0, 1}, 1e-4, "luma times the colour"},
      {"CIColorMonochrome", dict({{@"inputImage", orange}, {@"inputIntensity", num(0.5)}}),
       {0.4f + 0.3f * l, 0.2f + 0.225f * l, 0.1f + 0.15f * l, 1}, 1e-4, "half way, the default colour"},
      {"CIColorControls", dict({{@"inputImage", orange}, {@"inputSaturation", num(0)}}), {l, l, l, 1}, 1e-4, "grey"},
      {"CIColorControls", dict({{@"inputImage", orange}, {@"inputBrightness", num(0.1)}}), {0.9, 0.5, 0.3, 1}, 1e-5, ""},
      {"CIColorControls", dict({{@"inputImage", orange}, {@"inputContrast", num(2)}}), {1, 0.3, 0, 1}, 1e-5,
       "about one half, held to 0 to 1"},
      {"CIHueAdjust", dict({{@"inputImage", red}, {@"inputAngle", num(2 * M_PI / 3)}}), {0, 1, 0, 1}, 1e-5,
       "a third of a turn: red to green"},
      {"CIHueAdjust", dict({{@"inputImage", orange}}), {0.8, 0.4, 0.2, 1}, 1e-6, "angle 0"},
      {"CIColorMatrix", dict({{@"inputImage", orange}, {@"inputRVector", vec({0, 0, 1, 0})}, {@"inputBVector", vec({1, 0, 0, 0})}}),
       {0.2, 0.4, 0.8, 1}, 1e-6, "red and blue swapped"},
      {"CIColorMatrix", dict({{@"inputImage", orange}, {@"inputAVector", vec({0, 0, 0, 0.5})}}), {0.4, 0.2, 0.1, 0.5}, 1e-6,
       "alpha at 0.5"},
      {"CIColorMatrix", dict({{@"inputImage", half}, {@"inputAVector", vec({0, 0, 0, 1.5})}}), {0.6, 0.3, 0.153, 0.753},
       0.004, "alpha at 1.5"},
      {"CIColorMatrix", dict({{@"inputImage", orange}, {@"inputBiasVector", vec({0, 0, 0.5, 0})}}), {0.8, 0.4, 0.7, 1}, 1e-6,
       "a bias"},
      {"CISourceOverCompositing", dict({{@"inputImage", halfRed}, {@"inputBackgroundImage", pale}}),
       {0.752, 0.25, 0.498, 1}, 0.004, "half red over pale blue"},
      {"CIMultiplyCompositing", dict({{@"inputImage", orange}, {@"inputBackgroundImage", pale}}), {0.4016, 0.2008, 0.2, 1},
       0.004, ""},
      {"CIAdditionCompositing", dict({{@"inputImage", orange}, {@"inputBackgroundImage", pale}}), {1, 0.902, 1, 1}, 0.004,
       "held at 1"},
      {"CIGaussianBlur", dict({{@"inputImage", orange}, {@"inputRadius", num(0)}}), {0.8, 0.4, 0.2, 1}, 1e-6, "radius 0"},
      {"CIConstantColorGenerator", dict({}), {1, 0, 0, 1}, 0, "red by default"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + ": " + r.why);
    CIImage* out = [filter(r.name, r.inputs) outputImage];
    ASSERT_NE(out, nil);
    EXPECT_TRUE(near(pixel_at(out, 1, 1), r.want, r.tolerance));
  }
}

// Generators and the filters that move pixels, at pixels chosen for them.
TEST_F(CoreImageTest, GeneratorsAndMovingFiltersPutEachPixelWhereItBelongs) {
  CIImage* ramp = image_of(16, 16, [](int x, int) { return Colour{x / 16.0, 0, 0, 1}; });
  CIImage* halves = image_of(64, 64, [](int x, int) { return x >= 32 ? Colour{1, 1, 1, 1} : Colour{0, 0, 0, 1}; });
  const float g = 0.4975f, w = 9 / 21.0f;
  struct row {
    const char* name;
    NSDictionary* inputs;
    int x, y;
    PremultipliedPixel want;
    double tolerance;
    const char* why;
  };
  const row rows[] = {
      {"CIConstantColorGenerator", dict({}), 100000, -100000, {1, 0, 0, 1}, 0, "everywhere"},
      {"CILinearGradient", dict({}), 100, 100, {g, g, g, 1}, 1e-4, "half way from (0 0) white to (200 200) black"},
      {"CILinearGradient", dict({}), -10, -10, {1, 1, 1, 1}, 0, "before the first point"},
      {"CILinearGradient", dict({}), 300, 300, {0, 0, 0, 1}, 0, "past the second"},
      {"CIRadialGradient", dict({}), 150, 150, {1, 1, 1, 1}, 0, "inside radius 5"},
      {"CIRadialGradient", dict({}), 202, 150, {0.5, 0.5, 0.5, 1}, 1e-3, "half way from radius 5 to 100"},
      {"CIRadialGradient", dict({}), 300, 150, {0, 0, 0, 1}, 0, "past radius 100"},
      {"CICheckerboardGenerator", dict({}), 150, 150, {1, 1, 1, 1}, 0, "up and right of the centre: colour 0"},
      {"CICheckerboardGenerator", dict({}), 230, 150, {0, 0, 0, 1}, 0, "the next square"},
      {"CICheckerboardGenerator", dict({}), 149, 150, {0, 0, 0, 1}, 0, "left of the centre"},
      {"CICheckerboardGenerator", dict({}), 70, 70, {1, 1, 1, 1}, 0, "diagonally down"},
      {"CIPixellate", dict({{@"inputImage", ramp}, {@"inputCenter", vec({0, 0})}}), 3, 5, {0, 0, 0, 1}, 0.003,
       "the block centred on 0"},
      {"CIPixellate", dict({{@"inputImage", ramp}, {@"inputCenter", vec({0, 0})}}), 5, 5, {0.5, 0, 0, 1}, 0.003,
       "the block centred on 8"},
      {"CIPixellate", dict({{@"inputImage", ramp}, {@"inputCenter", vec({0, 0})}}), 12, 5, {0.9375, 0, 0, 1}, 0.003,
       "a centre past the image takes its edge"},
      {"CIZoomBlur", dict({{@"inputImage", halves}, {@"inputCenter", vec({0, 32})}}), 40, 32, {w, w, w, 1}, 1e-3,
       "21 samples over 20 pixels towards the centre, 9 of them white"},
      {"CIZoomBlur", dict({{@"inputImage", halves}, {@"inputCenter", vec({0, 32})}}), 60, 32, {1, 1, 1, 1}, 1e-6,
       "all white"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + ": " + r.why);
    CIImage* out = [filter(r.name, r.inputs) outputImage];
    ASSERT_NE(out, nil);
    EXPECT_TRUE(near(pixel_at(out, r.x, r.y), r.want, r.tolerance));
  }
  EXPECT_GT([[filter("CIRadialGradient") outputImage] extent].size.width, 1e307) << "generators are infinite";
  EXPECT_TRUE(NSEqualRects([[filter("CIZoomBlur", dict({{@"inputImage", halves}})) outputImage] extent], [halves extent]));
}

TEST_F(CoreImageTest, CropsHaveExactExtents) {
  CIImage* eight = image_of(8, 8, solid({1, 1, 1, 1}));
  CIImage* everywhere = [CIImage imageWithColor:[CIColor colorWithRed:0 green:0 blue:1]];
  struct row {
    CIImage* input;
    CIVector* rect;
    NSRect want;
    const char* why;
  };
  const row rows[] = {
      {eight, vec({2, 2, 4, 4}), NSMakeRect(2, 2, 4, 4), "inside"},
      {eight, vec({-3, 5, 20, 20}), NSMakeRect(0, 5, 8, 3), "the part of the image inside"},
      {eight, vec({0.5, 0.25, 2, 3.5}), NSMakeRect(0.5, 0.25, 2, 3.5), "fractions kept"},
      {eight, vec({9, 9, 2, 2}), NSMakeRect(0, 0, 0, 0), "nothing in common"},
      {eight, vec({1, 1, 0, 5}), NSMakeRect(0, 0, 0, 0), "an empty rectangle"},
      {everywhere, vec({-10, -20, 30, 40}), NSMakeRect(-10, -20, 30, 40), "the infinite cropped"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    CIImage* out = [filter("CICrop", dict({{@"inputImage", r.input}, {@"inputRectangle", r.rect}})) outputImage];
    ASSERT_NE(out, nil);
    EXPECT_TRUE(NSEqualRects([out extent], r.want)) << [NSStringFromRect([out extent]) UTF8String];
  }
  CIImage* cropped = [filter("CICrop", dict({{@"inputImage", everywhere}, {@"inputRectangle", vec({-10, -20, 30, 40})}}))
      outputImage];
  EXPECT_TRUE(near(pixel_at(cropped, -10, 19), {0, 0, 1, 1}, 0)) << "the top-left pixel inside";
  EXPECT_TRUE(near(pixel_at(cropped, -10, 20), {0, 0, 0, 0}, 0)) << "the row above";
}

// A 10 x 10 opaque image moved by transforms as NSAffineTransform builds
// them: exactly the pixels of the transformed rectangle change.
TEST_F(CoreImageTest, AffineTransformsCoverExactlyTheirRectangle) {
  CIImage* square = image_of(10, 10, [](int x, int y) { return x < 5 ? Colour{1, 0, 0, 1} : Colour{0, 0, 1, 1}; });
  struct row {
    void (*build)(NSAffineTransform* t);
    NSRect extent;
    std::vector<std::pair<int, int>> inside, outside;
    const char* why;
  };
  const row rows[] = {
      {[](NSAffineTransform* t) {
         [t translateXBy:10 yBy:10];
         [t scaleXBy:2 yBy:2];
       },
       NSMakeRect(10, 10, 20, 20), {{10, 10}, {29, 29}, {10, 29}}, {{9, 10}, {30, 29}, {10, 30}, {29, 9}},
       "the source rectangle onto (10 10 20 20)"},
      {[](NSAffineTransform* t) { [t translateXBy:3 yBy:-4]; }, NSMakeRect(3, -4, 10, 10), {{3, -4}, {12, 5}},
       {{2, -4}, {13, 5}}, "whole pixels"},
      {[](NSAffineTransform* t) { [t rotateByDegrees:90]; }, NSMakeRect(-10, 0, 10, 10), {{-10, 0}, {-1, 9}},
       {{0, 0}, {-11, 5}}, "a quarter turn about the origin"},
      {[](NSAffineTransform* t) { [t translateXBy:0.5 yBy:0]; }, NSMakeRect(0.5, 0, 10, 10), {{0, 0}, {9, 9}},
       {{10, 0}, {-1, 0}}, "half a pixel: the centres of 0 to 9 map inside, 10's onto the edge"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    NSAffineTransform* t = [NSAffineTransform transform];
    r.build(t);
    CIImage* out = [filter("CIAffineTransform", dict({{@"inputImage", square}, {@"inputTransform", t}})) outputImage];
    ASSERT_NE(out, nil);
    EXPECT_TRUE(NSEqualRects([out extent], r.extent)) << [NSStringFromRect([out extent]) UTF8String];
    for (const auto& [x, y] : r.inside) EXPECT_NEAR(pixel_at(out, x, y).a, 1.0, 1e-6) << x << "," << y;
    for (const auto& [x, y] : r.outside) EXPECT_EQ(pixel_at(out, x, y).a, 0.0) << x << "," << y;
  }
  NSAffineTransform* flat = [NSAffineTransform transform];
  [flat scaleXBy:0 yBy:1];
  EXPECT_TRUE(NSIsEmptyRect([[filter("CIAffineTransform", dict({{@"inputImage", square}, {@"inputTransform", flat}}))
      outputImage] extent]))
      << "a transform without an inverse leaves nothing";
  NSAffineTransform* twice = [NSAffineTransform transform];
  [twice scaleXBy:2 yBy:2];
  CIImage* scaled = [filter("CIAffineTransform", dict({{@"inputImage", square}, {@"inputTransform", twice}})) outputImage];
  EXPECT_TRUE(near(pixel_at(scaled, 8, 3), {1, 0, 0, 1}, 1e-6)) << "between red's last two columns";
  EXPECT_TRUE(near(pixel_at(scaled, 9, 3), {0.75, 0, 0.25, 1}, 1e-6)) << "a quarter of the way to blue";
  EXPECT_TRUE(near(pixel_at(scaled, 11, 3), {0, 0, 1, 1}, 1e-6)) << "between blue's first two";
}

}  // namespace
}  // namespace tlv_test
