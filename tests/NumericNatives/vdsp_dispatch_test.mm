// "gfx:vdsp": every op code on buffers sized exactly to the elements its
// parameters touch, with strides and counts that differ, so a swapped
// parameter or a float/double mix-up shows as a refusal or a wrong value;
// expected values by hand from the functions' definitions. Then the frame's
// kind rules, and every refusal with its line, writing nothing.
#include <cmath>
#include <map>
#include <sstream>

#include "DispatchFixture.h"

namespace tlv_test {
namespace {

// ---- rows ----------------------------------------------------------------------

// A buffer by name, its element type ('f' float, 'd' double, 'i' int32, 'u'
// uint32) and its values.
struct buffer_spec {
  std::string name;
  char type;
  std::vector<double> values;
};

struct vdsp_row {
  std::string request;
  std::vector<buffer_spec> inputs;
  std::vector<buffer_spec> expected;  // contents after the call (type as in inputs)
  std::string reply;                  // printed value; a real is compared within float rounding
  std::string why;
};

// The float row and its double twin (the code after it), same values.
void twins(std::vector<vdsp_row>& rows, int code, const std::string& tail, std::vector<buffer_spec> in,
           std::vector<buffer_spec> out, const std::string& reply, const std::string& why) {
  for (int k = 0; k < 2; k++) {
    vdsp_row r{"(gfx:vdsp " + std::to_string(code + k) + " " + tail + ")", in, out, reply,
               why + (k ? " (doubles)" : " (floats)")};
    for (buffer_spec& b : r.inputs) b.type = k ? 'd' : 'f';
    for (buffer_spec& b : r.expected) b.type = k ? 'd' : 'f';
    rows.push_back(r);
  }
}

std::vector<vdsp_row> code_rows() {
  std::vector<vdsp_row> rows;
  const std::vector<double> strided = {-1.5, 9, 2.25, 9, -3.75};  // elements 0, 2, 4 with stride 2
  // One vector to another: A IA=2, C IC=1, N=3.
  twins(rows, 0, "a 2 c 1 3", {{"a", 0, strided}, {"c", 0, {0, 0, 0}}}, {{"c", 0, {1.5, 2.25, 3.75}}}, "#t", "vabs");
  rows.push_back({"(gfx:vdsp 2 a 2 c 1 3)", {{"a", 'i', {-7, 100, 8, 100, -9}}, {"c", 'i', {0, 0, 0}}},
                  {{"c", 'i', {7, 8, 9}}}, "#t", "vabsi (32-bit integers)"});
  twins(rows, 10, "a 2 c 1 3", {{"a", 0, strided}, {"c", 0, {0, 0, 0}}}, {{"c", 0, {-0.5, 0.25, -0.75}}}, "#t",
        "vfrac keeps the sign");
  rows.push_back({"(gfx:vdsp 28 a 2 c 1 3)", {{"a", 'd', {1.1, 9, 2.2, 9, 3.3}}, {"c", 'f', {0, 0, 0}}},
                  {{"c", 'f', {1.1, 2.2, 3.3}}}, "#t", "vdpsp: doubles to floats"});
  rows.push_back({"(gfx:vdsp 29 a 2 c 1 3)", {{"a", 'f', {0.5, 9, 0.25, 9, 0.125}}, {"c", 'd', {0, 0, 0}}},
                  {{"c", 'd', {0.5, 0.25, 0.125}}}, "#t", "vspdp: floats to doubles"});
  // Generators.
  twins(rows, 3, "c 2 3 0.5", {{"c", 0, {0, 0, 0, 0, 0}}}, {{"c", 0, {0.5, 0, 0.5, 0, 0.5}}}, "#t", "vfill, IC=2");
  rows.push_back({"(gfx:vdsp 5 c -7 2 3)", {{"c", 'i', {0, 0, 0, 0, 0}}}, {{"c", 'i', {-7, 0, -7, 0, -7}}}, "#t",
                  "vfilli: the value is the first integer"});
  twins(rows, 6, "c 1 4 1.5 0.25", {{"c", 0, {0, 0, 0, 0}}}, {{"c", 0, {1.5, 1.75, 2, 2.25}}}, "#t",
        "vramp: first value, then step");
  twins(rows, 8, "c 1 5 1.0 3.0", {{"c", 0, {0, 0, 0, 0, 0}}}, {{"c", 0, {1, 1.5, 2, 2.5, 3}}}, "#t",
        "vgen: first to last value");
  twins(rows, 12, "a 1 -0.5 0.5 d 2 4", {{"a", 0, {-1, 0, 0.25, 1}}, {"d", 0, {9, 9, 9, 9, 9, 9, 9}}},
        {{"d", 0, {-0.5, 9, 0, 9, 0.25, 9, 0.5}}}, "(1 . 1)", "vclipc: the counts below and above");
  rows.push_back({"(gfx:vdsp 14 a b 2 c 1 3)",
                  {{"a", 'f', {10, 20, 30, 40}}, {"b", 'u', {4, 99, 1, 99, 3}}, {"c", 'f', {0, 0, 0}}},
                  {{"c", 'f', {40, 10, 30}}}, "#t", "vgathr: unsigned 32-bit indices from 1"});
  rows.push_back({"(gfx:vdsp 15 a b 2 c 1 3)",
                  {{"a", 'd', {10, 20, 30, 40}}, {"b", 'u', {4, 99, 1, 99, 3}}, {"c", 'd', {0, 0, 0}}},
                  {{"c", 'd', {40, 10, 30}}}, "#t", "vgathrD: the same indices over doubles"});
  twins(rows, 16, "a b 1 c 2 3", {{"a", 0, {10, 20, 30, 40}}, {"b", 0, {3.7, 0, 1.2}}, {"c", 0, {9, 9, 9, 9, 9}}},
        {{"c", 0, {40, 9, 10, 9, 20}}}, "#t", "vindex: truncated indices from 0");
  twins(rows, 18, "c 2 3", {{"c", 0, {1, 9, 2, 9, 3}}}, {{"c", 0, {3, 9, 2, 9, 1}}}, "#t", "vrvrs in place");
  twins(rows, 20, "a 1 2 6", {{"a", 0, {1, -1, -2, 3, 4, -5}}}, {}, "(3 . 2)",
        "nzcros: stops at the second crossing, index 3");
  twins(rows, 22, "a b 2 c 1 3 4", {{"a", 0, {0, 10, 20, 30}}, {"b", 0, {0.5, 9, 2.25, 9, 5}}, {"c", 0, {0, 0, 0}}},
        {{"c", 0, {5, 22.5, 30}}}, "#t", "vlint: past the table's end gives its last");
  twins(rows, 24, "a 1 c 1 4 2.0", {{"a", 0, {9, 1, 2, 3}}, {"c", 0, {7, 7, 7, 7}}}, {{"c", 0, {0, 2, 6, 12}}}, "#t",
        "vrsum: A[0] unused, scaled by S");
  twins(rows, 26, "c 3 -1", {{"c", 0, {2, 7, 1, 5}}}, {{"c", 0, {7, 2, 1, 5}}}, "#t", "vsort: N first, descending");
  twins(rows, 30, "a 1 b 1 c 1 1 2 3", {{"a", 0, {1, 2, 3}}, {"b", 0, {1, 2, 3, 4, 5, 6}}, {"c", 0, {0, 0}}},
        {{"c", 0, {22, 28}}}, "#t", "mmul: M=1, N=2, P=3");
  twins(rows, 32, "a 1 c 1 3 2", {{"a", 0, {1, 2, 3, 4, 5, 6}}, {"c", 0, {0, 0, 0, 0, 0, 0}}},
        {{"c", 0, {1, 4, 2, 5, 3, 6}}}, "#t", "mtrans: A N×M into C M×N");
  twins(rows, 34, "a 2 b 1 3", {{"a", 0, {1, 9, 2, 9, 3}}, {"b", 0, {4, 5, 6}}}, {}, "32.0", "dotpr");
  // Reductions of -4, 1, 2 (A IA=2, N=3).
  const std::vector<buffer_spec> reduced = {{"a", 0, {-4, 100, 1, 100, 2}}};
  const std::pair<const char*, const char*> reductions[] = {
      {"2.0", "maxv"},  {"4.0", "maxmgv"}, {"-4.0", "minv"}, {"1.0", "minmgv"}, {"-0.333333333", "meanv"},
      {"2.333333333", "meamgv"}, {"-1.0", "sve"}, {"7.0", "svemg"}, {"21.0", "svesq"}};
  for (int i = 0; i < 9; i++) twins(rows, 36 + 2 * i, "a 2 3", reduced, {}, reductions[i].first, reductions[i].second);
  // With a real operand: A IA=2, C IC=1, N=3, B=0.5.
  twins(rows, 54, "a 2 c 1 3 0.5", {{"a", 0, {1, 9, 2, 9, 3}}, {"c", 0, {0, 0, 0}}}, {{"c", 0, {1.5, 2.5, 3.5}}},
        "#t", "vsadd");
  twins(rows, 57, "a 2 c 1 3 0.5", {{"a", 0, {1, 9, 2, 9, 3}}, {"c", 0, {0, 0, 0}}}, {{"c", 0, {2, 4, 6}}}, "#t",
        "vsdiv");
  twins(rows, 60, "a 2 c 1 3 0.5", {{"a", 0, {1, 9, 2, 9, 3}}, {"c", 0, {0, 0, 0}}}, {{"c", 0, {0.5, 1, 1.5}}},
        "#t", "vsmul");
  rows.push_back({"(gfx:vdsp 56 a 2 -3 c 1 3)", {{"a", 'i', {10, 0, 20, 0, 30}}, {"c", 'i', {0, 0, 0}}},
                  {{"c", 'i', {7, 17, 27}}}, "#t", "vsaddi: IA, B, IC, N"});
  rows.push_back({"(gfx:vdsp 59 a 2 3 c 1 3)", {{"a", 'i', {10, 0, 20, 0, 31}}, {"c", 'i', {0, 0, 0}}},
                  {{"c", 'i', {3, 6, 10}}}, "#t", "vsdivi truncates"});
  // Two vectors: A IA=1 of 1 -4 3, B IB=2 of 2 -5 6, C IC=1, N=3.
  const std::vector<buffer_spec> two = {{"a", 0, {1, -4, 3}}, {"b", 0, {2, 9, -5, 9, 6}}, {"c", 0, {0, 0, 0}}};
  const std::pair<std::vector<double>, const char*> binaries[] = {
      {{3, -9, 9}, "vadd"},
      {{2, 1.25, 2}, "vdiv: b2 = b1 / b0"},
      {{2, 20, 18}, "vmul"},
      {{2, -4, 6}, "vmax"},
      {{2, 5, 6}, "vmaxmg"},
      {{1, -5, 3}, "vmin"},
      {{1, 4, 3}, "vminmg"},
      {{std::sqrt(5.0), std::sqrt(41.0), std::sqrt(45.0)}, "vdist"},
      {{1, -4.5, 6}, "vtmerg: from A[0] to B[N-1]"},
  };
  for (int i = 0; i < 9; i++) twins(rows, 62 + 2 * i, "a 1 b 2 c 1 3", two, {{"c", 0, binaries[i].first}}, "#t",
                                    binaries[i].second);
  twins(rows, 100, "a 1 b 2 c 1 3", two, {{"c", 0, {1, -1, 3}}}, "#t", "vsub: b2 = b1 - b0");
  twins(rows, 80, "a 1 b 1 0.25 1 3", {{"a", 0, {0, 8, 4, 0}}, {"b", 0, {4, 0, 0, 8}}}, {{"b", 0, {1, 6, 3, 8}}},
        "#t", "vintb: the result replaces the second buffer");
  twins(rows, 82, "a 1 b 2 c 1 3 2", {{"a", 0, {2, -1, 3}}, {"b", 0, {0, 9, 1, 9, 2}}, {"c", 0, {0, 0, 0}}},
        {{"c", 0, {3, 4, 9}}}, "#t", "vpoly: degree 2, highest power first");
  twins(rows, 84, "a 1 f 1 c 1 3 3", {{"a", 0, {1, 2, 4, 8, 16}}, {"f", 0, {1, 0, -1}}, {"c", 0, {0, 0, 0}}},
        {{"c", 0, {-3, -6, -12}}}, "#t", "conv: a correlation");
  twins(rows, 84, "a 1 f -1 c 1 3 3", {{"a", 0, {1, 2, 4, 8, 16}}, {"f", 0, {1, 0, -1}}, {"c", 0, {0, 0, 0}}},
        {{"c", 0, {3, 6, 12}}}, "#t", "conv: a negative IF starts at the filter's last element");
  // Windows of N = 4 from their definitions, x = 2πn/4.
  std::vector<double> blackman, hamming, hann;
  for (int n = 0; n < 4; n++) {
    const double x = 2 * M_PI * n / 4;
    blackman.push_back(0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2 * x));
    hamming.push_back(0.54 - 0.46 * std::cos(x));
    hann.push_back(0.5 * (1 - std::cos(x)));
  }
  twins(rows, 86, "c 4 0", {{"c", 0, {9, 9, 9, 9}}}, {{"c", 0, blackman}}, "#t", "Blackman window");
  twins(rows, 88, "c 4 0", {{"c", 0, {9, 9, 9, 9}}}, {{"c", 0, hamming}}, "#t", "Hamming window");
  twins(rows, 90, "c 4 0", {{"c", 0, {9, 9, 9, 9}}}, {{"c", 0, hann}}, "#t", "Hann window");
  return rows;
}

// A 3×4 image of 10r + c, and a P×Q filter of 1, 2, 3, …
std::vector<double> ramp_image(int rows, int cols) {
  std::vector<double> v;
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < cols; c++) v.push_back(10 * r + c);
  return v;
}

