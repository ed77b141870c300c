// The OpenGL natives from Scheme on EGL (no display), in processes of the
// test's own: the frame's refusal of what is no canvas, the count rules,
// "gl:uniform" with an integer, a mapped buffer written and read back,
// the size refusals with their exact lines, and the canvas lock free for
// another process at once after a refusal and after an argument raises.
#import <Foundation/Foundation.h>

#include <GL/gl.h>

#include <future>

#include "../GraphicEngine/GraphicsFixture.h"
#import "OpenGL/GLFrame.h"
#import "platform/coreimage/CIColor.h"
#import "platform/coreimage/CIImage.h"
#include "platform/gl/TLVOpenGLContext.h"
#include "ObjCBridge/ObjCCells.h"
#include "scheme/heap.h"

namespace tlv_test {
namespace {

// A canvas handed from one process to another (the test's own natives).
id SHARED = nil;

struct logged_row {
  std::string request;
  std::string reply;
  std::string line;  // the one line written, whole, "" for none, "*" for any
  const char* why;
};

class OpenGLNativesTest : public GraphicsProcessTest {
 protected:
  void SetUp() override {
    setup = [](tlv::SchemeInterface& process) {
      process.addForeignFunc("test:share", [](scheme* sc, cell* args) -> cell* {
        [SHARED release];
        SHARED = [static_cast<id>(objc_value(car(args))) retain];
        return sc->T;
      });
      process.addForeignFunc("test:shared", [](scheme* sc, cell*) -> cell* { return tlv::mk_objc_retained(sc, SHARED); });
      // A red image of w x h, for "gl:draw-ciimage".
      process.addForeignFunc("test:red-image", [](scheme* sc, cell* args) -> cell* {
        CIImage* red = [CIImage imageWithColor:[CIColor colorWithRed:1 green:0 blue:0 alpha:1]];
        NSRect r = NSMakeRect(0, 0, rvalue(car(args)), rvalue(car(cdr(args))));
        return tlv::mk_objc_retained(sc, [red imageByCroppingToRect:r]);
      });
      // The float a uniform holds, asked of GL in the canvas's frame.
      process.addForeignFunc("test:uniform", [](scheme* sc, cell* args) -> cell* {
        return tlv::opengl::gl_frame(sc, args, [](tlv::opengl::Frame& f) -> cell* {
          GLfloat v = -1;
          glGetUniformfv(f.u(0), f.i(1), &v);
          return mk_real(f.sc, v);
        });
      });
    };
    GraphicsProcessTest::SetUp();
    ASSERT_EQ(eval("(define c (gl:make-opengl))"), "c");
    ASSERT_EQ(eval("(gl:open-opengl c '(0 0 16 8))"), "#t");
  }
  void TearDown() override {
    [SHARED release];
    SHARED = nil;
    GraphicsProcessTest::TearDown();
  }
  void checkLogged(const std::vector<logged_row>& rows) {
    for (const logged_row& r : rows) {
      SCOPED_TRACE(r.why);
      LogCapture::get().clear();
      EXPECT_EQ(eval(r.request), r.reply) << r.request;
      std::vector<std::string> texts;
      for (const LogCapture::line& l : LogCapture::get().lines()) texts.push_back(l.text);
      if (r.line != "*") {
        EXPECT_EQ(texts, r.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.line}) << r.request;
      }
    }
  }
};

const std::string NO_CANVAS = ":ERROR: First argument must be an opengl canvas\n";

TEST_F(OpenGLNativesTest, WhatIsNoCanvasIsRefusedBeforeAnyCall) {
  std::vector<reject_row> rows;
  for (const char* first : {"5", "\"c\"", "'()", "(gfx:make-path)"})
    for (const char* native : {"(gl:clear %s 16384)", "(gl:get-error %s)", "(gl:vertex %s 1 2)",
                               "(gl:update-backing-image %s)", "(gl:open-opengl %s)", "(gl:close-opengl %s)",
                               "(glu:perspective %s 45 1 1 10)", "(glut:swap-buffers %s)", "(gl:uniform %s 0 1)"}) {
      char request[128];
      std::snprintf(request, sizeof request, native, first);
      rows.push_back({request, NO_CANVAS, "no canvas"});
    }
  checkRejects(rows);
  checkRejects({
      {"(gl:make-opengl #f)", ":ERROR: Bad arguments for make-opengl\n", "#f"},
      {"(gl:make-opengl 3)", ":ERROR: Bad arguments for make-opengl\n", "a number"},
      {"(gl:make-opengl '(1 2))", ":ERROR: Bad arguments for make-opengl\n", "a list"},
  });
}

TEST_F(OpenGLNativesTest, CustomListsEndWithTheirVector) {
  checkLogged({
      {"(define open (gl:make-opengl (vector 12 24 8 24)))", "open", "", "no closing 0: the vector ends the list"},
      {"(gl:open-opengl open '(0 0 4 4))", "#t", "", ""},
      {"(gl:get-error open)", "0", "", "a context made of it"},
      {"(define bad (gl:make-opengl (vector 12345 0)))", "bad",
       "Bad pixel format for OpenGL context:  Did you remember to place a 0 as the last element?\n",
       "an attribute nothing knows: the log window's own line"},
      {"(gl:clear bad 16384)", "#f", NO_CANVAS, "the cell holds nil"},
  });
}

// Nothing here has accumulation buffers beside multisampling: that part
// of the request goes, with its note, and the rest is kept.
TEST_F(OpenGLNativesTest, MultisamplingDropsOnlyTheAccumulationBuffer) {
  checkLogged({
      {"(define m (gl:make-opengl #t))", "m", "", ""},
      {"(gl:open-opengl m '(0 0 8 8))", "#t", "OpenGL: this pixel format has no accumulation buffer here\n",
       "the context is made on first use"},
      {"(define d (objc:data:vector->int (make-vector 1 0)))", "d", "", ""},
      {"(gl:get-int m 32937 d)", "#t", "", "GL_SAMPLES"},
      {"(objc:data:get-sint32 d 0)", "4", "", "four samples"},
  });
}

TEST_F(OpenGLNativesTest, CountRules) {
  checkLogged({
      {"(gl:color c 1 0)", "#t", ":ERROR: Error: must use 3 or 4 colour arguments for gl:color\n", "two values"},
      {"(gl:color c 1 0 0 1 0)", "#t", ":ERROR: Error: must use 3 or 4 colour arguments for gl:color\n", "five"},
      {"(gl:color c 1 0 0)", "#t", "", "three"},
      {"(gl:tex-coord-2d c)", "#f", ":ERROR: Bad number of arguments\n", "none"},
      {"(gl:tex-coord-2d c 1 2 3 4 5)", "#f", ":ERROR: Bad number of arguments\n", "five"},
      {"(gl:tex-coord-2d c 0.5)", "#t", "", "one: glTexCoord1f"},
      {"(gl:window-pos c 1 2 3 4)", "#t", ":ERROR: Wrong number of arguments for glWindowPos\n", "four"},
      {"(gl:uniform c 0 1 2 3 4 5)", "#t", "", "five values: no call"},
      {"(gl:get-error c)", "0", "", "and no GL error from any of them"},
  });
}

const char* const SHADER =
    "uniform float u; void main() { gl_FragColor = vec4(u, 0.0, 0.0, 1.0); }";

TEST_F(OpenGLNativesTest, UniformWithAnIntegerSetsAFloat) {
  checkLogged({
      {"(define s (gl:create-shader c 35632))", "s", "", "a fragment shader"},
      {std::string("(gl:shader-source c s \"") + SHADER + "\")", "#t", "", ""},
      {"(gl:compile-shader c s)", "#t", "", ""},
      {"(gl:get-shader-info-log c s)", "#t", "", "no log: no line"},
      {"(define p (gl:create-program c))", "p", "", ""},
      {"(gl:attach-shader c p s)", "#t", "", ""},
      {"(gl:link-program c p)", "#t", "", ""},
      {"(gl:use-program c p)", "#t", "", ""},
      {"(define u (gl:get-uniform-location c p \"u\"))", "u", "", ""},
      {"(>= u 0)", "#t", "", ""},
      {"(gl:get-uniform-location c p \"nothing\")", "-1", "", "a name the program does not use"},
      {"(gl:uniform c u 1)", "#t", "", "the integer 1"},
      {"(test:uniform c p u)", "1.000000", "", "glUniform1f with 1.0"},
      {"(gl:program-parameter-ext c p 36314 4)", "#f",
       ":ERROR: glProgramParameteriEXT is not supported by this OpenGL\n", "Mesa's stub is not called"},
  });
}

TEST_F(OpenGLNativesTest, AMappedBufferIsWrittenAndGoesAwayAtUnmap) {
  checkLogged({
      {"(gl:map-buffer c 34962 35001 16)", "#f", ":ERROR: glMapBuffer failed\n", "no buffer bound"},
      {"(define b (gl:gen-buffer c))", "b", "", ""},
      {"(gl:bind-buffer c 34962 b)", "#t", "", ""},
      {"(gl:buffer-data c 34962 16 #f 35044)", "#t", "", "16 bytes, no data"},
      {"(gl:map-buffer c 34962 35001 17)", "#f", ":ERROR: glMapBuffer failed\n", "longer than the buffer"},
      {"(define m (gl:map-buffer c 34962 35001 16))", "m", "", ""},
      {"(objc:data:set-uint8 m 3 77)", "#t", "", "written through the mapping"},
      {"(gl:unmap-buffer c 34962)", "#t", "", ""},
      {"(objc:data:get-uint8 m 3)", "#f", "*", "the old mapping has no bytes left"},
      {"(define r (gl:map-buffer c 34962 35000 16))", "r", "", "mapped again to read"},
      {"(objc:data:get-uint8 r 3)", "77", "", "the written byte is in the buffer"},
      {"(gl:delete-buffer c b)", "#t", "", ""},
      {"(objc:data:get-uint8 r 3)", "#f", "*", "gone with its buffer"},
      {"(define k (gl:gen-buffer c))", "k", "", ""},
      {"(gl:bind-buffer c 34962 k)", "#t", "", ""},
      {"(gl:buffer-data c 34962 4 #f 35044)", "#t", "", ""},
      {"(define w (gl:map-buffer c 34962 35001 4))", "w", "", ""},
      {"(gl:close-opengl c)", "#t", "", ""},
      {"(objc:data:set-uint8 w 0 1)", "#f", "*", "gone when its canvas closes"},
  });
}

TEST_F(OpenGLNativesTest, DataTooShortForTheCallIsRefused) {
  auto bytes = [](int n) { return "(objc:data:vector->uint8 (make-vector " + std::to_string(n) + " 0))"; };
  checkLogged({
      {"(gl:read-pixels c 0 0 4 4 6408 5121 " + bytes(63) + ")", "#f",
       ":ERROR: gl:read-pixels: data holds 63 bytes, the call needs 64\n", "4 x 4 RGBA bytes"},
      {"(gl:read-pixels c 0 0 4 4 6408 5121 " + bytes(64) + ")", "#t", "", "exactly enough"},
      {"(gl:pixel-store c 3330 10)", "#t", "", "pack row length 10"},
      {"(gl:read-pixels c 0 0 3 2 6407 5121 " + bytes(40) + ")", "#f",
       ":ERROR: gl:read-pixels: data holds 40 bytes, the call needs 41\n", "the pack state counts"},
      {"(gl:pixel-store c 3330 0)", "#t", "", ""},
      {"(gl:read-pixels c 0 0 1 1 6408 5121 5)", "#f", ":ERROR: arg 5 should be an NSMutableData* object\n", ""},
      {"(gl:get-int c 2978 " + bytes(8) + ")", "#f", ":ERROR: gl:get-int: data holds 8 bytes, the call needs 16\n",
       "the viewport is four integers"},
      {"(gl:get-double c 2978 " + bytes(16) + ")", "#f",
       ":ERROR: gl:get-double: data holds 16 bytes, the call needs 32\n", "four doubles"},
      {"(gl:get-float c 2978 #f)", "#f", ":ERROR: gl:get-float: data must be an NSMutableData object\n",
       "never a null pointer"},
      {"(gl:load-matrix c " + bytes(60) + ")", "#f",
       ":ERROR: gl:load-matrix: data holds 60 bytes, the call needs 64\n", "16 floats"},
      {"(gl:mult-matrix c #f)", "#f", ":ERROR: gl:mult-matrix: data must be an NSData object\n", ""},
      {"(gl:tex-image-2d c 3553 0 6408 2 2 0 6408 5121 " + bytes(15) + ")", "#f",
       ":ERROR: gl:tex-image-2d: data holds 15 bytes, the call needs 16\n", "2 x 2 RGBA"},
      {"(gl:map-1 c 3479 0 1 3 4 " + bytes(44) + ")", "#f",
       ":ERROR: gl:map-1: data holds 44 bytes, the call needs 48\n", "four points of three floats"},
      {"(gl:buffer-data c 34962 32 " + bytes(16) + " 35044)", "#f",
       ":ERROR: gl:buffer-data: data holds 16 bytes, the call needs 32\n", "the size given against the data"},
  });
}

TEST_F(OpenGLNativesTest, DrawsReadOnlyWhatTheirArraysHold) {
  auto floats = [](int n) { return "(objc:data:vector->float (make-vector " + std::to_string(n) + " 0.5))"; };
  checkLogged({
      {"(gl:enable-client-state c 32884)", "#t", "", "the vertex array"},
      {"(gl:draw-arrays c 0 0 1)", "#f", ":ERROR: gl:draw-arrays: the vertex array is enabled but has no data\n",
       "never a null pointer"},
      {"(gl:vertex-pointer c 2 5126 0 0 #f)", "#f",
       ":ERROR: gl:vertex-pointer: an offset needs an array buffer bound\n", ""},
      {"(gl:vertex-pointer c 2 5126 0 0 " + floats(6) + ")", "#t", "", "three vertices"},
      {"(gl:draw-arrays c 0 0 3)", "#t", "", ""},
      {"(gl:draw-arrays c 0 1 3)", "#f", ":ERROR: gl:draw-arrays: data holds 24 bytes, the call needs 32\n",
       "one past the end"},
      {"(gl:draw-elements c 0 2 5121 (objc:data:vector->uint8 (vector 0 2)))", "#t", "", "indices inside"},
      {"(gl:draw-elements c 0 2 5121 (objc:data:vector->uint8 (vector 0 3)))", "#f",
       ":ERROR: gl:draw-elements: data holds 24 bytes, the call needs 32\n", "an index past the end"},
      {"(gl:draw-elements c 0 2 5121 0)", "#f",
       ":ERROR: gl:draw-elements: indices as an offset need an element buffer bound\n", ""},
      {"(gl:array-element c 3)", "#f", ":ERROR: gl:array-element: data holds 24 bytes, the call needs 32\n", ""},
      {"(define e (gl:gen-buffer c))", "e", "", "an element buffer holding 0 1 3"},
      {"(gl:bind-buffer c 34963 e)", "#t", "", ""},
      {"(gl:buffer-data c 34963 3 (objc:data:vector->uint8 (vector 0 1 3)) 35044)", "#t", "", ""},
      {"(gl:draw-elements c 0 2 5121 0)", "#t", "", "indices 0 and 1 from offset 0"},
      {"(gl:draw-elements c 0 2 5121 1)", "#f", ":ERROR: gl:draw-elements: data holds 24 bytes, the call needs 32\n",
       "from offset 1: index 3 is past the vertices"},
      {"(gl:draw-elements c 0 4 5121 0)", "#f", ":ERROR: gl:draw-elements: data holds 3 bytes, the call needs 4\n",
       "past the element buffer's end"},
      {"(gl:multi-draw-elements c 0 (objc:data:vector->int (vector 2 1)) 5121 "
       "(objc:data:vector->uint8 (vector 0 0 0 0 0 0 0 0 1 0 0 0 0 0 0 0)) 2)",
       "#t", "", "offsets 0 and 1 into the element buffer"},
      {"(gl:multi-draw-elements c 0 (objc:data:vector->int (vector 2 3)) 5121 "
       "(objc:data:vector->uint8 (vector 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0)) 2)",
       "#f", ":ERROR: gl:multi-draw-elements: data holds 24 bytes, the call needs 32\n", "the second reaches index 3"},
      {"(gl:multi-draw-elements c 0 (objc:data:vector->int (vector 2)) 5121 (objc:data:vector->uint8 (vector 0)) 1)",
       "#f", ":ERROR: gl:multi-draw-elements: data holds 1 bytes, the call needs 8\n", "an offset is 8 bytes"},
      {"(gl:get-error c)", "0", "", ""},
  });
}

TEST_F(OpenGLNativesTest, NurbsRenderersLiveOnTheirCanvas) {
  checkLogged({
      {"(define n (glu:new-nurbs-renderer c))", "n", "", ""},
      {"(glu:nurbs-property c n 100203 25)", "#t", "", ""},
      {"(glu:get-nurbs-property c n 100203)", "25.000000", "", "a real"},
      {"(glu:delete-nurbs-renderer c n)", "#t", "", ""},
      {"(glu:begin-curve c n)", "#f", ":ERROR: Unknown NURBS renderer\n", "deleted"},
      {"(glu:error-string c 100900)", "\"invalid enumerant\"", "", ""},
  });
}

TEST_F(OpenGLNativesTest, CoreImageImagesDrawOnTheirDestination) {
  checkLogged({
      {"(gl:clear-color c 0 0 1 1)", "#t", "", ""},
      {"(gl:clear c 16384)", "#t", "", "blue"},
      {"(gl:draw-ciimage c (test:red-image 4 4) '(2 2))", "#t", "", "at its own size at (2, 2)"},
      {"(gl:draw-ciimage c (test:red-image 4 4) '(10 0 6 8) '(0 0 4 4))", "#t", "", "scaled into (10 0 6 8)"},
      {"(gl:update-backing-image c)", "#t", "", ""},
      {"(gfx:get-image-pixels (gl:get-image-from-opengl c) (vector 3 4 1 4 3 1 12 1 15 7))",
       "#(1.000000 0.000000 0.000000 1.000000 0.000000 0.000000 1.000000 1.000000 0.000000 0.000000 1.000000 "
       "1.000000 1.000000 0.000000 0.000000 1.000000 1.000000 0.000000 0.000000 1.000000)", "",
       "red inside (2 2 4 4), blue left of it and above it; red in the scaled one (rows from the top)"},
      {"(gl:draw-ciimage c 5)", "#f", ":ERROR: gl:draw-ciimage: the image must be a CIImage\n", ""},
      {"(gl:draw-ciimage c (test:red-image 1e9 1e9))", "#f", ":ERROR: gl:draw-ciimage: the image has no finite extent\n",
       "more than any canvas"},
      {"(gl:get-error c)", "0", "", ""},
  });
}

// The second process finds the lock free while the first is idle again.
TEST_F(OpenGLNativesTest, TheLockIsFreeForAnotherProcessAfterARefusalOrARaise) {
  tlv::SchemeInterface* q = startProcess("second process", false, setup);
  ASSERT_NE(q, nullptr);
  auto qc = client(q);
  ASSERT_EQ(eval("(test:share c)"), "#t");
  ASSERT_EQ(qc->eval("(define s (test:shared))").value_or(""), "s");
  EXPECT_EQ(eval("(gl:tex-coord-2d c)"), "#f");
  EXPECT_EQ(qc->eval("(gl:clear s 16384)", std::chrono::seconds(60)).value_or("<no reply>"), "#t");
  EXPECT_NE(eval("(gl:enable c)").find("Attempting to access the car"), std::string::npos) << "a missing argument";
  EXPECT_EQ(qc->eval("(gl:clear s 16384)", std::chrono::seconds(60)).value_or("<no reply>"), "#t");
  EXPECT_EQ(eval("(gl:get-error c)"), "0") << "and the first process draws on";
  EXPECT_EQ(tlv::gl::MAIN_THREAD_LOCKS.load(), 0);
}

// Both processes draw at once, call by call: every call finds the context
// current on its own thread alone (EGL refuses it otherwise).
TEST_F(OpenGLNativesTest, TwoProcessesDrawIntoOneCanvasAtOnce) {
  tlv::SchemeInterface* q = startProcess("second process", false, setup);
  ASSERT_NE(q, nullptr);
  auto qc = client(q);
  ASSERT_EQ(eval("(test:share c)"), "#t");
  ASSERT_EQ(qc->eval("(define c (test:shared))").value_or(""), "c");
  const std::string loop =
      "(let loop ((i 0) (errors 0)) (if (< i 300) (begin (gl:clear-color c 1 0 0 1) (gl:clear c 16384) "
      "(gl:update-backing-image c) (loop (+ i 1) (+ errors (gl:get-error c)))) errors))";
  auto other = std::async(std::launch::async, [&] { return qc->eval(loop, std::chrono::seconds(120)).value_or(""); });
  EXPECT_EQ(c->eval(loop, std::chrono::seconds(120)).value_or(""), "0");
  EXPECT_EQ(other.get(), "0");
  EXPECT_EQ(tlv::gl::MAIN_THREAD_LOCKS.load(), 0);
}

}  // namespace
}  // namespace tlv_test
