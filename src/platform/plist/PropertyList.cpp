// Property lists in XML: the writer of <plist version="1.0"> documents and
// the parser that reads them back, along with what other property-list tools
// write (comments, entities, CDATA, empty elements, hex integers).
// Thread: any; a call touches only its own text and values.
#include "platform/plist/PropertyList.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <system_error>

namespace tlv::plist {
namespace {

// ---------------------------------------------------------------- types

// Containers nested deeper than this are refused. The parser, the writer and
// a Value's destructor each recurse once per level, so the limit is what
// keeps a hostile document from exhausting the stack.
constexpr int kMaxDepth = 512;

// Base64 characters per <data> line (51 bytes); lines sit at the element's
// own indent, as other tools write them.
constexpr size_t kBase64Line = 68;

// Leaves <plist> open; writeXML adds the end tag after the value.
constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// Indexed by a 6-bit value; base64Digit is the inverse.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// kBad is text that is no number, kRange a well-formed number the type cannot hold; readScalar
// words its errors by this.
enum class Number { kOk, kBad, kRange };

// A tag as read: its name points into the document text.
struct Tag {
  enum Kind { kOpen, kClose, kEmpty } kind = kOpen;  // kEmpty: <name/>
  std::string_view name;
  size_t at = 0;  // byte offset of its '<'
};

// ---------------------------------------------------------------- helpers

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// ASCII only. The first byte outside this set ends a tag or attribute name.
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == ':';
}

// The result points into the same text as `s`, so it lives only as long as that text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Only `a` is lowered, so `b` must already be in lower case, as the literals parseReal passes are.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char c = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    if (c != b[i]) return false;
  }
  return true;
}

// Text for an error message: in quotes, cut short so hostile input cannot
// make the reason long.
std::string quoted(std::string_view s) {
  // Counted in bytes: a 30-byte text shows its first 24 followed by "...".
  constexpr size_t kShown = 24;
  std::string q = "\"";
  q.append(s.substr(0, kShown));
  if (s.size() > kShown) q += "...";
  return q + "\"";
}

void indent(std::string* out, int depth) { out->append(size_t(depth), '\t'); }

// Quotes need no escape because the text stands between tags, not in an attribute. The cast to
// uint8_t matters: where char is signed, the bytes of multi-byte UTF-8 characters are negative and
// would pass for control characters.
void appendEscaped(std::string* out, std::string_view s) {
  for (char c : s) {
    if (c == '&') {
      *out += "&amp;";
    } else if (c == '<') {
      *out += "&lt;";
    } else if (c == '>') {
      *out += "&gt;";
    } else if (uint8_t(c) < 0x20 && c != '\t' && c != '\n') {
      // Other control bytes go as references: readers turn a raw \r into a
      // line end and refuse most other raw controls.
      *out += "&#" + std::to_string(int(c)) + ";";
    } else {
      out->push_back(c);
    }
  }
}

// Infinities and NaN are spelled out as words that parseReal reads back.
void appendReal(std::string* out, double d) {
  if (std::isnan(d)) {
    *out += "nan";
  } else if (std::isinf(d)) {
    *out += d > 0 ? "+infinity" : "-infinity";
  } else {
    // The longest shortest-form double takes 24 characters, as in -2.2250738585072014e-308, so the
    // buffer is big enough and the error code needs no look.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, d);  // the shortest text that reads back as d
    out->append(buf, r.ptr);
  }
}

// Packs three bytes into 24 bits and cuts them into four 6-bit digits. A last group of one byte
// gets two '=' and one of two bytes gets one: the single byte 0x41 becomes "QQ==".
void appendBase64Lines(std::string* out, const Data& d, int depth) {
  std::string line;
  for (size_t i = 0; i < d.size(); i += 3) {
    const bool two = i + 1 < d.size(), three = i + 2 < d.size();
    const uint32_t n = uint32_t(d[i]) << 16 | (two ? uint32_t(d[i + 1]) << 8 : 0) | (three ? d[i + 2] : 0);
    line += kBase64[n >> 18 & 63];
    line += kBase64[n >> 12 & 63];
    line += two ? kBase64[n >> 6 & 63] : '=';
    line += three ? kBase64[n & 63] : '=';
    // A line grows by four characters and 68 is a multiple of four, so the equality is met
    // exactly, after 17 groups. The second test flushes a shorter last line; empty data writes no
    // line at all.
    if (line.size() == kBase64Line || i + 3 >= d.size()) {
      indent(out, depth);
      *out += line;
      *out += '\n';
      line.clear();
    }
  }
}