// The filters' definition (vDSP.h): the weighted sum where the whole filter
// lies inside A, 0 on the border.
std::vector<double> filtered(const std::vector<double>& a, int rows, int cols, const std::vector<double>& f, int p,
                             int q) {
  std::vector<double> c(a.size(), 0.0);
  const int h = (p - 1) / 2, w = (q - 1) / 2;
  for (int r = h; r + (p - 1 - h) < rows; r++)
    for (int k = w; k + (q - 1 - w) < cols; k++) {
      double s = 0;
      for (int i = 0; i < p; i++)
        for (int j = 0; j < q; j++) s += a[(r - h + i) * cols + (k - w + j)] * f[i * q + j];
      c[r * cols + k] = s;
    }
  return c;
}

void filter_rows(std::vector<vdsp_row>& rows) {
  std::vector<double> f9, f25;
  for (int i = 0; i < 9; i++) f9.push_back(i + 1);
  for (int i = 0; i < 25; i++) f25.push_back(i % 7 - 3);
  const std::vector<double> f3 = {1, -2, 4};
  const std::vector<double> a34 = ramp_image(3, 4), a56 = ramp_image(5, 6), a35 = ramp_image(3, 5);
  twins(rows, 92, "a 3 4 f c",
        {{"a", 0, a34}, {"f", 0, f9}, {"c", 0, std::vector<double>(12, 9)}},
        {{"c", 0, filtered(a34, 3, 4, f9, 3, 3)}}, "#t", "f3x3 on 3 rows of 4");
  twins(rows, 94, "a 5 6 f c",
        {{"a", 0, a56}, {"f", 0, f25}, {"c", 0, std::vector<double>(30, 9)}},
        {{"c", 0, filtered(a56, 5, 6, f25, 5, 5)}}, "#t", "f5x5 on 5 rows of 6");
  twins(rows, 96, "a 3 5 f c 3 1",
        {{"a", 0, a35}, {"f", 0, f3}, {"c", 0, std::vector<double>(15, 9)}},
        {{"c", 0, filtered(a35, 3, 5, f3, 3, 1)}}, "#t", "imgfir with a 3×1 filter");
}

