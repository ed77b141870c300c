// The filter table (FilterTable.h): each filter's keys and defaults as the
// platform documents them, and its output built from the nodes of
// FilterNodes.h. Colour adjustments are all one colour matrix over
// straight colours.
// Thread: any.
#include "platform/coreimage/FilterTable.h"

#include <cmath>
#include <cstring>

namespace tlv::coreimage {

namespace {

// ---- types ---------------------------------------------------------------------

const char* const BLUR = "CICategoryBlur";
const char* const BUILT_IN = "CICategoryBuiltIn";
const char* const COLOUR_ADJUSTMENT = "CICategoryColorAdjustment";
const char* const COLOUR_EFFECT = "CICategoryColorEffect";
const char* const COMPOSITE = "CICategoryCompositeOperation";
const char* const GENERATOR = "CICategoryGenerator";
const char* const GEOMETRY = "CICategoryGeometryAdjustment";
const char* const GRADIENT = "CICategoryGradient";
const char* const HDR = "CICategoryHighDynamicRange";
const char* const INTERLACED = "CICategoryInterlaced";
const char* const NON_SQUARE = "CICategoryNonSquarePixels";
const char* const STILL = "CICategoryStillImage";
const char* const STYLIZE = "CICategoryStylize";
const char* const VIDEO = "CICategoryVideo";

// Rec. 709 luma, as the platform's colour filters weigh red, green, blue.
constexpr double LUMA[3] = {0.2125, 0.7154, 0.0721};

// Reads a filter's inputs; any missing or wrong one makes it not ok.
class Reader {
 public:
  explicit Reader(const FilterInputs& in) : in_(in) {}
  // This starts true and each read can only turn it false, so one check after the last read covers
  // them all. A check made before a read would miss that read's failure.
  bool ok() const { return ok_; }

  NodeRef image(const char* key) {
    NodeRef n = in_.image(key);
    ok_ = ok_ && n != nullptr;
    return n;
  }
  // Once a read has failed, `&&` skips the lookup and 0 comes back. Callers may go on computing
  // with that value, since a reader that is not ok makes them drop the result. NaN and infinity
  // count as wrong input.
  double number(const char* key) {
    double v = 0;
    ok_ = ok_ && in_.number(key, v) && std::isfinite(v);
    return v;
  }
  drawing::Colour colour(const char* key) {
    drawing::Colour c;
    ok_ = ok_ && in_.colour(key, c);
    return c;
  }
  // The first n values of a vector, which must have them.
  std::vector<double> values(const char* key, size_t n) {
    std::vector<double> v;
    // The length is tested before the resize below, which would otherwise hide a vector that is
    // too short.
    ok_ = ok_ && in_.vector(key, v) && v.size() >= n;
    // The result has exactly n values even after a failure, so callers index it without a check.
    // Five values read for n = 4 lose the fifth; a missing vector gives four zeros.
    v.resize(n, 0.0);
    // Only the first n values are left here, so a NaN further along the caller's vector does not
    // spoil the read.
    for (double x : v) ok_ = ok_ && std::isfinite(x);
    return v;
  }
  drawing::Point point(const char* key) {
    // `values` returns two elements whatever was set, so both indices below hold even when the
    // point is missing.
    const std::vector<double> v = values(key, 2);
    return {v[0], v[1]};
  }
  drawing::Affine transform(const char* key) {
    drawing::Affine t;
    ok_ = ok_ && in_.transform(key, t);
    return t;
  }
  // The node when every input read was there, else null.
  NodeRef result(NodeRef n) const { return ok_ ? n : nullptr; }

 private:
  // Held by reference: the inputs must outlive the reader, which each output function keeps as a
  // local for the length of its call.
  const FilterInputs& in_;
  bool ok_ = true;
};

// ---- helpers -------------------------------------------------------------------

InputSpec image_input(const char* key = "inputImage") { return {key, InputKind::image, "CIAttributeTypeImage", {}}; }

// The single default becomes a one-element list. Where a filter has no minimum the table passes
// NONE, a NaN, which compares unequal even to itself, so a test for it needs std::isnan and not
// ==.
InputSpec number_input(const char* key, const char* type, double value, double minimum, double sliderMinimum,
                       double sliderMaximum) {
  return {key, InputKind::number, type, {value}, minimum, sliderMinimum, sliderMaximum};
}

InputSpec colour_input(const char* key, double r, double g, double b, double a) {
  return {key, InputKind::colour, "CIAttributeTypeColor", {r, g, b, a}};
}

// `type` may be null: the rows and bias of CIColorMatrix have no attribute type.
InputSpec vector_input(const char* key, const char* type, std::vector<double> values) {
  return {key, InputKind::vector, type, std::move(values)};
}

// Row i makes output channel i and column j weighs input channel j. Only red, green and blue are
// written; the alpha row, the alpha column and alpha's bias stay as a default-made ColourMatrix
// has them.
ColourMatrix rgb_matrix(const double m[3][3], const double bias[3]) {
  ColourMatrix out;
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) out.m[i][j] = m[i][j];
    out.bias[i] = bias[i];
  }
  return out;
}