// Gives -1 for anything outside the alphabet; decodeBase64 deals with whitespace and '=' before
// calling it.
int base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Whitespace anywhere is skipped; padding is required, as every writer
// pads. False with what is wrong in `why`.
bool decodeBase64(std::string_view s, Data* out, std::string* why) {
  // Sets the reason and returns false, so a refusal is a single return statement. Bytes already
  // appended to `out` stay there, and readScalar drops them with its local.
  auto refuse = [why](std::string what) {
    *why = std::move(what);
    return false;
  };
  uint32_t acc = 0;
  int held = 0, pad = 0;  // digits in the current group; '=' seen
  for (char c : s) {
    if (isSpace(c)) continue;
    if (c == '=') {
      pad++;
      continue;
    }
    const int v = base64Digit(c);
    if (v < 0) {
      // Printable characters are shown as themselves, others in hex so that the message stays
      // readable.
      if (uint8_t(c) > 0x20 && uint8_t(c) < 0x7f) return refuse(std::string("character '") + c + "'");
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x", unsigned(uint8_t(c)));
      return refuse(std::string("character ") + hex);
    }
    // A digit after '=' means that the padding was not at the end, as in "QQ==QQ==".
    if (pad > 0) return refuse("'=' before the end");
    acc = acc << 6 | uint32_t(v);
    if (++held == 4) {
      out->insert(out->end(), {uint8_t(acc >> 16), uint8_t(acc >> 8), uint8_t(acc)});
      acc = 0;
      held = 0;
    }
  }
  // Whole groups need no padding, and an empty text decodes to no bytes.
  if (pad == 0 && held == 0) return true;
  if (pad == 0) return refuse("the last group is incomplete");
  // Leaves two valid endings: two digits with "==" or three with "=". "A===" fails on the pad
  // count and "QUI==" on the sum.
  if (pad > 2 || held + pad != 4) return refuse("bad padding");
  // Shifts the digits to where a full group would have them. For "QQ==" acc is 1040, and shifted
  // by 12 it is 0x410000, whose top byte is the one byte 0x41.
  acc <<= 6 * pad;
  out->push_back(uint8_t(acc >> 16));
  if (pad == 1) out->push_back(uint8_t(acc >> 8));
  return true;
}

// Takes an optional sign, then decimal digits, or hex ones after 0x: "-0x10" gives -16. `out` is
// written only on kOk.
Number parseInteger(std::string_view s, int64_t* out) {
  s = trim(s);
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  int base = 10;
  // Needs at least one character after the prefix; a bare "0x" stays decimal, stops at the x and
  // is refused.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // Unsigned, so that 2^63, the magnitude of the lowest int64_t, fits and can be negated without
  // signed overflow.
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // Tested before the range: from_chars moves past all the digits even on overflow, so a huge
  // number with trailing letters is malformed, not out of range.
  if (s.empty() || ptr != s.data() + s.size()) return Number::kBad;  // also a second sign
  constexpr uint64_t kMax = uint64_t(std::numeric_limits<int64_t>::max());
  // Negative numbers reach one further: 9223372036854775808 is refused, but with a minus sign it
  // is accepted.
  if (ec == std::errc::result_out_of_range || magnitude > kMax + (negative ? 1 : 0)) return Number::kRange;
  if (ec != std::errc()) return Number::kBad;
  *out = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
  return Number::kOk;
}