// ---- the fixture ---------------------------------------------------------------

class VDSPDispatchTest : public DispatchTest {
 protected:
  NSMutableData* make(const buffer_spec& b) {
    switch (b.type) {
      case 'f': return exact(b.name.c_str(), std::vector<float>(b.values.begin(), b.values.end()));
      case 'd': return exact(b.name.c_str(), b.values);
      case 'i': return exact(b.name.c_str(), std::vector<int32_t>(b.values.begin(), b.values.end()));
      default: return exact(b.name.c_str(), std::vector<uint32_t>(b.values.begin(), b.values.end()));
    }
  }
  static std::vector<double> read(NSData* d, char type) {
    std::vector<double> out;
    switch (type) {
      case 'f':
        for (float v : elements<float>(d)) out.push_back(v);
        break;
      case 'd': return elements<double>(d);
      case 'i':
        for (int32_t v : elements<int32_t>(d)) out.push_back(v);
        break;
      default:
        for (uint32_t v : elements<uint32_t>(d)) out.push_back(v);
    }
    return out;
  }
  // Equal within a float's or a double's rounding (a type mixed up gives
  // values far from these).
  static void expect_values(const std::vector<double>& got, const std::vector<double>& want, char type,
                            const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    const double relative = type == 'f' ? 1e-6 : 1e-12, absolute = type == 'f' ? 1e-7 : 1e-15;
    for (size_t i = 0; i < got.size(); i++)
      EXPECT_NEAR(got[i], want[i], relative * std::fabs(want[i]) + absolute) << what << "[" << i << "]";
  }
  void run(const std::vector<vdsp_row>& rows) {
    for (const vdsp_row& row : rows) {
      SCOPED_TRACE(row.why + ": " + row.request);
      std::map<std::string, std::pair<NSMutableData*, char>> made;
      for (const buffer_spec& b : row.inputs) made[b.name] = {make(b), b.type};
      ErrorCapture::take();
      eval_result r = eval(row.request);
      ASSERT_EQ(r.return_code, 0) << r.output;
      if (row.reply.find('.') != std::string::npos && row.reply[0] != '(') {
        EXPECT_NEAR(std::stod(r.value), std::stod(row.reply), 1e-6 * std::fabs(std::stod(row.reply)) + 1e-12);
      } else {
        EXPECT_EQ(r.value, row.reply);
      }
      EXPECT_EQ(ErrorCapture::take(), std::vector<std::string>{});
      for (const buffer_spec& b : row.expected)
        expect_values(read(made[b.name].first, made[b.name].second), b.values, made[b.name].second, b.name);
    }
  }
};

