// Canvases in talvoro with a display, under Xvfb (1280x1024, no window
// manager): a canvas window read back from the root with XGetImage and
// through "gfx:get-image-from-screen", its geometry, and the events a
// person makes through XTest (an XSync and 50 ms between events, which
// merge otherwise) reaching the registered processes as Scheme texts.
// Thread: the test's; the program runs in its own process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../Shell/ShellProgram.h"
// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include "../support/XTestScreen.h"

namespace tlv_test {
namespace {

using namespace std::chrono_literals;

const char* const RECORDER =
    "(begin (define got '()) (define (note . x) (set! got (cons x got)))"
    " (define (io:mouse-down x y who) (note 'down x y who)) (define (io:mouse-up x y who) (note 'up x y who))"
    " (define (io:mouse-drag x y who) (note 'drag x y))"
    " (define (io:right-mouse-down x y who) (note 'right-down x y))"
    " (define (io:right-mouse-up x y who) (note 'right-up x y))"
    " (define (gfx:canvas-key-down c) (note 'key-down (char->integer c)))"
    " (define (gfx:canvas-key-up c) (note 'key-up (char->integer c))) #t)";

const char* const FORGET = "(begin (set! got '()) #t)";

class CanvasGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(screen_.display(), nullptr) << "run under xvfb-run -a -s '-screen 0 1280x1024x24'";
    ASSERT_EQ(screen_.height(), 1024);
    library_ = "/tmp/tlv-canvas-gui-" + std::to_string(getpid());
    const int port = random_base_port();
    prog_ = launch_shell(port, {"-l", library_, "--windows"}, {}, /*keepDisplay=*/true);
    primary_ = connect_to(*prog_, port);
    ASSERT_TRUE(primary_) << prog_->output();
    utility_ = connect_to(*prog_, port + 11);
    ASSERT_TRUE(utility_) << prog_->output();
    ASSERT_EQ(eval("(define c (gfx:make-canvas '(100 100 200 200)))"), "c");
    ASSERT_EQ(eval("(define p (gfx:make-path))"), "p");
    ASSERT_EQ(eval("(gfx:add-rect p 50 50 100 100)"), "#t");
    ASSERT_EQ(eval("(call-cpp-at-time (now) 0 *gfx:draw-path* (list c p '() '(1 0 0 1) '()) (current-environment))"),
              "#t");
  }
  void TearDown() override {
    primary_.reset();
    utility_.reset();
    if (prog_) prog_->stop(SIGTERM);
    std::error_code ec;
    std::filesystem::remove_all(library_, ec);
  }
  std::string eval(const std::string& request) { return primary_->eval(request).value_or("<no reply>"); }
  // The root pixel red, once the repaint has come.
  bool redAt(int x, int y) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      if (screen_.pixel(x, y) == std::vector<int>{255, 0, 0}) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  XTestScreen screen_;
  std::string library_;
  std::unique_ptr<shell_program> prog_;
  std::unique_ptr<EvalClient> primary_, utility_;
};

