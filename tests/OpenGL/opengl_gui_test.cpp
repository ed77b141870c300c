// OpenGL canvases in talvoro with a display, under Xvfb with GLX (no
// window manager): the canvas window read back from the root with
// XGetImage, full screen as a borderless screen-sized window, a held key
// through XTest as one key-down, GLUT's shapes after its glutInit, and a
// Core Image image drawn on its destination.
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

const std::vector<int> RED{255, 0, 0}, BLUE{0, 0, 255}, GREEN{0, 255, 0}, WHITE{255, 255, 255};

class OpenGLGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(screen_.display(), nullptr) << "run under xvfb-run -a -s '-screen 0 1280x1024x24 +extension GLX'";
    library_ = "/tmp/tlv-opengl-gui-" + std::to_string(getpid());
    const int port = random_base_port();
    prog_ = launch_shell(port, {"-l", library_, "--windows"}, {}, /*keepDisplay=*/true);
    primary_ = connect_to(*prog_, port);
    ASSERT_TRUE(primary_) << prog_->output();
  }
  void TearDown() override {
    primary_.reset();
    if (prog_) prog_->stop(SIGTERM);
    std::error_code ec;
    std::filesystem::remove_all(library_, ec);
  }
  std::string eval(const std::string& request) {
    return primary_->eval(request, std::chrono::seconds(30)).value_or("<no reply>");
  }
  void run(const std::vector<std::pair<std::string, std::string>>& rows) {
    for (const auto& [request, reply] : rows) EXPECT_EQ(eval(request), reply) << request;
  }
  // The root pixel that colour once the frame has been shown.
  bool colourAt(int x, int y, const std::vector<int>& colour) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      if (screen_.pixel(x, y) == colour) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  XTestScreen screen_;
  std::string library_;
  std::unique_ptr<shell_program> prog_;
  std::unique_ptr<EvalClient> primary_;
};

TEST_F(OpenGLGuiTest, TheCanvasWindowShowsTheFrameWhereItsBoundsSay) {
  run({{"(define c (gl:make-opengl))", "c"},
       {"(gl:open-opengl c (list 800 100 200 150))", "#t"},
       {"(gl:clear-color c 0 0 1 1)", "#t"},
       {"(gl:clear c 16640)", "#t"},
       {"(gl:ortho c 0 200 0 150 -1 1)", "#t"},
       {"(gl:color c 1 0 0)", "#t"},
       {"(begin (gl:begin c 7) (gl:vertex c 0 75) (gl:vertex c 200 75) (gl:vertex c 200 150) (gl:vertex c 0 150) "
        "(gl:end c))",
        "#t"},
       {"(gl:update-backing-image c)", "#t"},
       {"(gfx:get-image-pixels (gl:get-image-from-opengl c) (vector 5 5 5 140))",
        "#(1.000000 0.000000 0.000000 1.000000 0.000000 0.000000 1.000000 1.000000)"},
       {"(gl:flush c)", "#t"}});
  // The window at screen (800, 100) from the bottom, right of the log and
  // editor windows: X rows 774 to 923.
  const int top = screen_.height() - 250;
  EXPECT_TRUE(colourAt(900, top + 10, RED)) << prog_->output();
  EXPECT_EQ(screen_.pixel(900, top + 140), BLUE);
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{800, top}, {999, top}, {800, top + 149}, {999, top + 149}})
    EXPECT_NE(screen_.pixel(x, y), (std::vector<int>{0, 0, 0})) << "inside at " << x << "," << y;
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{799, top + 10}, {1000, top + 10}, {900, top - 1}})
    EXPECT_EQ(screen_.pixel(x, y), (std::vector<int>{0, 0, 0})) << "outside at " << x << "," << y;
  // Opened again elsewhere: the first window goes, the frame shows in the new one.
  run({{"(gl:open-opengl c 100 80)", "#t"},
       {"(gl:clear-color c 0 1 0 1)", "#t"},
       {"(gl:clear c 16640)", "#t"},
       {"(gl:flush c)", "#t"},
       {"(gfx:get-image-size (gl:get-image-from-opengl c))", "(100.000000 . 80.000000)"}});
  EXPECT_TRUE(colourAt(935 + 50, screen_.height() - 100 - 40, GREEN)) << "at (935, 100), 100 x 80";
  EXPECT_TRUE(colourAt(900, top + 10, (std::vector<int>{0, 0, 0}))) << "the first window is gone";
  EXPECT_EQ(eval("(gl:close-opengl c)"), "#t");
  EXPECT_TRUE(colourAt(935 + 50, screen_.height() - 100 - 40, (std::vector<int>{0, 0, 0}))) << "closed";
  EXPECT_EQ(eval("(gl:clear c 16384)"), "#t") << "the canvas draws on off screen";
}

