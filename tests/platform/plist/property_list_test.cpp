// Property lists in XML: values written and read back unchanged, documents
// in the shapes other tools write, malformed documents refused with their
// reason, and the exchange with plistutil (libplist) where it is installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/plist/PropertyList.h"

namespace {

using tlv::plist::Array;
using tlv::plist::Data;
using tlv::plist::Dict;
using tlv::plist::parseXML;
using tlv::plist::Value;
using tlv::plist::writeXML;

// Checks the XML property-list reader and writer by comparing whole values and whole error
// strings. Values go through writeXML and parseXML and must come back the same, one fixed document
// pins the writer's exact text, and hand-written documents pin what the reader takes and what it
// refuses. The refusal fixture seeds the output value first, so each refused text also shows that
// a failed parse leaves that value alone. The table of round-trip values is used twice: once
// directly, and once through plistutil by way of temporary files, minus the rows flagged as not
// held by it. The tests share no changing state, so their order does not matter.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
// std::nan is not constexpr, hence the plain const. NaN compares unequal even to itself, so a row
// that holds it has to be judged with same(), not ==.
const double kNaN = std::nan("");

// The builders fix the kind of value by name. An int literal such as 7 is widened to int64_t here,
// so the constructor chosen for Value does not depend on how the literal was spelt, and integer(2)
// stays distinct from real(2.0).
Value integer(int64_t i) { return Value(i); }
Value real(double d) { return Value(d); }
Value bytes(std::vector<uint8_t> b) { return Value(Data(std::move(b))); }
// The argument is always the list of elements: array({}) is an empty array, and array({deep}) is
// an array with one element, not a copy of deep. The nesting test builds its levels on this.
Value array(std::initializer_list<Value> items) { return Value(Array(items)); }
Value dict(std::initializer_list<std::pair<const std::string, Value>> items) { return Value(Dict(items)); }

// Equality that tells -0 from 0 and takes NaN as equal to NaN, which
// Value's == does not.
bool same(const Value& a, const Value& b) {
  // Entered only when both sides are reals. An integer 2 against a real 2.0 passes by every branch
  // and is left to Value's == at the end.
  if (a.real() != nullptr && b.real() != nullptr) {
    const double x = *a.real(), y = *b.real();
    // When x is NaN, y must be too; when only y is NaN, x == y is already false. The sign bits are
    // compared because -0.0 == 0.0 holds, and a lost minus sign would otherwise go unnoticed.
    return std::isnan(x) ? std::isnan(y) : x == y && std::signbit(x) == std::signbit(y);
  }
  // Arrays and dicts are walked here instead of being handed to ==, since == would judge the reals
  // inside them by its own rules and fail on a nested NaN.
  if (a.array() != nullptr && b.array() != nullptr) {
    // Checked first so that an index good for a is also good for b.
    if (a.array()->size() != b.array()->size()) return false;
    for (size_t i = 0; i < a.array()->size(); i++)
      if (!same((*a.array())[i], (*b.array())[i])) return false;
    return true;
  }
  if (a.dict() != nullptr && b.dict() != nullptr) {
    // With equal sizes, j can step along with i and needs no end test of its own.
    if (a.dict()->size() != b.dict()->size()) return false;
    // Entries are paired by position, which relies on two dicts with the same keys iterating in
    // the same order.
    for (auto i = a.dict()->begin(), j = b.dict()->begin(); i != a.dict()->end(); ++i, ++j)
      if (i->first != j->first || !same(i->second, j->second)) return false;
    return true;
  }
  // Reached for the kinds without reals inside and for two values of different kinds.
  return a == b;
}

// One value with each kind in it, including the cases that are easily lost: empty containers
// inside an array, an empty key with an empty string, and empty data. The damage test reparses
// this document for each byte of it, so its running time grows with about the square of the size
// of this value.
Value everyKind() {
  return dict({{"bool", Value(true)},
               {"int", integer(-42)},
               {"real", real(0.1)},
               {"string", Value("a < b & c")},
               {"data", bytes({0, 1, 2, 250})},
               {"array", array({Value(false), array({}), dict({})})},
               {"dict", dict({{"", Value("")}, {"k", bytes({})}})}});
}

// The value is both the input and the expected result, and why becomes the trace printed with a
// failure.
struct RoundTripRow {
  const char* why;
  Value value;
  // False drops only the trip through the tool; the direct round trip still covers the row.
  bool plistutilHoldsIt;  // false where libplist changes or refuses the value
};

// A row added here is tried in both round-trip tests. Neighbouring rows mark the edges of a rule:
// both ends of the integer range, the smallest and largest doubles, a whole real that must not
// turn into an integer, and text such as &#38; that must be escaped when written so it is not read
// back as a reference.
std::vector<RoundTripRow> roundTripRows() {
  return {
      {"true", Value(true), true},
      {"false", Value(false), true},
      {"zero", integer(0), true},
      {"minus one", integer(-1), true},
      {"the largest integer", integer(kMax), true},
      {"the smallest integer", integer(kMin), true},
      {"0.1 has no short exact binary form", real(0.1), true},
      {"1e300", real(1e300), true},
      {"-1e-300", real(-1e-300), true},
      {"the smallest subnormal", real(5e-324), true},
      {"the largest double", real(std::numeric_limits<double>::max()), true},
      {"one third", real(1.0 / 3), true},
      {"a whole real stays a real", real(2.0), true},
      {"a real above 2^53", real(123456789012345678.0), true},
      {"zero real", real(0.0), true},
      {"minus zero keeps its sign (libplist writes 0.0)", real(-0.0), false},
      {"infinity", real(kInf), true},
      {"minus infinity", real(-kInf), true},
      {"NaN", real(kNaN), true},
      {"empty string", Value(""), true},
      {"markup characters", Value("<a href=\"x\">&amp; 'q'</a> ]]> >"), true},
      {"entity-like text stays text", Value("&#38; &lt; & ;"), true},
      {"UTF-8 kept as bytes", Value("é 中文 😀"), true},
      {"bytes that are no UTF-8 (libplist re-encodes them)", Value("\xff\xfe\x80"), false},
      {"tab, newline, carriage return, other controls", Value("\t\n\r\x01\x1f."), true},
      {"a NUL byte (libplist refuses &#0;)", Value(std::string("a\0b", 3)), false},
      {"leading and trailing white space", Value("  two spaces \n\n"), true},
      {"empty data", bytes({}), true},
      {"empty array", array({}), true},
      {"empty dict", dict({}), true},
      {"keys with markup, UTF-8, white space, and the empty key",
       dict({{"", integer(1)}, {"a&<>\"b", integer(2)}, {"é", integer(3)}, {" line\nbreak ", integer(4)}}), true},
      {"every kind in a dict", everyKind(), true},
      {"every kind in an array",
       array({Value(true), integer(7), real(-2.5), Value("s"), bytes({9}), array({}), dict({})}), true},
      {"containers nested in turn",
       dict({{"a", array({dict({{"b", array({array({dict({{"c", array({})}})})})}})})}}), true},
  };
}

TEST(PropertyListXML, ValuesOfEveryKindReadBackUnchanged) {
  // The loop keeps the returned vector alive until it ends, so row may be a reference into it.
  for (const RoundTripRow& row : roundTripRows()) {
    SCOPED_TRACE(row.why);
    const std::string text = writeXML(row.value);
    Value back;
    std::string error;
    // Fatal, because back holds nothing to compare after a failed parse. The comparison below is
    // not fatal, so one bad value does not hide the rows after it.
    ASSERT_TRUE(parseXML(text, &back, &error)) << error << "\n" << text;
    EXPECT_TRUE(same(back, row.value)) << text;
  }
}

// Base64 turns 3 bytes into 4 characters, so both the length modulo 3 and the line width matter.
// At this indent a line takes 51 bytes: 51 fills it without padding, 52 adds a line ending in two
// padding characters, 53 one ending in a single one. Going up to 160 gives three full lines and 7
// bytes more.
TEST(PropertyListXML, DataOfEveryLengthReadsBack) {
  std::vector<uint8_t> all(256);
  for (size_t i = 0; i < all.size(); i++) all[i] = uint8_t(i);
  std::vector<Data> rows{Data(all.begin(), all.end())};  // every byte value once
  for (size_t n = 0; n <= 160; n++) {  // every padding, lines full and partial
    Data d(n);
    // 37 is odd, so no byte value repeats within 256 positions and a swapped or dropped group
    // changes the data. Adding n shifts the pattern from one length to the next: length 2 holds 2
    // and 39, length 3 holds 3, 40 and 77.
    for (size_t i = 0; i < n; i++) d[i] = uint8_t(i * 37 + n);
    rows.push_back(d);
  }
  for (const Data& d : rows) {
    SCOPED_TRACE("length " + std::to_string(d.size()));
    // Inside an array the data is indented by a tab, so the reader must skip tabs as well as line
    // ends between groups.
    const std::string text = writeXML(array({Value(d)}));
    Value back;
    std::string error;
    ASSERT_TRUE(parseXML(text, &back, &error)) << error;
    // Plain == is enough here, as no reals are involved.
    EXPECT_TRUE(back == array({Value(d)})) << text;
  }
}

TEST(PropertyListXML, WritesTheDocumentOtherToolsWrite) {
  // Each key brings one formatting rule. Data(52) is 52 zero bytes: the first 51 fill a line with
  // 51 / 3 * 4 = 68 characters, and the one left over becomes AA==. The 0.1 must come out in its
  // short form, not with 17 digits.
  const Value v = dict({{"a", array({integer(1), Value(true), dict({}), array({})})},
                        {"b", bytes({0, 1, 2})},
                        {"c&", Value("x<y")},
                        {"d", Value(Data(52))},
                        {"e", Value("\r\x01\t\n")},
                        {"r", real(0.1)}});
  // The root value stands at the same margin as <plist>, and only its children are indented. Empty
  // containers shrink to a single tag, while data has its tags and its text on separate lines.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>a</key>\n"
      "\t<array>\n"
      "\t\t<integer>1</integer>\n"
      "\t\t<true/>\n"
      "\t\t<dict/>\n"
      "\t\t<array/>\n"
      "\t</array>\n"
      "\t<key>b</key>\n"
      "\t<data>\n"
      "\tAAEC\n"
      "\t</data>\n"
      "\t<key>c&amp;</key>\n"
      "\t<string>x&lt;y</string>\n"
      "\t<key>d</key>\n"
      "\t<data>\n"
      "\t" + std::string(68, 'A') + "\n"  // 51 bytes to a line
      "\tAA==\n"
      "\t</data>\n"
      "\t<key>e</key>\n"
      "\t<string>&#13;&#1;\t\n</string>\n"  // controls other than tab and newline as references
      "\t<key>r</key>\n"
      "\t<real>0.1</real>\n"
      "</dict>\n"
      "</plist>\n";
  // Compares the text to the last byte, so a change of white space alone fails too.
  EXPECT_EQ(writeXML(v), expected);
}

// As plistutil 2.2 wrote it from a binary plist: 17-digit reals, raw
// control bytes, data lines at the element's indent.
const char kWrittenByLibplist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>a&amp;&lt;&gt;</key>\n"
    "\t<string>x\x01y\rz \"q\" \xc3\xa9</string>\n"
    "\t<key>neg</key>\n"
    "\t<integer>-9223372036854775808</integer>\n"
    "\t<key>max</key>\n"
    "\t<integer>9223372036854775807</integer>\n"
    "\t<key>r</key>\n"
    "\t<array>\n"
    "\t\t<real>0.10000000000000001</real>\n"
    "\t\t<real>1.0000000000000001e+300</real>\n"
    "\t\t<real>0.0</real>\n"
    "\t\t<real>2</real>\n"
    "\t\t<real>4.9406564584124654e-324</real>\n"
    "\t\t<real>nan</real>\n"
    "\t\t<real>+infinity</real>\n"
    "\t\t<real>-infinity</real>\n"
    "\t</array>\n"
    "\t<key>d</key>\n"
    "\t<data>\n"
    "\tAAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEy\n"
    "\tMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2Rl\n"
    "\t</data>\n"
    "\t<key>e</key>\n"
    "\t<data>\n"
    "\t</data>\n"
    "\t<key>ed</key>\n"
    "\t<dict/>\n"
    "\t<key>ea</key>\n"
    "\t<array/>\n"
    "\t<key>es</key>\n"
    "\t<string></string>\n"
    "\t<key>t</key>\n"
    "\t<true/>\n"
    "</dict>\n"
    "</plist>\n";

// Bytes 0, 1, 2 and on, starting over at 0 after 255. With 102 it matches the two full lines of 51
// bytes in libplist's document.
Value byteRun(size_t n) {
  Data d(n);
  for (size_t i = 0; i < n; i++) d[i] = uint8_t(i);
  return Value(d);
}

TEST(PropertyListXML, ReadsDocumentsInTheShapesOtherToolsWrite) {
  struct Row {
    const char* why;
    std::string text;
    Value expected;
  };
  // Numbers are compared by value, not by spelling: 0.10000000000000001 and 0.1 name the same
  // double, and 007 is 7, not octal. The hex integer -0x8000000000000000 is the smallest integer
  // although its digits alone exceed the largest, so the range depends on the sign. Line ends
  // inside strings are kept, so CRLF is not folded into a newline.
  const Row rows[] = {
      {"libplist's output", kWrittenByLibplist,
       dict({{"a&<>", Value("x\x01y\rz \"q\" é")},
             {"neg", integer(kMin)},
             {"max", integer(kMax)},
             {"r", array({real(0.1), real(1e300), real(0.0), real(2.0), real(5e-324), real(kNaN), real(kInf),
                          real(-kInf)})},
             {"d", byteRun(102)},
             {"e", bytes({})},
             {"ed", dict({})},
             {"ea", array({})},
             {"es", Value("")},
             {"t", Value(true)}})},
      {"no declaration or DOCTYPE; comments and blank lines everywhere",
       "<!-- preset --><plist version=\"1.0\">\n\n  <!-- c --> <dict> <!-- c -->\n"
       "    <key>a</key> <!-- between key and value --> <integer>1</integer>\n  </dict>\n</plist>\n<!-- after -->\n",
       dict({{"a", integer(1)}})},
      {"a bare value without <plist> around it", "<array><string>x</string></array>", array({Value("x")})},
      {"empty elements of every kind",
       "<plist><array><dict/><array/><string/><data/><true></true><false/>"
       "<dict><key/><string/></dict></array></plist>",
       array({dict({}), array({}), Value(""), bytes({}), Value(true), Value(false), dict({{"", Value("")}})})},
      {"named entities and decimal and hex character references",
       "<string>&amp;&lt;&gt;&quot;&apos;&#65;&#x42;&#xe9;&#233;&#x1F600;&#10;</string>",
       Value("&<>\"'AB\xc3\xa9\xc3\xa9\xf0\x9f\x98\x80\n")},
      {"CDATA is kept raw", "<string><![CDATA[<b>&amp;</b>]]> and more</string>", Value("<b>&amp;</b> and more")},
      {"a comment inside a string is dropped", "<string>a<!-- x -->b</string>", Value("ab")},
      {"integers with white space, signs, hex and leading zeros",
       "<array><integer> 7 </integer><integer>+5</integer><integer>-0</integer>"
       "<integer>0x7fffffffffffffff</integer><integer>-0x8000000000000000</integer>"
       "<integer>0XfF</integer><integer>007</integer></array>",
       array({integer(7), integer(5), integer(0), integer(kMax), integer(kMin), integer(255), integer(7)})},
      {"reals in every spelling",
       "<array><real>1E3</real><real>.5</real><real>5.</real><real>-2.5e-3</real>"
       "<real> 0.10000000000000001 </real><real>+1</real><real>NaN</real><real>inf</real>"
       "<real>-Infinity</real><real>+infinity</real></array>",
       array({real(1000), real(0.5), real(5), real(-0.0025), real(0.1), real(1), real(kNaN), real(kInf), real(-kInf),
              real(kInf)})},
      {"base64 broken by spaces, tabs and CRLF", "<data>\r\n  AAEC\r\n\tAw==  \r\n</data>", bytes({0, 1, 2, 3})},
      {"byte-order mark, CRLF, single quotes, a DOCTYPE with an internal subset",
       "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\r\n"
       "<!DOCTYPE plist [ <!ENTITY x \"y>\"> ]>\r\n<plist version = '1.0'>\r\n<true/>\r\n</plist>\r\n",
       Value(true)},
      {"raw UTF-8 and control bytes are kept", "<string>\xc3\xa9\x01\r\n</string>", Value("\xc3\xa9\x01\r\n")},
      {"space before the > of end tags", "<plist ><array ></array ></plist >", array({})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Value out;
    std::string error;
    ASSERT_TRUE(parseXML(row.text, &out, &error)) << error;
    // same() is needed because two of the rows contain NaN. A failure prints what was read,
    // written out again as XML.
    EXPECT_TRUE(same(out, row.expected)) << writeXML(out);
  }
}

// A parse that fails must leave the caller's value as it was.
class PropertyListRefusal : public ::testing::Test {
 protected:
  // The reason parseXML gives, or "accepted".
  std::string refusal(const std::string& text) {
    // Seeded with a recognisable string, so that a parse which resets its output to a default
    // value is caught as well as one that stores half a result.
    Value out("unchanged");
    std::string error;
    // The word cannot be taken for a reason, because the reasons expected in these tests start
    // with "line ".
    if (parseXML(text, &out, &error)) return "accepted";
    // Not fatal, so the reason is still returned and compared by the caller.
    EXPECT_TRUE(out == Value("unchanged")) << "a failed parse wrote its value";
    return error;
  }
};

TEST_F(PropertyListRefusal, MalformedDocumentsAreRefusedWithTheirReason) {
  struct Row {
    const char* why;
    std::string text;
    const char* error;
  };
  // The line named is where the trouble began, not where it was noticed. An unclosed dict reports
  // the line of its start tag although the text runs on for more lines, and a key without a value
  // reports the key's line, not that of </dict>. A repeated key reports its second place. The two
  // bad-markup rows quote 12 characters from the "<". In the control-byte row the literal is split
  // so that the A after \x01 is not read as another hex digit.
  const Row rows[] = {
      {"nothing", "", "line 1: no property list in the text"},
      {"only a comment", "  \n<!-- c -->\n", "line 3: no property list in the text"},
      {"no markup", "hello", "line 1: text \"hello\" where the plist belongs"},
      {"unknown tag", "<plist version=\"1.0\">\n<foo/>\n</plist>", "line 2: unknown tag <foo>"},
      {"unclosed dict", "<plist>\n<dict>\n\t<key>a</key>\n\t<string>b</string>\n", "line 2: <dict> is not closed"},
      {"unclosed string", "<plist>\n<string>abc", "line 2: <string> is not closed"},
      {"end tag of another element", "<plist><array></dict></plist>", "line 1: </dict> where </array> belongs"},
      {"string closed as a key", "<string>x</key>", "line 1: </key> where </string> belongs"},
      {"the plist closed inside a dict", "<plist><dict></plist>", "line 1: </plist> where </dict> belongs"},
      {"an end tag first", "</plist>", "line 1: </plist> closes nothing"},
      {"integer with junk", "<integer>12a</integer>", "line 1: bad integer \"12a\""},
      {"empty integer", "<integer></integer>", "line 1: bad integer \"\""},
      {"hex prefix alone", "<integer>0x</integer>", "line 1: bad integer \"0x\""},
      {"two signs", "<integer>--1</integer>", "line 1: bad integer \"--1\""},
      {"a fraction", "<integer>1.5</integer>", "line 1: bad integer \"1.5\""},
      {"one above the largest", "<integer>9223372036854775808</integer>",
       "line 1: integer \"9223372036854775808\" out of 64-bit range"},
      {"one below the smallest", "<integer>-9223372036854775809</integer>",
       "line 1: integer \"-9223372036854775809\" out of 64-bit range"},
      {"above 64 bits unsigned", "<integer>18446744073709551616</integer>",
       "line 1: integer \"18446744073709551616\" out of 64-bit range"},
      {"two points", "<real>1.2.3</real>", "line 1: bad real \"1.2.3\""},
      {"empty real", "<real></real>", "line 1: bad real \"\""},
      {"plus then minus", "<real>+-1</real>", "line 1: bad real \"+-1\""},
      {"hex real", "<real>0x10</real>", "line 1: bad real \"0x10\""},
      {"decimal comma", "<real>1,5</real>", "line 1: bad real \"1,5\""},
      {"beyond the largest double", "<real>1e400</real>", "line 1: real \"1e400\" out of range"},
      {"below the smallest subnormal", "<real>-1e-400</real>", "line 1: real \"-1e-400\" out of range"},
      {"base64 cut short", "<data>AAE</data>", "line 1: bad base64 in <data>: the last group is incomplete"},
      {"a character outside base64", "<data>AA!A</data>", "line 1: bad base64 in <data>: character '!'"},
      {"a control byte", "<data>AA\x01" "A</data>", "line 1: bad base64 in <data>: character 0x01"},
      {"padding in the middle", "<data>AA=A</data>", "line 1: bad base64 in <data>: '=' before the end"},
      {"padding after a whole group", "<data>AAAA=</data>", "line 1: bad base64 in <data>: bad padding"},
      {"three padding characters", "<data>A===</data>", "line 1: bad base64 in <data>: bad padding"},
      {"key at the end", "<dict>\n<key>a</key>\n</dict>", "line 2: key \"a\" has no value"},
      {"key after key", "<dict><key>a</key><key>b</key><true/></dict>", "line 1: key \"a\" has no value"},
      {"value without key", "<dict><string>x</string></dict>", "line 1: <string> where a <key> belongs in <dict>"},
      {"key twice", "<dict><key>a</key><true/>\n<key>a</key><false/></dict>", "line 2: key \"a\" appears twice"},
      {"key outside a dict", "<key>a</key>", "line 1: <key> outside a <dict>"},
      {"text after the plist", "<plist><true/></plist>x", "line 1: content after the end of the plist"},
      {"a second plist", "<plist><true/></plist>\n<plist><true/></plist>", "line 2: content after the end of the plist"},
      {"two values", "<plist><true/><false/></plist>", "line 1: <plist> holds more than one value"},
      {"empty plist element", "<plist/>", "line 1: <plist> holds no value"},
      {"plist without a value", "<plist>\n</plist>", "line 1: <plist> holds no value"},
      {"a plist inside a value", "<array><plist/></array>", "line 1: <plist> inside a value"},
      {"text in an array", "<array>x</array>", "line 1: text \"x\" inside <array>"},
      {"an element in a string", "<string>a<b/></string>", "line 1: <string> holds an element <b>"},
      {"text in a boolean", "<true>x</true>", "line 1: <true> holds text"},
      {"dates have no kind of value here", "<date>2020-01-01T00:00:00Z</date>", "line 1: <date> values are not supported"},
      {"unknown entity", "<string>&foo;</string>", "line 1: unknown entity &foo;"},
      {"a bare ampersand", "<string>a & b</string>", "line 1: \"&\" starts no entity (write &amp;)"},
      {"a surrogate", "<string>&#xD800;</string>", "line 1: bad character reference &#xD800;"},
      {"above the last code point", "<string>&#1114112;</string>", "line 1: bad character reference &#1114112;"},
      {"no digits", "<string>&#;</string>", "line 1: bad character reference &#;"},
      {"a negative reference", "<string>&#x-1;</string>", "line 1: bad character reference &#x-1;"},
      {"unclosed comment", "<plist>\n<!-- never closed </plist>", "line 2: comment is not closed"},
      {"unclosed declaration", "<?xml version=\"1.0\"", "line 1: <? is not closed"},
      {"unclosed DOCTYPE", "<!DOCTYPE plist", "line 1: <!DOCTYPE is not closed"},
      {"unclosed start tag", "<plist version=\"1.0\"", "line 1: tag <plist is not closed"},
      {"unclosed attribute value", "<plist version=\"1.0><true/></plist>", "line 1: tag <plist is not closed"},
      {"attribute without quotes", "<plist version=1.0><true/></plist>", "line 1: bad attribute in <plist>"},
      {"unclosed CDATA", "<string><![CDATA[abc</string>", "line 1: CDATA section is not closed"},
      {"a declaration inside the plist", "<plist><!ELEMENT x></plist>", "line 1: bad markup \"<!ELEMENT x>\""},
      {"space after <", "<plist>< dict/></plist>", "line 1: bad markup \"< dict/></pl\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The full message is compared, so rewording a reason in the reader means changing its row
    // here.
    EXPECT_EQ(refusal(row.text), row.error);
  }
}

// Repeats open and close around a single inner text: 2 levels of <array> around <true/> give
// <array><array><true/></array></array>. An empty close leaves all the levels open.
std::string nested(int levels, const std::string& open, const std::string& inner, const std::string& close) {
  std::string text;
  for (int i = 0; i < levels; i++) text += open;
  text += inner;
  for (int i = 0; i < levels; i++) text += close;
  return text;
}

TEST_F(PropertyListRefusal, NestingStopsAt512Levels) {
  struct Row {
    const char* why;
    std::string text;
    const char* error;
  };
  // Only containers count, so the <true/> inside the 512th level is still accepted. The texts with
  // a hundred thousand open levels are unclosed as well; the depth error must win, which shows
  // that the limit acts while the containers are being opened and not after reading to the end.
  const Row rows[] = {
      {"512 arrays", nested(512, "<array>", "<true/>", "</array>"), "accepted"},
      {"512 dicts", nested(512, "<dict><key>k</key>", "<true/>", "</dict>"), "accepted"},
      {"513 arrays", nested(513, "<array>", "<true/>", "</array>"),
       "line 1: containers nested deeper than 512 levels"},
      {"a hundred thousand open arrays", nested(100000, "<array>", "", ""),
       "line 1: containers nested deeper than 512 levels"},
      {"a hundred thousand open dicts", nested(100000, "<dict><key>k</key>", "", ""),
       "line 1: containers nested deeper than 512 levels"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(refusal(row.text), row.error);
  }

  // The empty array is level 1 and the loop wraps it 511 times, which makes 512 levels, the
  // deepest the reader accepts.
  Value deep = array({});
  for (int i = 1; i < 512; i++) deep = array({deep});
  Value back;
  std::string error;
  // The written text adds indentation and line ends at each level; none of that may count towards
  // the depth.
  EXPECT_TRUE(parseXML(writeXML(deep), &back, &error)) << error;
  EXPECT_TRUE(back == deep) << "the writer's 512 levels read back";
}

// Every cut of a written document, and every byte of it damaged, gives a
// value or a reason: never a crash, never a failure without a line.
TEST_F(PropertyListRefusal, CutAndDamagedDocumentsNeverCrash) {
  // The extra string puts entities into the document, so that cuts and damage also fall in the
  // middle of a reference.
  const std::string doc = writeXML(dict({{"all", everyKind()}, {"s", Value("&<>\"")}}));
  // Stops two bytes short of the full length. Each of these cuts loses at least the final ">" of
  // </plist>, so none of them may be accepted.
  for (size_t n = 0; n + 1 < doc.size(); n++) {
    const std::string reason = refusal(doc.substr(0, n));
    // rfind with position 0 looks only at the start of the text, which makes it a prefix test.
    // "accepted" fails it too.
    EXPECT_EQ(reason.rfind("line ", 0), 0u) << "cut at " << n << ": " << reason;
  }
  EXPECT_EQ(refusal(doc.substr(0, doc.size() - 1)), "accepted") << "the last line end is not needed";
  for (size_t i = 0; i < doc.size(); i++) {
    // The NUL is built with a count because std::string("\0") would be empty and only repeat the
    // last case, in which the byte is deleted.
    for (const std::string& damage : {std::string("<"), std::string("&"), std::string(">"), std::string("\""),
                                      std::string(1, '\0'), std::string("\xff"), std::string()}) {
      std::string text = doc;
      text.replace(i, 1, damage);
      const std::string reason = refusal(text);
      // Both outcomes are right: a changed letter inside a string still gives a good document,
      // while a changed bracket does not. refusal() also checks for each failure that the value
      // was left alone.
      EXPECT_TRUE(reason == "accepted" || reason.rfind("line ", 0) == 0) << "byte " << i << ": " << reason;
    }
  }
}

// ---------------------------------------------------------------- plistutil

constexpr char kPlistutil[] = "/usr/bin/plistutil";

// Binary mode passes carriage returns and control bytes through unchanged. A file that cannot be
// opened gives an empty string, which then fails the caller's check of the content.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Our text through plistutil to its binary form and back to its XML, which
// we then read: plistutil must accept every document we write, keep its
// values, and write what we read.
TEST(PropertyListTool, PlistutilReadsWhatWeWriteAndWeReadWhatItWrites) {
  if (access(kPlistutil, X_OK) != 0) GTEST_SKIP() << "plistutil (package libplist-utils) is not installed";
  // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
  // buffer, and the file paths can only be put together after it has run.
  std::string dir = ::testing::TempDir() + "tlv_plist_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string ours = dir + "/ours.plist", binary = dir + "/binary.plist", theirs = dir + "/theirs.plist";
  for (const RoundTripRow& row : roundTripRows()) {
    if (!row.plistutilHoldsIt) continue;
    SCOPED_TRACE(row.why);
    // Output of the previous row must go first. With an exit status of 0 even on refusal, an old
    // file would pass for this row's result.
    std::remove(binary.c_str());
    std::remove(theirs.c_str());
    const std::string text = writeXML(row.value);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before plistutil opens it.
    std::ofstream(ours, std::ios::binary) << text;
    // plistutil exits 0 even when it refuses its input; the missing output
    // file is what tells.
    const std::string toBinary = std::string(kPlistutil) + " -i " + ours + " -o " + binary + " -f bin 2>&1";
    const std::string toXML = std::string(kPlistutil) + " -i " + binary + " -o " + theirs + " -f xml 2>&1";
    // Tells only that the shell and the tool ran and ended with status 0; the access check after
    // it decides whether the input was taken.
    ASSERT_EQ(std::system(toBinary.c_str()), 0);
    ASSERT_EQ(access(binary.c_str(), R_OK), 0) << "plistutil refused:\n" << text;
    // bplist00 opens a binary property list, so this shows that the text was really converted and
    // not copied through.
    ASSERT_EQ(readFile(binary).rfind("bplist00", 0), 0u);
    ASSERT_EQ(std::system(toXML.c_str()), 0);
    const std::string written = readFile(theirs);
    Value back;
    std::string error;
    ASSERT_TRUE(parseXML(written, &back, &error)) << error << "\n" << written;
    // same() again, because the rows include NaN. Both texts are printed, as either side may have
    // changed the value.
    EXPECT_TRUE(same(back, row.value)) << "ours:\n" << text << "theirs:\n" << written;
  }
  // rmdir removes only an empty directory, so the files have to go before it.
  std::remove(ours.c_str());
  std::remove(binary.c_str());
  std::remove(theirs.c_str());
  rmdir(dir.c_str());
}

}  // namespace