// (1 - t) · identity + t · m, on red, green and blue.
ColourMatrix towards(const double m[3][3], double t) {
  // With t = 0 this is the identity and with t = 1 it is m. Halfway to sepia, the red row is 0.5 +
  // 0.5 · 0.393 = 0.6965, then 0.3845 and 0.0945. t is not held to 0..1, so values outside that
  // range go past either end.
  double mixed[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) mixed[i][j] = (i == j ? 1 - t : 0) + t * m[i][j];
  const double none[3] = {0, 0, 0};
  return rgb_matrix(mixed, none);
}

NodeRef adjusted(Reader& r, NodeRef input, const ColourMatrix& m) {
  return r.ok() ? colour_matrix_node(std::move(input), m) : nullptr;
}

// ---- outputs -------------------------------------------------------------------

NodeRef gaussian_blur(const FilterInputs& in) {
  Reader r(in);
  NodeRef input = r.image("inputImage");
  const double radius = r.number("inputRadius");
  // The radius is passed on as the standard deviation, not as the kernel's reach: the default 10
  // gives a reach of 30 pixels and 61 taps. A radius of zero or less gives the input back
  // unblurred.
  return r.ok() ? blur_node(std::move(input), radius) : nullptr;
}

NodeRef zoom_blur(const FilterInputs& in) {
  Reader r(in);
  NodeRef input = r.image("inputImage");
  const drawing::Point centre = r.point("inputCenter");
  const double amount = r.number("inputAmount");
  return r.ok() ? zoom_blur_node(std::move(input), centre, amount) : nullptr;
}

NodeRef colour_matrix(const FilterInputs& in) {
  Reader r(in);
  NodeRef input = r.image("inputImage");
  // The order of the keys is the order of the matrix rows: the vector at index i holds the weights
  // of the input's red, green, blue and alpha that make output channel i.
  const char* const rows[4] = {"inputRVector", "inputGVector", "inputBVector", "inputAVector"};
  ColourMatrix m;
  for (int i = 0; i < 4; i++) {
    const std::vector<double> v = r.values(rows[i], 4);
    for (int j = 0; j < 4; j++) m.m[i][j] = v[j];
  }
  // The bias is a fifth vector, added after the rows are applied. Its fourth value goes to alpha,
  // which `rgb_matrix` would leave alone, so this filter fills the matrix itself.
  const std::vector<double> bias = r.values("inputBiasVector", 4);
  for (int i = 0; i < 4; i++) m.bias[i] = bias[i];
  return adjusted(r, std::move(input), m);
}

// Saturation (towards grey by luma), then brightness (added), then
// contrast (about one half).
NodeRef colour_controls(const FilterInputs& in) {
  Reader r(in);
  NodeRef input = r.image("inputImage");
  const double s = r.number("inputSaturation"), b = r.number("inputBrightness"), k = r.number("inputContrast");
  // Each row mixes luma with its own channel, times the contrast. With s = 0 and k = 1 all three
  // rows are the luma weights, which gives a grey; with s = 1 only k on the diagonal is left. The
  // luma weights sum to 1, so each row sums to k and saturation does not alter greys.
  double m[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) m[i][j] = k * ((1 - s) * LUMA[j] + (i == j ? s : 0));
  // This is the constant part of k · (x + b - 0.5) + 0.5. With b = 0.1 and k = 2 it is 0.2 - 0.5 =
  // -0.3, so a grey of 0.4 becomes 0.8 - 0.3 = 0.5. Brightness is scaled by the contrast because
  // it is added first.
  const double bias[3] = {k * b + 0.5 * (1 - k), k * b + 0.5 * (1 - k), k * b + 0.5 * (1 - k)};
  return adjusted(r, std::move(input), rgb_matrix(m, bias));
}