// Reads what appendReal writes, and also "inf", "infinity" and "nan" in any letter case. `out` is
// written only on kOk.
Number parseReal(std::string_view s, double* out) {
  s = trim(s);
  std::string_view body = s;
  // from_chars accepts a leading minus but no plus, so a plus is removed here while a minus stays
  // in `body`.
  const bool plus = !body.empty() && body[0] == '+';
  if (plus) body.remove_prefix(1);
  const bool negative = !plus && !body.empty() && body[0] == '-';
  const std::string_view word = negative ? body.substr(1) : body;
  if (equalsIgnoringCase(word, "nan")) {
    *out = std::numeric_limits<double>::quiet_NaN();
    return Number::kOk;
  }
  if (equalsIgnoringCase(word, "inf") || equalsIgnoringCase(word, "infinity")) {
    *out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return Number::kOk;
  }
  if (plus && !body.empty() && body[0] == '-') return Number::kBad;  // from_chars would take "-1" of "+-1"
  double d = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
  // The whole text has to be used up, so "1.5x" is bad even though from_chars would take the 1.5.
  if (body.empty() || ptr != body.data() + body.size()) return Number::kBad;
  // A number such as 1e999 is refused rather than turned into infinity.
  if (ec == std::errc::result_out_of_range) return Number::kRange;
  if (ec != std::errc()) return Number::kBad;
  *out = d;
  return Number::kOk;
}

// Expects a code point that readEntity has already checked: at most 0x10FFFF and no surrogate. The
// lead byte tells the length and each later byte carries six bits: 0xE9 becomes C3 A9, and 0x20AC
// becomes E2 82 AC.
void appendUtf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    out->push_back(char(c));
  } else if (c < 0x800) {
    out->push_back(char(0xC0 | c >> 6));
    out->push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(char(0xE0 | c >> 12));
    out->push_back(char(0x80 | (c >> 6 & 0x3F)));
    out->push_back(char(0x80 | (c & 0x3F)));
  } else {
    out->push_back(char(0xF0 | c >> 18));
    out->push_back(char(0x80 | (c >> 12 & 0x3F)));
    out->push_back(char(0x80 | (c >> 6 & 0x3F)));
    out->push_back(char(0x80 | (c & 0x3F)));
  }
}

// ---------------------------------------------------------------- writer

void writeValue(std::string* out, const Value& v, int depth);

// Only the text is escaped; `tag` goes out as it is, so it must be a plain element name. The
// caller has already indented the line.
void writeTextElement(std::string* out, std::string_view tag, std::string_view text) {
  *out += '<';
  *out += tag;
  *out += '>';
  appendEscaped(out, text);
  *out += "</";
  *out += tag;
  *out += ">\n";
}

// Starts on a line that writeValue has indented, so only the entries and the end tag indent
// themselves.
void writeDict(std::string* out, const Dict& d, int depth) {
  if (d.empty()) {
    *out += "<dict/>\n";
    return;
  }
  *out += "<dict>\n";
  for (const auto& [key, value] : d) {
    indent(out, depth + 1);
    // A key is user text like any string and takes the same escaping.
    writeTextElement(out, "key", key);
    writeValue(out, value, depth + 1);
  }
  indent(out, depth);
  *out += "</dict>\n";
}

void writeArray(std::string* out, const Array& a, int depth) {
  if (a.empty()) {
    *out += "<array/>\n";
    return;
  }
  *out += "<array>\n";
  // writeValue indents each item itself.
  for (const Value& value : a) writeValue(out, value, depth + 1);
  indent(out, depth);
  *out += "</array>\n";
}

// Writes one value as whole lines, from its indent to the line end. Each accessor gives null
// unless the value is of its kind. The last branch dereferences dict() untested, so a new kind of
// value needs its own branch before it.
void writeValue(std::string* out, const Value& v, int depth) {
  indent(out, depth);
  if (const bool* b = v.boolean()) {
    *out += *b ? "<true/>\n" : "<false/>\n";
  } else if (const int64_t* i = v.integer()) {
    *out += "<integer>" + std::to_string(*i) + "</integer>\n";
  } else if (const double* r = v.real()) {
    *out += "<real>";
    appendReal(out, *r);
    *out += "</real>\n";
  } else if (const std::string* s = v.string()) {
    writeTextElement(out, "string", *s);
  } else if (const Data* d = v.data()) {
    *out += "<data>\n";
    appendBase64Lines(out, *d, depth);
    indent(out, depth);
    *out += "</data>\n";
  } else if (const Array* a = v.array()) {
    writeArray(out, *a, depth);
  } else {
    writeDict(out, *v.dict(), depth);
  }
}

// ---------------------------------------------------------------- parser

