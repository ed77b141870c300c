// The shell's decisions over plain data.
// Thread: any.
#include "Shell/ShellRules.h"

#include <cmath>
#include <cstdio>

namespace tlv::shell {

// Order matters: the headless test comes first, since main does not even try the display under
// --headless and passes displayOpens as false. Refuse is reached only with windows set and no
// display; without windows, the same failure falls back to headless.
Mode choose_mode(bool headless, bool windows, bool displayOpens) {
  if (headless) return Mode::headless;
  if (displayOpens) return Mode::windowed;
  return windows ? Mode::refuse : Mode::headless;
}

// Rounds to whole hundredths before dividing, so a stored 1.17 gives the same float as the literal
// 1.17f and the strict comparisons in migrations_for come out exact at their limits.
float rounded_version(float version) { return std::round(version * 100.0f) / 100.0f; }

// The limits rise, so a version that gets one migration also gets those after it: 1.2 gets frames,
// queue and specialForms but not reaper, 2.4 gets only specialForms, and 2.5 gets none. The limits
// 2.399 and 2.499 lie just under a whole hundredth, so 2.39 still gets queue while 2.4 does not.
Migrations migrations_for(float v) {
  Migrations m;
  m.reaper = v < 1.17f;
  m.frames = v < 1.21f;
  m.queue = v < 2.399f;
  m.specialForms = v < 2.499f;
  return m;
}

// Adjacent literals join without a separator, so the space ending the first one keeps
// "syntax-rules" and "case" apart. The text itself ends without a space, since split_at_spaces
// would turn one into an empty last word.
const char* const DEFAULT_SCHEME_KEYWORDS =
    "define lambda set! if let let* cond begin define-macro macro do letrec else #t #f define-syntax syntax-rules "
    "case and or pattern";
const char* const DEFAULT_SPECIAL_FORMS =
    "define definec lambda let let* do define-macro macro letrec dotimes define-syntax syntax-rules pattern";
const char* const MIGRATION_SPECIAL_FORMS =
    "define definec letzone lambda let let* do define-macro macro letrec dotimes define-syntax syntax-rules pattern";

std::string default_zolt_keywords() {
  // Each group ends in a space because the groups are appended with nothing between them. The
  // joined text therefore ends in a space too, and splitting it yields an empty last word.
  static const char* const texts[] = {
      "clear-canvas erase-canvas *whole-path* *fill-path* *stroke-path* set-start-point add-line add-arc add-curve "
      "close-path draw-path create-path destroy-path move-path rotate-path scale-path mouse-down mouse-drag "
      "right-mouse-down right-mouse-drag mouse-up right-mouse-up create-canvas register-mouse-events "
      "deregister-mouse-events point-in-path? get-path-bounds get-canvas-size *qz-draw-both* *qz-draw-fill* "
      "*qz-draw-stroke* create-rectangle create-square create-circle create-oval create-text add-oval add-text "
      "clear-bounds set-window-size lock-window-size set-window-location start-pdf-capture stop-pdf-capture "
      "capture-canvas set-alias ",
      "au-clear-graph au-connect-node au-disconnect-node au-update-graph au-create-node au-print-graph au-get-bypass "
      "au-get-param-name au-get-param au-set-bypass au-set-param au-load-preset au-save-preset *au-global-scope* "
      "*au-input-scope* *au-output-scope* *au-group-scope* au-print-audiounits *au-output-node* au-get-node-strings "
      "au-print-params au-open-view start-audio-capture stop-audio-capture au-midi-out midi-out *midi-on* *midi-off* "
      "*midi-cc* *midi-pc* set-global-time ",
      "play-note *samplerate* start-sound stop-sound pitch-from-class ",
      "create-path-group copy-path-group add-path-to-group set-group-path-fill set-group-path-stroke "
      "set-group-path-style set-group-path-move draw-path-group set-group-path-move-all set-group-path-stroke-all "
      "set-group-path-fill-all set-group-path-style-all draw-group paths-intersect? get-path-point get-path-centre ",
      "read-midi-file midi-in print-midi-devices print-midi-sources connect-midi-source connect-midi-destination "
      "program-change osc-receive osc-register-events osc-send ",
      "*second* *minute* *hour* get-time now callback call-cpp print tlv-mod tlv-rem random make-time next-time "
      "make-list ipc-define set-block remove-block caps-key-down caps-key-up alt-key-down alt-key-up "
      "set-caps-through clear-scheduler change-all list-ref ",
      "load-movie destroy-movie draw-movie-frame get-movie-frame set-speech-vol get-speech-channel speak "
      "get-movie-duration ",
      "draw-image destroy-image load-image image2image path2image group2image clear-image erase-image create-image "
      "set-image-size text2image create-text-style destroy-text-style draw-text filter-image get-image-size "
      "convert-image process-vector create-vector destroy-vector print-vector process-vector-expr "
      "create-vector-expr *bounds-scale* *centre-scale* *matrix-scale* *degrees* *radians* *aa-on* *aa-off* ",
  };
  std::string all;
  for (const char* t : texts) all += t;
  return all;
}

// Text with n spaces gives n + 1 words, so empty text gives one empty word and the result is never
// empty.
std::vector<std::string> split_at_spaces(const std::string& text) {
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t at; (at = text.find(' ', start)) != std::string::npos; start = at + 1)
    words.push_back(text.substr(start, at - start));
  // The rest after the last space. When the text ends in a space, start equals its size, which
  // substr accepts and answers with an empty string.
  words.push_back(text.substr(start));
  return words;
}