// A turn of the colour about the grey axis.
NodeRef hue_adjust(const FilterInputs& in) {
  Reader r(in);
  NodeRef input = r.image("inputImage");
  const double angle = r.number("inputAngle");
  // Terms of a rotation about the axis (1, 1, 1), with the angle in radians; `s` already carries
  // the axis's 1/√3. Each row sums to c + 3 · third = 1, so greys stay put. At 2π/3, c + third and
  // third - s are 0 and third + s is 1: red moves to green, green to blue and blue to red.
  const double c = std::cos(angle), s = std::sin(angle) / std::sqrt(3.0), third = (1 - c) / 3;
  const double m[3][3] = {{c + third, third - s, third + s}, {third + s, c + third, third - s},
                          {third - s, third + s, c + third}};
  const double none[3] = {0, 0, 0};
  return adjusted(r, std::move(input), rgb_matrix(m, none));
}

NodeRef colour_invert(const FilterInputs& in) {
  Reader r(in);
  NodeRef input = r.image("inputImage");
  // With the bias of 1 each channel becomes 1 - x, so 0.2 turns into 0.8.
  const double m[3][3] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  const double one[3] = {1, 1, 1};
  return adjusted(r, std::move(input), rgb_matrix(m, one));
}

// Luma times the colour, mixed with the image by the intensity.
NodeRef colour_monochrome(const FilterInputs& in) {
  Reader r(in);
  NodeRef input = r.image("inputImage");
  const drawing::Colour colour = r.colour("inputColor");
  const double intensity = r.number("inputIntensity");
  // The colour's alpha is not used. Row i of the matrix is tint[i] times the luma weights, so at
  // full intensity white becomes the tint itself and black stays black.
  const double tint[3] = {colour.r, colour.g, colour.b};
  double m[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) m[i][j] = tint[i] * LUMA[j];
  return adjusted(r, std::move(input), towards(m, intensity));
}

NodeRef sepia_tone(const FilterInputs& in) {
  Reader r(in);
  NodeRef input = r.image("inputImage");
  const double intensity = r.number("inputIntensity");
  // The rows do not sum to 1: at full intensity white comes to 1.351, 1.203 and 0.937, so the
  // matrix by itself can take channels above 1.
  static const double SEPIA[3][3] = {{0.393, 0.769, 0.189}, {0.349, 0.686, 0.168}, {0.272, 0.534, 0.131}};
  return adjusted(r, std::move(input), towards(SEPIA, intensity));
}

NodeRef exposure_adjust(const FilterInputs& in) {
  Reader r(in);
  NodeRef input = r.image("inputImage");
  // Each step of one doubles or halves the light: 1 gives a factor of 2, -1 gives 0.5, and the
  // default 0 leaves the image as it is.
  const double k = std::pow(2.0, r.number("inputEV"));
  const double m[3][3] = {{k, 0, 0}, {0, k, 0}, {0, 0, k}};
  const double none[3] = {0, 0, 0};
  return adjusted(r, std::move(input), rgb_matrix(m, none));
}

NodeRef crop(const FilterInputs& in) {
  Reader r(in);
  NodeRef input = r.image("inputImage");
  const std::vector<double> v = r.values("inputRectangle", 4);
  // Tested before the rectangle is looked at: missing values are read as zeros and would otherwise
  // pass for an empty crop instead of a failure.
  if (!r.ok()) return nullptr;
  // A rectangle without area is a valid request with nothing in it, so it yields the empty node;
  // null is kept for inputs that are missing or wrong.
  if (!(v[2] > 0) || !(v[3] > 0)) return empty_node();
  return crop_node(std::move(input), {v[0], v[1], v[2], v[3]});
}

NodeRef affine_transform(const FilterInputs& in) {
  Reader r(in);
  NodeRef input = r.image("inputImage");
  const drawing::Affine t = r.transform("inputTransform");
  // A transform that flattens the image, such as a scale by 0, is not a failure here:
  // `affine_node` answers it with the empty node.
  return r.ok() ? affine_node(std::move(input), t) : nullptr;
}

NodeRef pixellate(const FilterInputs& in) {
  Reader r(in);
  NodeRef input = r.image("inputImage");
  const drawing::Point centre = r.point("inputCenter");
  const double scale = r.number("inputScale");
  // Scales of 1 or less are not refused: `pixellate_node` hands the input back for them.
  return r.ok() ? pixellate_node(std::move(input), centre, scale) : nullptr;
}

// The operation is a template argument because FilterSpec::output is a plain function pointer and
// cannot carry a value along. Each operation thus gets a function of its own to put in the table.
template <Compositing op>
NodeRef compositing(const FilterInputs& in) {
  Reader r(in);
  // inputImage is the foreground and inputBackgroundImage what it is laid over; swapping them
  // would change the result of source over.
  NodeRef foreground = r.image("inputImage"), background = r.image("inputBackgroundImage");
  return r.ok() ? composite_node(op, std::move(foreground), std::move(background)) : nullptr;
}