// One pass over the text. Every reader returns false after fail() has set
// the reason; values are built in locals and handed up only when whole.
class Parser {
 public:
  // Keeps a view and no copy: the text must outlive the parser, as parseXML's argument does.
  explicit Parser(std::string_view text) : t_(text) {}
  bool document(Value* out);
  const std::string& error() const { return error_; }

 private:
  bool fail(size_t at, const std::string& what);
  bool atEnd() const { return p_ >= t_.size(); }
  // p_ may equal the text's size, which gives an empty rest; beyond it substr would throw.
  bool startsWith(std::string_view s) const { return t_.substr(p_).substr(0, s.size()) == s; }
  std::string excerpt() const;
  bool skipPast(std::string_view end, const char* what);
  bool skipDoctype();
  // Stops at the first thing it does not skip and still returns true; the caller decides whether
  // that belongs there.
  bool skipMisc(bool prolog);
  bool readTag(Tag* tag);
  bool nextTag(const Tag& within, Tag* tag);
  bool readPlist(const Tag& open, Value* out);
  bool readValue(const Tag& open, int depth, Value* out);
  bool readDict(const Tag& open, int depth, Value* out);
  bool readArray(const Tag& open, int depth, Value* out);
  bool readScalar(const Tag& open, Value* out);
  bool readText(const Tag& open, std::string* out);
  bool readEntity(std::string* out);

  std::string_view t_;
  // Moves only forward, so no part of the text is parsed twice.
  size_t p_ = 0;  // next byte to read
  std::string error_;
};

// Lines are counted from the start of the text only when an error occurs, so a good document pays
// nothing for them. `at` may be the text's end.
bool Parser::fail(size_t at, const std::string& what) {
  size_t line = 1;
  for (size_t i = 0; i < at && i < t_.size(); i++) line += t_[i] == '\n';
  error_ = "line " + std::to_string(line) + ": " + what;
  return false;
}

// The stray text at p_, for "text ... inside <dict>".
std::string Parser::excerpt() const {
  size_t end = p_;
  while (end < t_.size() && t_[end] != '<' && t_[end] != '\n') end++;
  return quoted(trim(t_.substr(p_, end - p_)));
}

// Comments and processing instructions: skipped whole, from p_ to `end`.
bool Parser::skipPast(std::string_view end, const char* what) {
  // The search begins after the two opening characters, so the '?' of "<?" cannot also serve as
  // the one in "?>".
  const size_t close = t_.find(end, p_ + 2);
  if (close == std::string_view::npos) return fail(p_, std::string(what) + " is not closed");
  p_ = close + end.size();
  return true;
}

// <!DOCTYPE ...>, with quoted identifiers and an internal subset in [ ].
bool Parser::skipDoctype() {
  const size_t at = p_;
  // The quote character being waited for, or 0 outside quotes; brackets and '>' inside a quoted
  // identifier do not count.
  char quote = 0;
  int brackets = 0;
  for (p_ += 2; p_ < t_.size(); p_++) {
    const char c = t_[p_];
    if (quote != 0) {
      quote = c == quote ? 0 : quote;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      brackets++;
    } else if (c == ']') {
      // Declarations inside [ ] contain '>' of their own, so only one outside the brackets ends
      // the DOCTYPE.
      brackets--;
    } else if (c == '>' && brackets <= 0) {
      p_++;
      return true;
    }
  }
  return fail(at, "<!DOCTYPE is not closed");
}

// Whitespace, comments and processing instructions; in the prolog also the
// DOCTYPE.
bool Parser::skipMisc(bool prolog) {
  // Starts over after each item, since whitespace and comments can follow one another in any
  // number.
  for (;;) {
    while (!atEnd() && isSpace(t_[p_])) p_++;
    if (startsWith("<!--")) {
      if (!skipPast("-->", "comment")) return false;
    } else if (startsWith("<?")) {
      if (!skipPast("?>", "<?")) return false;
    } else if (prolog && startsWith("<!DOCTYPE")) {
      if (!skipDoctype()) return false;
    } else {
      return true;
    }
  }
}

