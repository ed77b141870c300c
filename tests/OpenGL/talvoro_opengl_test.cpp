// OpenGL over TCP to a headless talvoro: a canvas rendered off screen at
// the size it was opened at and read back, red over blue; and compiled
// code taking the canvas lock through lockGLContext and unlockGLContext,
// refused for what is no canvas while the process answers on.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../SchemeInterface/TalvoroSession.h"

namespace tlv_test {
namespace {

// Drives OpenGL from Scheme requests sent over TCP to a talvoro started for each test. Every table
// row is one request on the same connection, so definitions, the canvas and its GL state carry
// from row to row and the order of rows matters. A reply must match exactly; where a row names
// program output, that text must appear after the point the output had reached before the request.
// Each table ends by adding 1 and 2, which shows that the interpreter still answers after the
// refused calls.
class TalvoroOpenGLTest : public TalvoroSession {
 protected:
  // A failed launch, connection or greeting is a fatal failure in start(), and gtest then skips
  // the test body, so no row runs without a client.
  void SetUp() override { start(); }

};

// The projection maps one unit to one pixel with y upwards, so the quad from y 24 to 48 fills the
// upper half. Image rows count from the top: the point (5, 5) lies near y 42 and is red, the point
// (5, 40) lies near y 7 and keeps the blue of the clear.
TEST_F(TalvoroOpenGLTest, ACanvasRendersOffScreenAndReadsBack) {
  check({
      {"(define c (gl:make-opengl))", "c", "", ""},
      {"(gl:open-opengl c (list 0 0 64 48))", "#t", "", "no window: a buffer of that size"},
      {"(gl:clear-color c 0 0 1 1)", "#t", "", ""},
      {"(gl:clear c 16640)", "#t", "", "colour and depth"},
      {"(gl:ortho c 0 64 0 48 -1 1)", "#t", "", ""},
      {"(gl:color c 1 0 0)", "#t", "", ""},
      {"(gl:begin c 7)", "#t", "", "a quad over the upper half, a request a call"},
      {"(gl:vertex c 0 24)", "#t", "", ""},
      {"(gl:vertex c 64 24)", "#t", "", ""},
      {"(gl:vertex c 64 48)", "#t", "", ""},
      {"(gl:vertex c 0 48)", "#t", "", ""},
      {"(gl:end c)", "#t", "", ""},
      {"(gl:update-backing-image c)", "#t", "", ""},
      {"(gfx:get-image-pixels (gl:get-image-from-opengl c) (vector 5 5 5 40))",
       "#(1.000000 0.000000 0.000000 1.000000 0.000000 0.000000 1.000000 1.000000)", "",
       "red at the top, blue below: the bitmap's rows run from the top"},
      {"(gfx:get-image-size (gl:get-image-from-opengl c))", "(64.000000 . 48.000000)", "", ""},
      {"(gl:pixel-store c 3333 8)", "#t", "", "Scheme's pack alignment"},
      {"(gl:pixel-store c 3331 2)", "#t", "", "and pack skip rows"},
      {"(gl:update-backing-image c)", "#t", "", "the read-back sets its own pack state"},
      {"(gfx:get-image-pixels (gl:get-image-from-opengl c) (vector 5 5 5 40))",
       "#(1.000000 0.000000 0.000000 1.000000 0.000000 0.000000 1.000000 1.000000)", "", "the same picture"},
      {"(define d (objc:data:vector->int (make-vector 1 0)))", "d", "", ""},
      {"(gl:get-int c 3331 d)", "#t", "", ""},
      {"(objc:data:get-sint32 d 0)", "2", "", "and gives Scheme's back"},
      {"(glut:solid-sphere c 1 8 8)", "#f", ":ERROR: GLUT shapes need a display", "freeglut would end the process"},
      {"(glut:swap-buffers c)", "#t", "", "the canvas's own context swaps"},
      {"(gl:close-opengl c)", "#t", "", ""},
      {"(+ 1 2)", "3", "", "the process answers on"},
  });
}

// Both functions give 0 for success and 10004 for a refusal, which the compiled wrappers pass on
// unchanged. Two takes need two releases, and a release too many is refused. The last take has no
// release in its own request, so the following rows show that the hold does not outlive it.
TEST_F(TalvoroOpenGLTest, CompiledCodeTakesTheCanvasLock) {
  check({
      {"(llvm:compile \"define i32 @glk(%scheme_cell %v) { %r = call i32 @lockGLContext(%scheme_cell %v) ret i32 %r "
       "}\")",
       "#t", "", "code.ir declares the lock functions"},
      {"(llvm:compile \"define i32 @glu(%scheme_cell %v) { %r = call i32 @unlockGLContext(%scheme_cell %v) ret i32 "
       "%r }\")",
       "#t", "", ""},
      {"(define glk (llvm:ffi \"glk\" #f #f 4 92))", "glk", "", ""},
      {"(define glu (llvm:ffi \"glu\" #f #f 4 92))", "glu", "", ""},
      {"(define c (gl:make-opengl))", "c", "", ""},
      {"(gl:open-opengl c (list 0 0 8 8))", "#t", "", ""},
      {"(list (glk c) (gl:clear c 16384) (glu c))", "(0 #t 0)", "", "natives inside the lock: it is recursive"},
      {"(list (glk c) (glk c) (glu c) (glu c))", "(0 0 0 0)", "", ""},
      {"(glk 5)", "10004", ":ERROR: lockGLContext: not an OpenGL canvas with a context", "a number: no raise"},
      {"(glk \"view\")", "10004", "", "a string"},
      {"(glu c)", "10004", ":ERROR: unlockGLContext: the canvas's lock is not held by this thread",
       "nothing unlocked"},
      {"(glk c)", "0", "", "left held at the end of the request"},
      {"(gl:get-error c)", "0", "", "released with the task: the next request locks again"},
      {"(+ 1 2)", "3", "", "the process answers on"},
  });
}

}  // namespace
}  // namespace tlv_test
