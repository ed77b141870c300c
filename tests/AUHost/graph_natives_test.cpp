// The graph natives over the offline host with a process: node numbers and the
// listing, channel arrays, connections and their retry, render callbacks, the
// clock setter, the host's names and the catalogue of built-in units.
// Thread: the test's (it renders the blocks); natives on the executer, node
// creation on the main thread's queue (served by a test thread where asked).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../SchemeInterface/ProcessFixture.h"
#include "../support/ServingThread.h"
#include "HostCapture.h"
#include "platform/audiounit/ComponentRegistry.h"
#include "platform/mainthread/MainThread.h"

namespace tlv_test {
namespace {

using namespace tlv::au;
using tlv::AUHost;

// The system's own resources (its library defines list and the rest), found
// beside this file.
const std::filesystem::path RESOURCES = std::filesystem::path(__FILE__).parent_path() / "../../resources";

// ---- a render callback of C code ------------------------------------------------

// What the callback was called with, in call order; written on the render
// thread into memory allocated before, read once rendering stops.
struct CallbackCall {
  // The address as the callback got it. It is compared with null after rendering and not read
  // through, so the buffer need not live that long.
  const float* samples;
  int32_t frames;
  int32_t channel;
};
// Bounds the record, not the calls: a call past 1024 is still counted and still fills its samples,
// but leaves no entry in CALLS.
constexpr int CALL_CAPACITY = 1024;
CallbackCall CALLS[CALL_CAPACITY];
std::atomic<int> CALL_COUNT{0};

// Fills channel c with (c + 1) / 8.
void record_callback(float* samples, int32_t frames, int32_t channel) {
  // The atomic add gives each call a slot of its own and keeps the call order. The count runs on
  // past the capacity, so the check on the next line is what keeps the write inside CALLS.
  const int i = CALL_COUNT.fetch_add(1);
  if (i < CALL_CAPACITY) CALLS[i] = {samples, frames, channel};
  // Channel 0 gets 0.125 and channel 1 gets 0.25. Both are exact in binary floating point, so a
  // test can compare samples for equality, and the differing levels tell the channels apart.
  for (int32_t f = 0; f < frames; ++f) samples[f] = 0.125f * float(channel + 1);
}

// ---- a unit whose codes are not all printable -------------------------------------

// 'augn', bytes z 7f 5c ab, bytes 1f 7e 20 80: a DEL, a backslash and bytes
// above 0x7f, beside '~' and ' ' at the printable range's two ends.
const ComponentDescription ODD_CODES{TypeGenerator, 0x7A7F5CABu, 0x1F7E2080u, 0, 0};

// The unit behind ODD_CODES. It makes no sound; it exists so that the listing test can create a
// node whose subtype and manufacturer need escapes.
class SilentUnit : public Unit {
 public:
  SilentUnit() : Unit(ODD_CODES, {}, {2}) {}

 protected:
  Status render(uint32_t*, const TimeStamp&, uint32_t, uint32_t frames, AudioBufferList& io) override {
    // All-zero bytes are the float 0.0, so clearing the raw memory gives silence. The size is one
    // float per frame, which means one channel to a buffer.
    for (uint32_t c = 0; c < io.numberBuffers; ++c) std::memset(io.buffers[c].data, 0, frames * sizeof(float));
    return NoErr;
  }
};

// SetUp calls this before every test, so the catalogue test also runs with this 'augn' entry
// registered. That test stays independent of it by keeping just the entries whose manufacturer is
// 'appl'.
void register_odd_codes() {
  ComponentRegistry::shared().add(Component{ODD_CODES, "Talvoro: Odd Codes", 0x00010000,
                                            [](const std::vector<uint32_t>&, const std::vector<uint32_t>&) {
                                              // Builds a new unit for each call. The two channel
                                              // lists handed to the factory are ignored, because
                                              // SilentUnit fixes its own layout.
                                              return std::shared_ptr<Unit>(std::make_shared<SilentUnit>());
                                            }});
}

// ---- the fixture ---------------------------------------------------------------------

class GraphNativesTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    copyResources(RESOURCES);
    register_odd_codes();
    // The counter is a global that keeps its value from one test to the next, so it goes back to
    // zero before there is a host that could render.
    CALL_COUNT.store(0);
    // Blocks of 512 frames are what the expected numbers rest on: two blocks bring TIME to 1024,
    // and *au:block-size* reads 512. The host gets the tap by address, so the tap must outlive it.
    host = std::make_unique<HostOver>("offline", 512, &tap);
    // The function given here binds the two pointers for this process. A process that a test
    // starts itself, such as "second", gets no such names, so requests using test:callback have to
    // go through c.
    p = startProcess("graph natives", true, [](tlv::SchemeInterface& q) {
      q.addGlobalCptr("test:callback", reinterpret_cast<void*>(&record_callback));
      q.addGlobalCptr("test:null", nullptr);
    });
    // A fatal failure in SetUp makes googletest skip the test body, so the tests use p and c
    // without checking them again. TearDown still runs then, and resetting an empty pointer does
    // nothing.
    ASSERT_NE(p, nullptr);
    c = client(p);
  }
  // Takes things down in the reverse of their making: the client before the process it talks to,
  // the processes while the host they call into still stands, and the base fixture last. After
  // processes.clear() the raw pointer p dangles and must not be used.
  void TearDown() override {
    c.reset();
    processes.clear();
    host.reset();
    ProcessTest::TearDown();
  }
  // A request without a reply yields a text that matches no expected reply, so it fails the
  // comparison with a readable message instead of throwing on an empty optional.
  std::string eval(const std::string& text) { return c->eval(text).value_or("<no reply>"); }
  // Returns the texts of one style in the order they were logged, out of whatever the capture
  // holds since its last clear. The tests therefore clear the log before each request, so that a
  // row sees its own lines and not those of the row before.
  std::vector<std::string> lines(CPPBridge::Style style) {
    std::vector<std::string> out;
    for (const auto& l : LogCapture::get().lines())
      if (l.style == style) out.push_back(l.text);
    return out;
  }
  std::vector<std::string> errors() { return lines(CPPBridge::Style::error); }
  // The node listing "au:print-graph" leaves in the log.
  std::string listing() {
    // Without the clear, the search below would find the oldest listing still in the log instead
    // of the one just asked for. It also drops everything logged earlier, so a caller that wants
    // errors() from a previous request must read them before calling this.
    LogCapture::get().clear();
    EXPECT_EQ(eval("(au:print-graph)"), "#t");
    // rfind with position 0 tries a match at the start of the line and nowhere else, so this is a
    // "starts with" test on the listing's two header lines.
    for (const std::string& l : lines(CPPBridge::Style::notification))
      if (l.rfind("----------------------------------\nNODES:\n", 0) == 0) return l;
    return "<no listing>";
  }
  // Reads the channel count from the stream format of one bus. It answers 0 when the node is
  // missing or the property cannot be read; since counts run from 1 to 64, a 0 cannot be mistaken
  // for a real one.
  static uint32_t channels(int node, Scope scope, uint32_t bus) {
    std::shared_ptr<Unit> u = AUHost::singleton.nodeUnit(node);
    StreamFormat f{};
    // The size goes in as the room available in f and is passed by pointer, so it has to be set
    // before the call.
    uint32_t size = sizeof f;
    if (!u || u->getProperty(PropStreamFormat, scope, bus, &f, &size) != NoErr) return 0;
    return f.channelsPerFrame;
  }
  // Collects what feeds a node, render callbacks as well as connections. The graph's list for a
  // node also holds the connections leaving it, so the destination is checked: once mix (4) feeds
  // mix2 (5), that connection must not count as an input of 4.
  static std::vector<Interaction> inputsOf(int node) {
    std::vector<Interaction> out;
    for (const Interaction& i : AUHost::singleton.getGraph()->interactions(node))
      if (i.destination == node) out.push_back(i);
    return out;
  }