// Generators read no image, so a missing colour is the only thing that makes this null.
NodeRef constant_colour(const FilterInputs& in) {
  Reader r(in);
  const drawing::Colour c = r.colour("inputColor");
  return r.ok() ? constant_node(c) : nullptr;
}

NodeRef linear_gradient(const FilterInputs& in) {
  Reader r(in);
  const drawing::Point p0 = r.point("inputPoint0"), p1 = r.point("inputPoint1");
  const drawing::Colour c0 = r.colour("inputColor0"), c1 = r.colour("inputColor1");
  // Point and colour go in pairs: the first colour belongs to p0 and the second to p1.
  return r.ok() ? linear_gradient_node(p0, p1, c0, c1) : nullptr;
}

NodeRef radial_gradient(const FilterInputs& in) {
  Reader r(in);
  const drawing::Point centre = r.point("inputCenter");
  const double r0 = r.number("inputRadius0"), r1 = r.number("inputRadius1");
  const drawing::Colour c0 = r.colour("inputColor0"), c1 = r.colour("inputColor1");
  return r.ok() ? radial_gradient_node(centre, r0, r1, c0, c1) : nullptr;
}

NodeRef checkerboard(const FilterInputs& in) {
  Reader r(in);
  const drawing::Point centre = r.point("inputCenter");
  const drawing::Colour c0 = r.colour("inputColor0"), c1 = r.colour("inputColor1");
  const double width = r.number("inputWidth"), sharpness = r.number("inputSharpness");
  return r.ok() ? checkerboard_node(centre, c0, c1, width, sharpness) : nullptr;
}

// ---- the table -----------------------------------------------------------------