TEST_F(OpenGLGuiTest, FullScreenTakesTheScreenAndAHeldKeySendsOneKeyDown) {
  run({{"(define got '())", "got"},
       {"(define (gfx:canvas-key-down ch) (set! got (cons (list 'down (char->integer ch)) got)))", "gfx:canvas-key-down"},
       {"(define (gfx:canvas-key-up ch) (set! got (cons (list 'up (char->integer ch)) got)))", "gfx:canvas-key-up"},
       {"(define c (gl:make-opengl))", "c"},
       {"(gl:open-opengl c #t)", "#t"},
       {"(gl:clear-color c 0 1 0 1)", "#t"},
       {"(gl:clear c 16640)", "#t"},
       {"(gl:flush c)", "#t"}});
  EXPECT_TRUE(colourAt(0, 0, GREEN)) << prog_->output();
  EXPECT_EQ(screen_.pixel(screen_.width() - 1, screen_.height() - 1), GREEN) << "borderless and screen-sized";
  screen_.key(XK_a, true);
  std::this_thread::sleep_for(900ms);  // past the server's auto-repeat delay
  screen_.key(XK_a, false);
  const std::string keys = "((up 97) (down 97))";
  EXPECT_EQ(eval_until(*primary_, "got", keys), keys) << "one key-down for the held key";
}

TEST_F(OpenGLGuiTest, GlutShapesDrawIntoTheCanvas) {
  run({{"(define c (gl:make-opengl))", "c"},
       {"(gl:open-opengl c (list 100 100 100 100))", "#t"},
       {"(gl:clear-color c 0 0 0 1)", "#t"},
       {"(gl:clear c 16640)", "#t"},
       {"(gl:color c 1 1 1)", "#t"},
       {"(glut:solid-sphere c 0.5 16.7 16)", "#t"},
       {"(glut:wire-cube c 1.5)", "#t"},
       {"(glut:solid-teapot c 0.1)", "#t"},
       {"(glut:swap-buffers c)", "#t"}});
  const int top = screen_.height() - 200;
  EXPECT_TRUE(colourAt(150, top + 50, WHITE)) << "the sphere's middle" << prog_->output();
  EXPECT_EQ(screen_.pixel(110, top + 20), (std::vector<int>{0, 0, 0})) << "outside the sphere, inside the cube";
  EXPECT_EQ(eval("(+ 1 2)"), "3") << "the process lives on";
}

TEST_F(OpenGLGuiTest, CoreImageImagesDrawOnScreen) {
  run({{"(define c (gl:make-opengl))", "c"},
       {"(gl:open-opengl c (list 100 100 100 100))", "#t"},
       {"(gl:clear-color c 0 0 0 1)", "#t"},
       {"(gl:clear c 16640)", "#t"},
       {"(define g (objc:call (objc:call \"CIImage\" \"imageWithColor:\" (objc:call \"CIColor\" "
        "\"colorWithRed:green:blue:alpha:\" 0.0 1.0 0.0 1.0)) \"imageByCroppingToRect:\" '(0 0 10 10)))",
        "g"},
       {"(gl:draw-ciimage c g '(25 25 50 50) '(0 0 10 10))", "#t"},
       {"(gl:flush c)", "#t"}});
  const int top = screen_.height() - 200;
  EXPECT_TRUE(colourAt(150, top + 50, GREEN)) << "the image's middle" << prog_->output();
  EXPECT_EQ(screen_.pixel(110, top + 10), (std::vector<int>{0, 0, 0})) << "outside its destination";
}

// Run under Xvfb without GLX: the window opens, the canvas renders off
// screen on EGL and reads back all the same.
TEST_F(OpenGLGuiTest, WithoutGLXTheCanvasRendersOffScreen) {
  run({{"(define c (gl:make-opengl))", "c"},
       {"(gl:open-opengl c (list 100 100 64 48))", "#t"},
       {"(gl:clear-color c 0 0 1 1)", "#t"},
       {"(gl:clear c 16640)", "#t"},
       {"(gl:update-backing-image c)", "#t"},
       {"(gfx:get-image-pixels (gl:get-image-from-opengl c) (vector 5 5))", "#(0.000000 0.000000 1.000000 1.000000)"},
       {"(gl:flush c)", "#t"},
       {"(gl:close-opengl c)", "#t"}});
  EXPECT_NE(prog_->output().find("OpenGL: no GLX context"), std::string::npos) << prog_->output();
}

}  // namespace
}  // namespace tlv_test