  // Holds 65536 samples, which is 128 blocks of 512. Members are destroyed in reverse order of
  // declaration, so standing before host makes the tap outlive it even if TearDown does not get to
  // reset the host.
  OutputTap tap{1 << 16};
  std::unique_ptr<HostOver> host;
  // Borrowed: the fixture's list of processes owns the object.
  tlv::SchemeInterface* p = nullptr;
  std::unique_ptr<EvalClient> c;
};

// The fixed ends of an expected listing. A test puts its own node lines after HEAD, then an empty
// line and "CONNECTIONS:", then the connection lines, then TAIL. HEAD already includes node 1, the
// output node, so tests name nodes from 2 on.
const std::string TAIL = "\nAudioUnit Graph is Initialized:1 and is Running:1\n\n\n\n\n";
const std::string HEAD = "----------------------------------\nNODES:\n\tNode: 1 'auou' 'ahal' 'appl'\n";

// ---- node numbers and the listing --------------------------------------------------------

TEST_F(GraphNativesTest, NodesAreNumberedOnwardNeverReusedAndTheListingShowsOnlyThoseThatExist) {
  // The rows depend on their order: each expected number follows from the creations above it, and
  // the two refused requests between 3 and 4 show that a failure uses none up.
  struct row {
    const char* request;
    const char* reply;
    const char* error;  // the one error line, or none
    int counted;        // added to AUHost::nodecount
    const char* why;
  };
  const row rows[] = {
      {"(au:make-node \"aumx\" \"smxr\" \"appl\")", "2", nullptr, 1, "the output node is 1: the first made is 2"},
      {"(au:make-node \"aumu\" \"test\" \"tlvt\")", "3", nullptr, 1, "the next number"},
      {"(au:make-node \"aumx\" \"none\" \"appl\")", "#f", ":ERROR: Unable To Create AudioUnit\n", 0,
       "an unknown component: no node, not counted"},
      {"(au:make-node \"aumx\" \"smxr\" \"toolong\")", "#f", ":ERROR: Unable To Create AudioUnit\n", 0,
       "no four-character code"},
      {"(au:make-node \"aumx\" \"smxr\" \"appl\")", "4", nullptr, 1, "a failure took no number"},
      {"(au:clear-graph)", "#t", nullptr, 0, "every node but the output node goes"},
      {"(au:make-node \"aumu\" \"test\" \"tlvt\")", "5", nullptr, 1, "numbering goes on after a clear"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    LogCapture::get().clear();
    // The counter is compared as a difference, so its value at the start of a row does not matter.
    // Clearing the graph is expected to add 0, not to take the removed nodes off.
    const int before = AUHost::nodecount.load();
    EXPECT_EQ(eval(r.request), r.reply);
    EXPECT_EQ(errors(), r.error ? std::vector<std::string>{r.error} : std::vector<std::string>{});
    EXPECT_EQ(AUHost::nodecount.load() - before, r.counted);
  }
  // Nodes 2, 3 and 4 went with the clear, so node 5 follows the output node directly, and the
  // connection section is empty.
  EXPECT_EQ(listing(), HEAD + "\tNode: 5 'aumu' 'test' 'tlvt'\n\nCONNECTIONS:\n" + TAIL);
  EXPECT_FALSE(AUHost::singleton.nodeUnit(2)) << "a cleared node is gone from the host's table too";
  EXPECT_TRUE(AUHost::singleton.nodeUnit(5));
}

TEST_F(GraphNativesTest, TheListingShowsCodesAsTextEscapingWhatIsNotPrintable) {
  // The space in "dls " is part of the code: without it the text has three characters and is
  // refused, as the catalogue test shows.
  EXPECT_EQ(eval(R"((au:make-node "aumu" "dls " "appl"))"), "2");
  // In a raw literal both backslashes reach Scheme, whose string reader turns each pair into one.
  // The native so receives the text z\x7f\x5c\xab and reads it as the four bytes 7a 7f 5c ab, the
  // subtype in ODD_CODES.
  EXPECT_EQ(eval(R"((au:make-node "augn" "z\\x7f\\x5c\\xab" "\\x1f~ \\x80"))"), "3") << "the escapes name the bytes";
  // The listing gives back the same text that created the node. The backslash is printable but is
  // still written as \x5c, since a bare one would look like the start of an escape; '~' and the
  // space stay as they are.
  EXPECT_EQ(listing(), HEAD + "\tNode: 2 'aumu' 'dls ' 'appl'\n\tNode: 3 'augn' 'z\\x7f\\x5c\\xab' '\\x1f~ \\x80'\n" +
                           "\nCONNECTIONS:\n" + TAIL);
}

TEST_F(GraphNativesTest, TwoProcessesCreatingAtOnceEachGetTheirOwnNodes) {
  constexpr int EACH = 25;
  struct row {
    bool serving;  // a thread serves the main thread's queue, else creation runs on the callers
    const char* why;
  };
  const row rows[] = {
      {false, "nobody serves: the callers take turns"},
      {true, "the main thread creates for both"},
  };
  tlv::SchemeInterface* q = startProcess("second", true);
  ASSERT_NE(q, nullptr);
  auto other = client(q);
  // Each process makes its nodes in one request, so the two loops can overlap in time. cons puts
  // the newest node first, so the reply runs downwards; the check below uses a set and does not
  // depend on that.
  const std::string make = "(let loop ((i 0) (made '())) (if (< i " + std::to_string(EACH) +
                           ") (loop (+ i 1) (cons (au:make-node \"aumu\" \"test\" \"tlvt\") made)) made))";
  // The lowest number expected in the current row. With 25 nodes from each process the first row
  // uses 2 to 51 and the second 52 to 101, as both rows share one graph.
  int first = 2;
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // Lives for one row: its destructor runs at the end of the loop body, after the join, so a
    // creation still under way cannot lose the thread that serves it.
    std::unique_ptr<ServingThread> server;
    if (r.serving) server = std::make_unique<ServingThread>();
    std::string mine, theirs;
    // The second thread uses the other client and writes theirs, while this one uses c and writes
    // mine. Nothing is shared between them, and the join comes before theirs is read.
    std::thread t([&] { theirs = other->eval(make).value_or("<no reply>"); });
    mine = eval(make);
    t.join();
    std::set<int> nodes;
    for (const std::string* reply : {&mine, &theirs}) {
      // Stops here on anything but a non-empty list, because std::stoi below throws when it finds
      // no number, as it would on "<no reply>".
      ASSERT_TRUE(reply->size() > 2 && reply->front() == '(') << *reply;
      int n = 0;
      // Walks the printed list number by number. stoi reports the characters it used, and one more
      // skips the space or the closing parenthesis. For "(3 2)" the index goes 1, 3, 5; 5 is the
      // length, so the loop ends with n = 2.
      for (size_t at = 1; at < reply->size(); ++n) {
        size_t used = 0;
        nodes.insert(std::stoi(reply->substr(at), &used));
        at += used + 1;
      }
      EXPECT_EQ(n, EACH) << *reply;
    }
    // The set drops duplicates, so 50 entries mean 50 different numbers. With the smallest equal
    // to first and the largest to first + 49, every number between them must have been used
    // exactly once.
    ASSERT_EQ(nodes.size(), size_t(2 * EACH)) << "no node answered twice";
    EXPECT_EQ(*nodes.begin(), first);
    EXPECT_EQ(*nodes.rbegin(), first + 2 * EACH - 1) << "no number skipped";
    first += 2 * EACH;
  }
}

