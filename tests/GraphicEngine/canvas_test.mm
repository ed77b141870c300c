// Canvases without a display, through a process and the offline audio
// host: drawings landing a block before their time, the rectangles they
// repaint, the drawing tasks' edge cases, a reopened canvas's picture,
// bad input refused with its message, PDF and PNG captures that never
// report a failure as success or write through a link, the engine's
// registration order, mouse texts to registered processes (a stopped one
// dropped), and a task, a native and the repaint on one canvas at once
// (the ThreadSanitizer run takes that one too).
#import <Foundation/Foundation.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "CanvasFixture.h"
#include "GraphicEngine/GraphicEngine.h"
#include "ObjCBridge/ObjCCells.h"
#include "SchemeInterface/SchemeInterface.h"
#include "scheme/native_args.h"

namespace tlv_test {
namespace {

namespace fs = std::filesystem;

const std::string RED = "#(1.000000 0.000000 0.000000 1.000000)";
const std::string CLEAR = "#(0.000000 0.000000 0.000000 0.000000)";

// Evaluates `request` until it answers `expected` (a task another thread
// queued may still be on its way); the last answer.
std::string eval_until(EvalClient& c, const std::string& request, const std::string& expected) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string got;
  do {
    got = c.eval(request).value_or("<no reply>");
    if (got == expected) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return got;
}

// (test:mouse canvas text): the canvas sends the text as a mouse event.
cell* send_mouse(scheme* sc, cell* args) {
  id canvas = tlv::objc_object(tlv::argument(args, 0));
  [canvas sendMouseText:string_value(tlv::argument(args, 1))];
  return sc->T;
}

// (test:keep canvas) keeps it for (test:kept) in another process; #f lets it go.
id KEPT = nil;
cell* keep_canvas(scheme* sc, cell* args) {
  cell* c = tlv::argument(args, 0);
  [KEPT release];
  KEPT = is_objc(c) ? [tlv::objc_object(c) retain] : nil;
  return sc->T;
}
cell* kept_canvas(scheme* sc, cell*) { return tlv::mk_objc_retained(sc, KEPT); }

class CanvasNativesTest : public CanvasTest {
 protected:
  void SetUp() override {
    setup = [](tlv::SchemeInterface& p) {
      p.addForeignFunc("test:mouse", send_mouse);
      p.addForeignFunc("test:keep", keep_canvas);
      p.addForeignFunc("test:kept", kept_canvas);
    };
    CanvasTest::SetUp();
    folder_ = fs::temp_directory_path() / ("tlv-canvas-" + std::to_string(getpid()));
    fs::create_directories(folder_);
    ASSERT_EQ(eval("(define (list . xs) xs)"), "list");  // the library files are not loaded
    ASSERT_EQ(eval("(define c (gfx:make-canvas 200 200))"), "c");
    ASSERT_EQ(eval("(define p (gfx:make-path))"), "p");
    ASSERT_EQ(eval("(gfx:add-rect p 20 20 60 40)"), "#t");
  }
  void TearDown() override {
    CanvasTest::TearDown();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  std::string file(const std::string& name) const { return (folder_ / name).string(); }
  fs::path folder_;
};

TEST_F(CanvasNativesTest, ADrawingLandsInTheBlockBeforeItsTime) {
  ASSERT_EQ(eval("(define t (+ (now) 2205))"), "t");
  ASSERT_EQ(eval("(call-cpp-at-time t 0 *gfx:draw-path* (list c p '() '(1 0 0 1) '()) (current-environment))"),
            "#t");
  const int64_t due = std::stoll(eval("t"));
  int64_t drawnAt = -1;
  for (int i = 0; i < 10 && drawnAt < 0; i++) {
    blocks();
    if (pixel("c", 50, 160) == RED) drawnAt = static_cast<int64_t>(tlv::AUHost::now());
  }
  ASSERT_GE(drawnAt, 0) << "never drawn";
  EXPECT_LT(drawnAt, due) << "drawn before its time";
  EXPECT_GE(drawnAt + 512, due) << "and at most one block before it";
  EXPECT_EQ(pixel("c", 50, 40), CLEAR) << "outside the rectangle nothing";
}

TEST_F(CanvasNativesTest, RepaintRectanglesOfEachDrawing) {
  ASSERT_EQ(eval("(define img (gfx:make-image 30 20))"), "img");
  ASSERT_EQ(eval("(define style (gfx:make-text-style \"Helvetica\" 12))"), "style");
  struct row {
    std::string callable, value;
    std::vector<double> rect;  // x y w h, by hand
    const char* why;
  };
  const row rows[] = {
      {"*gfx:draw-path*", "(list c p '(0 0 1 1) '() '())", {18, 18, 64, 44},
       "width '(): 1, the corners' reach 0.71 and a pixel, rounded out"},
      {"*gfx:draw-path*", "(list c p '(0 0 1 1) '() 10)", {11, 11, 78, 58},
       "width 10: the mitred corners' 7.07 and a pixel, not the 5 of half the width"},
      {"*gfx:draw-path*", "(list c p '() '(1 0 0 1) '())", {19, 19, 62, 42}, "a fill: its bounds and a pixel"},
      {"*draw-line*", "(list c 10 10 10 50 '(0 0 0 1))", {8, 8, 4, 44}, "a vertical line is repainted too"},
      {"*gfx:clear-canvas*", "(list c '())", {0, 0, 200, 200}, "the canvas rectangle"},
      {"*gfx:refresh-canvas*", "(list c)", {0, 0, 200, 200}, "the view's bounds"},
      {"*gfx:draw-group*", "(list c (vector p) #(0 0 0 1) #(0 0 0 1) #(1) #(1))", {0, 0, 200, 200},
       "style 1 draws nothing, and the whole canvas is repainted"},
      {"*gfx:draw-image*", "(list c img 1.0)", {0, 0, 30, 20}, "no rectangles: the image's own size at (0, 0)"},
      {"*gfx:draw-image*", "(list c img 1.0 '(5 6))", {5, 6, 30, 20}, "(x y): the size stays the image's"},
      {"*gfx:draw-text*", "(list c \"Hi\" style '(10 20))", {0, 0, 200, 200}, "text at a point: the whole canvas"},
      {"*gfx:draw-text*", "(list c \"Hi\" style '(10 20 100 30))", {10, 20, 100, 30}, "text in a rectangle: it"},
  };
  repaints();
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    task(r.callable, r.value);
    blocks();
    const std::vector<repaint> got = repaints();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::vector<double>({got[0].x, got[0].y, got[0].w, got[0].h}), r.rect);
  }
}

TEST_F(CanvasNativesTest, DrawingTasksEdgeCases) {
  struct step {
    std::string callable, value;  // a task, or a request when callable is empty
    std::string check, expected;  // a request and its reply after the task
    const char* why;
  };
  const step steps[] = {
      {"*gfx:clear-canvas*", "(list c (list '(0 0 1 1)))", "(gfx:get-image-pixels (gfx:get-image-from-canvas c) #(5 5))",
       "#(0.000000 0.000000 1.000000 1.000000)", "a colour fills the canvas"},
      {"*gfx:clear-canvas*", "(list c (list '(1 0 0 0.5)))",
       "(gfx:get-image-pixels (gfx:get-image-from-canvas c) #(5 5))", "#(0.501961 0.000000 0.498039 1.000000)",
       "alpha 0.5 tints what is there: half red over half the blue, within a level"},
      {"*gfx:draw-path*", "(list c p 'erase '() 4)", "(gfx:get-image-pixels (gfx:get-image-from-canvas c) #(20 140 50 160))",
       "#(0.000000 0.000000 0.000000 0.000000 0.501961 0.000000 0.498039 1.000000)",
       "a symbol stroke clears the outline to transparent and leaves the inside"},
      {"*gfx:clear-canvas*", "(list c '())", "(gfx:get-image-pixels (gfx:get-image-from-canvas c) #(50 160))", CLEAR,
       "'() makes the whole canvas transparent"},
      {"", "(define s (gfx:make-path))", "(gfx:add-rect s 10 10 20 20)", "#t", ""},
      {"*gfx:scale-path*", "(list s 2 2 0)", "(gfx:get-path-bounds s)", "(10.000000 10.000000 40.000000 40.000000)",
       "anchor 0 keeps the lower-left corner"},
      {"*gfx:scale-path*", "(list s 0.5 0.5 0)", "(gfx:get-path-bounds s)", "(10.000000 10.000000 20.000000 20.000000)",
       ""},
      {"*gfx:scale-path*", "(list s 2 2 1)", "(gfx:get-path-bounds s)", "(0.000000 0.000000 40.000000 40.000000)",
       "anchor 1 keeps the centre"},
      {"*gfx:scale-path*", "(list s 0.5 0.5 1)", "(gfx:get-path-bounds s)", "(10.000000 10.000000 20.000000 20.000000)",
       ""},
      {"*gfx:scale-path*", "(list s 2 2 2)", "(gfx:get-path-bounds s)", "(20.000000 20.000000 40.000000 40.000000)",
       "anchor 2 scales about the origin"},
      {"*gfx:rotate-path-deg*", "(list s 90 40 40)", "(gfx:get-path-bounds s)",
       "(20.000000 20.000000 40.000000 40.000000)", "90 degrees about the square's centre keeps its bounds"},
      {"*gfx:move-path*", "(list s -20 -20)", "(gfx:get-path-bounds s)", "(0.000000 0.000000 40.000000 40.000000)", ""},
      {"*gfx:move-group*", "(list (vector s s s) #(1 2 3) #(1 2))", "(gfx:get-path-bounds s)",
       "(0.000000 0.000000 40.000000 40.000000)", "three paths, two y offsets: nothing moves"},
      {"", "(gfx:set-alias 0)", "(gfx:get-image-pixels (gfx:get-image-from-canvas c) #(0 0))", CLEAR, ""},
      {"*gfx:draw-path*", "(list c (let ((o (gfx:make-path))) (gfx:add-oval o 10 10 150 150) o) '() '(0 1 0 1) '())",
       "(let* ((img (gfx:get-image-from-canvas c)) (v (gfx:get-image-pixels img #(85 85 11 85 12 85 13 85 14 85)))) "
       "(let loop ((i 3) (n 0)) (if (< i 20) (loop (+ i 4) (if (and (> (vector-ref v i) 0) (< (vector-ref v i) 1)) (+ n 1) n)) n)))",
       "0", "antialiasing off: no partly covered pixel across the oval's edge"},
      {"", "(gfx:set-alias 1)", "(objc:call (gfx:get-offscreen) \"pixelsWide\")", "5000", "the shared bitmap"},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.why);
    if (s.callable.empty()) {
      eval(s.value);
    } else {
      task(s.callable, s.value);
      blocks();
    }
    EXPECT_EQ(eval(s.check), s.expected) << s.check;
  }
}

