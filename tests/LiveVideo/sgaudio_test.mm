// The grabber's sound channel over a channel of the test's own, with effect
// units of the audio-unit layer (y = gain x + offset, so the order shows):
// inserts refused past six or for other types, removals that keep the
// order and take the pre-mix callback with the last unit, a refusing
// first unit leaving the next configured, the notification table and
// its unknown-property lines, a render that neither allocates nor locks,
// and no grabber without sound input.
#import <Foundation/Foundation.h>
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "CPPBridge/CPPBridge.h"
#import "LiveVideo/SGAudio.h"
#import "LiveVideo/SeqGrab.h"
#include "RenderThreadCounter.h"
#include "TestEffects.h"
#include "platform/video/VideoSource.h"
#import "NotificationRecorder.h"

namespace tlv_test {
namespace {

using namespace tlv::au;
using namespace tlv::livevideo;

constexpr uint32_t FRAMES = 64;

// A sound channel: properties by (class, id), the pre-mix callback, the
// listeners; deliver() stands for its audio thread.
class FakeChannel : public SoundChannel {
 public:
  FakeChannel() {
    const StreamFormat f = canonicalFormat(44100, 2);
    put(sgaudio::ClassOutput, sgaudio::IdPreMixFormat, &f, sizeof f);
    const PropertyEntry list[] = {
        {sgaudio::ClassRecord, sgaudio::IdStreamFormat, 0, 40, sgaudio::NotifiesListeners},
        {sgaudio::ClassRecord, sgaudio::IdChannelMap, 0, 8, 0},
        {sgaudio::ClassOutput, sgaudio::IdDeviceList, 0, 8, sgaudio::NotifiesListeners},
    };
    put(sgaudio::ClassInfo, sgaudio::IdList, list, sizeof list);
  }
  void put(uint32_t c, uint32_t i, const void* bytes, size_t n) {
    properties[{c, i}].assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + n);
  }
  int32_t getPropertyInfo(uint32_t c, uint32_t i, uint32_t* type, uint32_t* size, uint32_t* flags) override {
    auto found = properties.find({c, i});
    if (found == properties.end()) return -1;
    *type = 0;
    *size = static_cast<uint32_t>(found->second.size());
    *flags = 0;
    return 0;
  }
  int32_t getProperty(uint32_t c, uint32_t i, uint32_t size, void* address, uint32_t* used) override {
    auto found = properties.find({c, i});
    if (found == properties.end() || found->second.size() > size) return -1;
    std::memcpy(address, found->second.data(), found->second.size());
    *used = static_cast<uint32_t>(found->second.size());
    return 0;
  }
  int32_t setProperty(uint32_t c, uint32_t i, uint32_t size, const void* address) override {
    if (c == sgaudio::ClassOutput && i == sgaudio::IdPreMixCallback && size == sizeof(PreMixCallback)) {
      PreMixCallback given;
      std::memcpy(&given, address, sizeof given);
      // The reference before the function: a block that sees the function
      // sees its reference; a removal leaves the reference (always the chain).
      if (given.proc != nullptr) preMixReference.store(given.reference);
      preMix.store(given.proc);
    } else
      put(c, i, address, size);
    return 0;
  }
  int32_t addPropertyListener(uint32_t c, uint32_t i, PropertyListener l, void* reference) override {
    listeners.push_back({c, i});
    listener = l;
    listenerReference = reference;
    return 0;
  }
  // One captured block of `value` in both channels through the pre-mix
  // callback; the first sample of each channel after it.
  std::pair<float, float> deliver(float value) {
    for (float& s : left) s = value;
    for (float& s : right) s = value;
    AudioBufferListN<2> list;
    list.buffers[0] = {1, FRAMES * 4, left};
    list.buffers[1] = {1, FRAMES * 4, right};
    TimeStamp ts{};
    ts.sampleTime = static_cast<double>(FRAMES * blocks++);
    ts.flags = TimeStampSampleTimeValid;
    uint32_t flags = 0;
    if (PreMixProc proc = preMix.load()) proc(preMixReference.load(), &flags, &ts, FRAMES, &list.list());
    return {left[0], right[FRAMES - 1]};
  }

  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> properties;
  // Set by the chain's thread, called on the audio thread.
  std::atomic<PreMixProc> preMix{nullptr};
  std::atomic<void*> preMixReference{nullptr};
  std::vector<std::pair<uint32_t, uint32_t>> listeners;
  PropertyListener listener = nullptr;
  void* listenerReference = nullptr;
  float left[FRAMES] = {}, right[FRAMES] = {};
  uint64_t blocks = 1;
};

class SGAudioTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { register_test_effects(); }
  void SetUp() override {
    pool = [[NSAutoreleasePool alloc] init];
    grabber = [[SeqGrab alloc] initWithVideoSource:tlv::platform::video::lavfi_source("color").release()];
    audio = [[SGAudio alloc] initWithSeqGrab:grabber channel:&channel];
    ASSERT_NE(audio, nil);
  }
  void TearDown() override {
    [audio release];
    [grabber release];
    [pool drain];
  }
  std::vector<Unit*> units() { return [audio fxUnits]; }