// ---- channel arrays -------------------------------------------------------------------------

TEST_F(GraphNativesTest, ChannelArraysGiveEachBusItsCountOrAreRefused) {
  struct row {
    const char* arguments;        // after "aumx" "smxr" "appl"
    // Counts for buses 0, 1 and so on; a bus beyond the end of this list is expected to have the
    // count in rest. Refused rows leave it empty, as there is no unit to look at.
    std::vector<uint32_t> first;  // the channels of the first input buses
    uint32_t rest;                // of every further input bus (16 in all)
    uint32_t output;
    const char* error;  // the one error line of a refusal, or none
    const char* why;
  };
  const char* badCount = ":ERROR: au:make-node: a channel count must be an integer from 1 to 64\n";
  const char* badShape = ":ERROR: au:make-node: the channels must be an integer or a non-empty list of integers\n";
  const row rows[] = {
      {"", {2}, 2, 2, nullptr, "three arguments: every bus two channels"},
      {"'(1 2)", {1, 2}, 1, 2, nullptr, "a list: bus i takes item i, further buses the first"},
      {"1 1", {1}, 1, 1, nullptr, "an integer: every bus"},
      {"'(3 1 2) '(4)", {3, 1, 2}, 3, 4, nullptr, "an output list"},
      {"64 64", {64}, 64, 64, nullptr, "the largest count"},
      {"'()", {}, 0, 0, badShape, "an empty list"},
      {"2 '()", {}, 0, 0, badShape, "an empty output list"},
      {"\"two\"", {}, 0, 0, badShape, "a string"},
      {"0", {}, 0, 0, badCount, "a count of 0"},
      {"65", {}, 0, 0, badCount, "a count of 65"},
      {"'(2 0)", {}, 0, 0, badCount, "a 0 inside a list"},
      {"2 65", {}, 0, 0, badCount, "an output count of 65"},
      {"1.5", {}, 0, 0, badCount, "not an integer"},
  };
  // Moves on after a success and not after a refusal, so it also checks that refusals take no
  // number: the five accepted rows become nodes 2 to 6.
  int next = 2;
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    LogCapture::get().clear();
    const int before = AUHost::nodecount.load();
    // The arguments are pasted in as Scheme source, so a row can give none, one or two of them,
    // quoted lists included. The empty row leaves the call with its three codes.
    const std::string reply = eval(std::string("(au:make-node \"aumx\" \"smxr\" \"appl\" ") + r.arguments + ")");
    if (r.error != nullptr) {
      EXPECT_EQ(reply, "#f");
      EXPECT_EQ(errors(), std::vector<std::string>{r.error});
      EXPECT_EQ(AUHost::nodecount.load(), before) << "nothing made";
      // A refused request made no node, so there are no buses to examine and next must stay as it
      // is.
      continue;
    }
    ASSERT_EQ(reply, std::to_string(next));
    EXPECT_TRUE(errors().empty());
    // Goes through all 16 input buses, to catch a count that stops at the end of the list. For '(3
    // 1 2) buses 0 to 2 must have 3, 1 and 2 channels, and buses 3 to 15 must have 3.
    for (uint32_t bus = 0; bus < 16; ++bus)
      EXPECT_EQ(channels(next, ScopeInput, bus), bus < r.first.size() ? r.first[bus] : r.rest) << "bus " << bus;
    EXPECT_EQ(channels(next, ScopeOutput, 0), r.output);
    ++next;
  }
}

