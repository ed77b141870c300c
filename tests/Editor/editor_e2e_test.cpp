// talvoro with its windows under Xvfb, started with a file to open, then
// from the keyboard as a performer types: a definition evaluated with
// Alt+Return, a call to it, its error on the message board and underlined
// in a screenshot of the editor window, with "define" in the keyword colour.
// Thread: the test's; the program runs in its own process.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <filesystem>
#include <stdlib.h>

#include "../Shell/ShellProgram.h"

namespace tlv_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path make_temp_dir(const std::string& tag) {
  std::string pattern = (fs::temp_directory_path() / ("tlv-" + tag + "-XXXXXX")).string();
  char* made = mkdtemp(pattern.data());
  return made ? fs::path(made) : fs::path();
}

std::string output_of(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return {};
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// A screenshot as ImageMagick reads it: width, height and RGB bytes.
struct shot {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};
shot screenshot(const std::string& window, const fs::path& folder) {
  const fs::path png = folder / "editor.png", raw = folder / "editor.rgb";
  shot s;
  if (std::system(("import -window " + window + " " + png.string()).c_str()) != 0) return s;
  std::sscanf(output_of("identify -format '%w %h' " + png.string()).c_str(), "%d %d", &s.width, &s.height);
  if (std::system(("convert " + png.string() + " -depth 8 rgb:" + raw.string()).c_str()) != 0) return s;
  std::ifstream in(raw, std::ios::binary);
  s.rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (s.rgb.size() != static_cast<size_t>(s.width) * s.height * 3) s.width = s.height = 0;
  return s;
}

template <typename F>
bool eventually(F condition, std::chrono::milliseconds wait = 20s) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// xdotool with a pause after each event, so that none merge.
void keys(const std::string& arguments) {
  ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
  std::this_thread::sleep_for(100ms);
}

TEST(EditorEndToEnd, TypedCodeRunsItsErrorIsUnderlinedAndKeywordsAreColoured) {
  const fs::path folder = make_temp_dir("editor-e2e");
  const int port = random_base_port();
  std::ofstream(folder / "opened.scm").flush();  // an empty file, named on the command line
  auto prog = launch_shell(port, {"-l", (folder / "library").string(), "--windows", (folder / "opened.scm").string()},
                           {{"TLV_MIDI_BACKEND", "none"}},
                           /*keepDisplay=*/true);
  ASSERT_TRUE(prog->waitFor("Start-up: done")) << prog->output();
  std::string window;
  ASSERT_TRUE(eventually([&] {
    window = output_of("xdotool search --onlyvisible --name '^Editor - opened.scm$' 2>/dev/null | head -1");
    return !window.empty();
  })) << "the editor window, showing the file it was started with";
  window.erase(window.find_last_not_of("\n") + 1);
  std::this_thread::sleep_for(500ms);
  keys("windowfocus --sync " + window);
  keys("type --delay 50 '(define (f) (car 1))'");
  keys("key alt+Return");
  keys("key Return");
  keys("type --delay 50 '(f)'");
  keys("key alt+Return");

  auto c = connect_to(*prog, port);
  ASSERT_TRUE(c);
  EXPECT_EQ(eval_until(*c, "(defined? 'f)", "#t"), "#t") << "the definition ran in primary process";
  std::string board;
  EXPECT_TRUE(eventually([&] {
    board = c->eval("(sys:get-string-from-message-bar)").value_or("");
    return board.rfind("\"f::13::", 0) == 0;
  })) << board;
  std::this_thread::sleep_for(300ms);

  const shot s = screenshot(window, folder);
  ASSERT_GT(s.width, 0);
  // "define" in the keyword colour (0.6, 0, 0): its pixels give the first
  // line's place.
  int keyword = 0, top = s.height, bottom = -1, right = -1;
  for (int y = 0; y < s.height; y++)
    for (int x = 0; x < s.width; x++) {
      const unsigned char* p = s.at(x, y);
      if (std::abs(p[0] - 153) <= 25 && p[1] <= 30 && p[2] <= 30) {
        keyword++;
        top = std::min(top, y), bottom = std::max(bottom, y), right = std::max(right, x);
      }
    }
  EXPECT_GE(keyword, 15) << "define in (0.6, 0, 0)";
  ASSERT_GE(bottom, 0);
  // The underline: a run of ink along one row under that line, right of
  // "define", as wide as "(car 1)" (no letter's row is); ink of any colour,
  // since the underline takes the colour of each run it is under.
  int longest = 0;
  for (int y = top; y <= std::min(s.height - 1, bottom + 6); y++)
    for (int x = right + 1, run = 0; x < s.width; x++) {
      const unsigned char* p = s.at(x, y);
      run = (p[0] + p[1] + p[2]) / 3 < 215 ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  EXPECT_GE(longest, 30) << "an underline under (car 1)";
  prog->stop(SIGTERM);
  if (HasFailure())
    std::printf("the screenshot is kept in %s\n", folder.c_str());
  else
    fs::remove_all(folder);
}

}  // namespace
}  // namespace tlv_test
