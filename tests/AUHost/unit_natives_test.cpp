// The unit natives over a test effect of our own on the offline host:
// parameter descriptions and values, raw properties and the size check that
// keeps a unit from writing past the caller's buffer, presets written and
// restored, unknown nodes, and the component listings.
// Thread: the test's main thread; the natives run on the process's executer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../SchemeInterface/ProcessFixture.h"
#include "OfflineHost.h"
#include "platform/audiounit/ComponentRegistry.h"
#include "platform/plist/PropertyList.h"
#include "scheme/heap.h"
#include "scheme/scheme_hooks.h"

namespace tlv_test {
namespace {

using namespace tlv::au;

// Scripts reach these descriptions by their four-character codes, so EFFECT is what `(au:make-node
// "aufx" "tnat" "tlvt")` finds. The codes here and in the request texts must change together.
const ComponentDescription EFFECT{TypeEffect, fourcc("tnat"), fourcc("tlvt"), 0, 0};
const ComponentDescription LONG_NAMED{TypeGenerator, fourcc("tnal"), fourcc("tlvt"), 0, 0};
const ComponentDescription PLAIN_NAMED{TypeGenerator, fourcc("tnap"), fourcc("tlvt"), 0, 0};
// Has a type code of its own, so that a listing of "tlvl" has this component at index 0 and its
// huge name stays out of the "augn" listing.
const ComponentDescription HUGE_NAMED{fourcc("tlvl"), fourcc("tnah"), fourcc("tlvt"), 0, 0};

// A property whose unit writes 64 bytes whatever size it is given, as a
// careless plug-in does; and one of the plug-ins' own range (8 bytes).
constexpr uint32_t CARELESS_PROPERTY = 5000;
constexpr uint32_t CUSTOM_PROPERTY = 64141;
// Eight different bytes, so a shortened read shows which part arrived: four bytes must be 1, 2, 3,
// 4.
constexpr uint8_t CUSTOM_BYTES[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// The effect (one stereo input, so it has a bypass, and six global
// parameters) or, without input, a generator with no parameters.
class NativesTestUnit : public Unit {
 public:
  // The two lists give the channels of each input and output bus. The effect has one stereo input;
  // with an empty input list the generator reports 0 input busses and has no bypass. Both have one
  // stereo output.
  NativesTestUnit(const ComponentDescription& d, bool effect)
      : Unit(d, effect ? std::vector<uint32_t>{2} : std::vector<uint32_t>{}, {2}) {
    if (!effect) return;
    // After the name come the unit number, the minimum, the maximum and the default. The rows of
    // ParameterInfoNamesGroupsRangesAndUnitTexts expect these very numbers, printed with six
    // decimals.
    parameters_.define({0, ScopeGlobal, 1, "Gain", 0, 0.0f, 1.0f, 0.5f});
    // The one parameter with a clump: the trailing 7 and "Filter" make its reply "Filter:Cutoff",
    // where the others get "default:".
    parameters_.define({1, ScopeGlobal, 1, "Cutoff", 21, -4.0f, 4.0f, 0.0f, 7, "Filter"});
    parameters_.define({2, ScopeGlobal, 1, "Tempo", 22, 20.0f, 300.0f, 120.0f});
    parameters_.define({3, ScopeGlobal, 1, "Steps", 26, 0.0f, 16.0f, 4.0f});
    // Unit 26 is the last entry of the native's text table and 99 in the next definition lies past
    // it, so the pair tests both sides of the table's end.
    parameters_.define({4, ScopeGlobal, 1, "Odd", 99, 0.0f, 1.0f, 0.0f});
    parameters_.define({5, ScopeGlobal, 1, "Pitch", 20, 0.0f, 12000.0f, 6900.0f});
  }
  const char* name() const override { return "Talvoro: Natives Test Unit"; }

  // Answers for the two test properties itself and leaves the rest to Unit. The size told here is
  // what lets au:get-property refuse a small buffer before getProperty is called.
  Status getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable) override {
    if (id != CARELESS_PROPERTY && id != CUSTOM_PROPERTY)
      return Unit::getPropertyInfo(id, scope, element, size, writable);
    // The careless property admits to its 64 bytes, so a 16-byte request can be refused from this
    // answer alone. The caller may pass null when it does not want the size.
    if (size != nullptr) *size = id == CARELESS_PROPERTY ? 64 : 8;
    return NoErr;
  }
  // On entry ioSize is the room the caller has, on return the bytes written. The careless branch
  // ignores the room and the custom branch respects it.
  Status getProperty(uint32_t id, Scope scope, uint32_t element, void* data, uint32_t* ioSize) override {
    if (id == CARELESS_PROPERTY) {
      // Counts calls that got past the size check; BypassPropertiesAndTheSizeCheck requires the
      // count to stay 0.
      carelessReads++;
      std::memset(data, 0x5A, 64);
      *ioSize = 64;
      return NoErr;
    }
    // Copies no more than fits: with room for 4 of the 8 bytes it writes 1, 2, 3, 4 and sets
    // ioSize to 4, which is the number the native replies.
    if (id == CUSTOM_PROPERTY) {
      *ioSize = std::min<uint32_t>(*ioSize, sizeof CUSTOM_BYTES);
      std::memcpy(data, CUSTOM_BYTES, *ioSize);
      return NoErr;
    }
    return Unit::getProperty(id, scope, element, data, ioSize);
  }
  // With failClassInfo set, a save fails while the preset's contents are being gathered, before
  // there is anything to write. The status shows in the error line as -10867.
  Status getClassInfo(tlv::plist::Value* out) override {
    return failClassInfo ? ErrUninitialized : Unit::getClassInfo(out);
  }
  float value(uint32_t id) {
    // Stays -1 if getParameter fails. Gain, the parameter the tests read this way, ranges from 0
    // to 1, so -1 cannot be mistaken for one of its values.
    float v = -1;
    getParameter(id, ScopeGlobal, 0, &v);
    return v;
  }

  // Both are atomic because the natives run on the process's executer while the test's main thread
  // reads the count and sets the flag.
  std::atomic<int> carelessReads{0};
  std::atomic<bool> failClassInfo{false};

 protected:
  Status render(uint32_t*, const TimeStamp&, uint32_t, uint32_t frames, AudioBufferList& io) override {
    // Plain silence: each buffer holds one channel of float samples, so frames * sizeof(float)
    // bytes clear it.
    for (uint32_t c = 0; c < io.numberBuffers; ++c) std::memset(io.buffers[c].data, 0, frames * sizeof(float));
    return NoErr;
  }
};

// Must run before au:make-node, which looks the components up by their codes. SetUp calls it for
// each test.
void register_components() {
  auto add = [](const ComponentDescription& d, const std::string& name, bool effect) {
    // The factory lambda copies d and effect, since it is called long after this call's references
    // have ended. It ignores the two channel lists it is handed: NativesTestUnit fixes its own
    // busses.
    ComponentRegistry::shared().add(
        Component{d, name, 0x00010000, [d, effect](const std::vector<uint32_t>&, const std::vector<uint32_t>&) {
                    return std::shared_ptr<Unit>(std::make_shared<NativesTestUnit>(d, effect));
                  }});
  };
  add(EFFECT, "Talvoro: Natives Test Unit", true);
  add(LONG_NAMED, "Talvoro: A Generator With A Rather Long Name", false);
  // Registered after LONG_NAMED; the "augn" listings expect the two next to each other in this
  // order.
  add(PLAIN_NAMED, "Plain Name", false);
  // The part after "Talvoro: " is 1100 characters long, well above the 1023 at which
  // au:get-node-vector cuts a unit name.
  add(HUGE_NAMED, "Talvoro: " + std::string(1100, 'x'), false);
}

// System log lines, in order.
class SystemLog {
 public:
  // Static, with static storage below, because the hook is a plain function pointer and carries no
  // object. The lock is needed as natives log from the executer's thread while the test thread
  // searches.
  static void sink(const char* text) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(text);
  }
  static bool has(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  // The lines outlive a single test, so expectRow clears them before each request; otherwise an
  // earlier row's line could satisfy a later row.
  static void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    lines.clear();
  }
  static inline std::mutex mutex;
  static inline std::vector<std::string> lines;
};

// Reads in binary so that two reads of a preset compare byte for byte. A file that cannot be
// opened gives an empty string, not an error.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fixture with an offline host, one Scheme process, an effect node `fx` and a generator node
// `gen`. Requests go as text through the client and come back as printed text, while the member fx
// points at the very unit the script's `fx` names, so a test can look at it from both sides.
class UnitNativesTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    // Kept for TearDown. The changed copy starts from these hooks, so only system_log is replaced.
    savedHooks = scheme_get_hooks();
    scheme_hooks hooks = savedHooks;
    hooks.system_log = SystemLog::sink;
    scheme_set_hooks(hooks);
    register_components();
    // The host must exist before the process starts and makes nodes, since the natives reach it
    // through AUHost::singleton.
    host = std::make_unique<OfflineHost>();
    p = startProcess("unit natives", false, [this](tlv::SchemeInterface& q) {
      // Scheme gets the raw addresses, so the vectors must never be resized while the process
      // lives; expectRow only refills them in place.
      q.addGlobalCptr("buf4", buf4.data());
      q.addGlobalCptr("buf16", buf16.data());
      q.addGlobalCptr("buf64", buf64.data());
      // `(test:torture #f)` switches the mode off and any other argument switches it on.
      q.addForeignFunc("test:torture", [](scheme* sc, cell* args) {
        gc_set_torture(sc, car(args) != sc->F);
        return sc->T;
      });
      // The reply is the verifier's text, which is empty when it finds nothing to report.
      q.addForeignFunc("test:verify-heap", [](scheme* sc, cell*) { return mk_string(sc, gc_verify_now(sc).c_str()); });
    });
    ASSERT_NE(p, nullptr);
    c = client(p);
    // The `begin` defines the script's name and also returns the node's id, which stoi reads. If
    // no node was made, the reply is no number and stoi throws, which fails the test here and not
    // in some later row.
    fxNode = std::stoi(eval("(begin (define fx (au:make-node \"aufx\" \"tnat\" \"tlvt\")) fx)"));
    genNode = std::stoi(eval("(begin (define gen (au:make-node \"augn\" \"tnal\" \"tlvt\")) gen)"));
    // The temporary shared pointer ends with this statement; the raw pointer stays good because
    // the node table keeps the unit. The cast gives null if the codes led to a unit of another
    // class.
    fx = dynamic_cast<NativesTestUnit*>(tlv::AUHost::singleton.nodeUnit(fxNode).get());
    ASSERT_NE(fx, nullptr);
  }
  void TearDown() override {
    // Reverse order of SetUp: the client goes before its process, the process before the host its
    // natives use, and the hooks are restored last, when no native of this process can still be
    // logging.
    c.reset();
    processes.clear();
    host.reset();
    scheme_set_hooks(savedHooks);
    ProcessTest::TearDown();
  }
  // The text in angle brackets matches none of the expected replies, so a lost reply shows as a
  // mismatch in the row that caused it.
  std::string eval(const std::string& text) { return c->eval(text).value_or("<no reply>"); }
  // Error lines since the last clear, in order.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& l : LogCapture::get().lines())
      if (l.style == CPPBridge::Style::error) out.push_back(l.text);
    return out;
  }
  // Evaluates a row's request with fresh logs and buffers; checks the reply
  // and that the one error line is `error` (none when null).
  void expectRow(const char* request, const std::string& reply, const char* error) {
    // Clearing happens before the request and the errors are read as soon as the reply is in,
    // without waiting. An expected error line must therefore be logged before the native answers.
    LogCapture::get().clear();
    SystemLog::clear();
    // A known filler makes written bytes stand out. It is also input: au:set-property with buf4
    // reads 0xAAAAAAAA, a nonzero value that turns the bypass on. Since each row refills, no row
    // sees what an earlier one left in a buffer.
    for (auto* b : {&buf4, &buf16, &buf64}) std::fill(b->begin(), b->end(), uint8_t(0xAA));
    EXPECT_EQ(eval(request), reply) << request;
    // Comparing the whole list checks the text and the count at once: a second error line fails
    // the row just as a wrong one does.
    if (error == nullptr)
      EXPECT_TRUE(errors().empty()) << errors().front();
    else
      EXPECT_EQ(errors(), std::vector<std::string>{error}) << request;
  }

  scheme_hooks savedHooks{};
  std::unique_ptr<OfflineHost> host;
  tlv::SchemeInterface* p = nullptr;
  std::unique_ptr<EvalClient> c;
  int fxNode = 0, genNode = 0;
  // Used from the main thread to set values and flags past the script. It dangles once TearDown
  // drops the host.
  NativesTestUnit* fx = nullptr;  // held by the host's node table
  // Exactly sized, so a write past one shows under AddressSanitizer.
  std::vector<uint8_t> buf4 = std::vector<uint8_t>(4), buf16 = std::vector<uint8_t>(16),
                       buf64 = std::vector<uint8_t>(64);
};

