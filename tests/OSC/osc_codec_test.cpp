// OSC's byte codec: encoder bytes against hand derivations and oscsend, the
// decoded texts of every supported tag, refused tags and broken datagrams,
// bundles, every truncation, and received bytes that must never become code.
#include <cmath>
#include <random>

#include "../scheme/scheme_fixture.h"
#include "OSCTestSupport.h"
#include "scheme/heap.h"

namespace tlv_test {
namespace {

using tlv::OSC;

// Checks that Scheme values become the right OSC bytes and that datagrams become the right call
// texts. On the way out, Scheme text is evaluated in the test's interpreter, the resulting list is
// turned into type tags and argument bytes, and both are joined to an address. On the way in, a
// datagram gives a vector of texts, one for each message accepted, and refusals show up as
// captured notifications. The log capture is shared state, so a test that compares notifications
// clears it before decoding. The last test closes the loop by evaluating the decoded texts and
// recording what the receiving function got.
class OSCCodecTest : public SchemeTest {
 protected:
  // The sink goes in after the base set-up, and the clear then drops whatever earlier tests left
  // in the shared capture.
  void SetUp() override {
    SchemeTest::SetUp();
    CPPBridge::setSink(LogCapture::sink);
    LogCapture::get().clear();
  }
  // The sink stays installed while the base class tears down, so lines logged then still have a
  // receiver; it is removed last.
  void TearDown() override {
    SchemeTest::TearDown();
    CPPBridge::setSink(nullptr);
  }
  // The value a text evaluates to, in this test's interpreter.
  cell* value(const std::string& text) {
    // This runs in the same interpreter for the whole test, so definitions made by one call are
    // visible to the next.
    scheme_load_string(sc, text.c_str(), 0, ~0ull);
    // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    // After a failed evaluation the caller therefore still gets whatever sc->value holds.
    EXPECT_EQ(sc->return_code, 0) << text;
    return sc->value;
  }
  // The datagram of an address and a quoted argument list.
  std::string encode(const std::string& address, const std::string& arguments, tlv::OSCSettings s = {}) {
    // The tag text starts with its comma because processArgs only adds tags behind it; an empty
    // list leaves "," alone, which is padded to 2c000000.
    std::string args, tags = ",";
    // Quoting keeps (1 2.5 "x") a list instead of a call of 1. An empty answer means success;
    // otherwise the answer is the error text.
    EXPECT_EQ(OSC::processArgs(value("(quote " + arguments + ")"), args, tags, s), "");
    return OSC::assemble(address, tags, args);
  }
};

// ---- encoding -------------------------------------------------------------------

TEST_F(OSCCodecTest, EncodedMessagesHaveTheBytesOfTheirFormat) {
  struct row {
    const char* address;
    const char* arguments;  // a quoted list
    // {} keeps the defaults, tags i and f; {'h', 'd'} names the integer tag first and the real tag
    // second.
    tlv::OSCSettings settings;
    const char* hex;         // derived by hand from the field rules
    const char* oscsend;     // the same message as oscsend's arguments, or ""
    const char* why;
  };
  // Strings end in at least one NUL and fill up to a multiple of 4. So ",ifs", already 4 bytes,
  // takes 4 more NULs, while ",i" takes 2. 4294967297 is 2^32 + 1, so its low 32 bits are 1.
  const row rows[] = {
      {"/a", "()", {}, "2f610000 2c000000", "/a", "an address of 2 bytes takes 2 NULs; no arguments: \",\" alone"},
      {"/abc", "()", {}, "2f616263 00000000 2c000000", "/abc", "an address of 4 bytes is followed by 4 NULs"},
      {"/abcd", "()", {}, "2f616263 64000000 2c000000", "/abcd", "an address of 5 bytes takes 3 NULs"},
      {"/x", "(1 2.5 \"x\")", {}, "2f780000 2c696673 00000000 00000001 40200000 78000000", "/x ifs 1 2.5 x",
       "integer, real, string with the default settings: int32, float32, 4 bytes each"},
      {"/x", "(1 2.5 \"x\")", {'h', 'd'}, "2f780000 2c686473 00000000 0000000000000001 4004000000000000 78000000",
       "/x hds 1 2.5 x", "both 64-bit settings: int64 and float64, 8 bytes each"},
      {"/x", "(1 (2 3))", {}, "2f780000 2c695b69 695d0000 00000001 00000002 00000003", "",
       "a nested list is an array: the brackets take tags but no bytes"},
      {"/x", "(-1 4294967297)", {}, "2f780000 2c696900 ffffffff 00000001", "",
       "int32 keeps the low 32 bits of an integer"},
      {"/x", "(1 #(2) sym #t #\\a 3)", {}, "2f780000 2c696900 00000001 00000003", "",
       "vectors, symbols, booleans and characters are skipped"},
      {"/x", "(1/2)", {}, "2f780000 2c660000 3f000000", "", "a rational is a real"},
  };
  // Empty when the tool is not installed; the hand-derived bytes are then the only check.
  const std::string oscsend = liblo_tool("oscsend");
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const std::string got = encode(r.address, r.arguments, r.settings);
    EXPECT_EQ(to_hex(got), to_hex(hex_bytes(r.hex)));
    // The second condition looks at the first character, so rows with "" are not run through
    // oscsend.
    if (!oscsend.empty() && *r.oscsend) {
      EXPECT_EQ(to_hex(got), to_hex(command_output(oscsend + " - " + r.oscsend))) << "oscsend's bytes";
    }
  }
}

TEST_F(OSCCodecTest, BlobsAndTimeTagsHaveTheBytesOfTheirFormat) {
  struct row {
    // A std::string, not a C string, since the encoded bytes contain NULs.
    std::string bytes;
    const char* hex;
    const char* why;
  };
  // Calls the field writer directly, so a row holds one field without address or tags.
  auto timestamp = [](double t) {
    std::string s;
    OSC::setOSCTimestamp(s, t);
    return s;
  };
  auto blob = [](std::string_view b) {
    std::string s;
    OSC::setOSCData(s, b);
    return s;
  };
  // 3187296000 is bdfa4700 in hex. For 1.5 the seconds go up by one to bdfa4701 and the half
  // becomes 0.5 * 2^32 = 80000000. For 1e12 the sum is 3187296000 + 2^32 - 1, which modulo 2^32 is
  // 3187295999, or bdfa46ff.
  const row rows[] = {
      {blob("hello"), "00000005 68656c6c 6f000000", "a 5-byte blob takes 4 + 5 + 3 bytes"},
      {blob(""), "00000000", "an empty blob is its count alone"},
      {blob("abcd"), "00000004 61626364", "a blob of 4 bytes has no padding"},
      {timestamp(0), "bdfa4700 00000000", "2001-01-01 is 3187296000 seconds after 1900"},
      {timestamp(1.5), "bdfa4701 80000000", "half a second is 2^31 fractions"},
      {timestamp(-10), "bdfa4700 00000000", "dates before 2001 encode as 2001-01-01"},
      {timestamp(1e12), "bdfa46ff 00000000", "the seconds clamp at 2^32 - 1 and wrap modulo 2^32"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(to_hex(r.bytes), to_hex(hex_bytes(r.hex)));
  }
}

TEST_F(OSCCodecTest, RefusedArgumentListsSayWhy) {
  struct row {
    const char* setup;  // evaluated first; its value is the list
    const char* error;
    const char* why;
  };
  // The first two lists have two pairs, the second pointing back to the first, so a walk never
  // meets an end. The integers add bytes until the size limit stops them; the booleans add none,
  // so a separate bound has to. The loop wraps the empty list 300 times, past the 256 allowed.
  const row rows[] = {
      {"(let ((l (cons 1 (cons 2 '())))) (set-cdr! (cdr l) l) l)", "Error: OSC message too large: UDP 8k message MAX",
       "a circular list of integers grows past the largest datagram"},
      {"(let ((l (cons #t (cons #f '())))) (set-cdr! (cdr l) l) l)", "OSC Error: the argument list is circular or too long",
       "a circular list of skipped values writes nothing and still ends"},
      {"(let loop ((i 0) (l '())) (if (= i 300) l (loop (+ i 1) (cons l '()))))",
       "OSC Error: arguments nested deeper than 256 lists", "nesting is bounded"},
      {"(cons (make-string 2 (integer->char 0)) '())", "OSC Error: a string argument holds a NUL byte",
       "no OSC string can carry a NUL"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    std::string args, tags = ",";
    // The set-up text is evaluated as it stands, not through encode(), which would quote it and
    // pass the building code as the list.
    EXPECT_EQ(OSC::processArgs(value(r.setup), args, tags, {}), r.error);
  }
}

TEST_F(OSCCodecTest, AddressSectionsAreThePartsBetweenSlashes) {
  struct row {
    const char* address;
    int count;
    const char* section;
    const char* why;
  };
  // With count 2, "/synth/1/freq" loses its leading slash, then "synth/" and "1/", which leaves
  // "freq".
  const row rows[] = {
      {"/synth/1/freq", 0, "synth", "count 0: the first part, no slashes"},
      {"/synth/1/freq", 2, "freq", "count 2: after the second slash past the leading one"},
      {"/synth/1/freq", 3, "", "past the last part: nothing"},
      {"/synth/1/freq", -1, "synth/1/freq", "negative: everything after the leading slash"},
      {"/", 0, "", "the root alone"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // The marker shows that the section is appended rather than assigned; when there is no such
    // section, ">" alone must remain.
    std::string out = ">";
    OSC::getOSCStringSection(r.address, out, r.count);
    EXPECT_EQ(out, std::string(">") + r.section) << "appended to what the text held";
  }
}

// ---- decoding -------------------------------------------------------------------

TEST_F(OSCCodecTest, EverySupportedTagHasItsDecodedForm) {
  struct row {
    std::string datagram;
    const char* text;
    const char* why;
  };
  // The first argument is the time, 0 for a message outside a bundle. Each argument brings its own
  // leading space, which is why an array reads "(list  2 3)" with two. The blob is built with an
  // explicit length because its second byte is NUL, and the smallest int32 is written as a
  // subtraction because 2147483648 does not fit an int.
  const row rows[] = {
      {Datagram().str("/x").str(",i").i32(7).bytes, "(io:osc:receive 0.00000000000000000000000 \"/x\" 7)",
       "the example: /x with the int32 7"},
      {Datagram().str("/x").str(",i").i32(-2147483647 - 1).bytes,
       "(io:osc:receive 0.00000000000000000000000 \"/x\" -2147483648)", "int32 is signed"},
      {Datagram().str("/x").str(",h").i64(INT64_MIN).bytes,
       "(io:osc:receive 0.00000000000000000000000 \"/x\" -9223372036854775808)", "int64 in decimal"},
      {Datagram().str("/x").str(",f").f32(2.5f).bytes,
       "(io:osc:receive 0.00000000000000000000000 \"/x\" 2.50000000000000000000000)", "float32, 23 digits"},
      {Datagram().str("/x").str(",d").f64(-0.1).bytes,
       "(io:osc:receive 0.00000000000000000000000 \"/x\" -0.10000000000000000555112)", "float64, 23 digits"},
      {Datagram().str("/x").str(",s").str("a \"b\"").bytes,
       "(io:osc:receive 0.00000000000000000000000 \"/x\" \"a \\\"b\\\"\")", "a quote in a string is escaped"},
      {Datagram().str("/x").str(",b").blob(std::string("\x01\x00\xff\\", 4)).bytes,
       "(io:osc:receive 0.00000000000000000000000 \"/x\" \"\\x01\\x00\\xFF\\\\\")",
       "a blob is a string of its bytes, written so the reader reads exactly them"},
      {Datagram().str("/x").str(",t").i32(0).i32(1).bytes,
       "(io:osc:receive 0.00000000000000000000000 \"/x\" 0.00000000000000000000000)", "time tag (0, 1) is 0"},
      {Datagram().str("/x").str(",t").i32(int32_t(0xbdfa4701u)).i32(int32_t(0x80000000u)).bytes,
       "(io:osc:receive 0.00000000000000000000000 \"/x\" 1.50000000000000000000000)",
       "a time tag is seconds since 2001"},
      {Datagram().str("/x").str(",i[ii]").i32(1).i32(2).i32(3).bytes,
       "(io:osc:receive 0.00000000000000000000000 \"/x\" 1 (list  2 3))", "an array is a list call"},
      {Datagram().str("/x").str(",[]").bytes, "(io:osc:receive 0.00000000000000000000000 \"/x\" (list ))",
       "an empty array"},
      {Datagram().str("/x").str(",").bytes, "(io:osc:receive 0.00000000000000000000000 \"/x\")", "no arguments"},
      {Datagram().str("/x#bundle").str(",").bytes,
       "(io:osc:receive 0.00000000000000000000000 \"/x#bundle\")", "\"#bundle\" after the start is an address"},
      {Datagram().str("/x").str(",i").i32(7).raw("junk").bytes,
       "(io:osc:receive 0.00000000000000000000000 \"/x\" 7)", "bytes after the arguments are not read"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(decode(r.datagram), std::vector<std::string>{r.text});
  }
}

TEST_F(OSCCodecTest, RefusedMessagesAreDroppedWithTheirNotification) {
  struct row {
    std::string datagram;
    const char* notification;
    const char* why;
  };
  std::vector<row> rows;
  // A valid i comes before each refused tag, so these rows also show that an argument already
  // decoded is thrown away with its message.
  for (char tag : std::string("TFNIcmSrx\x7f"))
    rows.push_back({Datagram().str("/x").str(std::string(",i") + tag).i32(1).bytes,
                    nullptr, "a tag outside the table"});
  // Rows below this index have no notification of their own; the loop builds it from the tag. Rows
  // added later must go behind them.
  const size_t unsupported = rows.size();
  const row more[] = {
      {Datagram().str("/x").str(",i").bytes, "OSC argument runs past the end of the datagram - dropping message\n",
       "an argument missing"},
      {Datagram().str("/x").str(",s").raw("abc").bytes,
       "OSC argument runs past the end of the datagram - dropping message\n", "a string without its NUL"},
      {Datagram().str("/x").str(",b").i32(100).raw("abcd").bytes,
       "OSC argument runs past the end of the datagram - dropping message\n", "a blob longer than the datagram"},
      {Datagram().str("/x").str(",b").i32(-4).bytes,
       "OSC argument runs past the end of the datagram - dropping message\n", "a blob of negative size"},
      {Datagram().str("/x").bytes,
       "OSC address or type tags run past the end of the datagram - dropping message\n", "no type tags"},
      {"", "OSC address or type tags run past the end of the datagram - dropping message\n", "an empty datagram"},
      {Datagram().str("/x").str(",[i").i32(1).bytes,
       "OSC type tags have unbalanced array brackets - dropping message\n", "an array never closed"},
      {Datagram().str("/x").str(",]i").i32(1).bytes,
       "OSC type tags have unbalanced array brackets - dropping message\n", "an array closed before it opens"},
      {Datagram().str("/x").str(",f").f32(NAN).bytes,
       "OSC argument (f) is not a finite number - dropping message\n", "nan would read back as a symbol"},
      {Datagram().str("/x").str(",d").f64(-INFINITY).bytes,
       "OSC argument (d) is not a finite number - dropping message\n", "-inf would read back as a symbol"},
  };
  rows.insert(rows.end(), std::begin(more), std::end(more));
  for (size_t i = 0; i < rows.size(); ++i) {
    const row& r = rows[i];
    SCOPED_TRACE(r.why + std::string(" ") + std::to_string(i));
    // Without this, notifications of the row before would be compared as well.
    LogCapture::get().clear();
    EXPECT_TRUE(decode(r.datagram).empty());
    std::string expected = r.notification ? r.notification : "";
    // Byte 6 is the refused tag: "/x" and its padding fill bytes 0 to 3, the comma is byte 4 and
    // the i is byte 5.
    if (i < unsupported)
      expected = std::string("Bad or unsuppored argument type (") + r.datagram[6] + ") - dropping message\n";
    // Comparing the whole vector also catches a message that is reported twice.
    EXPECT_EQ(notifications(), std::vector<std::string>{expected});
  }
}

// ---- bundles --------------------------------------------------------------------

const std::string X7 = Datagram().str("/x").str(",i").i32(7).bytes;
// Both messages are 12 bytes long: 4 each for the address, the tags and the argument.
const std::string YS = Datagram().str("/y").str(",s").str("s").bytes;

TEST_F(OSCCodecTest, BundlesHandEachElementOnWithTheirTime) {
  struct row {
    std::string datagram;
    std::vector<std::string> texts;
    std::vector<std::string> notes;
    const char* why;
  };
  const std::string at1_5 = "1.50000000000000000000000";
  // An element is its int32 size followed by its bytes. X7 + "pad!" has size 16 though the message
  // reads only 12, so the next element is found only by stepping 16. The row with i32(400) writes
  // a size by hand that claims 400 bytes where 12 are left. Elements before a failure keep their
  // calls; those after it are lost, as YS is behind the refused T.
  const row rows[] = {
      {Datagram().bundle(0xbdfa4701u, 0x80000000u).element(X7).element(YS).bytes,
       {"(io:osc:receive " + at1_5 + " \"/x\" 7)", "(io:osc:receive " + at1_5 + " \"/y\" \"s\")"},
       {},
       "two elements: two calls with the bundle's time"},
      {Datagram().bundle(0, 1).element(X7).bytes,
       {"(io:osc:receive 0.00000000000000000000000 \"/x\" 7)"},
       {},
       "immediately is 0"},
      {Datagram().bundle(0, 1).element(Datagram().bundle(0xbdfa4701u, 0x80000000u).element(YS).bytes).element(X7).bytes,
       {"(io:osc:receive " + at1_5 + " \"/y\" \"s\")", "(io:osc:receive 0.00000000000000000000000 \"/x\" 7)"},
       {},
       "a nested bundle is walked with its own time; the next element follows it"},
      {Datagram().bundle(0, 1).element(X7 + "pad!").element(YS).bytes,
       {"(io:osc:receive 0.00000000000000000000000 \"/x\" 7)",
        "(io:osc:receive 0.00000000000000000000000 \"/y\" \"s\")"},
       {},
       "elements are stepped by their sizes, not by what a message read"},
      {Datagram().bundle(0, 1).element(X7).i32(400).raw(YS).bytes,
       {"(io:osc:receive 0.00000000000000000000000 \"/x\" 7)"},
       {"OSC bundle element runs past the end of its bundle - dropping the rest of the bundle\n"},
       "an element larger than the rest of the bundle"},
      {Datagram().bundle(0, 1).element(Datagram().str("/x").str(",T").bytes).element(YS).bytes,
       {},
       {"Bad or unsuppored argument type (T) - dropping message\n",
        "OSC bundle element dropped - dropping the rest of the bundle\n"},
       "a dropped element drops the rest of the bundle"},
      {Datagram().str("#bundle").i32(0).bytes,
       {},
       {"OSC bundle ends inside its time tag - dropping bundle\n"},
       "a bundle cut in its time tag"},
      {Datagram().bundle(0, 1).bytes, {}, {}, "an empty bundle"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    LogCapture::get().clear();
    EXPECT_EQ(decode(r.datagram), r.texts);
    EXPECT_EQ(notifications(), r.notes);
  }
}

// Every prefix of a valid datagram, each in a buffer of its own size: a
// message cut anywhere is dropped; a bundle keeps exactly the elements that
// end within the cut.
TEST_F(OSCCodecTest, EveryTruncationIsDroppedOrDecodedByTheRules) {
  // The third message uses each tag the decoder supports, so cuts fall inside every kind of field.
  // Padding counts too: YS cut to 10 bytes still has "s" and its NUL, yet must be dropped.
  const std::vector<std::string> messages = {
      X7, YS,
      Datagram().str("/abcd").str(",ihfdsbt[i]").i32(1).i64(2).f32(3).f64(4).str("five").blob("six").i32(0).i32(1)
          .i32(9).bytes,
  };
  for (const std::string& m : messages) {
    // The whole message has to decode first, or empty results for its prefixes would prove
    // nothing.
    ASSERT_EQ(decode(m).size(), 1u);
    for (size_t n = 0; n < m.size(); ++n) {
      SCOPED_TRACE("message cut to " + std::to_string(n) + " of " + std::to_string(m.size()));
      EXPECT_TRUE(decode(m.substr(0, n)).empty());
    }
  }
  // It holds a single message that ends where the bundle ends, so this element gives one text or
  // none, and one end offset is enough for it.
  const std::string nested = Datagram().bundle(0, 1).element(messages[2]).bytes;
  Datagram bundle;
  bundle.bundle(0, 1);
  std::vector<size_t> ends;  // where each element ends
  for (const std::string& e : {X7, nested, YS}) {
    bundle.element(e);
    // The offsets come out as 32, 128 and 144: a 16-byte header, then 4 bytes of size plus 12, 92
    // and 12 bytes of content.
    ends.push_back(bundle.bytes.size());
  }
  const std::vector<std::string> whole = decode(bundle.bytes);
  ASSERT_EQ(whole.size(), 3u);
  for (size_t n = 0; n < bundle.bytes.size(); ++n) {
    SCOPED_TRACE("bundle cut to " + std::to_string(n));
    // Counts the elements that end at or before the cut: a cut to 31 bytes keeps none, 32 to 127
    // keep the first, and 128 to 143 keep two.
    size_t complete = 0;
    while (complete < ends.size() && ends[complete] <= n) ++complete;
    // The prefix must yield the leading texts of the whole bundle, in the same order and with
    // nothing from the element that was cut.
    EXPECT_EQ(decode(bundle.bytes.substr(0, n)), std::vector<std::string>(whole.begin(), whole.begin() + long(complete)));
  }
}

// ---- received bytes never become code ----------------------------------------

// What io:osc:receive got, call by call: its arguments as the test reads them.
struct received_call {
  std::vector<std::string> strings;  // every string argument's bytes, in order
  size_t arguments = 0;
};
// A global because the native function gets only the interpreter and the arguments. It grows with
// each call, so the test clears it for each input.
std::vector<received_call> RECEIVED;

// Installed as io:osc:receive. It counts every argument but keeps only the strings, so the time
// shows in the count alone.
cell* record_call(scheme* sc, cell* args) {
  received_call c;
  for (cell* x = args; is_pair(x); x = cdr(x)) {
    ++c.arguments;
    // Copied by stored length, so a NUL would not cut the bytes short, and the copy does not
    // depend on the cell staying alive.
    if (is_string(car(x))) c.strings.emplace_back(car(x)->_object._string._svalue, car(x)->_object._string._length);
  }
  RECEIVED.push_back(c);
  return sc->T;
}

// Byte strings that would break a careless literal, and random ones.
std::string random_bytes(std::mt19937& rng) {
  static const std::string SPECIAL = "\\\"; \n\r\t()'`#|\x80\xfe\xff";
  std::string s;
  // The length is 0 to 39, so empty strings occur too.
  const size_t n = rng() % 40;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t pick = rng() % 3;
    // About a third of the bytes come from the special set and the rest from 1 to 255. NUL is left
    // out because it would end an OSC string early and the comparison would fail.
    char c = pick == 0 ? SPECIAL[rng() % SPECIAL.size()] : char(1 + rng() % 255);
    s += c;
  }
  return s;
}

TEST_F(OSCCodecTest, ReceivedBytesAreOneCallWhoseArgumentsAreExactlyThoseBytes) {
  // Binding the name to the recorder makes evaluating a decoded text fill RECEIVED.
  scheme_define(sc, sc->global_env, mk_symbol(sc, "io:osc:receive"), mk_foreign_func(sc, record_call));
  value("(define *evaluated* 0)");
  // Some inputs try to close the string literal early and run a set!, which would leave 1 or 2 in
  // *evaluated*; others end in a backslash or hold a lone high byte.
  std::vector<std::string> inputs = {
      "x\\", "\\\"", "\") (set! *evaluated* 1) (display \"", "\\\") (set! *evaluated* 2) ;", "\xff", "\n;",
      "a\\\\\"b",
  };
  // A fixed seed gives the same inputs on every run, so a failure can be repeated from its trace.
  std::mt19937 rng(20261216);
  for (int i = 0; i < 400; ++i) inputs.push_back(random_bytes(rng));
  for (const std::string& bytes : inputs) {
    SCOPED_TRACE(to_hex(bytes));
    const std::string address = "/" + bytes;
    RECEIVED.clear();
    // The same bytes travel as address, string and blob. "tail" follows them to show that the
    // reader was back in step after each literal.
    const std::vector<std::string> texts =
        decode(Datagram().str(address).str(",sbs").str(bytes).blob(bytes).str("tail").bytes);
    // Fatal checks, because the lines below index element 0 of both vectors.
    ASSERT_EQ(texts.size(), 1u);
    scheme_load_string(sc, texts[0].c_str(), 0, ~0ull);
    ASSERT_EQ(sc->return_code, 0) << texts[0];
    ASSERT_EQ(RECEIVED.size(), 1u) << texts[0];
    EXPECT_EQ(RECEIVED[0].arguments, 5u);  // time, address, three arguments
    // The time is a number and so is absent here; the address comes first.
    EXPECT_EQ(RECEIVED[0].strings, (std::vector<std::string>{address, bytes, bytes, "tail"}));
  }
  EXPECT_EQ(ivalue(value("*evaluated*")), 0) << "no received byte was evaluated";
}

}  // namespace
}  // namespace tlv_test
