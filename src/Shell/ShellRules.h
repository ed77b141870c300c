// The shell's decisions as plain functions over plain data, so that they are
// tested without a display: how the program runs (windowed or headless),
// the preferences' version rounding and migrations, window frames, the
// splash window's place, and the help text's layout and its HTML form.
// Thread: any (no shared state).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tlv::shell {

// ---- how the program runs ----
enum class Mode { windowed, headless, refuse };
// `--headless` wins; `--windows` insists on a display (refuse without one);
// otherwise windowed exactly when a display opens.
Mode choose_mode(bool headless, bool windows, bool displayOpens);

// ---- preferences ----
// round(version × 100) / 100 in single precision, so 2.4999 reads as 2.5.
float rounded_version(float version);
// Which of the four migrations a stored version gets (strict comparisons:
// below 1.17, 1.21, 2.399 and 2.499; no version counts as 0).
struct Migrations {
  bool reaper = false;       // < 1.17: "reaper_time" 3.25, "reap_callbacks" off
  bool frames = false;       // < 1.21: "audio_frames" 256
  bool queue = false;        // < 2.399: "audiounit_queue" on, "discovery" off, "error_switch_buffer" on
  bool specialForms = false; // < 2.499: the special forms of 14 (with "letzone")
};
Migrations migrations_for(float roundedVersion);
constexpr float PREFERENCES_VERSION = 2.5f;

// The texts the default lists are split from, at every single space.
extern const char* const DEFAULT_SCHEME_KEYWORDS;
extern const char* const DEFAULT_SPECIAL_FORMS;
extern const char* const MIGRATION_SPECIAL_FORMS;
std::string default_zolt_keywords();
// Split at every single space: "a  b " gives "a", "", "b", "".
std::vector<std::string> split_at_spaces(const std::string& text);

// ---- windows ----
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};
// Item 0 (editor) and item 1 (log) of the default window sizes on a main
// screen `screenHeight` points high.
Rect default_editor_frame(double screenHeight);
Rect default_log_frame();
// The log window's frame from its stored rectangle: 20 wider.
Rect log_window_frame(const Rect& stored);
// The splash window's origin: its centre at half the screen's width and
// 0.55 of its height.
std::pair<double, double> splash_origin(double screenWidth, double screenHeight, double imageWidth,
                                        double imageHeight);
// The screen height a headless run takes for the default window sizes.
constexpr double HEADLESS_SCREEN_HEIGHT = 900;

// ---- help ----
struct HelpEntry {
  std::string name;
  std::optional<std::string> shortText, returns;
  std::optional<std::vector<std::string>> longLines;
  std::vector<std::pair<std::string, std::string>> arguments;  // in the dictionary's key order
  std::vector<std::string> examples;
  std::optional<std::string> related;
};
enum class HelpStyle { title, heading, body };
struct HelpRun {
  HelpStyle style;
  std::string text;
  std::string link;  // empty: no link
};
// The entry's text in runs: name, summary, description, arguments,
// returns, related links, examples when asked, and the back link when the
// text goes to a folder's HTML file.
std::vector<HelpRun> help_runs(const HelpEntry& entry, bool examples, bool toFolder);
// The file or link name of an entry: "/" as "div", "?" as "qmark".
std::string help_file_name(const std::string& name);
// The runs as an HTML document in ASCII: `&<>"` escaped, other characters
// beyond ASCII as "&#N;"; the colours are CSS colours of the three styles.
std::string help_html(const std::string& title, const std::vector<HelpRun>& runs, const std::string& titleColour,
                      const std::string& headingColour, const std::string& bodyColour);
std::string html_escape(const std::string& utf8);

}  // namespace tlv::shell