TEST_F(UnitNativesTest, ParameterInfoNamesGroupsRangesAndUnitTexts) {
  struct row {
    const char* request;
    const char* reply;
    const char* error;  // the one error line, or none
    const char* why;
  };
  // A reply lists group and name, minimum, maximum, default and unit text. Two kinds of failure
  // differ: when the unit has no such parameter the reply is NIL, and when an argument is out of
  // range it is #f and the unit is not asked. The texts are compared whole, so their odd spaces
  // and tabs count.
  const row rows[] = {
      {"(au:get-param-info fx 0 0)",
       "(\"default:Gain\" 0.000000 1.000000 0.500000 \"kAudioUnitParameterUnit_Generic -  untyped value generally "
       "between 0.0 and 1.0 \")",
       nullptr, "no clump: the group is \"default\""},
      {"(au:get-param-info fx 0 1)",
       "(\"Filter:Cutoff\" -4.000000 4.000000 0.000000 \"kAudioUnitParameterUnit_Octaves -  octaves in relative "
       "pitch where a value of 1 is equal to 1200 cents\")",
       nullptr, "a clump: its name is the group; the Octaves text has no trailing space"},
      {"(au:get-param-info fx 0 2)",
       "(\"default:Tempo\" 20.000000 300.000000 120.000000 \"kAudioUnitParameterUnit_BPM -  beats per minute, ie "
       "tempo \")",
       nullptr, "BPM"},
      {"(au:get-param-info fx 0 3)",
       "(\"default:Steps\" 0.000000 16.000000 4.000000 \"kAudioUnitParameterUnit_CustomUnit -  this is the "
       "parameter unit type for parameters that present a custom unit name \")",
       nullptr, "the last unit of the table"},
      {"(au:get-param-info fx 0 4)", "(\"default:Odd\" 0.000000 1.000000 0.000000 \"unknown unit 99\")", nullptr,
       "past the table's end: its number, never a read past the table"},
      {"(au:get-param-info fx 0 5)",
       "(\"default:Pitch\" 0.000000 12000.000000 6900.000000 \"kAudioUnitParameterUnit_AbsoluteCents -  absolute "
       "frequency measurement : if f is freq in hertz then \t -  absoluteCents = 1200 * log2(f / 440) + "
       "6900\t\t\t\t\t\")",
       nullptr, "the text with tabs is one text"},
      {"(au:get-param-info fx 0 77)", "NIL", ":ERROR: Error retrieving AU info details\n", "no such parameter"},
      {"(au:get-param-info fx 1 0)", "NIL", ":ERROR: Error retrieving AU info details\n",
       "the input scope has no parameters"},
      {"(au:get-param-info fx -1 0)", "#f",
       ":ERROR: au:get-param-info: the scope must be an integer from 0 to 4294967295\n",
       "a scope that would wrap to another is refused"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    expectRow(r.request, r.reply, r.error);
  }
}

TEST_F(UnitNativesTest, ParameterIdsAndValues) {
  struct row {
    const char* request;
    const char* reply;
    const char* error;
    const char* systemLog;  // a line the system log must hold; none when null
    const char* why;
  };
  // The number in an error line is the unit's own status: -10878 for an unknown parameter, -10877
  // for an unknown element. An id of 4294967296 cut to 32 bits would be 0 and read Gain, so the
  // range check has to come before the cut.
  const row rows[] = {
      {"(au:get-param-ids fx 0)", "#(0 1 2 3 4 5)", nullptr, "Paramlist lenght: 6", "the global scope"},
      {"(au:get-param-ids fx 1)", "NIL", nullptr, nullptr, "a scope without parameters: nothing logged"},
      {"(au:get-param-ids fx 7)", "NIL", nullptr, nullptr, "no such scope"},
      {"(au:get-param fx 2 0 0)", "120.000000", nullptr, nullptr, "a default value"},
      {"(au:get-param fx 77 0 0)", "#f", ":ERROR: Error getting AudioUnit param: -10878\n", nullptr,
       "no such parameter"},
      {"(au:get-param fx 0 0 3)", "#f", ":ERROR: Error getting AudioUnit param: -10877\n", nullptr, "no such element"},
      {"(au:get-param fx 4294967296 0 0)", "#f",
       ":ERROR: au:get-param: the parameter id must be an integer from 0 to 4294967295\n", nullptr,
       "2^32 would name parameter 0 once cut"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    expectRow(r.request, r.reply, r.error);
    if (r.systemLog != nullptr) {
      EXPECT_TRUE(SystemLog::has(r.systemLog));
    } else {
      // A null systemLog is a demand too: for an empty or unknown scope no parameter-count line
      // may appear.
      EXPECT_FALSE(SystemLog::has("Paramlist"));
    }
  }
  // Set through the host's parameter task, read back through the native.
  eval("(call-cpp-at-time (now) 0 *au:set-param* (cons fx '(0 0 0 0.25)) (current-environment))");
  // The task waits in the host's queue until blocks are rendered, and it need not be done when the
  // first one returns, so up to 100 are run. 0.25 is exact in a float, which makes the plain
  // comparison sound. If the value never arrives, the check below fails.
  for (int blocks = 0; blocks < 100 && fx->value(0) != 0.25f; ++blocks) ASSERT_TRUE(host->run(1));
  EXPECT_EQ(eval("(au:get-param fx 0 0 0)"), "0.250000");
}

TEST_F(UnitNativesTest, BypassPropertiesAndTheSizeCheck) {
  struct row {
    const char* request;
    const char* reply;
    const char* error;
    const char* systemLog;
    const char* why;
    // Defaulted so that the rows which do not care can leave it out.
    std::vector<uint8_t> buf4After = {};  // what buf4 holds after the row; empty: not looked at
  };
  // The same line is expected whatever the reason for a failed read. The reason shows in the
  // system log: -50 for a buffer that is too small, -10879 for an unknown property.
  const char* tooSmall =
      ":ERROR: Error getting AudioUnit property:  make sure you give an accurate size argument. you can find the "
      "size by calling au:get-property-info\n";
  // The rows run in order on one unit and build on each other: the second switches the bypass on,
  // the third and fifth read it. Set from 0xAAAAAAAA, it reads back as the 32-bit number 1, lowest
  // byte first: 1, 0, 0, 0. Property 8 in scope 2 is the output's stream format of 40 bytes, which
  // fits into buf64 but not into buf16.
  const row rows[] = {
      {"(au:get-bypass fx)", "#f", nullptr, nullptr, "not bypassed at first"},
      {"(au:set-property fx 21 0 0 buf4 4)", "#t", nullptr, nullptr, "bypass on: the buffer holds 0xAAAAAAAA"},
      {"(au:get-bypass fx)", "#t", nullptr, nullptr, "now bypassed"},
      {"(au:get-bypass gen)", "#f", nullptr, nullptr, "a unit without input has no bypass"},
      {"(au:get-property fx 21 0 0 buf4 4)", "4", nullptr, nullptr, "the reported size", {1, 0, 0, 0}},
      {"(au:get-property fx 8 2 0 buf64 64)", "40", nullptr, nullptr, "a larger buffer: the size written"},
      {"(au:get-property fx 8 2 0 buf16 16)", "#f", tooSmall, "Error getting AudioUnit property: -50",
       "smaller than the stream format"},
      {"(au:get-property fx 5000 0 0 buf16 16)", "#f", tooSmall, "Error getting AudioUnit property: -50",
       "refused before the careless unit writes 64 bytes into 16"},
      {"(au:get-property fx 64141 0 0 buf4 4)",
       "4",
       nullptr,
       nullptr,
       "a plug-in's own property: its size is the plug-in's business",
       {1, 2, 3, 4}},
      {"(au:get-property fx 777 0 0 buf64 64)", "#f", tooSmall, "Error getting AudioUnit property: -10879",
       "no such property: the unit's status"},
      {"(au:get-property fx 8 2 0 12 40)", "#f",
       ":ERROR: Data passed to get au property must be either a cptr or objc object\n", nullptr, "not a pointer"},
      {"(au:get-property fx 8 2 0 buf64 -1)", "#f",
       ":ERROR: au:get-property: the size must be an integer from 0 to 4294967295\n", nullptr, "a negative size"},
      {"(au:set-property fx 777 0 0 buf4 4)", "#f", ":ERROR: Error setting AudioUnit property\n", nullptr,
       "the unit refuses"},
      {"(au:set-property fx 21 0 0 \"text\" 4)", "#f",
       ":ERROR: Data sent to set au property must be either a cptr or objc object\n\n", nullptr, "not a pointer"},
      {"(au:set-property fx 21 0 0 buf4 -4)", "#f",
       ":ERROR: au:set-property: the size must be an integer from 0 to 4294967295\n", nullptr, "a negative size"},
      {"(au:get-property-info fx 8 2 0)", "40", nullptr, nullptr, "the stream format's size"},
      {"(au:get-property-info fx 777 0 0)", "0", ":ERROR: Error getting AudioUnit property info\n",
       "Error getting AudioUnit property info", "no such property"},
      {"(au:has-custom-ui fx)", "#f", nullptr, nullptr, "no editor here"},
      {"(au:get-number-input-busses fx)", "1", nullptr, nullptr, "one input"},
      {"(au:get-number-output-busses fx)", "1", nullptr, nullptr, "one output"},
      {"(au:get-number-input-busses gen)", "0", nullptr, nullptr, "a generator has none"},
      {"(au:reset-audiounit fx)", "#t", nullptr, nullptr, "reset"},
      {"(au:start-audio-capture)", "#f", ":ERROR: Argument 1 must be a file name\n", nullptr, "a capture needs a path"},
      {"(au:stop-audio-capture)", "#f", nullptr, nullptr, "no capture runs: nothing to stop, silently"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    expectRow(r.request, r.reply, r.error);
    if (r.systemLog != nullptr) {
      EXPECT_TRUE(SystemLog::has(r.systemLog));
    }
    // Works because expectRow fills the buffers before the request and leaves them alone
    // afterwards, so buf4 still holds what this row wrote.
    if (!r.buf4After.empty()) {
      EXPECT_EQ(buf4, r.buf4After);
    }
  }
  // The reply alone would not prove this: a native that read first and complained afterwards would
  // give the same #f and the same error line.
  EXPECT_EQ(fx->carelessReads.load(), 0) << "the careless unit was never asked";
  EXPECT_EQ(buf16, std::vector<uint8_t>(16, 0xAA)) << "nothing written into a refused buffer";
}

TEST_F(UnitNativesTest, EveryNodeNativeAnswersFalseForAnUnknownNode) {
  const std::filesystem::path preset = resources / "none.aupreset";
  // Named strings, because the array below stores their c_str() pointers and needs them alive
  // until the loop ends.
  const std::string save = "(au:save-preset 999 \"" + preset.string() + "\")";
  const std::string load = "(au:load-preset 999 \"" + preset.string() + "\")";
  const char* requests[] = {
      "(au:get-param 999 0 0 0)",
      "(au:get-param-ids 999 0)",
      "(au:get-param-info 999 0 0)",
      "(au:get-bypass 999)",
      "(au:set-property 999 21 0 0 buf4 4)",
      "(au:get-property 999 21 0 0 buf4 4)",
      "(au:get-property-info 999 21 0 0)",
      "(au:reset-audiounit 999)",
      "(au:has-custom-ui 999)",
      "(au:get-number-input-busses 999)",
      "(au:get-number-output-busses 999)",
      save.c_str(),
      load.c_str(),
      "(au:get-bypass 4294967296)",  // past 32 bits: no node
  };
  for (const char* request : requests) {
    SCOPED_TRACE(request);
    // An id that does not fit into 32 bits is reported as node -1. Cut to its low 32 bits,
    // 4294967296 would be 0, a number that could belong to a real node.
    expectRow(request, "#f",
              std::strstr(request, "4294967296") ? ":ERROR: No such node -1\n" : ":ERROR: No such node 999\n");
  }
  EXPECT_FALSE(std::filesystem::exists(preset)) << "save-preset went on without a unit";
}

TEST_F(UnitNativesTest, SavedPresetRestoresChangedValues) {
  const std::filesystem::path dir = resources / "presets";
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / "fx.aupreset";
  // If the new text were written over the start of this one, the rest of the '#' characters would
  // remain and the parse below would fail.
  write_file(path, std::string(100000, '#'));  // an older, longer file: replaced whole
  // Set directly on the unit, so the values are in place before the save with no block rendered.
  // Both differ from the defaults 0.5 and 120, so a preset holding defaults would not pass.
  ASSERT_EQ(fx->setParameterAt(0, ScopeGlobal, 0, 0.25f, 0), NoErr);
  ASSERT_EQ(fx->setParameterAt(2, ScopeGlobal, 0, 90.0f, 0), NoErr);
  expectRow(("(au:save-preset fx \"" + path.string() + "\")").c_str(), "#t", nullptr);
  // The success line is waited for, unlike the error lines, which are read at once.
  EXPECT_TRUE(LogCapture::get().waitFor("Successfully wrote " + path.string() + "\n"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1)
      << "no temporary file left beside the preset";

  tlv::plist::Value read;
  std::string why;
  ASSERT_TRUE(tlv::plist::parseXML(read_file(path), &read, &why)) << why;
  ASSERT_NE(read.dict(), nullptr);
  const tlv::plist::Dict& d = *read.dict();
  // at() throws when a key is absent, so a preset without one of these entries fails the test
  // here. The codes are stored as integers, not as text.
  EXPECT_EQ(*d.at("type").integer(), int64_t(TypeEffect));
  EXPECT_EQ(*d.at("subtype").integer(), int64_t(fourcc("tnat")));
  EXPECT_EQ(*d.at("manufacturer").integer(), int64_t(fourcc("tlvt")));
  EXPECT_EQ(*d.at("name").string(), "Talvoro: Natives Test Unit");
  // An outside check that runs only on machines that have the tool; elsewhere the parse above has
  // to do.
  if (std::filesystem::exists("/usr/bin/plistutil")) {
    const std::string check = "/usr/bin/plistutil -i '" + path.string() + "' -o /dev/null";
    EXPECT_EQ(std::system(check.c_str()), 0) << "another property-list tool reads it";
  }

  // Moves both values away from the saved ones, else a load that did nothing would pass: Gain goes
  // 0.25, 0.75 and back to 0.25, Tempo 90, 200 and back to 90.
  ASSERT_EQ(fx->setParameterAt(0, ScopeGlobal, 0, 0.75f, 0), NoErr);
  ASSERT_EQ(fx->setParameterAt(2, ScopeGlobal, 0, 200.0f, 0), NoErr);
  expectRow(("(au:load-preset fx \"" + path.string() + "\")").c_str(), "#t", nullptr);
  EXPECT_EQ(eval("(au:get-param fx 0 0 0)"), "0.250000");
  EXPECT_EQ(eval("(au:get-param fx 2 0 0)"), "90.000000");
}

TEST_F(UnitNativesTest, FailedSavesAndLoadsLeaveFileAndUnitAsTheyWere) {
  const std::filesystem::path dir = resources / "presets";
  std::filesystem::create_directories(dir);
  const std::string kept = (dir / "kept.aupreset").string(), gen = (dir / "gen.aupreset").string(),
                    garbage = (dir / "garbage.aupreset").string(), missing = (dir / "missing" / "p.aupreset").string();
  // Cut off in the middle of the dictionary, so it cannot be parsed as a property list.
  write_file(garbage, "<plist version=\"1.0\"><dict><key>type</key>");
  // A valid preset, but with the generator's subtype code; loading it into fx tests the unit's own
  // refusal.
  expectRow(("(au:save-preset gen \"" + gen + "\")").c_str(), "#t", nullptr);
  // The file keeps 0.125 while the unit moves on to 0.5 below. Had the failing save at the end
  // written anything, the text would differ from keptText.
  ASSERT_EQ(fx->setParameterAt(0, ScopeGlobal, 0, 0.125f, 0), NoErr);
  expectRow(("(au:save-preset fx \"" + kept + "\")").c_str(), "#t", nullptr);
  const std::string keptText = read_file(kept);
  ASSERT_EQ(fx->setParameterAt(0, ScopeGlobal, 0, 0.5f, 0), NoErr);

  struct row {
    std::string request;
    const char* reply;
    std::string error;  // empty: none
    const char* why;
  };
  const std::string saveKept = "(au:save-preset fx \"" + kept + "\")";
  // Loads answer #t even when nothing was loaded, so for them the unit's value is the real check.
  // The doubled backslash leaves the escape to the Scheme reader, which puts the NUL byte into the
  // path. The numbers 2 and 21 are the system's error codes for a missing folder and for a
  // directory.
  const row rows[] = {
      {"(au:save-preset fx \"" + missing + "\")", "#f",
       ":ERROR: There was an error writing out " + missing + ": 2, No such file or directory\n\n",
       "the folder does not exist"},
      {"(au:save-preset fx \"" + dir.string() + "/a\\x00b\")", "#f",
       ":ERROR: au:save-preset: the path holds a NUL byte\n", "the system call would see a shorter path"},
      {"(au:save-preset fx \"" + dir.string() + "\")", "#f",
       ":ERROR: There was an error writing out " + dir.string() + ": 21, Is a directory\n\n",
       "a folder is not replaced"},
      {"(au:load-preset fx \"" + missing + "\")", "#t", "", "a missing file: silent"},
      {"(au:load-preset fx \"" + garbage + "\")", "#t", "", "no property list: silent"},
      {"(au:load-preset fx \"" + gen + "\")", "#t", "", "another unit's preset: refused by the unit"},
      {"(au:load-preset fx \"" + dir.string() + "\")", "#t", "", "a folder"},
      {"(au:load-preset fx \"" + dir.string() + "/a\\x00b\")", "#f",
       ":ERROR: au:load-preset: the path holds a NUL byte\n", "it would load another file than named"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    expectRow(r.request.c_str(), r.reply, r.error.empty() ? nullptr : r.error.c_str());
    // Checked after the saves as well as the loads: 0.5 is the value set just before the rows.
    EXPECT_EQ(fx->value(0), 0.5f) << "the unit is as it was";
  }
  // Set after the rows, since from here on saves of fx fail. The target is an existing good
  // preset, which must survive the failure.
  fx->failClassInfo = true;
  expectRow(saveKept.c_str(), "#f",
            (":ERROR: Error writing out " + kept + ": -10867, unit not initialized\n\n").c_str());
  EXPECT_EQ(read_file(kept), keptText);
  // Counts gen, garbage and kept. A temporary file left by a failed save, or a created "missing"
  // folder, would make it more.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 3)
      << "the three files made above and nothing else";
}

TEST_F(UnitNativesTest, ComponentListingsByType) {
  struct row {
    const char* request;
    const char* reply;  // ending in '*': the reply contains the rest (without the '*')
    const char* error;
    const char* why;
  };
  // The '*' rows look for a part of the reply, so other components of the same type may be listed
  // around it. In the string listing names are padded to 30: "Talvoro: Natives Test Unit" has 26
  // characters and gets 4 spaces, "Plain Name" has 10 and gets 20, and the 44 characters of the
  // long name leave no gap before the type.
  const row rows[] = {
      {"(au:get-node-vector \"aufx\")", "#(\"Natives Test Unit\" \"aufx\" \"tnat\" \"tlvt\")*", nullptr,
       "the unit name is the part after \": \""},
      {"(au:get-node-vector \"augn\")",
       "#(\"A Generator With A Rather Long Name\" \"augn\" \"tnal\" \"tlvt\") #(\"Plain Name\" \"augn\" \"tnap\" "
       "\"tlvt\")*",
       nullptr, "in registry order; a name without \": \" whole"},
      {"(au:get-node-vector \"zzzz\")", "#()", nullptr, "no component of that type"},
      {"(au:get-node-vector \"toolong\")", "#f",
       ":ERROR: au:get-node-vector: \"toolong\" is no four-character type code\n", "not a code"},
      {"(string-length (vector-ref (vector-ref (au:get-node-vector \"tlvl\") 0) 0))", "1023", nullptr,
       "a unit name is cut at 1023 characters"},
      {"(au:get-node-strings \"aufx\")",
       "Talvoro: Natives Test Unit    type='aufx' subtype='tnat' manufacturer='tlvt'\n*", nullptr,
       "the name padded to 30 characters"},
      {"(au:get-node-strings \"augn\")",
       "Talvoro: A Generator With A Rather Long Nametype='augn' subtype='tnal' manufacturer='tlvt'\nPlain Name     "
       "               type='augn' subtype='tnap' manufacturer='tlvt'\n*",
       nullptr, "a longer name whole, directly followed by the type"},
      {"(au:get-node-strings \"zzzz\")", "\"\n\"", nullptr, "only the leading line feed"},
      {"(au:get-node-strings \"abc\")", "#f", ":ERROR: au:get-node-strings: \"abc\" is no four-character type code\n",
       "three characters"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // Done by hand here, as expectRow compares whole replies and knows no '*'.
    LogCapture::get().clear();
    const std::string got = eval(r.request);
    const std::string want = r.reply;
    if (want.back() == '*')
      EXPECT_NE(got.find(want.substr(0, want.size() - 1)), std::string::npos) << got;
    else
      EXPECT_EQ(got, want);
    if (r.error == nullptr)
      EXPECT_TRUE(errors().empty());
    else
      EXPECT_EQ(errors(), std::vector<std::string>{r.error});
  }
  // The '*' rows cannot see how a reply begins, so the opening is checked apart. The first
  // character is the quote of the printed string.
  const std::string strings = eval("(au:get-node-strings \"aufx\")");
  EXPECT_EQ(strings.substr(0, 2), "\"\n") << "the listing opens with a line feed";
}

// A flip at every allocation reclaims any cell a native leaves unprotected
// while it makes the next; the answers must come out the same.
TEST_F(UnitNativesTest, AnswersSurviveACollectionAtEveryAllocation) {
  // Natives that build their answer from several cells, so there are allocations during which an
  // earlier cell could be lost.
  const char* requests[] = {
      "(au:get-param-info fx 0 1)",
      "(au:get-param-ids fx 0)",
      "(au:get-node-vector \"augn\")",
      "(au:get-node-strings \"augn\")",
  };
  for (const char* request : requests) {
    SCOPED_TRACE(request);
    // Taken first with the torture off; it is the standard for the same request below.
    const std::string calm = eval(request);
    // The native runs entirely under torture. Its answer is bound to `r` before the mode goes off,
    // which keeps it reachable, and `r` is then the value of the whole expression.
    EXPECT_EQ(eval(std::string("(begin (test:torture #t) (define r ") + request + ") (test:torture #f) r)"), calm);
    // A matching answer could still leave a damaged heap behind, so the verifier must also return
    // its empty text, printed as two quotes.
    EXPECT_EQ(eval("(test:verify-heap)"), "\"\"");
  }
}

}  // namespace
}  // namespace tlv_test
