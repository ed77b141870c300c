// The talvoro program with its windows under Xvfb (1440x900), read back from
// the real X windows: the log window and what it holds, its frame from
// "log_bounds", the splash window's place and pixels and its going, the bind
// alert answered with the keyboard, start-up without a log window when
// "startup.scm" is there, the preferences window from the keyboard, and
// SIGTERM as terminate:.
// Thread: the test's; the program runs in its own process.
#import <AppKit/AppKit.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../SchemeInterface/ProcessFixture.h"
#include "ObjCBridge/BridgeInit.h"
#include "ShellProgram.h"
#import "Shell/TalvoroResources.h"
// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tlv_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct xwindow {
  Window id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
};

// The display the tests run on (xvfb-run's).
class Screen {
 public:
  // A window that went between two requests is no error of the test's.
  Screen() : d_(XOpenDisplay(nullptr)) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~Screen() {
    if (d_) XCloseDisplay(d_);
  }
  Display* display() const { return d_; }

  // Every top-level window (a child of the root), with its place on screen.
  std::vector<xwindow> windows() const {
    std::vector<xwindow> out;
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    XSync(d_, False);
    if (!XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &n)) return out;
    for (unsigned i = 0; i < n; i++) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d_, children[i], &a)) continue;
      out.push_back({children[i], a.x, a.y, a.width, a.height, a.map_state == IsViewable});
    }
    if (children) XFree(children);
    return out;
  }
  // The viewable window whose title begins with `prefix`, as xdotool finds
  // it (GNUstep names its windows in _NET_WM_NAME).
  std::optional<xwindow> named(const std::string& prefix) const {
    FILE* p = popen(("xdotool search --onlyvisible --name '^" + prefix + "' 2>/dev/null").c_str(), "r");
    if (p == nullptr) return std::nullopt;
    std::vector<Window> found;
    unsigned long id = 0;
    while (std::fscanf(p, "%lu", &id) == 1) found.push_back(id);
    pclose(p);
    for (const xwindow& w : windows())
      for (Window f : found)
        if (w.viewable && w.id == f) return w;
    return std::nullopt;
  }
  std::optional<xwindow> sized(int width, int height) const {
    for (const xwindow& w : windows())
      if (w.viewable && w.width == width && w.height == height) return w;
    return std::nullopt;
  }
  // A pixel of a window as (r, g, b).
  std::vector<int> pixel(Window w, int x, int y) const {
    XImage* image = XGetImage(d_, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
  }
  // How many pixels of the window's rectangle satisfy `test`.
  template <typename F>
  int count(const xwindow& w, F test) const {
    XImage* image = XGetImage(d_, w.id, 0, 0, unsigned(w.width), unsigned(w.height), AllPlanes, ZPixmap);
    if (image == nullptr) return -1;
    int n = 0;
    for (int y = 0; y < w.height; y++)
      for (int x = 0; x < w.width; x++) {
        const unsigned long p = XGetPixel(image, x, y);
        if (test(int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF))) n++;
      }
    XDestroyImage(image);
    return n;
  }

 private:
  Display* d_;
};

template <typename F>
bool eventually(F condition, std::chrono::milliseconds wait = 30s) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

int run(const std::string& command) { return std::system(command.c_str()); }

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tlv_bridge_init();
    pool_ = [[NSAutoreleasePool alloc] init];
    ASSERT_NE(screen_.display(), nullptr) << "run under xvfb-run -a -s '-screen 0 1440x900x24'";
    folder_ = make_temp_dir("gui");
    library_ = (folder_ / "library").string();
  }
  void TearDown() override {
    [pool_ drain];
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  // Writes talvoro.plist into the test's library folder with these settings
  // over the defaults, through the delegate's own archive.
  void writePreferences(NSDictionary* settings) {
    tlv::shell::ShellOptions o;
    o.resources = TLV_RESOURCES_DIR;
    o.process.userLibraryFolder = library_;
    TalvoroResources* d = [[[TalvoroResources alloc] initWithShellOptions:o] autorelease];
    [d fillDefaultsAndMigrate];
    [d->_preferences addEntriesFromDictionary:settings];
    [d saveToFile:[d pathToFile]];
  }
  std::unique_ptr<shell_program> launchWindowed(int port, std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"-l", library_, "--windows"});
    return launch_shell(port, extra, {}, /*keepDisplay=*/true);
  }

  NSAutoreleasePool* pool_ = nil;
  Screen screen_;
  fs::path folder_;
  std::string library_;
};

