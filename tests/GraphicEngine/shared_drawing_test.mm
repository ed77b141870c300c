// Two interpreters drawing into one bitmap and changing one path at once:
// each draws its own corner and moves the shared path there and back, both
// draw the shared path and add to a second one. Nothing is lost or torn
// (the ThreadSanitizer run takes this too).
#import <Foundation/Foundation.h>

#include <chrono>

#include "GraphicsFixture.h"
#include "ObjCBridge/ObjCCells.h"
#include "scheme/native_args.h"
#include "platform/drawing/TLVBezierPath.h"
#include "platform/drawing/TLVBitmapImageRep.h"

namespace tlv_test {
namespace {

// The objects both processes reach; made before they start, released after.
id SHARED_IMAGE = nil;
id SHARED_PATH = nil;
id SHARED_GROWING = nil;

cell* shared(scheme* sc, cell* args) {
  const int64_t which = tlv::integer_argument(args, 0);
  return tlv::mk_objc_retained(sc, which == 0 ? SHARED_IMAGE : which == 1 ? SHARED_PATH : SHARED_GROWING);
}

class SharedDrawingTest : public GraphicsProcessTest {
 protected:
  void SetUp() override {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    SHARED_IMAGE = [[TLVBitmapImageRep alloc] initWithPixelsWide:200
                                                      pixelsHigh:100
                                                   bitsPerSample:8
                                                 samplesPerPixel:4
                                                        hasAlpha:YES
                                                    bitmapFormat:static_cast<NSBitmapFormat>(1)];
    SHARED_PATH = [[TLVBezierPath alloc] init];
    [SHARED_PATH appendBezierPathWithOvalInRect:NSMakeRect(90, 40, 20, 20)];
    SHARED_GROWING = [[TLVBezierPath alloc] init];
    [pool drain];
    setup = [](tlv::SchemeInterface& p) { p.addForeignFunc("test:shared", shared); };
    GraphicsProcessTest::SetUp();
  }
  void TearDown() override {
    GraphicsProcessTest::TearDown();
    [SHARED_IMAGE release];
    [SHARED_PATH release];
    [SHARED_GROWING release];
  }
};

TEST_F(SharedDrawingTest, TwoInterpretersOneBitmapOnePath) {
  tlv::SchemeInterface* second = startProcess("second process", false, setup);
  ASSERT_NE(second, nullptr);
  auto other = client(second);
  const char* const prelude =
      "(begin (define img (test:shared 0)) (define p (test:shared 1)) (define g (test:shared 2)) "
      "(define own (gfx:make-path)) #t)";
  ASSERT_EQ(eval(prelude), "#t");
  ASSERT_EQ(other->eval(prelude).value_or("<no reply>"), "#t");
  ASSERT_EQ(eval("(gfx:add-rect own 0 0 40 40)"), "#t");
  ASSERT_EQ(other->eval("(gfx:add-rect own 160 0 40 40)").value_or("<no reply>"), "#t");
  // Each loop: its own corner, the shared path moved away and back and
  // drawn, and one shape added to the growing path.
  auto loop = [](const char* colour, const char* dx, const char* dy, const char* add) {
    return std::string("(let loop ((i 0)) (if (< i 300) (begin ") + "(gfx:path2image own img '() '" + colour + ") " +
           "(gfx:move-path-sync p " + dx + " " + dy + ") (gfx:path2image p img '(0 0 0 1) '(0 1 0 1) 2) " +
           "(gfx:move-path-sync p (- " + dx + ") (- " + dy + ")) " + add + " (loop (+ i 1))) #t))";
  };
  ASSERT_TRUE(c->request(loop("(1 0 0 1)", "3", "0", "(gfx:add-rect g i 0 1 1)")));
  ASSERT_TRUE(other->request(loop("(0 0 1 1)", "0", "5", "(gfx:add-oval g i 0 1 1)")));
  EXPECT_EQ(c->reply(std::chrono::seconds(120)).value_or("<no reply>"), "#t");
  EXPECT_EQ(other->reply(std::chrono::seconds(120)).value_or("<no reply>"), "#t");
  check({
      {"(gfx:get-path-bounds p)", "(90.000000 40.000000 20.000000 20.000000)", "every move undone"},
      {"(objc:call g \"elementCount\")", "3300", "300 rectangles of 5 elements and 300 ovals of 6"},
      {"(gfx:get-image-pixels img #(20 80 180 80 100 50))",
       "#(1.000000 0.000000 0.000000 1.000000 0.000000 0.000000 1.000000 1.000000 0.000000 1.000000 0.000000 1.000000)",
       "each corner its own colour, the shared oval's inside green"},
  });
}

}  // namespace
}  // namespace tlv_test