TEST_F(CanvasGuiTest, TheCanvasWindowShowsItsBitmapWhereItsBoundsSay) {
  // Canvas (50 50 100 100) at screen (100 100): X's rows count from the
  // top, 1024 - (100 + 150) = 774 to 874.
  EXPECT_TRUE(redAt(200, 824)) << prog_->output();
  EXPECT_EQ(screen_.pixel(110, 914), (std::vector<int>{0, 0, 0})) << "transparent shows black: nothing behind it";
  const struct {
    std::string request, reply;
    const char* why;
  } rows[] = {
      {"(gfx:get-canvas-bounds c)", "(100.000000 100.000000 200.000000 200.000000)",
       "the window's frame: no window manager, no title bar"},
      {"(gfx:get-window-size c)", "(200.000000 . 200.000000)", ""},
      {"(sys:get-screen-size)", "(1280.000000 . 1024.000000)", ""},
      {"(gfx:get-display-resolution 0)", "(1280 . 1024)", ""},
      {"(define shot (gfx:get-image-from-screen 100 100 200 200))", "shot", ""},
      {"(gfx:get-image-size shot #t)", "(200.000000 . 200.000000)", ""},
      {"(gfx:get-image-pixels shot #(100 100 10 190))",
       "#(1.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 1.000000)",
       "the same pixels from the screen: red at (100, 100) of the shot, black at (10, 190)"},
      {"(gfx:get-image-pixels (gfx:get-image-from-window c) #(100 100))", "#(1.000000 0.000000 0.000000 1.000000)",
       "the canvas's window read back"},
      {"(gfx:get-image-from-screen 0 0 1 10)", "NIL", "at most one pixel wide: the empty list"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(eval(r.request), r.reply) << r.request;
  }
  // Reopened elsewhere and larger, the picture comes along at its lower left.
  EXPECT_EQ(eval("(gfx:open-canvas c '(400 300 300 300))"), "#t");
  EXPECT_TRUE(redAt(400 + 100, 1024 - 300 - 100)) << "canvas (100, 100) at its new place";
  EXPECT_EQ(eval("(gfx:get-canvas-bounds c)"), "(400.000000 300.000000 300.000000 300.000000)");
  EXPECT_EQ(eval("(gfx:close-canvas c)"), "#t");
  EXPECT_EQ(eval("(gfx:get-image-from-window c)"), "NIL") << "off screen: the empty list";
}

TEST_F(CanvasGuiTest, MouseAndKeysReachTheRegisteredProcesses) {
  ASSERT_TRUE(redAt(200, 824));
  ASSERT_EQ(eval(RECORDER), "#t");
  ASSERT_EQ(utility_->eval(RECORDER).value_or(""), "#t");
  const std::string address = eval("(objc:get-address c)");
  ASSERT_EQ(utility_->eval("(define c (objc:from-address " + address + "))").value_or(""), "c");
  ASSERT_EQ(eval("(io:register-mouse-events c)"), "#t");
  ASSERT_EQ(utility_->eval("(io:register-mouse-events c)").value_or(""), "#t");
  const std::string who = address;  // "0x..." as the texts write it

  // A click at canvas (50, 100): root (150, 1024 - 300 + 100).
  screen_.moveTo(150, 824);
  screen_.button(true);
  screen_.button(false);
  const std::string clicked = "((up 50 100 " + who + ") (down 50 100 " + who + "))";
  EXPECT_EQ(eval_until(*primary_, "got", clicked), clicked);
  EXPECT_EQ(eval_until(*utility_, "got", clicked), clicked) << "each registered process gets its own copy";

  // Control-click: the right button's texts.
  ASSERT_EQ(eval(FORGET), "#t");
  ASSERT_EQ(utility_->eval(FORGET).value_or(""), "#t");
  screen_.key(XK_Control_L, true);
  screen_.button(true);
  screen_.button(false);
  screen_.key(XK_Control_L, false);
  EXPECT_EQ(eval_until(*primary_, "got", "((right-up 50 100) (right-down 50 100))"),
            "((right-up 50 100) (right-down 50 100))");

  // A held key: one key-down and one key-up, to the first process only;
  // Escape as #\esc.
  ASSERT_EQ(eval(FORGET), "#t");
  ASSERT_EQ(utility_->eval(FORGET).value_or(""), "#t");
  screen_.key(XK_a, true);
  std::this_thread::sleep_for(900ms);  // past the server's auto-repeat delay
  screen_.key(XK_a, false);
  screen_.key(XK_Escape, true);
  screen_.key(XK_Escape, false);
  const std::string keys = "((key-up 27) (key-down 27) (key-up 97) (key-down 97))";
  EXPECT_EQ(eval_until(*primary_, "got", keys), keys);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(utility_->eval("got").value_or(""), "NIL") << "keys go to the first process only";
}

}  // namespace
}  // namespace tlv_test