// ---- connections -----------------------------------------------------------------------------

TEST_F(GraphNativesTest, ConnectRefusesBadArgumentsFailedConnectionsAndCyclesAndRetriesAnOccupiedInput) {
  // The four definitions stay in the process, so the rows can use the names. The asserted numbers
  // matter as well: sourceNow holds 2 for a and 3 for b, and the loop inspects node 4, which is
  // mix.
  ASSERT_EQ(eval("(begin (define a (au:make-node \"aumu\" \"test\" \"tlvt\")) a)"), "2");
  ASSERT_EQ(eval("(begin (define b (au:make-node \"aumu\" \"test\" \"tlvt\")) b)"), "3");
  ASSERT_EQ(eval("(begin (define mix (au:make-node \"aumx\" \"smxr\" \"appl\")) mix)"), "4");
  ASSERT_EQ(eval("(begin (define mix2 (au:make-node \"aumx\" \"smxr\" \"appl\")) mix2)"), "5");
  const char* retry = "Failed to connect au. disconnecting output and trying again\n";
  // Code -10861 is expected both for an occupied input and for a cycle, so the error line alone
  // does not tell them apart. The difference is in the retry: an occupied input gives the
  // notification and ends in #t, a cycle gives "Failed to connect au" and no notification.
  const std::string badNode = ":ERROR: Invalid AudioUnit.  Unable to connect nodes\n",
                    badBus = ":ERROR: Invalid bus.  Unable to connect nodes\n",
                    occupied = ":ERROR: Connection Error: -10861\n",
                    unknownNode = ":ERROR: Connection Error: -10860\n", noBus = ":ERROR: Connection Error: -10877\n",
                    failed = ":ERROR: Failed to connect au\n";
  struct row {
    const char* request;
    const char* reply;
    std::vector<std::string> errors;
    bool retried;   // the retry notification was given
    // Checked after every row, also the refused ones, so a request that fails but has already
    // disturbed the input is caught. The value carries over: b, node 3, stays the source from the
    // retry row to the end.
    int sourceNow;  // the source of mix's input 0 afterwards; 0: none
    const char* why;
  };
  const row rows[] = {
      {"(au:connect-node a 0 mix)", "\"failed: wrong number of arguments\"", {}, false, 0, "three arguments"},
      {"(au:connect-node -1 0 mix 0)", "#f", {badNode}, false, 0, "a negative source"},
      {"(au:connect-node a 0 -4 0)", "#f", {badNode}, false, 0, "a negative destination"},
      {"(au:connect-node a 0 mix -1)", "#f", {badBus}, false, 0, "a negative bus"},
      {"(au:connect-node a 0 mix 0)", "#t", {}, false, 2, "connected"},
      {"(au:connect-node b 0 mix 0)", "#t", {occupied}, true, 3, "occupied: disconnected, connected to the new source"},
      {"(au:connect-node 99 0 mix 0)", "#f", {unknownNode, failed}, false, 3,
       "an unknown source: #f, the input as it was"},
      {"(au:connect-node a 0 99 0)", "#f", {unknownNode, failed}, false, 3, "an unknown destination: #f"},
      {"(au:connect-node a 4 mix 0)", "#f", {noBus, failed}, false, 3, "a source bus the unit lacks: #f"},
      {"(au:connect-node a 0 mix 99)", "#f", {noBus, failed}, false, 3, "a destination bus the unit lacks: #f"},
      {"(au:connect-node a 0 a 0)", "#f", {noBus, failed}, false, 3, "an instrument has no input"},
      {"(au:connect-node mix 0 mix2 0)", "#t", {}, false, 3, "mix feeds mix2"},
      {"(au:connect-node mix2 0 mix 0)", "#f", {occupied, failed}, false, 3,
       "mix2 back into mix's occupied input: a cycle, refused without the retry that would drop b"},
      {"(au:connect-node mix2 0 mix 1)", "#f", {occupied, failed}, false, 3, "the same cycle into a free input"},
      {"(au:update-graph)", "#t", {}, false, 3, "the refused cycle leaves later updates free"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // Clears notifications along with errors; otherwise the retry line of the occupied row would
    // be counted again in the rows after it.
    LogCapture::get().clear();
    EXPECT_EQ(eval(r.request), r.reply);
    EXPECT_EQ(errors(), r.errors);
    const auto notes = lines(CPPBridge::Style::notification);
    EXPECT_EQ(std::count(notes.begin(), notes.end(), retry), r.retried ? 1 : 0);
    const auto in = inputsOf(4);
    if (r.sourceNow == 0) {
      EXPECT_TRUE(in.empty());
    } else {
      // One entry means that the retry replaced the old connection and did not add a second. In
      // the row with a cycle into bus 1 it also shows that nothing was left behind on that free
      // input.
      ASSERT_EQ(in.size(), 1u);
      EXPECT_EQ(in[0].kind, Interaction::Connection);
      EXPECT_EQ(in[0].source, r.sourceNow);
      EXPECT_EQ(in[0].destinationBus, 0u);
    }
  }
}

TEST_F(GraphNativesTest, AMonoSourceMakesTheDestinationInputMono) {
  // The last two arguments are the input and the output channel count, so this instrument has a
  // mono output. The assertion on node 2 below confirms that before anything is connected.
  ASSERT_EQ(eval("(begin (define mono (au:make-node \"aumu\" \"test\" \"tlvt\" 2 1)) mono)"), "2");
  ASSERT_EQ(eval("(begin (define mix (au:make-node \"aumx\" \"smxr\" \"appl\")) mix)"), "3");
  ASSERT_EQ(channels(2, ScopeOutput, 0), 1u);
  // Bus 5 starts out with two channels, so the single channel found later must come from the
  // connection.
  ASSERT_EQ(channels(3, ScopeInput, 5), 2u);
  EXPECT_EQ(eval("(au:connect-node mono 0 mix 5)"), "#t");
  EXPECT_EQ(channels(3, ScopeInput, 5), 1u);
  EXPECT_EQ(channels(3, ScopeInput, 4), 2u) << "only the connected input";
  EXPECT_EQ(eval("(begin (au:connect-node mix 0 *au:output-node* 0) (au:update-graph))"), "#t");
  // The connections are not listed in the order they were made: the mono source was connected
  // first but comes second. The channel counts show that the mixer takes one channel on bus 5 and
  // still hands two to the output.
  EXPECT_EQ(listing(), HEAD + "\tNode: 2 'aumu' 'test' 'tlvt'\n\tNode: 3 'aumx' 'smxr' 'appl'\n\nCONNECTIONS:\n" +
                           "\tConnection: node 3 bus 0 => node 1 bus 0 [44100 hz  2 ch]\n" +
                           "\tConnection: node 2 bus 0 => node 3 bus 5 [44100 hz  1 ch]\n" + TAIL);
}

TEST_F(GraphNativesTest, ConnectAsyncAnswersAtOnceAndTheMainThreadConnectsLater) {
  ASSERT_EQ(eval("(begin (define a (au:make-node \"aumu\" \"test\" \"tlvt\")) a)"), "2");
  ASSERT_EQ(eval("(begin (define mix (au:make-node \"aumx\" \"smxr\" \"appl\")) mix)"), "3");
  // Takes the part of the main thread, so that work queued for it runs on a thread other than the
  // test's.
  ServingThread server;
  Gate gate;
  // Keeps the serving thread busy inside the gate, so anything queued after this has to wait. The
  // lambda refers to the local gate, which must therefore exist until the lambda has returned.
  tlv::platform::MainThread::performLater([&] { gate.wait(); });
  // Waits until the serving thread is really inside the gate; from here on it cannot pick up the
  // connection before open().
  gate.waitEntered();
  EXPECT_EQ(eval("(au:connect-node-async a 0 mix 1)"), "#t") << "answered while the main thread is held";
  // Both checks made while the gate is shut are EXPECTs: an ASSERT would return from the test and
  // skip gate.open().
  EXPECT_TRUE(inputsOf(3).empty()) << "not connected yet";
  gate.open();
  // The empty function queues up behind the gate's function and the connection, so once it has run
  // both are finished. That makes the look at the inputs free of a race, and the gate can go out
  // of scope.
  tlv::platform::MainThread::performAndWait([] {});  // behind the connection
  const auto in = inputsOf(3);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].source, 2);
  EXPECT_EQ(in[0].destinationBus, 1u);
}