TEST_F(GuiTest, TheLogWindowShowsTheLogAtItsStoredFrame) {
  writePreferences([NSDictionary dictionaryWithObject:@"{x = 10; y = 10; width = 700; height = 200}"
                                               forKey:@"log_bounds"]);
  const int port = random_base_port();
  auto prog = launchWindowed(port);
  ASSERT_TRUE(prog->waitFor("Start-up: done")) << prog->output();
  auto c = connect_to(*prog, port);
  ASSERT_TRUE(c) << prog->output();
  const std::string saved = (folder_ / "log.txt").string();
  EXPECT_EQ(c->eval("(sys:write-log-view \"" + saved + "\")").value_or(""), "#t");
  std::ifstream in(saved);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("Created Process: primary process\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Process utility process connected to host 127.0.0.1 on port " + std::to_string(port + 11)),
            std::string::npos);
  EXPECT_EQ(prog->output().find("Created Process: primary process"), std::string::npos)
      << "the window took the lines, not standard output";

  std::optional<xwindow> w;
  ASSERT_TRUE(eventually([&] { return (w = screen_.named("Log")).has_value(); })) << "a window titled Log";
  EXPECT_EQ(w->width, 720) << "700 of log_bounds and 20";
  // Its text is drawn: ink of the normal (dark blue) and notification (red)
  // colours on their light backgrounds, whose every channel is above 200.
  int ink = 0;
  EXPECT_TRUE(eventually([&] {
    ink = screen_.count(*w, [](int r, int g, int b) { return std::min({r, g, b}) < 120 && (r > 150 || b > 80); });
    return ink > 200;
  })) << "the log's letters on screen: " << ink << " pixels of ink in " << w->width << "x" << w->height;

  EXPECT_EQ(c->eval("(sys:clear-log-view)").value_or(""), "#t");
  EXPECT_EQ(c->eval("(sys:write-log-view \"" + saved + "\")").value_or(""), "#t");
  EXPECT_EQ(fs::file_size(saved), 0u) << "cleared";
  EXPECT_FALSE(fs::exists("/tmp/talvoro.log") && fs::last_write_time("/tmp/talvoro.log") >
                                                     fs::file_time_type::clock::now() - 60s)
      << "no log file in the shared temporary folder";

  const int status = prog->stop(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string out = prog->output();
  EXPECT_LT(out.find("STOPPING AUHOST"), out.find("Stop Scheme Interface"));
  EXPECT_EQ(count_of(out, "Stop Scheme Interface"), 2u);
}

TEST_F(GuiTest, TheSplashIsCentredShowsItsImageAndGoes) {
  const int port = random_base_port();
  auto prog = launchWindowed(port);
  std::optional<xwindow> splash;
  ASSERT_TRUE(eventually([&] { return (splash = screen_.sized(507, 276)).has_value(); })) << prog->output();
  // Origin (466.5, 357) from the bottom of a 900-point screen: X's top is
  // 900 - 357 - 276.
  EXPECT_NEAR(splash->x, 466.5, 0.5);
  EXPECT_EQ(splash->y, 900 - 357 - 276);
  // The image itself, against ImageMagick's reading of the same file.
  FILE* p = popen("/usr/bin/convert " TLV_RESOURCES_DIR "/splash.png -crop 1x1+40+200 -depth 8 txt:- | tail -1", "r");
  ASSERT_NE(p, nullptr);
  char line[256] = "";
  std::fgets(line, sizeof line, p);
  pclose(p);
  int r = -1, g = -1, b = -1;
  ASSERT_EQ(std::sscanf(std::strstr(line, "(") ? std::strstr(line, "(") : "", "(%d,%d,%d", &r, &g, &b), 3) << line;
  std::vector<int> shown;
  ASSERT_TRUE(eventually([&] {
    shown = screen_.pixel(splash->id, 40, 200);
    return shown.size() == 3 && std::abs(shown[0] - r) <= 2 && std::abs(shown[1] - g) <= 2 &&
           std::abs(shown[2] - b) <= 2;
  })) << "(" << (shown.empty() ? -1 : shown[0]) << "," << (shown.empty() ? -1 : shown[1]) << ","
      << (shown.empty() ? -1 : shown[2]) << ") against (" << r << "," << g << "," << b << ")";
  ASSERT_TRUE(prog->waitFor("Start-up: done"));
  EXPECT_TRUE(eventually([&] { return !screen_.sized(507, 276).has_value(); })) << "gone once its time has passed";
  prog->stop(SIGTERM);
}