// ---- tests ---------------------------------------------------------------------

TEST_F(VDSPDispatchTest, EveryCodeOnBuffersOfExactlyItsElements) {
  std::vector<vdsp_row> rows = code_rows();
  filter_rows(rows);
  run(rows);
}

// The random fill writes elements 0, step, … below the bound, each from 0
// to 1, and no other.
TEST_F(VDSPDispatchTest, RandomFillWritesEveryStepBelowTheBound) {
  NSMutableData* f = exact("f", std::vector<float>(8, -1.0f));
  NSMutableData* d = exact("d", std::vector<double>(8, -1.0));
  check({{"(gfx:vdsp 98 f 3 7)", "#t", "", "floats: 0, 3, 6"},
         {"(gfx:vdsp 99 d 2 8)", "#t", "", "doubles: 0, 2, 4, 6"},
         {"(gfx:vdsp 98 f 1 0)", "#t", "", "a bound of 0 writes nothing"}});
  const std::vector<float> fs = elements<float>(f);
  const std::vector<double> ds = elements<double>(d);
  for (int i = 0; i < 8; i++) {
    SCOPED_TRACE(i);
    if (i % 3 == 0 && i < 7)
      EXPECT_TRUE(fs[i] >= 0 && fs[i] <= 1) << fs[i];
    else
      EXPECT_EQ(fs[i], -1.0f);
    if (i % 2 == 0)
      EXPECT_TRUE(ds[i] >= 0 && ds[i] <= 1) << ds[i];
    else
      EXPECT_EQ(ds[i], -1.0);
  }
}