TEST_F(GraphNativesTest, DisconnectAnswersTrueOnceAndThenFalseWithItsErrors) {
  ASSERT_EQ(eval("(begin (define a (au:make-node \"aumu\" \"test\" \"tlvt\")) (au:connect-node a 0 1 0))"), "#t");
  const std::string failed = ":ERROR: Failed to disconnect au\n";
  struct row {
    const char* request;
    const char* reply;
    std::vector<std::string> errors;
    const char* why;
  };
  // The first two rows send the same request: the first uses up the connection made above and the
  // second meets an input without one. The later rows never had anything to disconnect, so each
  // differs just in the error code it gives.
  const row rows[] = {
      {"(au:disconnect-node 1 0)", "#t", {}, "connected: disconnected"},
      {"(au:disconnect-node 1 0)", "#f", {":ERROR: Connection Error: -10861\n", failed}, "nothing left to disconnect"},
      {"(au:disconnect-node 99 0)", "#f", {":ERROR: Connection Error: -10860\n", failed}, "no such node"},
      {"(au:disconnect-node -1 0)", "#f", {":ERROR: Connection Error: -10877\n", failed}, "a negative node"},
      {"(au:disconnect-node 1 -1)", "#f", {":ERROR: Connection Error: -10877\n", failed}, "a negative bus"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    LogCapture::get().clear();
    EXPECT_EQ(eval(r.request), r.reply);
    EXPECT_EQ(errors(), r.errors);
  }
  EXPECT_TRUE(inputsOf(1).empty());
}

// ---- render callbacks --------------------------------------------------------------------------

TEST_F(GraphNativesTest, ARenderCallbackIsCalledPerChannelPerBlockAndItsSamplesReachTheOutput) {
  ASSERT_EQ(eval("(begin (define mix (au:make-node \"aumx\" \"smxr\" \"appl\")) mix)"), "2");
  // Joins the mixer to the output node, so that rendering the device's blocks asks the mixer for
  // samples and the mixer in turn calls the callback.
  ASSERT_EQ(eval("(au:connect-node mix 0 *au:output-node* 0)"), "#t");
  // Occupies bus 3 for the row in which a callback is refused. The instrument is sent no note, so
  // it adds nothing to the samples compared below.
  ASSERT_EQ(eval("(begin (define other (au:make-node \"aumu\" \"test\" \"tlvt\")) (au:connect-node other 0 mix 3))"),
            "#t");
  struct row {
    const char* request;
    const char* reply;
    const char* error;
    const char* why;
  };
  const row rows[] = {
      {"(au:render-callback test:null mix 0)", "#f", ":ERROR: au:render-callback: the function pointer is null\n",
       "a null pointer"},
      {"(au:render-callback test:callback 99 0)", "#f", ":ERROR: No such node 99\n", "no such node"},
      {"(au:render-callback test:callback mix -1)", "#f",
       ":ERROR: au:render-callback: cannot set the callback on node 2 bus -1: -10877\n", "a negative bus"},
      {"(au:render-callback test:callback mix 16)", "#f",
       ":ERROR: au:render-callback: cannot set the callback on node 2 bus 16: -10877\n", "past the mixer's 16 buses"},
      {"(au:render-callback test:callback mix 3)", "#f",
       ":ERROR: au:render-callback: cannot set the callback on node 2 bus 3: -10861\n",
       "an input with a connection keeps it"},
      {"(au:render-callback test:callback mix 0)", "#t", nullptr, "set"},
      {"(au:render-callback test:callback mix 0)", "#t", nullptr, "set again: replaces the first"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    LogCapture::get().clear();
    EXPECT_EQ(eval(r.request), r.reply);
    EXPECT_EQ(errors(), r.error ? std::vector<std::string>{r.error} : std::vector<std::string>{});
  }
  // The callback was set twice on bus 0. Had the second call added one instead of replacing the
  // first, there would be three inputs here, and twice the calls below.
  ASSERT_EQ(inputsOf(2).size(), 2u) << "one callback on bus 0 and the connection on bus 3";

  // Taken before rendering, because the tap is indexed by sample time and the three blocks begin
  // at this one.
  const uint64_t start = AUHost::now();
  ASSERT_TRUE(HostOver::host().runBlocks(3));
  ASSERT_EQ(CALL_COUNT.load(), 6) << "two channels, three blocks";
  // Each block calls for channel 0 and then channel 1, so even entries belong to channel 0 and odd
  // ones to channel 1, each for the whole block of 512 frames.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    EXPECT_NE(CALLS[i].samples, nullptr);
    EXPECT_EQ(CALLS[i].frames, 512);
    EXPECT_EQ(CALLS[i].channel, i % 2);
  }
  // Covers all 3 * 512 = 1536 samples. The callback writes 0.125 * (0 + 1) = 0.125 to channel 0,
  // and exact equality asks that the mixer pass it on unchanged. ASSERT ends the test at the first
  // wrong sample, which avoids up to 1536 messages.
  for (uint64_t s = start; s < start + 3 * 512; ++s)
    ASSERT_EQ(tap.samples()[s], 0.125f) << "sample " << s << ": channel 0 at centre pan, through the mixer";

  // The callback line comes after the connections and has no tab before it, unlike the other
  // lines.
  EXPECT_EQ(listing(), HEAD + "\tNode: 2 'aumx' 'smxr' 'appl'\n\tNode: 3 'aumu' 'test' 'tlvt'\n\nCONNECTIONS:\n" +
                           "\tConnection: node 2 bus 0 => node 1 bus 0 [44100 hz  2 ch]\n" +
                           "\tConnection: node 3 bus 0 => node 2 bus 3 [44100 hz  2 ch]\n" +
                           "Callback: callback => node 2 bus 0 [44100 hz  2 ch]\n" + TAIL);
}

// ---- the clock setter ----------------------------------------------------------------------------

TEST_F(GraphNativesTest, SetGlobalTimeRefusesANegativeTimeAndLeavesTheClock) {
  // Moves the clock off zero first. With TIME at 1024, a refused request that reset the clock, or
  // set it to anything else, would show.
  ASSERT_TRUE(HostOver::host().runBlocks(2));
  struct row {
    const char* request;
    const char* reply;
    const char* error;
    uint64_t time;     // TIME afterwards
    double clockBase;  // CLOCKBASE afterwards; negative: as before
    const char* why;
  };
  const row rows[] = {
      {"(au:set-global-time -1)", "#f", ":ERROR: au:set-global-time: the time must not be negative\n", 1024, -1,
       "negative: the clock would wrap"},
      {"(au:set-global-time -1 5.0)", "#f", ":ERROR: au:set-global-time: the time must not be negative\n", 1024, -1,
       "nor is the wall clock base taken"},
      {"(au:set-global-time 88200 100.5)", "#t", nullptr, 88200, 100.5, "both set"},
      {"(au:set-global-time 0 7.0)", "#t", nullptr, 0, 7.0, "back to the start"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    LogCapture::get().clear();
    // Read anew in each row just before the request, so "as before" means before this request. A
    // row that expects no change marks it with a negative clockBase.
    const double base = AUHost::CLOCKBASE.load();
    EXPECT_EQ(eval(r.request), r.reply);
    EXPECT_EQ(errors(), r.error ? std::vector<std::string>{r.error} : std::vector<std::string>{});
    EXPECT_EQ(AUHost::TIME.load(), r.time);
    EXPECT_EQ(AUHost::CLOCKBASE.load(), r.clockBase < 0 ? base : r.clockBase);
  }
}

// ---- the host's names ----------------------------------------------------------------------------

// The host's foreign functions in their registration order, typed out here
// as the source the table is checked against.
// clang-format off
const std::vector<std::string> NATIVE_ORDER = {
    "now", "au:make-node", "au:connect-node", "au:connect-node-async", "au:disconnect-node", "au:print-graph",
    "au:update-graph", "au:get-bypass", "au:get-param-info", "au:get-param-ids", "au:get-param", "au:load-preset",
    "au:save-preset", "au:open-view", "au:clear-graph", "au:get-node-strings", "au:get-node-vector",
    "sys:set-block", "sys:remove-block", "sys:clear-scheduler", "au:start-audio-capture", "au:stop-audio-capture",
    "au:set-global-time", "au:set-global-beat", "au:set-global-tempo", "au:set-property", "au:get-property-info",
    "au:get-property", "au:stop-graph", "au:start-graph", "au:reset-audiounit", "au:get-device-output-channels",
    "au:get-device-input-channels", "au:clock:set-offset", "au:clock:get-offset", "au:clock:adjust-offset",
    "au:clock:clock", "au:clock", "au:has-custom-ui", "au:get-number-input-busses", "au:get-number-output-busses"};
// clang-format on

TEST_F(GraphNativesTest, TheForeignFunctionsAreRegisteredInTheirOrder) {
  std::vector<std::string> registered;
  // Collects the names from the table the host registers from; the comparison of the two vectors
  // then catches a missing, an added or a moved entry. Whoever changes the table must change
  // NATIVE_ORDER too, and the next test takes its names from there.
  for (const auto& [name, f] : AUHost::NATIVES()) {
    registered.push_back(name);
    EXPECT_NE(f, nullptr) << name;
  }
  EXPECT_EQ(registered, NATIVE_ORDER);
}

TEST_F(GraphNativesTest, EveryProcessHasTheHostsNames) {
  // Each name with what it holds: "proc" a foreign function, "cptr" a task
  // callable, a number its value, "undefined" not bound.
  struct row {
    std::string name;
    const char* holds;
  };
  std::vector<row> rows;
  for (const std::string& name : NATIVE_ORDER) rows.push_back({name, "proc"});
  const row globals[] = {
      {"*au:audiounit-queue*", "1"},   {"*au:block-size*", "512"},
      {"*au:samplerate*", "44100"},    {"*au:channels*", "2"},
      {"*au:schedule-sound*", "cptr"}, {"*note-on*", "cptr"},
      {"*note-off*", "cptr"},          {"*note-start*", "cptr"},
      {"*note-stop*", "cptr"},         {"*au:set-param*", "cptr"},
      {"*au:set-bypass*", "cptr"},     {"*au:mixer-node*", "0"},
      {"*au:speak-string*", "cptr"},   {"*au:set-speech-info*", "cptr"},
      {"*au:midi*", "cptr"},           {"*au:sysex*", "cptr"},
      {"*au:output-node*", "1"},       {"*au:input-node*", "undefined"},  // the offline device has no input
  };
  rows.insert(rows.end(), std::begin(globals), std::end(globals));
  // 41 foreign functions and 18 globals. It guards against a list that shrinks unnoticed, and has
  // to be raised when a name is added.
  ASSERT_EQ(rows.size(), 59u);
  // States the condition on which the last global rests: with no input channels, *au:input-node*
  // must be unbound.
  ASSERT_EQ(eval("(au:get-device-input-channels)"), "0");
  tlv::SchemeInterface* q = startProcess("second", true);
  ASSERT_NE(q, nullptr);
  auto other = client(q);
  // The same rows are asked of both processes, so a name bound for the first process alone would
  // show up in the second.
  for (EvalClient* each : {c.get(), other.get()}) {
    for (const row& r : rows) {
      SCOPED_TRACE(r.name);
      const std::string& name = r.name;
      // The test for being defined comes first and takes the quoted symbol, because evaluating an
      // unbound name would be an error. The last branch gives the value itself, which is how the
      // numbers are compared.
      const std::string kind = "(if (not (defined? '" + name + ")) \"undefined\" (if (procedure? " + name +
                               ") \"proc\" (if (cptr? " + name + ") \"cptr\" " + name + ")))";
      // The kinds are Scheme strings and come back with their quotes, while numbers come back
      // bare. So "cptr" is expected as "cptr" in quotes, and 512 as plain 512.
      const std::string want = r.holds[0] >= '0' && r.holds[0] <= '9' ? r.holds : "\"" + std::string(r.holds) + "\"";
      EXPECT_EQ(each->eval(kind).value_or("<no reply>"), want);
    }
  }
}

// ---- the catalogue ------------------------------------------------------------------------------

TEST_F(GraphNativesTest, TheCatalogueListsTheBuiltInUnitsAndNothingElseIsMade) {
  struct row {
    const char* type;
    std::vector<std::string> builtIn;  // the entries of manufacturer 'appl', in order
    const char* why;
  };
  const row rows[] = {
      {"auou", {"#(\"Output\" \"auou\" \"ahal\" \"appl\")"}, "the device's output"},
      {"aumu", {"#(\"DLS Music Device\" \"aumu\" \"dls \" \"appl\")"}, "the General MIDI synth"},
      {"aumx",
       {"#(\"Stereo Mixer\" \"aumx\" \"smxr\" \"appl\")", "#(\"Multichannel Mixer\" \"aumx\" \"mcmx\" \"appl\")"},
       "both mixers"},
      {"augn",
       {"#(\"Scheduled Sound Player\" \"augn\" \"sspl\" \"appl\")",
        "#(\"Audio File Player\" \"augn\" \"afpl\" \"appl\")"},
       "both players"},
      {"aufx", {}, "no effect is built in"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const std::string listed = eval(std::string("(au:get-node-vector \"") + r.type + "\")");
    std::vector<std::string> builtIn;
    // Cuts the printed reply into its vectors. Each entry starts at #(" and ends at the first
    // closing parenthesis after it, which works because no built-in name contains one.
    for (size_t at = listed.find("#(\""); at != std::string::npos; at = listed.find("#(\"", at + 1)) {
      const std::string entry = listed.substr(at, listed.find(')', at) - at + 1);
      // The type may also list units of other makers, such as the test instrument under 'aumu'.
      // Keeping the manufacturer 'appl' alone makes the result independent of them.
      if (entry.find("\"appl\")") != std::string::npos) builtIn.push_back(entry);
    }
    EXPECT_EQ(builtIn, r.builtIn) << listed;
  }

  struct make {
    const char* arguments;
    bool made;
    const char* why;
  };
  // Most refused rows change one thing in a triple that works, such as a dropped space, the case
  // of the subtype or the manufacturer, so each shows that this one part must match.
  const make makes[] = {
      {"\"aumu\" \"dls \" \"appl\"", true, "the synth"},
      {"\"aumx\" \"smxr\" \"appl\"", true, "the stereo mixer"},
      {"\"aumx\" \"mcmx\" \"appl\"", true, "the multichannel mixer"},
      {"\"augn\" \"sspl\" \"appl\"", true, "the sound player"},
      {"\"augn\" \"afpl\" \"appl\"", true, "the file player"},
      {"\"aumu\" \"dls\" \"appl\"", false, "three characters"},
      {"\"aumu\" \"DLS \" \"appl\"", false, "codes are case-sensitive"},
      {"\"aufx\" \"smxr\" \"appl\"", false, "a subtype under another type"},
      {"\"aumx\" \"smxr\" \"tlvt\"", false, "another manufacturer"},
  };
  for (const make& m : makes) {
    SCOPED_TRACE(m.why);
    LogCapture::get().clear();
    const std::string reply = eval(std::string("(au:make-node ") + m.arguments + ")");
    if (m.made) {
      // Accepts whatever number comes, since the numbering has a test of its own. The cast is
      // needed because std::isdigit is undefined for a negative char.
      EXPECT_TRUE(!reply.empty() && std::isdigit(static_cast<unsigned char>(reply[0]))) << reply;
      EXPECT_TRUE(errors().empty());
    } else {
      EXPECT_EQ(reply, "#f");
      EXPECT_EQ(errors(), std::vector<std::string>{":ERROR: Unable To Create AudioUnit\n"});
    }
  }
}

}  // namespace
}  // namespace tlv_test
