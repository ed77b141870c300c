// The audio-unit graph over the offline output: connection rules, pulling
// in order with one render per bus per block, input callbacks, render
// notifications, and node removal while the graph runs.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/audiodriver/OfflineDriver.h"
#include "platform/audiounit/Graph.h"
#include "platform/audiounit/OutputUnit.h"

namespace {

using namespace tlv::au;

// Builds small graphs from two test units and runs them block by block through an offline driver,
// comparing the samples that arrive at the output unit. Data is pulled: the output asks its input,
// a summing unit asks both of its inputs, and the constant units end the chain, so an expected
// value is simple arithmetic on the constants. The graph tests share a fixture that owns the graph
// and starts it on the first rendered block; the last test checks a single unit's properties
// without a graph. This constant is the block length, which the notification test also uses as the
// step in sample time.
constexpr uint32_t FRAMES = 64;

// Writes `value` on every channel and counts its renders.
class ConstantUnit : public Unit {
 public:
  // The empty list means no input buses and {2} means one output bus of two channels, so
  // connecting anything into this unit is refused with ErrInvalidElement.
  explicit ConstantUnit(float value)
      : Unit(ComponentDescription{TypeGenerator, fourcc("cnst"), fourcc("tlvt"), 0, 0}, {}, {2}), value(value) {}
  // Public so that a test which keeps its own pointer to the unit can tell a fresh render from a
  // reused one.
  int renders = 0;

 protected:
  Status render(uint32_t*, const TimeStamp&, uint32_t, uint32_t frames, AudioBufferList& io) override {
    ++renders;
    // The channel count comes from the buffer list, not from the two channels declared in the
    // constructor, because the stream format can be changed to mono.
    for (uint32_t c = 0; c < io.numberBuffers; ++c)
      for (uint32_t i = 0; i < frames; ++i) static_cast<float*>(io.buffers[c].data)[i] = value;
    return NoErr;
  }
  float value;
};

// Adds its two stereo inputs.
class SumUnit : public Unit {
 public:
  SumUnit() : Unit(ComponentDescription{TypeMixer, fourcc("summ"), fourcc("tlvt"), 0, 0}, {2, 2}, {2}) {}

 protected:
  Status render(uint32_t* flags, const TimeStamp& ts, uint32_t, uint32_t frames, AudioBufferList& io) override {
    // Bus 0 overwrites the output and bus 1 adds to it, so whatever the buffers held before does
    // not leak into the sum: 1.5 on both buses gives 0 + 1.5, then 1.5 + 1.5 = 3.
    for (uint32_t bus = 0; bus < 2; ++bus) {
      AudioBufferListN<2> in;
      // A failed pull ends the render at once and passes its status up to whoever pulled this
      // unit.
      if (Status s = pullInput(bus, flags, ts, frames, in.list()); s != NoErr) return s;
      for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < frames; ++i)
          static_cast<float*>(io.buffers[c].data)[i] =
              (bus ? static_cast<float*>(io.buffers[c].data)[i] : 0.0f) + static_cast<float*>(in.buffers[c].data)[i];
    }
    return NoErr;
  }
};

class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto driver = std::make_unique<tlv::audio::OfflineDriver>();
    // Taken before the driver is moved into the output unit, which owns it from then on. The
    // pointer is only borrowed and stays usable as long as the graph keeps that unit.
    offline = driver.get();
    auto out = std::make_shared<OutputUnit>(std::move(driver));
    uint32_t frames = FRAMES;
    // Must come before the graph is initialized, since an initialized unit refuses a new maximum
    // frame count.
    ASSERT_EQ(out->setProperty(PropMaximumFramesPerSlice, ScopeGlobal, 0, &frames, sizeof frames), NoErr);
    output = graph.addUnit(out);
  }
  // Starts the graph and renders one block; the left channel's first sample.
  float renderBlock() {
    // Starting lazily lets a test wire its nodes first. Later calls find the graph running and
    // render the next block, so changes made between calls act on a live graph.
    if (!graph.isRunning()) {
      // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
      // returns a value.
      EXPECT_EQ(graph.initialize(), NoErr);
      EXPECT_EQ(graph.start(), NoErr);
    }
    EXPECT_TRUE(offline->runBlocks(1));
    const auto& left = offline->lastOutput()[0];
    for (float v : left) EXPECT_EQ(v, left[0]) << "a block of one value";
    return left[0];
  }

  Graph graph;
  tlv::audio::OfflineDriver* offline = nullptr;
  NodeId output = 0;
};