TEST_F(GuiTest, ThePortAlertIsAnsweredFromTheKeyboard) {
  struct row {
    const char* key;
    bool tries;
    const char* why;
  };
  const row rows[] = {{"Return", true, "Try Next Port, the default button"}, {"Escape", false, "Quit"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int port = random_base_port();
    for (; port < 60000; port += 2) {
      a.sin_port = htons(static_cast<uint16_t>(port));
      if (::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
    }
    ASSERT_EQ(::listen(blocker, 1), 0);
    auto prog = launchWindowed(port);
    const std::string p = std::to_string(port), next = std::to_string(port + 1);
    ASSERT_TRUE(prog->waitFor("Alert: Cannot Bind To Port: ")) << prog->output();
    const std::string out = prog->output();
    const std::string text = out.substr(out.find("Alert: Cannot Bind To Port: "));
    EXPECT_EQ(count_of(text.substr(0, text.find('\n')), " " + p + " "), 2u) << "the port, twice: " << text;
    std::this_thread::sleep_for(1s);  // the alert takes the keyboard once it is on screen
    EXPECT_EQ(run(std::string("xdotool key ") + r.key), 0);
    if (r.tries) {
      EXPECT_TRUE(prog->waitFor("Process primary process listens on port " + next));
      EXPECT_TRUE(prog->waitFor("Start-up: done"));
      auto c = connect_to(*prog, port + 1);
      ASSERT_TRUE(c);
      const std::string saved = (folder_ / "alert-log.txt").string();
      EXPECT_EQ(c->eval("(sys:write-log-view \"" + saved + "\")").value_or(""), "#t");
      std::ifstream in(saved);
      const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_NE(log.find("Process primary process connected to host 127.0.0.1 on port " + next + "\n"),
                std::string::npos)
          << "the REPL connection names the port that bound: " << log;
      EXPECT_NE(log.find("Created Process: primary process\n"), std::string::npos);
      prog->stop(SIGTERM);
    } else {
      const int status = prog->wait();
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0) << "Quit is the performer's choice";
      EXPECT_EQ(prog->output().find("listens on port"), std::string::npos);
    }
    ::close(blocker);
  }
}

TEST_F(GuiTest, WithStartupScmNoLogWindowOpens) {
  fs::path res = folder_ / "resources";
  fs::create_directories(res);
  for (const auto& e : fs::directory_iterator(TLV_RESOURCES_DIR)) fs::create_symlink(e.path(), res / e.path().filename());
  std::ofstream(res / "startup.scm") << "(print 'from-startup)\n";
  const int port = random_base_port();
  auto prog = launchWindowed(port, {"-r", res.string()});
  ASSERT_TRUE(prog->waitFor("Start-up: done")) << prog->output();
  EXPECT_EQ(prog->output().find("Start-up: log window"), std::string::npos);
  EXPECT_EQ(prog->output().find("Start-up: editor"), std::string::npos);
  EXPECT_TRUE(prog->waitFor("from-startup\n", 20s)) << "with no log window the lines go to standard output";
  EXPECT_FALSE(screen_.named("Log").has_value());
  auto c = connect_to(*prog, port);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->eval("(objc:nsstring->string (sys:get-text-buffer 0))").value_or(""), "\"\"")
      << "a windowed run has its first buffer, empty";
  EXPECT_EQ(c->eval("(sys:get-text-buffer 1)").value_or(""), "#f") << "no such buffer";
  prog->stop(SIGTERM);
}

// From the keyboard as a person would: Alt+, opens the window, the first
// number takes what is typed, Return saves; the next run uses the value.
TEST_F(GuiTest, ThePreferencesWindowSavesWhatIsTypedAndTheNextRunUsesIt) {
  const int port = random_base_port();
  auto prog = launchWindowed(port);
  ASSERT_TRUE(prog->waitFor("Start-up: done")) << prog->output();
  EXPECT_TRUE(prog->waitFor("AUDIO FRAMES: 256\n"));
  ASSERT_TRUE(eventually([&] { return screen_.named("Log").has_value(); }));
  std::this_thread::sleep_for(500ms);  // the log window takes the keyboard once it is on screen
  EXPECT_EQ(run("xdotool key alt+comma"), 0);
  ASSERT_TRUE(eventually([&] { return screen_.named("Preferences").has_value(); })) << "a window titled Preferences";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(run("xdotool type 1024"), 0);
  EXPECT_EQ(run("xdotool key Return"), 0);
  const fs::path file = fs::path(library_) / "talvoro.plist";
  ASSERT_TRUE(eventually([&] { return fs::exists(file); })) << "Save writes the file";
  prog->stop(SIGTERM);

  tlv::shell::ShellOptions o;
  o.resources = TLV_RESOURCES_DIR;
  o.process.userLibraryFolder = library_;
  TalvoroResources* d = [[[TalvoroResources alloc] initWithShellOptions:o] autorelease];
  [d loadFromFile:[d pathToFile]];
  EXPECT_EQ([[d->_preferences objectForKey:@"audio_frames"] intValue], 1024) << "typed over the selected 256";
  EXPECT_TRUE([[d->_preferences objectForKey:@"reaper_time"] isKindOfClass:[NSNumber class]]) << "the rest kept";

  auto next = launch_shell(random_base_port(), {"-l", library_, "--headless"});
  EXPECT_TRUE(next->waitFor("AUDIO FRAMES: 1024\n")) << next->output();
  next->stop();
}

}  // namespace
}  // namespace tlv_test