  NSAutoreleasePool* pool = nil;
  FakeChannel channel;
  SeqGrab* grabber = nil;
  SGAudio* audio = nil;
};

TEST_F(SGAudioTest, TheChannelJoinsTheGrabberAndListensWhereThePropertiesNotify) {
  EXPECT_EQ([[grabber channels] count], 1u);
  EXPECT_TRUE([audio isAudioChannel]);
  EXPECT_EQ([audio channelType], fourcc("audi"));
  EXPECT_EQ([audio usage], SGChanUsageRecord | SGChanUsagePreview);
  EXPECT_EQ(channel.listeners, (std::vector<std::pair<uint32_t, uint32_t>>{
                                   {sgaudio::ClassRecord, sgaudio::IdStreamFormat},
                                   {sgaudio::ClassOutput, sgaudio::IdDeviceList}}));
}

TEST_F(SGAudioTest, InsertsPastSixOrOfOtherTypesAreRefusedAndChangeNothing) {
  std::vector<Unit*> inserted;
  for (int i = 0; i < 6; i++) inserted.push_back([audio insertAUFXUnit:DOUBLE]);
  for (Unit* u : inserted) EXPECT_NE(u, nullptr);
  EXPECT_EQ(channel.deliver(1).first, 64.0f) << "six doublings";
  struct row {
    ComponentDescription description;
    const char* why;
  } rows[] = {
      {DOUBLE, "a seventh effect"},
      {{fourcc("aumu"), fourcc("dbl "), fourcc("Tlvt"), 0, 0}, "an instrument's type"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ([audio insertAUFXUnit:r.description], nullptr);
    EXPECT_EQ(units(), inserted);
  }
  ASSERT_TRUE([audio removeAUFXUnit:inserted[0]]);
  const ComponentDescription none{TypeEffect, fourcc("none"), fourcc("Tlvt"), 0, 0};
  EXPECT_EQ([audio insertAUFXUnit:none], nullptr) << "no such component";
  EXPECT_EQ([audio insertAUFXUnit:REFUSING], nullptr) << "a unit that refuses its set-up";
  EXPECT_EQ([audio fxUnitsCount], 5u);
}

TEST_F(SGAudioTest, RemovingKeepsTheOrderAndTheLastTakesThePreMixCallback) {
  EXPECT_EQ(channel.preMix.load(), nullptr);
  Unit* first = [audio insertAUFXUnit:ADD_ONE];
  Unit* middle = [audio insertAUFXUnit:DOUBLE];
  Unit* last = [audio insertAUFXUnit:ADD_ONE];
  ASSERT_NE(channel.preMix.load(), nullptr);
  EXPECT_EQ(channel.deliver(1), std::make_pair(5.0f, 5.0f)) << "((1 + 1) x 2) + 1: first to last";

  EXPECT_TRUE([audio removeAUFXUnit:middle]);
  EXPECT_EQ(units(), (std::vector<Unit*>{first, last}));
  EXPECT_EQ(channel.deliver(1).first, 3.0f);
  EXPECT_FALSE([audio removeAUFXUnit:middle]) << "no longer in the chain";

  Unit* doubling = [audio insertAUFXUnit:DOUBLE];
  EXPECT_EQ(channel.deliver(1).first, 6.0f) << "((1 + 1) + 1) x 2: appended last";
  EXPECT_TRUE([audio removeAUFXUnit:first]);
  EXPECT_TRUE([audio removeAUFXUnit:doubling]);
  EXPECT_NE(channel.preMix.load(), nullptr);
  EXPECT_TRUE([audio removeAUFXUnit:last]);
  EXPECT_EQ(channel.preMix.load(), nullptr) << "the chain's last unit takes the callback with it";
  EXPECT_EQ(channel.deliver(1).first, 1.0f) << "no callback: the captured sound as it was";
}

TEST_F(SGAudioTest, ARefusingFirstUnitLeavesTheNextOneConfigured) {
  Unit* adding = [audio insertAUFXUnit:ADD_ONE];
  Unit* doubling = [audio insertAUFXUnit:DOUBLE];
  ASSERT_NE(doubling, nullptr);
  EXPECT_EQ(channel.deliver(1).first, 4.0f);
  const int before = initializations(doubling);
  set_refusing(adding, true);
  TLVNotificationRecorder* observer = [[TLVNotificationRecorder alloc] init];
  [[NSNotificationCenter defaultCenter] addObserver:observer selector:@selector(posted:) name:nil object:audio];
  // The record format changed: the chain is set up again; the first unit
  // refuses and leaves, and the walk goes on with the unit in its place.
  channel.listener(channel.listenerReference, sgaudio::ClassRecord, sgaudio::IdStreamFormat);
  [[NSNotificationCenter defaultCenter] removeObserver:observer];
  EXPECT_EQ(*observer->names, std::vector<std::string>{"SGAudioRecordDeviceStreamFormatChangedNotification"});
  [observer release];
  EXPECT_EQ(units(), std::vector<Unit*>{doubling});
  EXPECT_EQ(initializations(doubling), before + 1);
  EXPECT_EQ(channel.deliver(1).first, 2.0f) << "the doubling renders alone";
}

TEST_F(SGAudioTest, NotificationsByPropertyAndTheLinesOfUnknownOnes) {
  struct row {
    uint32_t propertyClass, propertyId;
    std::vector<std::string> posted;
    const char* why;
  } rows[] = {
      {sgaudio::ClassPreview, fourcc("hogg"), {"SGAudioPreviewDeviceHoggedChangedNotification"}, "a preview device row"},
      {sgaudio::ClassRecord, fourcc("aliv"), {"SGAudioRecordDeviceDiedNotification"}, "a record device row"},
      {sgaudio::ClassRecord, fourcc("#inp"), {"SGAudioRecordDeviceInputListChangedNotification"}, "its input list"},
      {sgaudio::ClassOutput, fourcc("#dva"), {"SGAudioDeviceListChangedNotification"}, "the output's device list"},
      {sgaudio::ClassOutput, fourcc("zzzz"), {}, "an unknown id posts nothing"},
      {fourcc("what"), fourcc("frmt"), {}, "nor does an unknown class"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    TLVNotificationRecorder* observer = [[TLVNotificationRecorder alloc] init];
    [[NSNotificationCenter defaultCenter] addObserver:observer selector:@selector(posted:) name:nil object:audio];
    [audio notifyOfChangeInPropClass:r.propertyClass id:r.propertyId];
    [[NSNotificationCenter defaultCenter] removeObserver:observer];
    EXPECT_EQ(*observer->names, r.posted);
    [observer release];
  }
}

TEST_F(SGAudioTest, DevicesByWhatTheyCanDo) {
  NSArray* devices = [NSArray arrayWithObjects:
      [NSDictionary dictionaryWithObjectsAndKeys:@"A", @"name", [NSNumber numberWithBool:YES], @"prev", nil],
      [NSDictionary dictionaryWithObjectsAndKeys:@"B", @"name", [NSNumber numberWithBool:YES], @"rec ", nil],
      [NSDictionary dictionaryWithObjectsAndKeys:@"C", @"name", [NSNumber numberWithBool:YES], @"prev",
                                                 [NSNumber numberWithBool:YES], @"rec ", nil], nil];
  id pointer = devices;
  channel.put(sgaudio::ClassOutput, sgaudio::IdDeviceList, &pointer, sizeof pointer);
  NSDictionary* attributes = [NSDictionary dictionaryWithObject:@"Line In" forKey:@"name"];
  pointer = attributes;
  channel.put(sgaudio::ClassRecord, sgaudio::IdDeviceAttributes, &pointer, sizeof pointer);
  EXPECT_EQ([[audio deviceList] count], 3u);
  auto names = [](NSArray* list) { return std::string([[[list valueForKey:@"name"] componentsJoinedByString:@","] UTF8String]); };
  EXPECT_EQ(names([audio previewCapableDeviceList]), "A,C");
  EXPECT_EQ(names([audio recordCapableDeviceList]), "B,C");
  EXPECT_TRUE([[audio summaryString] hasSuffix:@"] SGAudio: Line In"]) << [[audio summaryString] UTF8String];
}

TEST_F(SGAudioTest, ARenderNeitherAllocatesNorLocks) {
  [audio insertAUFXUnit:ADD_ONE];
  [audio insertAUFXUnit:DOUBLE];
  [audio insertAUFXUnit:ADD_ONE];
  channel.deliver(0);  // the units' first render
  tlv::test::RenderThreadCounts counts;
  std::pair<float, float> out;
  {
    tlv::test::RenderThreadMark mark;
    out = channel.deliver(1);
    counts = mark.counts();
  }
  EXPECT_EQ(out, std::make_pair(5.0f, 5.0f));
  EXPECT_EQ(counts.total(), 0u) << counts.mallocs << " mallocs, " << counts.news << " news, " << counts.mutexLocks
                                << " locks";
}

// Under ThreadSanitizer too (scripts/test.sh).
class LiveVideoChainThreads : public SGAudioTest {};

TEST_F(LiveVideoChainThreads, ChainChangesWhileARenderThreadRuns) {
  std::atomic<bool> done{false};
  std::atomic<uint64_t> blocks{0};
  std::atomic<int> torn{0}, strange{0};
  std::thread render([&] {
    while (!done.load()) {
      const std::pair<float, float> out = channel.deliver(1);
      if (out.first != out.second) torn++;  // a block's two ends went through different chains
      if (out.first != 1 && out.first != 2 && out.first != 4) strange++;
      blocks++;
    }
  });
  // Waits until the render thread has rendered past the change.
  auto rendered = [&] {
    const uint64_t seen = blocks.load();
    while (blocks.load() < seen + 2) std::this_thread::sleep_for(std::chrono::microseconds(50));
  };
  for (int i = 0; i < 100; i++) {
    Unit* adding = [audio insertAUFXUnit:ADD_ONE];  // x + 1: 2
    rendered();
    Unit* doubling = [audio insertAUFXUnit:DOUBLE];  // (x + 1) 2: 4
    rendered();
    [audio removeAUFXUnit:adding];  // 2 x: 2
    rendered();
    [audio removeAUFXUnit:doubling];  // x: 1
    rendered();
  }
  done.store(true);
  render.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(strange.load(), 0) << "every block went through one of the chains there were";
}

TEST(SGAudioGrabberTest, AGrabberHasNoSoundInputHere) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  std::vector<std::string> lines;
  static std::vector<std::string>* seen = nullptr;
  seen = &lines;
  CPPBridge::setSink([](CPPBridge::Style, const char* text, size_t n) { seen->emplace_back(text, n); });
  SeqGrab* grabber = [[SeqGrab alloc] initWithVideoSource:tlv::platform::video::lavfi_source("color").release()];
  EXPECT_EQ([[SGAudio alloc] initWithSeqGrab:grabber], nil);
  CPPBridge::setSink(nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{
                       ":ERROR: Sound input through the video grabber is not available on this platform\n"});
  EXPECT_EQ([[grabber channels] count], 0u);
  [grabber release];
  [pool drain];
}

}  // namespace
}  // namespace tlv_test