// At '<': a start, end or empty-element tag. Attributes are read and
// dropped; none changes the meaning of a value.
bool Parser::readTag(Tag* tag) {
  // The caller has checked that p_ is at '<'; its offset is kept so that errors name the line
  // where the tag starts.
  tag->at = p_++;
  const bool close = !atEnd() && t_[p_] == '/';
  // Adds 1 for an end tag's slash and nothing otherwise.
  p_ += close;
  const size_t name = p_;
  while (!atEnd() && isNameChar(t_[p_])) p_++;
  tag->name = t_.substr(name, p_ - name);
  const std::string shown = std::string(close ? "</" : "<") + std::string(tag->name);
  // Also catches "<!" and "<?" where no such markup is accepted, because neither character can
  // start a name.
  if (tag->name.empty()) return fail(tag->at, "bad markup " + quoted(t_.substr(tag->at, 12)));
  for (;;) {
    while (!atEnd() && isSpace(t_[p_])) p_++;
    if (atEnd()) return fail(tag->at, "tag " + shown + " is not closed");
    if (t_[p_] == '>') {
      p_++;
      tag->kind = close ? Tag::kClose : Tag::kOpen;
      return true;
    }
    // Not tried for an end tag, so "</a/>" falls through and is refused below.
    if (!close && startsWith("/>")) {
      p_ += 2;
      tag->kind = Tag::kEmpty;
      return true;
    }
    const size_t attribute = p_;
    while (!atEnd() && isNameChar(t_[p_])) p_++;
    const bool named = p_ > attribute;
    while (!atEnd() && isSpace(t_[p_])) p_++;
    const bool equals = !atEnd() && t_[p_] == '=';
    p_ += equals;
    while (!atEnd() && isSpace(t_[p_])) p_++;
    // 0 at the end of the text, which matches neither quote and so is refused below.
    const char quote = atEnd() ? 0 : t_[p_];
    if (close || !named || !equals || (quote != '"' && quote != '\''))
      return fail(tag->at, "bad attribute in " + shown + ">");
    // The value runs to the same kind of quote that opened it, so it may contain '>' or the other
    // quote.
    const size_t end = t_.find(quote, p_ + 1);
    if (end == std::string_view::npos) return fail(tag->at, "tag " + shown + " is not closed");
    p_ = end + 1;
  }
}

// The next tag inside the element `within`: its end tag or a child's start.
bool Parser::nextTag(const Tag& within, Tag* tag) {
  // Errors about a missing end are reported at the element's start, where a reader has to look,
  // and not at the end of the text.
  const std::string name(within.name);
  if (!skipMisc(false)) return false;
  if (atEnd()) return fail(within.at, "<" + name + "> is not closed");
  if (t_[p_] != '<') return fail(p_, "text " + excerpt() + " inside <" + name + ">");
  if (!readTag(tag)) return false;
  // The element's own end tag comes back to the caller as kClose; any other end tag means wrong
  // nesting.
  if (tag->kind == Tag::kClose && tag->name != within.name)
    return fail(tag->at, "</" + std::string(tag->name) + "> where </" + name + "> belongs");
  return true;
}

// Accepts one root element with only whitespace, comments and processing instructions after it.
// The value is moved to `out` at the very end, so a failure leaves `out` as it was.
bool Parser::document(Value* out) {
  if (startsWith("\xEF\xBB\xBF")) p_ += 3;  // a UTF-8 byte-order mark
  if (!skipMisc(true)) return false;
  if (atEnd()) return fail(p_, "no property list in the text");
  if (t_[p_] != '<') return fail(p_, "text " + excerpt() + " where the plist belongs");
  Tag root;
  if (!readTag(&root)) return false;
  if (root.kind == Tag::kClose) return fail(root.at, "</" + std::string(root.name) + "> closes nothing");
  Value v;
  // Some tools write a bare value without the <plist> around it.
  if (!(root.name == "plist" ? readPlist(root, &v) : readValue(root, 1, &v))) return false;
  // Passing false means that a DOCTYPE is skipped only before the root; after it, it counts as
  // stray content.
  if (!skipMisc(false)) return false;
  if (!atEnd()) return fail(p_, "content after the end of the plist");
  *out = std::move(v);
  return true;
}

