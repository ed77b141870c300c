// The Accelerate dispatchers over TCP to a headless talvoro: vector DSP on
// data objects made from Scheme, the frame's kinds in either order, pair and
// real results, the random fill's steps, vector maths, an image mirrored in
// place of its bitmap, and the codes out of range with their log lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "../SchemeInterface/TalvoroSession.h"

namespace tlv_test {
namespace {

// Sends Scheme expressions to a headless talvoro process over TCP and compares each reply, and
// what the process printed meanwhile, with a table row. The rows run in order in one session, so a
// `define` in one row supplies the buffers of later ones, and moving or dropping a row changes
// what follows. check() compares the reply as exact text when `reply` is filled and otherwise
// compares the numbers parsed from it. A wrong value is recorded and the table goes on, while a
// wrong count of numbers ends it.
struct dispatch_row {
  std::string request;
  std::string reply;            // the exact reply, or "" when `numbers` holds it
  std::vector<double> numbers;  // the numbers of a vector or list reply
  std::string output;           // a line the program's output gains, "-" for none at all
  const char* why;
};

class TalvoroDispatchTest : public TalvoroSession {
 protected:
  // The variable goes before start(), because a process launched there takes its environment from
  // this one and a later change would not reach it.
  void SetUp() override {
    unsetenv("DISPLAY");  // headless, as the program starts without a display
    start();
  }
  void check(const std::vector<dispatch_row>& rows) {
    for (const dispatch_row& r : rows) {
      SCOPED_TRACE(r.why);
      // The length before the request marks where this row's output begins, so an error line left
      // by an earlier row can neither satisfy nor fail this one.
      const size_t before = program.output().size();
      // A request without an answer in 20 seconds becomes "<no reply>", which equals no reply in
      // the table, so a hang shows up as a failed row.
      const std::string got = c->eval(r.request, std::chrono::seconds(20)).value_or("<no reply>");
      if (r.reply.empty()) {
        const std::vector<double> numbers = numbers_in(got);
        // The counts must agree before the loop indexes r.numbers by the size of the other vector.
        // A failure here returns from check(), so the remaining rows are not sent.
        ASSERT_EQ(numbers.size(), r.numbers.size()) << r.request << " gave " << got;
        // The tolerance is absolute and leaves room for the rounding of single-precision results
        // such as roots and powers.
        for (size_t i = 0; i < numbers.size(); i++) EXPECT_NEAR(numbers[i], r.numbers[i], 1e-6) << r.request;
      } else {
        EXPECT_EQ(got, r.reply) << r.request;
      }
      const std::string added = program.output().substr(before);
      // "-" looks just for ":ERROR:", so other output passes; an empty `output` skips the check
      // altogether.
      if (r.output == "-") {
        EXPECT_EQ(added.find(":ERROR:"), std::string::npos) << r.request << ": " << added;
      } else if (!r.output.empty()) {
        EXPECT_NE(added.find(r.output), std::string::npos) << r.request << ": " << added;
      }
    }
  }

};

TEST_F(TalvoroDispatchTest, TheDispatchersOverTcp) {
  // Sizes and values follow from the operands: 256 bytes hold 64 floats, so a count of 65 is
  // refused. Clipping -1 0 0.25 1 to -0.5..0.5 changes one value at each end, hence (1 . 1). The
  // first product element is 1*5 + 2*7 = 19. z is zeroed again before the second argument order,
  // so the first sum cannot pass for its result. For the random fill b starts at -1, which marks
  // unwritten elements.
  check({
      {"(define (f v) (objc:data:vector->float v))", "f", {}, "", "floats from a vector"},
      {"(define (fv d) (objc:data:float->vector d))", "fv", {}, "", "and back"},
      {"(define buf (objc:call \"NSMutableData\" \"dataWithLength:\" 256))", "buf", {}, "", "256 bytes"},
      {"(gfx:vdsp 3 buf 1 64 0.5)", "#t", {}, "-", "fills 64 floats"},
      {"(objc:data:get-float buf 63)", "", {0.5}, "-", "the last"},
      {"(gfx:vdsp 44 buf 1 64)", "", {0.5}, "-", "their mean"},
      {"(gfx:vdsp 48 buf 1 0)", "", {0.0}, "-", "the sum of none"},
      {"(define x (f #(1 2 3 4)))", "x", {}, "", ""},
      {"(define y (f #(10 20 30 40)))", "y", {}, "", ""},
      {"(define z (f #(0 0 0 0)))", "z", {}, "", ""},
      {"(gfx:vdsp 62 1 x 1 y 1 z 4)", "#t", {}, "-", "integers first"},
      {"(fv z)", "", {11, 22, 33, 44}, "", "x + y"},
      {"(define z (f #(0 0 0 0)))", "z", {}, "", ""},
      {"(gfx:vdsp 62 x y z 1 1 1 4)", "#t", {}, "-", "buffers first: the same call"},
      {"(fv z)", "", {11, 22, 33, 44}, "", "x + y again"},
      {"(define in (f #(-1 0 0.25 1)))", "in", {}, "", ""},
      {"(define out (f #(9 9 9 9)))", "out", {}, "", ""},
      {"(gfx:vdsp 12 in 1 -0.5 0.5 out 1 4)", "(1 . 1)", {}, "-", "the counts below and above"},
      {"(fv out)", "", {-0.5, 0, 0.25, 0.5}, "", "clipped"},
      {"(define a (f #(0 0 0 0)))", "a", {}, "", ""},
      {"(define b (f #(4 4 4 4)))", "b", {}, "", ""},
      {"(gfx:vdsp 80 a 1 b 1 0.25 1 4)", "#t", {}, "-", "a quarter of the way from a to b"},
      {"(fv b)", "", {1, 1, 1, 1}, "", "into b"},
      {"(define a (f #(1 2 3 4)))", "a", {}, "", ""},
      {"(define b (f #(5 6 7 8)))", "b", {}, "", ""},
      {"(define c (f #(0 0 0 0)))", "c", {}, "", ""},
      {"(gfx:vdsp 30 a 1 b 1 c 1 2 2 2)", "#t", {}, "-", "a 2x2 product"},
      {"(fv c)", "", {19, 22, 43, 50}, "", "1 2 3 4 by 5 6 7 8"},
      {"(define b (f #(-1 -1 -1 -1 -1 -1 -1 -1)))", "b", {}, "", ""},
      {"(gfx:vdsp 98 b 3 7)", "#t", {}, "-", "random fill, step 3, bound 7"},
      {"(map (lambda (i) (>= (objc:data:get-float b i) 0)) '(0 1 2 3 4 5 6 7))", "(#t #f #f #t #f #f #t #f)", {}, "",
       "elements 0, 3, 6 written, no others"},
      {"(define in (f #(1 4 9 16)))", "in", {}, "", ""},
      {"(define out (f #(0 0 0 0)))", "out", {}, "", ""},
      {"(gfx:veclib 22 out in 4 2.0)", "#t", {}, "-", "square roots; the real ignored without a line"},
      {"(fv out)", "", {1, 2, 3, 4}, "", ""},
      {"(define b (f #(2 3 4)))", "b", {}, "", ""},
      {"(define e (f #(2 2 0.5)))", "e", {}, "", ""},
      {"(gfx:veclib 6 b e 3)", "#t", {}, "-", "powers over their bases"},
      {"(fv b)", "", {4, 9, 2}, "", ""},
      {"(define ia (gfx:make-image 2 1))", "ia", {}, "", "alpha first"},
      {"(define ib (gfx:make-image 2 1))", "ib", {}, "", ""},
      {"(objc:data:to-image (objc:data:vector->uint8 #(1 2 3 4 5 6 7 8)) ia 0)", "#t", {}, "", "bytes 1 to 8"},
      {"(gfx:vimage 12 ia ib)", "#t", {}, "-", "mirrored left to right"},
      {"(define bd (objc:call \"NSMutableData\" \"dataWithLength:\" 8))", "bd", {}, "", ""},
      {"(objc:data:from-image ib bd 0)", "#t", {}, "", ""},
      {"(map (lambda (i) (objc:data:get-uint8 bd i)) '(0 1 2 3 4 5 6 7))", "(5 6 7 8 1 2 3 4)", {}, "",
       "the second pixel first"},
      {"(gfx:vdsp 102 buf 1 4 0.5)", "#f", {}, ":ERROR: Bad function type selection for vDSP", "code 102"},
      {"(gfx:vdsp -1 buf 1 4 0.5)", "#f", {}, ":ERROR: Bad function type selection for vDSP", "code -1"},
      {"(gfx:veclib 28 out in 4)", "#f", {}, ":ERROR: Bad function type selection for vec", "veclib 28"},
      {"(gfx:vimage 21 ia ib)", "#f", {}, "-", "vimage 21: no line"},
      {"(gfx:vimagef 1 ia ib)", "#f", {}, "-", "vimagef 1: no line"},
      {"(gfx:vdsp 3 buf 1 65 0.5)", "#f", {}, ":ERROR: gfx:vdsp 3: C (buffer 0) holds 64 floats, 65 needed",
       "one past the buffer"},
      {"(+ 1 2)", "3", {}, "-", "the process answers after them"},
  });
}

}  // namespace
}  // namespace tlv_test