TEST_F(CanvasNativesTest, ReopeningKeepsTheLowerLeftPicture) {
  ASSERT_EQ(eval("(define big (gfx:make-canvas 600 600))"), "big");
  ASSERT_EQ(eval("(define mark (gfx:make-path))"), "mark");
  ASSERT_EQ(eval("(gfx:add-rect mark 0 0 10 10)"), "#t");
  ASSERT_EQ(eval("(gfx:add-rect mark 590 590 10 10)"), "#t");
  task("*gfx:draw-path*", "(list big mark '() '(1 0 0 1) '())");
  blocks();
  struct row {
    std::string rect;
    std::string size;
    std::vector<int> red, clear;  // x y from the top row
    const char* why;
  };
  const row rows[] = {
      {"'(0 0 300 300)", "(300.000000 . 300.000000)", {5, 294}, {295, 5}, "300: the lower-left mark, the other cut"},
      {"'(0 0 800 800)", "(800.000000 . 800.000000)", {5, 794}, {795, 5}, "800: the old picture at the lower left"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(eval("(gfx:open-canvas big " + r.rect + ")"), "#t");
    EXPECT_EQ(eval("(gfx:get-canvas-size big)"), r.size);
    EXPECT_EQ(pixel("big", r.red[0], r.red[1]), RED);
    EXPECT_EQ(pixel("big", r.clear[0], r.clear[1]), CLEAR);
  }
  EXPECT_EQ(eval("(gfx:open-canvas big)"), "#t") << "the canvas alone changes nothing";
  EXPECT_EQ(eval("(gfx:get-canvas-bounds big)"), "(0.000000 0.000000 800.000000 800.000000)");
  EXPECT_EQ(eval("(gfx:set-canvas-size big 320 240)"), "#t");
  EXPECT_EQ(eval("(gfx:get-canvas-size big)"), "(320.000000 . 240.000000)");
  EXPECT_EQ(eval("(gfx:get-window-size big)"), "(320.000000 . 240.000000)") << "the same as the canvas size";
}

TEST_F(CanvasNativesTest, BadInputIsRefusedWithItsMessage) {
  ASSERT_EQ(eval("(define none (gfx:make-text-style \"NoSuchFontAtAll\" 12))"), "none") << "an object cell holding nil";
  checkRejects({
      {"(gfx:get-canvas-size 5)", ":ERROR: Bad Canvas: Invalid View Index\n", "a number"},
      {"(gfx:get-canvas-size none)", ":ERROR: Bad Canvas: Invalid View Index\n", "a cell holding nil"},
      {"(gfx:get-canvas-size p)", ":ERROR: Bad Canvas: Invalid View Index\n", "a path is no canvas"},
      {"(gfx:make-canvas 'x)", ":ERROR: gfx:make-canvas takes nothing, (#t screen), ((x y w h)) or (w h)\n",
       "an unknown form makes no canvas holding nil"},
      {"(gfx:make-canvas #t 0)", ":ERROR: No display\n", "full screen needs a display"},
      {"(gfx:open-canvas c '(1 2 3))", ":ERROR: open graphic expects a list of 4 values (x y w h)\n", "three numbers"},
      {"(sys:get-screen-size)", ":ERROR: No display\n", "no screens headless"},
      {"(gfx:get-image-from-screen 0 0 10 10)", ":ERROR: No display\n", ""},
      {"(gfx:hide-menu)", ":ERROR: gfx:hide-menu: hiding the menu bar and Dock is not available on this platform\n", ""},
      {"(gfx:set-display-resolution 0 32 800 600 #f)",
       ":ERROR: gfx:set-display-resolution: switching display modes is not available on this platform\n", ""},
      {"(gfx:get-ichat-dimensions c)", ":ERROR: gfx:get-ichat-dimensions: iChat Theater is not available on this platform\n",
       ""},
      {"(gfx:window-to-front 1)", ":ERROR: First argument must be a canvas\n", ""},
      {"(gfx:get-code-image)", ":ERROR: No code editor\n", "no editor"},
      {"(gfx:stop-pdf-capture c)", ":ERROR: No PDF capture running\n", "stopping none"},
      {"(gfx:capture-canvas c \"" + file("no/such/folder/c.png") + "\")",
       ":ERROR: Could not write PNG file " + file("no/such/folder/c.png") + "\n", "a write that fails answers #f"},
  });
  // Tasks report when they run; nothing is drawn.
  struct task_row {
    std::string callable, value, line;
    const char* why;
  };
  const task_row tasks[] = {
      {"*gfx:draw-path*", "(list 5 p '() '(1 0 0 1) '())", ":ERROR: Bad Canvas\n", "a number as the canvas"},
      {"*gfx:draw-path*", "(list none p '() '(1 0 0 1) '())", ":ERROR: Bad Canvas: Invalid View Index\n", "nil"},
      {"*gfx:draw-path*", "(list c none '() '(1 0 0 1) '())", ":ERROR: Null Path\n", ""},
      {"*gfx:draw-group*", "(list c (vector p p) #(1 0 0 1) #(1 0 0 1 1 0 0 1) #(1 1) #(3 3))",
       ":ERROR: Vectors shorter than paths\n", "a stroke vector for one path of two"},
      {"*gfx:draw-group-objc*",
       "(list c (objc:list->nsarray (list p 5)) (objc:list->nsarray '()) (objc:list->nsarray '()) "
       "(objc:list->nsarray '()) (objc:list->nsarray '()))",
       ":ERROR: Arrays shorter than paths\n", "arrays checked before anything is drawn"},
  };
  for (const task_row& t : tasks) {
    SCOPED_TRACE(t.why);
    LogCapture::get().clear();
    task(t.callable, t.value);
    blocks();
    std::vector<std::string> lines;
    for (const LogCapture::line& l : LogCapture::get().lines()) lines.push_back(l.text);
    EXPECT_EQ(lines, std::vector<std::string>{t.line});
    EXPECT_EQ(pixel("c", 50, 160), CLEAR) << "nothing drawn";
  }
  EXPECT_EQ(eval("(+ 1 2)"), "3");
}

TEST_F(CanvasNativesTest, CapturesNeverWriteThroughALinkNorReportAFailureAsSuccess) {
  const std::string pdf = file("c.pdf");
  EXPECT_EQ(eval("(gfx:start-pdf-capture c \"" + pdf + "\")"), "#t");
  LogCapture::get().clear();
  EXPECT_EQ(eval("(gfx:start-pdf-capture c \"" + file("second.pdf") + "\")"), "#f");
  EXPECT_FALSE(fs::exists(file("second.pdf"))) << "the first capture runs on";
  task("*gfx:draw-path*", "(list c p '() '(1 0 0 1) '())");
  blocks();
  EXPECT_EQ(eval("(gfx:stop-pdf-capture c)"), "#t");
  EXPECT_GT(fs::file_size(pdf), 100u);
  // A link where the file would go is refused, and what it points at stays.
  const std::string target = file("target.txt"), link = file("link.pdf");
  std::ofstream(target) << "keep";
  fs::create_symlink(target, link);
  EXPECT_EQ(eval("(gfx:start-pdf-capture c \"" + link + "\")"), "#f");
  EXPECT_EQ(eval("(gfx:start-pdf-capture c \"" + pdf + "\")"), "#f");
  std::vector<std::string> lines;
  for (const LogCapture::line& l : LogCapture::get().lines()) lines.push_back(l.text);
  EXPECT_EQ(lines, (std::vector<std::string>{":ERROR: PDF capture already running\n", ":ERROR: FAILED: File already exists\n",
                                             ":ERROR: FAILED: File already exists\n"}));
  std::ifstream in(target);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
  EXPECT_EQ(eval("(gfx:capture-canvas c \"" + file("c.png") + "\")"), "#t");
  EXPECT_TRUE(fs::exists(file("c.png")));
}

TEST_F(CanvasNativesTest, RegisteredInTheEnginesOrder) {
  const std::vector<std::string> expected = {
      "*gfx:clear-canvas*", "*gfx:draw-path*", "*draw-line*", "*gfx:refresh-canvas*", "*gfx:rotate-path-rad*",
      "*gfx:rotate-path-deg*", "*gfx:scale-path*", "gfx:set-start-point", "gfx:add-line", "gfx:add-rect",
      "gfx:add-rounded-rect", "gfx:add-oval", "gfx:add-arc", "gfx:add-curve", "gfx:add-text", "gfx:add-glyphs",
      "gfx:close-path", "gfx:make-path", "gfx:point-in-path?", "gfx:paths-intersect?", "gfx:get-path-centre",
      "gfx:get-path-bounds", "gfx:get-path-point", "gfx:get-canvas-size", "gfx:get-canvas-bounds", "gfx:make-canvas",
      "gfx:close-canvas", "gfx:open-canvas", "io:register-mouse-events", "io:deregister-mouse-events",
      "gfx:set-canvas-size", "gfx:lock-canvas-size", "gfx:start-pdf-capture", "gfx:stop-pdf-capture", "gfx:set-alias",
      "gfx:debug-graphics", "gfx:capture-canvas", "gfx:add-path", "io:get-mouse-position", "gfx:get-code-image",
      "gfx:get-offscreen", "gfx:move-path-sync", "gfx:scale-path-sync", "*gfx:move-path*", "*gfx:move-group*",
      "*gfx:draw-group*", "*gfx:draw-group-objc*", "*gfx:draw-image*", "*gfx:destroy-movie*", "gfx:load-movie",
      "gfx:get-movie-duration", "gfx:get-movie-fps", "-gfx:load-image-", "gfx:get-movie-frame", "gfx:image2image",
      "gfx:draw-image-sync", "gfx:path2image", "gfx:group2image", "gfx:clear-image", "gfx:make-image",
      "gfx:copy-image", "gfx:get-image-pixels", "gfx:set-image-pixels", "gfx:get-image-size", "gfx:filter-image",
      "gfx:print-filters", "gfx:print-filter-params", "gfx:text2image", "gfx:size-of-drawn-text",
      "gfx:rect-of-drawn-text", "gfx:convert-image", "gfx:capture-image", "gfx:flip-image",
      "gfx:make-text-style", "gfx:get-image-from-canvas", "gl:get-image-from-opengl", "*gfx:draw-text*"};
  std::vector<std::string> names;
  for (const auto& r : tlv::GraphicEngine::registrations()) {
    names.push_back(r.name);
    if (r.native == nullptr) EXPECT_EQ(eval("(cptr? " + std::string(r.name) + ")"), "#t") << r.name;
    else EXPECT_EQ(eval("(procedure? " + std::string(r.name) + ")"), "#t") << r.name;
  }
  EXPECT_EQ(names, expected);
}

TEST_F(CanvasNativesTest, MouseTextsReachEachRegisteredProcessAndAStoppedOneIsDropped) {
  tlv::SchemeInterface* second = startProcess("second process", false, setup);
  ASSERT_NE(second, nullptr);
  auto other = client(second);
  const char* const listener =
      "(begin (define got '()) (define (io:mouse-down x y who) (set! got (cons (list x y) got))) #t)";
  ASSERT_EQ(eval(listener), "#t");
  ASSERT_EQ(other->eval("(define (list . xs) xs)").value_or(""), "list");
  ASSERT_EQ(other->eval(listener).value_or(""), "#t");
  ASSERT_EQ(eval("(test:mouse c \"(io:mouse-down 1 2 \\\"a\\\")\")"), "#t");
  ASSERT_EQ(eval("(test:keep c)"), "#t");
  ASSERT_EQ(other->eval("(define c (test:kept))").value_or(""), "c");
  ASSERT_EQ(eval("(io:register-mouse-events c)"), "#t");
  ASSERT_EQ(eval("(io:register-mouse-events c)"), "#t") << "once, however often";
  ASSERT_EQ(other->eval("(io:register-mouse-events c)").value_or(""), "#t");
  ASSERT_EQ(eval("(test:mouse c \"(io:mouse-down 50 100 \\\"0x1\\\")\")"), "#t");
  EXPECT_EQ(eval_until(*c, "got", "((50 100))"), "((50 100))") << "once each, the first text never sent";
  EXPECT_EQ(eval_until(*other, "got", "((50 100))"), "((50 100))");
  ASSERT_EQ(other->eval("(io:deregister-mouse-events c)").value_or(""), "#t");
  ASSERT_EQ(eval("(test:mouse c \"(io:mouse-down 7 8 \\\"0x1\\\")\")"), "#t");
  EXPECT_EQ(eval_until(*c, "got", "((7 8) (50 100))"), "((7 8) (50 100))");
  ASSERT_EQ(other->eval("(io:register-mouse-events c)").value_or(""), "#t");
  other.reset();
  second->stop();
  ASSERT_EQ(eval("(test:mouse c \"(io:mouse-down 3 4 \\\"0x1\\\")\")"), "#t");
  EXPECT_EQ(eval_until(*c, "got", "((3 4) (7 8) (50 100))"), "((3 4) (7 8) (50 100))")
      << "a stopped process is passed by and the others still get theirs";
  ASSERT_EQ(eval("(test:mouse c \"(io:mouse-down 5 6 \\\"0x1\\\")\")"), "#t");
  EXPECT_EQ(eval_until(*c, "got", "((5 6) (3 4) (7 8) (50 100))"), "((5 6) (3 4) (7 8) (50 100))");
  ASSERT_EQ(eval("(test:keep #f)"), "#t");
}

// A drawing task on the queue thread, a native on the interpreter's
// executer, the repaint's copy on a thread standing in for the main thread,
// and the canvas reopened meanwhile: the draw mutex keeps them apart.
class CanvasThreads : public CanvasNativesTest {};

TEST_F(CanvasThreads, ATaskANativeAndTheRepaintOnOneCanvas) {
  ASSERT_EQ(eval("(define img (gfx:make-image 20 20))"), "img");
  ASSERT_EQ(eval("(gfx:clear-image img '(0 1 0 1))"), "#t");
  ASSERT_EQ(eval("(let loop ((i 0)) (if (< i 200) (begin (call-cpp-at-time (+ (now) (* i 64)) 0 *gfx:draw-path* "
                 "(list c p '(0 0 1 1) '(1 0 0 1) 3) (current-environment)) (loop (+ i 1))) #t))"),
            "#t");
  std::atomic<bool> done{false};
  GraphicView* view = nil;
  {
    std::vector<repaint> before;
    task("*gfx:refresh-canvas*", "(list c)");
    blocks();
    before = repaints();
    ASSERT_FALSE(before.empty());
    view = static_cast<GraphicView*>(before.back().canvas);
  }
  [view retain];
  std::thread screen([&] {
    while (!done.load()) {
      tlv::drawing::PixelRect area;
      size_t stride = 0;
      [view copyDirty:NSMakeRect(0, 0, 200, 200) area:area stride:stride];
    }
  });
  std::thread clock([&] {
    for (int i = 0; i < 40; i++) host_->run(1);
  });
  ASSERT_TRUE(c->request("(let loop ((i 0)) (if (< i 100) (begin (gfx:draw-image-sync c img 1.0 (list i i)) "
                         "(if (= (modulo i 25) 0) (gfx:open-canvas c '(935 100 200 200))) (loop (+ i 1))) #t))"));
  EXPECT_EQ(c->reply(std::chrono::seconds(120)).value_or("<no reply>"), "#t");
  clock.join();
  done.store(true);
  screen.join();
  [view release];
  blocks(30);
  EXPECT_EQ(pixel("c", 50, 150), RED) << "the last drawings landed";
  EXPECT_EQ(eval("(+ 1 2)"), "3");
}

}  // namespace
}  // namespace tlv_test