// Insists on exactly one value: the first tag must be a child, and the next one the end of
// <plist>.
bool Parser::readPlist(const Tag& open, Value* out) {
  Tag tag;
  if (open.kind == Tag::kEmpty) return fail(open.at, "<plist> holds no value");
  if (!nextTag(open, &tag)) return false;
  if (tag.kind == Tag::kClose) return fail(open.at, "<plist> holds no value");
  if (!readValue(tag, 1, out)) return false;
  if (!nextTag(open, &tag)) return false;
  if (tag.kind != Tag::kClose) return fail(tag.at, "<plist> holds more than one value");
  return true;
}

// `open` is a start or empty-element tag; `depth` counts the containers
// around it, itself included if it is one.
bool Parser::readValue(const Tag& open, int depth, Value* out) {
  // Callers have already handled end tags, so the name alone decides which reader takes over.
  const std::string_view name = open.name;
  if (name == "dict" || name == "array") {
    // Checked before recursing. The outermost container has depth 1, so 512 nested levels are read
    // and the 513th is refused.
    if (depth > kMaxDepth)
      return fail(open.at, "containers nested deeper than " + std::to_string(kMaxDepth) + " levels");
    return name == "dict" ? readDict(open, depth, out) : readArray(open, depth, out);
  }
  if (name == "string" || name == "integer" || name == "real" || name == "data" || name == "true" ||
      name == "false")
    return readScalar(open, out);
  if (name == "key") return fail(open.at, "<key> outside a <dict>");
  if (name == "plist") return fail(open.at, "<plist> inside a value");
  if (name == "date") return fail(open.at, "<date> values are not supported");
  return fail(open.at, "unknown tag <" + std::string(name) + ">");
}

bool Parser::readDict(const Tag& open, int depth, Value* out) {
  Dict d;
  // An empty element has no end tag to look for, so the loop is skipped and the result is an empty
  // dict.
  for (Tag tag; open.kind != Tag::kEmpty;) {
    if (!nextTag(open, &tag)) return false;
    if (tag.kind == Tag::kClose) break;
    if (tag.name != "key")
      return fail(tag.at, "<" + std::string(tag.name) + "> where a <key> belongs in <dict>");
    std::string key;
    // Whitespace inside a key is kept, and <key/> gives an empty key.
    if (!readText(tag, &key)) return false;
    Tag valueTag;
    if (!nextTag(open, &valueTag)) return false;
    // Reported at the key's own tag, since that is where the value is missing.
    if (valueTag.kind == Tag::kClose || valueTag.name == "key")
      return fail(tag.at, "key " + quoted(key) + " has no value");
    Value value;
    if (!readValue(valueTag, depth + 1, &value)) return false;
    // try_emplace does not overwrite, so a repeated key is noticed and refuses the document
    // instead of silently replacing the first value.
    if (!d.try_emplace(key, std::move(value)).second) return fail(tag.at, "key " + quoted(key) + " appears twice");
  }
  *out = Value(std::move(d));
  return true;
}

bool Parser::readArray(const Tag& open, int depth, Value* out) {
  Array a;
  // As in readDict, <array/> skips the loop and gives an empty array.
  for (Tag tag; open.kind != Tag::kEmpty;) {
    if (!nextTag(open, &tag)) return false;
    if (tag.kind == Tag::kClose) break;
    Value value;
    if (!readValue(tag, depth + 1, &value)) return false;
    a.push_back(std::move(value));
  }
  *out = Value(std::move(a));
  return true;
}

// Reads the text first and then interprets it by tag name. An empty element arrives as empty text,
// which is a valid string or data but a bad integer or real. Strings keep their surrounding
// whitespace.
bool Parser::readScalar(const Tag& open, Value* out) {
  const std::string_view name = open.name;
  std::string text;
  if (!readText(open, &text)) return false;
  if (name == "string") {
    *out = Value(std::move(text));
  } else if (name == "true" || name == "false") {
    // Whitespace between <true> and </true> is tolerated, anything else is not.
    if (!trim(text).empty()) return fail(open.at, "<" + std::string(name) + "> holds text");
    *out = Value(name == "true");
  } else if (name == "integer") {
    int64_t i = 0;
    const Number n = parseInteger(text, &i);
    if (n == Number::kBad) return fail(open.at, "bad integer " + quoted(trim(text)));
    if (n == Number::kRange) return fail(open.at, "integer " + quoted(trim(text)) + " out of 64-bit range");
    *out = Value(i);
  } else if (name == "real") {
    double d = 0;
    const Number n = parseReal(text, &d);
    if (n == Number::kBad) return fail(open.at, "bad real " + quoted(trim(text)));
    if (n == Number::kRange) return fail(open.at, "real " + quoted(trim(text)) + " out of range");
    *out = Value(d);
  } else {
    // Only <data> is left here, because readValue passes on no other names; a new scalar type
    // needs a branch above this one.
    Data data;
    std::string why;
    if (!decodeBase64(text, &data, &why)) return fail(open.at, "bad base64 in <data>: " + why);
    *out = Value(std::move(data));
  }
  return true;
}