// The default log frame ends at 10 + 200 = 210, so the editor starts 15 above it, and its far edge
// stays 90 short of the screen height. A height of 900 gives an editor 585 high; nothing clamps
// the result, so it is positive only above 315.
Rect default_editor_frame(double screenHeight) { return {10, 225, 700, screenHeight - 315}; }
Rect default_log_frame() { return {10, 10, 700, 200}; }
Rect log_window_frame(const Rect& r) { return {r.x, r.y, r.width + 20, r.height}; }

// Half the image size is taken off to get from the centre to the origin: a 400 by 300 image on a
// 1920 by 1080 screen gives (760, 444).
std::pair<double, double> splash_origin(double sw, double sh, double iw, double ih) {
  return {sw * 0.5 - iw / 2, sh * 0.55 - ih / 2};
}

// ---- help ----

std::string help_file_name(const std::string& name) {
  // In a link, "/" would separate folders and "?" would start a query. help_runs builds its
  // related links with this function, so files must be named by it too for the links to meet them.
  std::string out;
  for (char c : name) {
    if (c == '/') out += "div";
    else if (c == '?') out += "qmark";
    else out += c;
  }
  return out;
}

namespace {

std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  // Text of spaces alone must leave here, because substr throws when its start is npos.
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// The platform's text for a missing object in a "%@".
std::string or_null(const std::optional<std::string>& s) { return s ? *s : "(null)"; }

}  // namespace

std::vector<HelpRun> help_runs(const HelpEntry& e, bool examples, bool toFolder) {
  std::vector<HelpRun> runs;
  auto add = [&](HelpStyle style, std::string text, std::string link = "") {
    runs.push_back({style, std::move(text), std::move(link)});
  };
  // The title has no newline of its own; the one that opens the next heading ends its line.
  add(HelpStyle::title, e.name);
  add(HelpStyle::heading, "\n" + or_null(e.shortText) + "\n");
  add(HelpStyle::heading, "\nDescription:\n");
  // A missing description prints "(null)", while one that is present but has no lines prints
  // nothing.
  if (e.longLines)
    for (const std::string& l : *e.longLines) add(HelpStyle::body, l + "\n");
  else
    add(HelpStyle::body, "(null)\n");
  add(HelpStyle::heading, "\nArguments:\n");
  for (const auto& [key, text] : e.arguments) {
    if (key.empty()) continue;
    char pad[64];
    // Right-aligns the key in 15 columns, so "gain" gets 11 spaces before it. snprintf cuts a key
    // at 63 characters; the description is appended outside the buffer and can have any length.
    std::snprintf(pad, sizeof pad, "%15s", key.c_str());
    add(HelpStyle::body, std::string(pad) + " -- " + text + "\n");
  }
  add(HelpStyle::heading, "\nReturns: ");
  add(HelpStyle::body, or_null(e.returns) + "\n");
  // Unlike the summary and the return text, a missing related list drops its whole section.
  if (e.related) {
    add(HelpStyle::heading, "\nRelated: ");
    for (const std::string& piece : split_at_spaces(*e.related)) {
      add(HelpStyle::body, piece, help_file_name(trimmed(piece)) + ".html");
      // The space is a run of its own, so it stays outside the links on either side.
      add(HelpStyle::body, " ");
    }
    add(HelpStyle::body, "\n");
  }
  if (examples) {
    add(HelpStyle::heading, "\nExamples:\n");
    for (const std::string& l : e.examples) add(HelpStyle::body, l + "\n");
  }
  if (toFolder) {
    add(HelpStyle::body, "\n\n");
    add(HelpStyle::body, "Back to index", "../func_index.html");
  }
  return runs;
}

std::string html_escape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // tests below.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += static_cast<char>(c);
      }
      i++;
      continue;
    }
    // A UTF-8 sequence as its code point; a stray byte as itself.
    const size_t n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three following
    // bytes. C3 A9 gives 3, then 3 × 64 + 41 = 233, written "&#233;".
    uint32_t cp = n == 0 ? c : (c & (0x3F >> n));
    size_t k = 1;
    for (; k <= n && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; k++)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (k <= n) cp = c;  // cut short
    out += "&#" + std::to_string(cp) + ";";
    // After a cut-short sequence only the lead byte is consumed, so the byte that broke it is read
    // afresh: C3 followed by "a" gives "&#195;a".
    i += k <= n ? 1 : n + 1;
  }
  return out;
}

// The pre element keeps the newlines and the padded argument column that help_runs lays out.
// Titles, texts and links are escaped here, but colours are inserted as given, so callers must
// pass plain ASCII CSS values.
std::string help_html(const std::string& title, const std::vector<HelpRun>& runs, const std::string& titleColour,
                      const std::string& headingColour, const std::string& bodyColour) {
  std::string out = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"us-ascii\">\n<title>" + html_escape(title) +
                    "</title>\n</head>\n<body>\n<pre style=\"font-family: 'DejaVu Sans Mono', monospace\">";
  for (const HelpRun& r : runs) {
    const char* size = r.style == HelpStyle::title ? "14pt" : r.style == HelpStyle::heading ? "12pt" : "11pt";
    const std::string& colour =
        r.style == HelpStyle::title ? titleColour : r.style == HelpStyle::heading ? headingColour : bodyColour;
    std::string text = html_escape(r.text);
    // The text is escaped before it is wrapped, or the anchor's own tags would be escaped with it.
    if (!r.link.empty()) text = "<a href=\"" + html_escape(r.link) + "\">" + text + "</a>";
    out += "<span style=\"font-size: " + std::string(size) + "; color: " + colour + "\">" + text + "</span>";
  }
  return out + "</pre>\n</body>\n</html>\n";
}

}  // namespace tlv::shell