// The frame: kinds sort into their lists whatever their order, values
// beyond a code's needs are ignored, a string is skipped with "Bad Type",
// a character counts as its code, a rational is a real.
TEST_F(VDSPDispatchTest, ArgumentsSortByKindIntoTheirLists) {
  NSMutableData* buf = exact("buf", 256);
  NSMutableData* x = exact("x", std::vector<float>{1, 2, 3, 4});
  NSMutableData* y = exact("y", std::vector<float>{10, 20, 30, 40});
  NSMutableData* z = exact("z", std::vector<float>(4, 0));
  check({
      {"(gfx:vdsp 3 buf 1 64 0.5)", "#t", "", "fills 64 floats"},
      {"(objc:data:get-float buf 63)", "0.5", "", "the last of them"},
      {"(gfx:vdsp 44 buf 1 64)", "0.5", "", "their mean"},
      {"(gfx:vdsp 48 buf 1 0)", "0.0", "", "the sum of none"},
      {"(gfx:vdsp 62 1 x 1 y 1 z 4)", "#t", "", "integers and buffers interleaved"},
  });
  EXPECT_EQ(elements<float>(z), (std::vector<float>{11, 22, 33, 44}));
  std::memset([z mutableBytes], 0, 16);
  check({
      {"(gfx:vdsp 62 x y z 1 1 1 4)", "#t", "", "the same call with the kinds grouped"},
      {"(gfx:vdsp 3 \"s\" buf 1 4 0.25 7 9.5 buf)", "#t", "Bad Type", "a string is skipped; extra values ignored"},
      {"(gfx:vdsp 3 buf #\\A 1 1/4)", "#t", "", "a character is an integer (65), a rational a real"},
  });
  EXPECT_EQ(elements<float>(z), (std::vector<float>{11, 22, 33, 44}));
  const std::vector<float> b = elements<float>(buf);
  EXPECT_EQ(b[0], 0.25f);
  EXPECT_EQ(b[1], 0.25f);
  EXPECT_EQ(b[3], 0.25f);
  EXPECT_EQ(b[4], 0.5f) << "the string's call wrote only 4 elements";
  (void)x;
  (void)y;
}