TEST_F(GraphTest, ConnectionRules) {
  NodeId a = graph.addUnit(std::make_shared<ConstantUnit>(1.0f));
  NodeId b = graph.addUnit(std::make_shared<ConstantUnit>(2.0f));
  NodeId sum = graph.addUnit(std::make_shared<SumUnit>());
  // The output unit comes first because SetUp adds it before the test adds anything.
  EXPECT_EQ(std::vector<NodeId>({output, a, b, sum}), graph.nodes()) << "numbered 1, 2, 3, ...";
  struct row {
    NodeId source;
    uint32_t sourceBus;
    NodeId destination;
    uint32_t destinationBus;
    Status status;
    const char* why;
  };
  // The rows run in order on one graph and build on each other: the second is refused only because
  // the first has taken input 0.
  const row rows[] = {
      {a, 0, sum, 0, NoErr, "a free input"},
      {b, 0, sum, 0, ErrInvalidConnection, "an occupied input refuses a second source"},
      {b, 0, sum, 1, NoErr, "the other input"},
      {sum, 0, output, 0, NoErr, "into the output unit"},
      {99, 0, sum, 0, ErrNodeNotFound, "no such source node"},
      {a, 0, 99, 0, ErrNodeNotFound, "no such destination node"},
      {a, 5, output, 0, ErrInvalidElement, "no such output bus"},
      {a, 0, sum, 7, ErrInvalidElement, "no such input bus"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(graph.connect(r.source, r.sourceBus, r.destination, r.destinationBus), r.status);
  }
  // Two connections in and one out. The refused rows left nothing behind.
  EXPECT_EQ(graph.interactions(sum).size(), 3u);
  EXPECT_EQ(graph.disconnectInput(sum, 0), NoErr);
  EXPECT_EQ(graph.connect(b, 0, sum, 0), NoErr) << "a freed input takes a new source";
  EXPECT_EQ(graph.update(), NoErr);
}

TEST_F(GraphTest, AConnectionThatWouldCloseACycleIsRefusedAndLaterChangesGoThrough) {
  NodeId one = graph.addUnit(std::make_shared<ConstantUnit>(1.0f));
  NodeId x = graph.addUnit(std::make_shared<SumUnit>());
  NodeId y = graph.addUnit(std::make_shared<SumUnit>());
  NodeId z = graph.addUnit(std::make_shared<SumUnit>());
  struct row {
    NodeId source;
    NodeId destination;
    uint32_t destinationBus;
    Status status;
    const char* why;
  };
  // Order matters here too: each refused cycle is closed by connections that earlier rows made.
  // The same status stands for an occupied input and for a cycle.
  const row rows[] = {
      {one, x, 0, NoErr, "a source into x"},
      {x, y, 0, NoErr, "x feeds y"},
      {y, x, 1, ErrInvalidConnection, "y back into x: a cycle of two"},
      {x, x, 1, ErrInvalidConnection, "x into itself"},
      {y, z, 0, NoErr, "y feeds z"},
      {z, x, 1, ErrInvalidConnection, "z back into x: a cycle of three"},
      {z, one, 0, ErrInvalidElement, "no such input bus: the bus is checked before the cycle"},
      {y, x, 0, ErrInvalidConnection, "a cycle into an occupied input: refused as a cycle"},
      {x, z, 1, NoErr, "x also straight into z: two paths, no cycle"},
      {z, output, 0, NoErr, "into the output"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(graph.connect(r.source, 0, r.destination, r.destinationBus), r.status);
    // Run after refused rows as well, to show that a refusal does not leave the graph in a state
    // that update rejects.
    EXPECT_EQ(graph.update(), NoErr) << "every update goes through";
  }
  // Asks about a connection without making it. The existing path is one to x to y to z, so z into
  // one would close the loop, while one into z only adds another path.
  EXPECT_TRUE(graph.closesCycle(z, 0, one)) << "one feeds z";
  EXPECT_FALSE(graph.closesCycle(one, 0, z));
  // x is 1 plus a silent free input, y is the same, and z adds y and x: 1 + 1 = 2.
  EXPECT_FLOAT_EQ(renderBlock(), 2.0f) << "z hears one through y and straight from x";
}

// The output unit's bus 1 is the device's input, which depends on nothing
// the graph feeds it: through a mixer into its own bus 0 is no cycle. Its
// bus 0 the same way would be one.
TEST_F(GraphTest, TheDeviceInputReachesTheOutputThroughTheGraph) {
  NodeId one = graph.addUnit(std::make_shared<ConstantUnit>(1.0f));
  NodeId sum = graph.addUnit(std::make_shared<SumUnit>());
  NodeId other = graph.addUnit(std::make_shared<SumUnit>());
  EXPECT_EQ(graph.connect(output, 1, sum, 0), NoErr) << "the device's input into the mixer";
  EXPECT_EQ(graph.connect(one, 0, sum, 1), NoErr);
  EXPECT_EQ(graph.connect(sum, 0, output, 0), NoErr) << "and the mixer to the device";
  EXPECT_FALSE(graph.closesCycle(output, 1, sum));
  EXPECT_TRUE(graph.closesCycle(output, 0, sum)) << "the device's output follows what the graph feeds it";
  EXPECT_EQ(graph.connect(output, 0, other, 0), NoErr) << "nothing feeds other yet";
  // The loop would run through the output unit: sum feeds output bus 0, that bus feeds other, and
  // other would feed sum.
  EXPECT_TRUE(graph.closesCycle(other, 0, sum)) << "other hears the device output, which hears sum";
  EXPECT_EQ(graph.update(), NoErr);
  EXPECT_FLOAT_EQ(renderBlock(), 1.0f) << "the silent input plus one";
}

TEST_F(GraphTest, PullsTheGraphOncePerBusPerBlock) {
  // The test keeps its own reference to read the render count after the graph has used the unit.
  auto shared = std::make_shared<ConstantUnit>(1.5f);
  NodeId a = graph.addUnit(shared);
  NodeId sum = graph.addUnit(std::make_shared<SumUnit>());
  ASSERT_EQ(graph.connect(a, 0, sum, 0), NoErr);
  ASSERT_EQ(graph.connect(a, 0, sum, 1), NoErr) << "one output feeding two inputs";
  ASSERT_EQ(graph.connect(sum, 0, output, 0), NoErr);
  EXPECT_FLOAT_EQ(renderBlock(), 3.0f);
  EXPECT_FLOAT_EQ(renderBlock(), 3.0f);
  // Two blocks with two pulls each would count 4 if every pull rendered anew.
  EXPECT_EQ(shared->renders, 2) << "rendered once per block, the second pull reads the same samples";
}

TEST_F(GraphTest, InputCallbackFeedsAnInputAndSilenceFillsAnUnconnectedOne) {
  EXPECT_EQ(renderBlock(), 0.0f) << "nothing connected: silence";
  graph.stop();
  // renderBlock initializes and starts again when the graph is not running, so both steps are
  // undone before the input changes.
  graph.uninitialize();
  RenderCallback cb{[](void* refcon, uint32_t*, const TimeStamp*, uint32_t, uint32_t frames, AudioBufferList* io) {
                      for (uint32_t c = 0; c < io->numberBuffers; ++c)
                        for (uint32_t i = 0; i < frames; ++i)
                          static_cast<float*>(io->buffers[c].data)[i] = *static_cast<float*>(refcon);
                      return NoErr;
                    },
                    nullptr};
  float value = 0.25f;
  // The callback reads through this pointer on each block, so the value has to outlive the
  // rendering.
  cb.refcon = &value;
  ASSERT_EQ(graph.setInputCallback(output, 0, cb), NoErr);
  EXPECT_EQ(graph.connect(output, 1, output, 0), ErrInvalidConnection) << "the callback occupies the input";
  EXPECT_FLOAT_EQ(renderBlock(), 0.25f);
}

TEST_F(GraphTest, RenderNotificationsRunBeforeAndAfterEachBlock) {
  // Static so that the lambda can reach it without a capture. It therefore survives a repeated run
  // of the test and has to be cleared first.
  static std::vector<uint32_t> seen;
  seen.clear();
  ASSERT_EQ(graph.addRenderNotify(
                [](void*, uint32_t* flags, const TimeStamp* ts, uint32_t, uint32_t frames, AudioBufferList*) {
                  // Packs phase and time into one number: the pre or post flag at the bottom, the
                  // sample time from bit 8 up. The first block is at time 0 and shows the flag
                  // alone; the second is at 64 and adds 64 << 8 = 16384.
                  seen.push_back((*flags & (RenderPre | RenderPost)) | uint32_t(ts->sampleTime) << 8);
                  EXPECT_EQ(frames, FRAMES);
                  return NoErr;
                },
                nullptr),
            NoErr);
  renderBlock();
  renderBlock();
  EXPECT_EQ(seen, (std::vector<uint32_t>{RenderPre, RenderPost, RenderPre | FRAMES << 8, RenderPost | FRAMES << 8}));
}

TEST_F(GraphTest, ARemovedNodeIsFreedOnceTheRenderThreadHasMovedOn) {
  auto unit = std::make_shared<ConstantUnit>(1.0f);
  std::weak_ptr<Unit> watch = unit;
  // Moving the pointer gives up the test's own reference, so the weak pointer shows when the graph
  // lets go.
  NodeId a = graph.addUnit(std::move(unit));
  ASSERT_EQ(graph.connect(a, 0, output, 0), NoErr);
  EXPECT_FLOAT_EQ(renderBlock(), 1.0f);
  // The graph is still running. The block rendered below takes the render thread past the removal,
  // and the update after it is where the unit must be gone.
  ASSERT_EQ(graph.removeNode(a), NoErr);
  EXPECT_FALSE(graph.hasNode(a));
  EXPECT_EQ(graph.removeNode(a), ErrNodeNotFound);
  EXPECT_EQ(renderBlock(), 0.0f) << "its connection went with it";
  graph.update();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(graph.addUnit(std::make_shared<ConstantUnit>(1.0f)), a + 1) << "numbers are never reused";
}

TEST(UnitProperties, StreamFormatAndFramesFollowTheUnitsState) {
  ConstantUnit u(1.0f);
  StreamFormat f{};
  // Goes in as the room available and comes back as the bytes written, so it is set again before
  // the second read.
  uint32_t size = sizeof f;
  ASSERT_EQ(u.getProperty(PropStreamFormat, ScopeOutput, 0, &f, &size), NoErr);
  EXPECT_EQ(size, 40u);
  EXPECT_EQ(f.formatFlags, 0x29u);
  EXPECT_EQ(f.channelsPerFrame, 2u);
  struct row {
    uint32_t id;
    Scope scope;
    uint32_t element;
    StreamFormat value;
    uint32_t size;
    Status status;
    const char* why;
  };
  const row rows[] = {
      {PropStreamFormat, ScopeOutput, 0, canonicalFormat(48000, 1), 40, NoErr, "mono at 48 kHz"},
      {PropStreamFormat, ScopeOutput, 3, canonicalFormat(48000, 1), 40, ErrInvalidElement, "no such element"},
      {PropStreamFormat, ScopeInput, 0, canonicalFormat(48000, 1), 40, ErrInvalidElement, "a generator has no input"},
      {PropStreamFormat, Scope(7), 0, canonicalFormat(48000, 1), 40, ErrInvalidScope, "no such scope"},
      {PropStreamFormat, ScopeOutput, 0, canonicalFormat(48000, 1), 39, ErrParam, "too small"},
      {PropStreamFormat, ScopeOutput, 0, StreamFormat{48000, FormatLinearPCM, 0x0C, 4, 1, 8, 2, 16, 0}, 40,
       ErrFormatNotSupported, "interleaved 16-bit integers do not render here"},
      {9999, ScopeGlobal, 0, {}, 40, ErrInvalidProperty, "unknown property"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(u.setProperty(r.id, r.scope, r.element, &r.value, r.size), r.status);
  }
  size = sizeof f;
  ASSERT_EQ(u.getProperty(PropStreamFormat, ScopeOutput, 0, &f, &size), NoErr);
  // Still the mono format from the first row: the refused integer format, which has two channels,
  // did not replace it.
  EXPECT_EQ(f.channelsPerFrame, 1u);
  EXPECT_EQ(f.sampleRate, 48000.0);
  ASSERT_EQ(u.initialize(), NoErr);
  uint32_t frames = 128;
  EXPECT_EQ(u.setProperty(PropMaximumFramesPerSlice, ScopeGlobal, 0, &frames, 4), ErrCannotDoInCurrentContext)
      << "structural properties change only while uninitialized";
}

}  // namespace