// The character data of `open` up to its end tag: entities and CDATA
// sections decoded, comments dropped, all other bytes kept as they are.
bool Parser::readText(const Tag& open, std::string* out) {
  const std::string name(open.name);
  while (open.kind != Tag::kEmpty) {
    // Plain text is copied in runs up to the next '<' or '&', not byte by byte.
    const size_t run = p_;
    while (!atEnd() && t_[p_] != '<' && t_[p_] != '&') p_++;
    out->append(t_.substr(run, p_ - run));
    if (atEnd()) return fail(open.at, "<" + name + "> is not closed");
    if (t_[p_] == '&') {
      if (!readEntity(out)) return false;
    } else if (startsWith("<!--")) {
      if (!skipPast("-->", "comment")) return false;
    } else if (startsWith("<![CDATA[")) {
      // The opening mark is nine characters long. What follows is copied undecoded, so "&amp;"
      // inside CDATA stays five characters.
      const size_t end = t_.find("]]>", p_ + 9);
      if (end == std::string_view::npos) return fail(p_, "CDATA section is not closed");
      out->append(t_.substr(p_ + 9, end - p_ - 9));
      p_ = end + 3;
    } else {
      // Any other '<' must start this element's end tag; a child element is an error, because keys
      // and scalars hold text only.
      Tag tag;
      if (!readTag(&tag)) return false;
      if (tag.kind == Tag::kClose && tag.name == open.name) return true;
      if (tag.kind == Tag::kClose)
        return fail(tag.at, "</" + std::string(tag.name) + "> where </" + name + "> belongs");
      return fail(tag.at, "<" + name + "> holds an element <" + std::string(tag.name) + ">");
    }
  }
  return true;
}

// At '&': a named entity or a character reference, appended as UTF-8.
bool Parser::readEntity(std::string* out) {
  const size_t at = p_;
  const size_t semi = t_.find(';', p_);
  // The longest useful references, such as "&#1114111;", have their ';' at offset 9. A semicolon
  // further than 12 away belongs to later text, so the '&' was a bare one.
  if (semi == std::string_view::npos || semi - p_ > 12) return fail(at, "\"&\" starts no entity (write &amp;)");
  const std::string_view name = t_.substr(p_ + 1, semi - p_ - 1);
  p_ = semi + 1;
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& [entity, c] : kNamed) {
    if (name == entity) {
      out->push_back(c);
      return true;
    }
  }
  if (name.empty() || name[0] != '#') return fail(at, "unknown entity &" + std::string(name) + ";");
  const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
  // Skips "#" or "#x": "&#x41;" leaves "41", read in base 16 as the letter A.
  const std::string_view digits = name.substr(hex ? 2 : 1);
  uint32_t c = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), c, hex ? 16 : 10);
  // Rejects missing digits, signs, trailing characters and overflow, then values that are not
  // Unicode characters: those above 0x10FFFF and the surrogates. appendUtf8 relies on this.
  if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() || c > 0x10FFFF ||
      (c >= 0xD800 && c <= 0xDFFF))
    return fail(at, "bad character reference &" + std::string(name) + ";");
  appendUtf8(out, c);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- entry points

std::string writeXML(const Value& value) {
  // The value is written at depth 0, so the root element is not indented inside <plist>.
  std::string out(kHeader);
  writeValue(&out, value, 0);
  out += "</plist>\n";
  return out;
}

// `error` may be null when the caller needs no reason. On failure `out` is left unchanged.
bool parseXML(const std::string& text, Value* out, std::string* error) {
  Parser parser(text);
  if (parser.document(out)) return true;
  if (error != nullptr) *error = parser.error();
  return false;
}

}  // namespace tlv::plist