// The pair results stay whole through collections at every allocation.
TEST_F(VDSPDispatchTest, PairResultsSurviveACollectionAtEveryAllocation) {
  exact("a", std::vector<float>{-1, 0, 0.25, 1});
  exact("d", std::vector<float>(4, 0));
  gc_set_torture(sc, true);
  EXPECT_EQ(value("(gfx:vdsp 12 a 1 -0.5 0.5 d 1 4)"), "(1 . 1)");
  EXPECT_EQ(value("(gfx:vdsp 20 a 1 4 4)"), "(1 . 1)");
  gc_set_torture(sc, false);
  EXPECT_EQ(gc_verify_now(sc), "");
}

// Every fault of the frame and of the buffers' sizes is refused with its
// line before the function runs: the buffers (exactly their size, one in
// guard bytes) are as they were, and the interpreter answers after.
TEST_F(VDSPDispatchTest, RefusalsWriteNothing) {
  NSMutableData* buf = exact("buf", 256, 0x11);
  NSMutableData* parent = guarded("g", std::vector<float>{1, 2, 3, 4});
  NSMutableData* a = exact("a", std::vector<float>{10, 20, 30, 40});
  NSMutableData* c = exact("c", std::vector<float>{7, 7, 7});
  NSMutableData* f = exact("f", std::vector<float>(9, 1));
  NSMutableData* idx = exact("idx", std::vector<uint32_t>{1, 0, 2});
  NSMutableData* fidx = exact("fidx", std::vector<float>{2, -1, 0});
  NSMutableData* img = exact("img", std::vector<float>(12, 5));
  NSMutableData* small = exact("small", std::vector<float>{1, 2, 4, 8});
  bitmap("bitmap", 2, 1, 8, 1);
  ASSERT_EQ(reply("(define ro (objc:call buf \"copy\"))"), "ro");
  check_refusals(
      {
          {"(gfx:vdsp 3 buf 1 65 0.5)", "gfx:vdsp 3: C (buffer 0) holds 64 floats, 65 needed", "one element too many"},
          {"(gfx:vdsp 4 buf 1 33 0.5)", "gfx:vdsp 4: C (buffer 0) holds 32 doubles, 33 needed",
           "the same bytes as doubles"},
          {"(gfx:vdsp 3 g 1 5 0.5)", "gfx:vdsp 3: C (buffer 0) holds 4 floats, 5 needed", "a window in guard bytes"},
          {"(gfx:vdsp 62 buf buf 1 1 1 4)", "vDSP op 62 needs 3 buffers, 4 integers, 0 reals", "a buffer short"},
          {"(gfx:vdsp 3 buf 1 4)", "vDSP op 3 needs 1 buffers, 2 integers, 1 reals", "a real short"},
          {"(gfx:vdsp 98 buf 0 10)", "gfx:vdsp 98: step 0 must be 1 or more", "a step of 0 would never end"},
          {"(gfx:vdsp 98 buf -2 10)", "gfx:vdsp 98: step -2 must be 1 or more", "a negative step writes below"},
          {"(gfx:vdsp 98 buf 1 65)", "gfx:vdsp 98: bound 65 is outside the buffer's 0 to 64 elements",
           "a bound past the buffer"},
          {"(gfx:vdsp 99 buf 1 33)", "gfx:vdsp 99: bound 33 is outside the buffer's 0 to 32 elements",
           "the double fill counts doubles"},
          {"(gfx:vdsp 3 buf 4294967296 4 0.5)", "gfx:vdsp 3: IC = 4294967296 is outside -2147483648 to 2147483647",
           "a stride of 2^32 is not cut to 0"},
          {"(gfx:vdsp 3 buf 1 4294967300 0.5)", "gfx:vdsp 3: N = 4294967300 is outside 0 to 4294967295",
           "2^32 + 4 is not cut to 4"},
          {"(gfx:vdsp 3 buf 1 -1 0.5)", "gfx:vdsp 3: N = -1 is outside 0 to 4294967295",
           "-1 is not 4294967295"},
          {"(gfx:vdsp 3 buf -1 4 0.5)",
           "gfx:vdsp 3: C (buffer 0) with stride -1 over 4 elements reaches element -3, before its start",
           "a negative stride walks back from element 0"},
          {"(gfx:vdsp 0 buf 1 ro 1 4)", "Bad Type: output must be NSMutableData", "an immutable copy as output"},
          {"(gfx:vdsp 3 bitmap 1 4 0.5)", "Bad Type: Must be NSData", "an object that is no data"},
          {"(gfx:vdsp 102 buf 1 4 0.5)", "Bad function type selection for vDSP", "code 102"},
          {"(gfx:vdsp -1 buf 1 4 0.5)", "Bad function type selection for vDSP", "code -1"},
          {"(gfx:vdsp 4294967299 buf 1 4 0.5)", "Bad function type selection for vDSP", "2^32 + 3 is not code 3"},
          {"(gfx:vdsp 14 a idx 1 c 1 3)", "gfx:vdsp 14: index 0 at B[1] is outside A's elements 1 to 4",
           "gather indices count from 1"},
          {"(gfx:vdsp 16 a fidx 1 c 1 3)", "gfx:vdsp 16: index -1 at B[1] is outside A's elements 0 to 3",
           "a negative index"},
          {"(gfx:vdsp 92 img 2 6 f c)", "gfx:vdsp 92: the filter's sides 3 x 3 exceed the image's 2 x 6",
           "f3x3 needs 3 rows"},
          {"(gfx:vdsp 96 img 3 4 f c 2 3)", "gfx:vdsp 96: the filter's sides 2 x 3 must be odd", "an even side"},
          {"(gfx:vdsp 92 img 4 4 f c)", "gfx:vdsp 92: A (buffer 0) holds 12 floats, 16 needed", "A of NR×NC"},
          {"(gfx:vdsp 92 img 3 4 f c)", "gfx:vdsp 92: C (buffer 2) holds 3 floats, 12 needed", "C of NR×NC"},
          {"(gfx:vdsp 96 img 3 4 c img 3 3)", "gfx:vdsp 96: F (buffer 1) holds 3 floats, 9 needed", "F of P×Q"},
          {"(gfx:vdsp 84 small 1 f 1 c 1 3 3)", "gfx:vdsp 84: A (buffer 0) holds 4 floats, 5 needed",
           "conv's A holds N + P - 1"},
          {"(gfx:vdsp 84 img 1 f -2 c 1 3 3)",
           "gfx:vdsp 84: F (buffer 1) with stride -2 over 3 elements reaches element -2, before its start",
           "a negative IF walks back from element P - 1"},
          {"(gfx:vdsp 30 a 1 a 1 c 1 65536 65536 1)", "gfx:vdsp 30: A (buffer 0) holds 4 floats, 65536 needed",
           "M×P"},
          {"(gfx:vdsp 30 a 1 a 1 c 1 65536 65536 65536)",
           "gfx:vdsp 30: A (buffer 0) holds 4 floats, 4294967296 needed",
           "the product's sizes do not wrap"},
          {"(gfx:vdsp 80 a 1 ro 1 0.25 1 4)", "Bad Type: output must be NSMutableData",
           "vintb writes its second buffer"},
      },
      {buf, parent, a, c, f, idx, fidx, img, small});
  EXPECT_TRUE(guards_intact(parent));
}

}  // namespace
}  // namespace tlv_test