std::vector<FilterSpec> make_table() {
  const char* const scalar = "CIAttributeTypeScalar";
  const char* const distance = "CIAttributeTypeDistance";
  const char* const position = "CIAttributeTypePosition";
  const std::vector<double> centre = {150, 150};
  const double pi = 3.141592653589793;
  // Entries are sorted by name, the order `filter_specs` promises, so a new one goes in its
  // alphabetical place. The keys listed must be spelled as the output function reads them, or the
  // filter's output is null. The numbers after a default are the minimum, then the slider's two
  // ends; these can differ, as for contrast, with a minimum of 0 and a slider from 0.25 to 4.
  // Nothing in this table clamps a value to them.
  return {
      {"CIAdditionCompositing", "Addition", {COMPOSITE, VIDEO, STILL, HDR, BUILT_IN},
       {image_input(), image_input("inputBackgroundImage")}, compositing<Compositing::addition>},
      {"CIAffineTransform", "Affine Transform", {GEOMETRY, VIDEO, STILL, HDR, BUILT_IN},
       {image_input(), {"inputTransform", InputKind::transform, nullptr, {}}}, affine_transform},
      {"CICheckerboardGenerator", "Checkerboard", {GENERATOR, VIDEO, STILL, HDR, BUILT_IN},
       {vector_input("inputCenter", position, centre), colour_input("inputColor0", 1, 1, 1, 1),
        colour_input("inputColor1", 0, 0, 0, 1), number_input("inputWidth", distance, 80, 0, 0, 800),
        number_input("inputSharpness", scalar, 1, 0, 0, 1)},
       checkerboard},
      {"CIColorControls", "Color Controls", {COLOUR_ADJUSTMENT, VIDEO, STILL, INTERLACED, NON_SQUARE, BUILT_IN},
       {image_input(), number_input("inputSaturation", scalar, 1, 0, 0, 2),
        number_input("inputBrightness", scalar, 0, -1, -1, 1),
        number_input("inputContrast", scalar, 1, 0, 0.25, 4)},
       colour_controls},
      {"CIColorInvert", "Color Invert", {COLOUR_EFFECT, VIDEO, STILL, INTERLACED, NON_SQUARE, BUILT_IN},
       {image_input()}, colour_invert},
      {"CIColorMatrix", "Color Matrix", {COLOUR_ADJUSTMENT, VIDEO, STILL, INTERLACED, NON_SQUARE, HDR, BUILT_IN},
       {image_input(), vector_input("inputRVector", nullptr, {1, 0, 0, 0}),
        vector_input("inputGVector", nullptr, {0, 1, 0, 0}), vector_input("inputBVector", nullptr, {0, 0, 1, 0}),
        vector_input("inputAVector", nullptr, {0, 0, 0, 1}), vector_input("inputBiasVector", nullptr, {0, 0, 0, 0})},
       colour_matrix},
      {"CIColorMonochrome", "Color Monochrome", {COLOUR_EFFECT, VIDEO, STILL, INTERLACED, NON_SQUARE, BUILT_IN},
       {image_input(), colour_input("inputColor", 0.6, 0.45, 0.3, 1),
        number_input("inputIntensity", scalar, 1, NONE, 0, 1)},
       colour_monochrome},
      {"CIConstantColorGenerator", "Constant Color", {GENERATOR, VIDEO, STILL, HDR, BUILT_IN},
       {colour_input("inputColor", 1, 0, 0, 1)}, constant_colour},
      {"CICrop", "Crop", {GEOMETRY, VIDEO, STILL, HDR, BUILT_IN},
       {image_input(), vector_input("inputRectangle", "CIAttributeTypeRectangle", {0, 0, 300, 300})}, crop},
      {"CIExposureAdjust", "Exposure Adjust", {COLOUR_ADJUSTMENT, VIDEO, STILL, INTERLACED, NON_SQUARE, HDR, BUILT_IN},
       {image_input(), number_input("inputEV", scalar, 0, NONE, -10, 10)}, exposure_adjust},
      {"CIGaussianBlur", "Gaussian Blur", {BLUR, VIDEO, STILL, BUILT_IN},
       {image_input(), number_input("inputRadius", scalar, 10, 0, 0, 100)}, gaussian_blur},
      {"CIHueAdjust", "Hue Adjust", {COLOUR_ADJUSTMENT, VIDEO, STILL, INTERLACED, NON_SQUARE, HDR, BUILT_IN},
       {image_input(), number_input("inputAngle", "CIAttributeTypeAngle", 0, NONE, -pi, pi)}, hue_adjust},
      {"CILinearGradient", "Linear Gradient", {GRADIENT, VIDEO, STILL, HDR, BUILT_IN},
       {vector_input("inputPoint0", position, {0, 0}), vector_input("inputPoint1", position, {200, 200}),
        colour_input("inputColor0", 1, 1, 1, 1), colour_input("inputColor1", 0, 0, 0, 1)},
       linear_gradient},
      {"CIMultiplyCompositing", "Multiply", {COMPOSITE, VIDEO, STILL, INTERLACED, NON_SQUARE, HDR, BUILT_IN},
       {image_input(), image_input("inputBackgroundImage")}, compositing<Compositing::multiply>},
      {"CIPixellate", "Pixellate", {STYLIZE, VIDEO, STILL, BUILT_IN},
       {image_input(), vector_input("inputCenter", position, centre),
        number_input("inputScale", distance, 8, 1, 1, 100)},
       pixellate},
      {"CIRadialGradient", "Radial Gradient", {GRADIENT, VIDEO, STILL, HDR, BUILT_IN},
       {vector_input("inputCenter", position, centre), number_input("inputRadius0", distance, 5, 0, 0, 800),
        number_input("inputRadius1", distance, 100, 0, 0, 800), colour_input("inputColor0", 1, 1, 1, 1),
        colour_input("inputColor1", 0, 0, 0, 1)},
       radial_gradient},
      {"CISepiaTone", "Sepia Tone", {COLOUR_EFFECT, VIDEO, STILL, INTERLACED, NON_SQUARE, HDR, BUILT_IN},
       {image_input(), number_input("inputIntensity", scalar, 1, NONE, 0, 1)}, sepia_tone},
      {"CISourceOverCompositing", "Source Over", {COMPOSITE, VIDEO, STILL, INTERLACED, NON_SQUARE, HDR, BUILT_IN},
       {image_input(), image_input("inputBackgroundImage")}, compositing<Compositing::sourceOver>},
      {"CIZoomBlur", "Zoom Blur", {BLUR, VIDEO, STILL, BUILT_IN},
       {image_input(), vector_input("inputCenter", position, centre),
        number_input("inputAmount", distance, 20, NONE, 0, 200)},
       zoom_blur},
  };
}

}  // namespace

// ---- entry points --------------------------------------------------------------

const std::vector<FilterSpec>& filter_specs() {
  // Built on the first call; the language makes that safe when several threads arrive together.
  // The vector is const and lives until the program ends, so pointers to its entries can be kept.
  static const std::vector<FilterSpec> table = make_table();
  return table;
}

const FilterSpec* filter_spec(const char* name) {
  // std::strcmp must not be given null, so a missing name is answered here as an unknown one.
  if (name == nullptr) return nullptr;
  // A plain walk with an exact, case-sensitive match, so the search does not rely on the table's
  // order. The pointer returned is into the static table and is not the caller's to free.
  for (const FilterSpec& f : filter_specs())
    if (std::strcmp(f.name, name) == 0) return &f;
  return nullptr;
}

}  // namespace tlv::coreimage
