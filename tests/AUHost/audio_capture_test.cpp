// Audio capture on the offline device, stepped block by block: the test
// instrument's impulses on their exact samples and the whole stream as the
// device got it, nothing dropped however fast blocks come, the stop's end
// wherever the device is, exit finishing the file, two processes starting
// at once, every block either written or counted as dropped, and nothing
// allocated or locked on the render thread while capture and speech run.
// Thread: the test's main thread renders; the processes' executers run the
// natives; each capture's writer thread.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../SchemeInterface/ProcessFixture.h"
#include "HostCapture.h"
#include "RenderThreadCounter.h"
#include "SoundFiles.h"

namespace tlv_test {
namespace {

class AudioCaptureTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    copyResources(TLV_RESOURCES_DIR);
    dir = make_temp_dir("capture");
  }
  void TearDown() override {
    ProcessTest::TearDown();
    std::filesystem::remove_all(dir);
  }
  void settle(tlv::SchemeInterface* p) {
    while (!p->isIdle()) std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  // Renders until the clock reaches `until`, letting the process do what is
  // due before each block.
  void renderUntil(tlv::SchemeInterface* p, uint64_t until) {
    while (tlv::AUHost::now() < until) {
      ASSERT_TRUE(HostOver::host().runBlocks(1));
      settle(p);
    }
  }
  std::string file(const std::string& name) const { return (dir / name).string(); }
  bool errorLogged(const std::string& part) {
    for (const auto& l : LogCapture::get().lines())
      if (l.style == CPPBridge::Style::error && l.text.find(part) != std::string::npos) return true;
    return false;
  }

  std::filesystem::path dir;
};

const std::string INSTRUMENT = R"(
(define inst (au:make-node "aumu" "test" "tlvt"))
(au:connect-node inst 0 *au:output-node* 0)
(au:update-graph)
)";

uint64_t number(const std::optional<std::string>& reply) {
  return reply && !reply->empty() && std::isdigit(static_cast<unsigned char>((*reply)[0])) ? std::stoull(*reply) : 0;
}

// Impulses at odd offsets in their blocks land in the file on the same
// samples, counted from the capture's first block, and every sample of the
// file is the sample the device got.
TEST_F(AudioCaptureTest, AnOfflineCaptureHoldsEverySampleWhereTheDeviceHadIt) {
  OutputTap tap(44100 * 3);
  auto host = std::make_unique<HostOver>("offline", 256, &tap);
  tlv::SchemeInterface* p = startProcess("capture", true);
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  ASSERT_EQ(c->eval(INSTRUMENT).value_or(""), "#t");
  ASSERT_TRUE(HostOver::host().runBlocks(2));
  const std::string path = file("exact.aif");
  const uint64_t start = number(c->eval("(begin (au:start-audio-capture \"" + path + "\" 2) (now))"));
  ASSERT_GT(start, 0u);
  const struct {
    uint64_t offset;  // from the capture's first sample
    int velocity;
  } notes[] = {{1, 127}, {257, 100}, {1000, 64}, {4097, 127}, {44099, 90}};
  for (const auto& n : notes)
    c->eval("(call-cpp-at-time " + std::to_string(start + n.offset) + " 0 *note-on* (list inst 0 60 " +
            std::to_string(n.velocity) + ") (current-environment))");
  renderUntil(p, start + 50000);
  const uint64_t end = tlv::AUHost::now();
  ASSERT_EQ(c->eval("(au:stop-audio-capture)").value_or(""), "#t");
  const Sound s = read_sound(path);
  ASSERT_EQ(s.channels, 2);
  ASSERT_EQ(uint64_t(s.length()), end - start) << "every block from the start to the stop";
  std::vector<int64_t> peaks;
  for (int64_t i = 0; i < s.length(); ++i) {
    ASSERT_NEAR(s.at(i, 0), tap.samples()[size_t(start) + size_t(i)], 1.0 / 32767) << "sample " << i;
    ASSERT_EQ(s.at(i, 0), s.at(i, 1));
    if (s.at(i, 0) > 1e-3f) peaks.push_back(i);
  }
  ASSERT_EQ(peaks.size(), std::size(notes));
  for (size_t k = 0; k < peaks.size(); ++k) {
    SCOPED_TRACE("note " + std::to_string(k));
    EXPECT_EQ(uint64_t(peaks[k]), notes[k].offset);
    EXPECT_NEAR(s.at(peaks[k], 0), notes[k].velocity / 127.0, 1.0 / 32767);
  }
}

// Blocks of 64 frames as fast as the machine renders: the ring (two
// seconds) fills, and the offline render waits for room.
TEST_F(AudioCaptureTest, AnOfflineCaptureDropsNothingHoweverFastBlocksCome) {
  auto host = std::make_unique<HostOver>("offline", 64);
  tlv::SchemeInterface* p = startProcess("capture", true);
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  const std::string path = file("fast.m4a");
  const uint64_t start = number(c->eval("(begin (au:start-audio-capture \"" + path + "\") (now))"));
  ASSERT_TRUE(HostOver::host().runBlocks(44100 * 20 / 64));
  const uint64_t end = tlv::AUHost::now();
  ASSERT_EQ(c->eval("(au:stop-audio-capture)").value_or(""), "#t");
  EXPECT_FALSE(errorLogged("dropped"));
  const Probe probed = probe(path);
  EXPECT_EQ(probed.codec, "aac");
  EXPECT_NEAR(probed.duration, double(end - start) / 44100.0, 0.03);
}

// The stop hands on the end itself where no block would come: with the
// graph stopped, and at exit.
TEST_F(AudioCaptureTest, TheStopEndsTheFileWhereverTheDeviceIs) {
  auto host = std::make_unique<HostOver>("offline", 512);
  tlv::SchemeInterface* p = startProcess("capture", true);
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  check_calls(*c, {
                      {"(au:stop-audio-capture)", "#f", "nothing captures: no stop"},
                      {"(au:start-audio-capture \"" + file("stopped.aif") + "\" 1)", "#t", "a mono capture"},
                  });
  ASSERT_TRUE(HostOver::host().runBlocks(10));
  check_calls(*c, {
                      {"(au:stop-graph)", "#t", "the device stops"},
                      {"(au:stop-audio-capture)", "#t", "the stop ends the file itself"},
                      {"(au:stop-audio-capture)", "#f", "and only once"},
                      {"(au:start-graph)", "#t", "the device plays again"},
                  });
  Sound s = read_sound(file("stopped.aif"));
  EXPECT_EQ(s.channels, 1);
  EXPECT_EQ(s.length(), 10 * 512);
  ASSERT_EQ(c->eval("(au:start-audio-capture \"" + file("exit.aif") + "\")").value_or(""), "#t");
  ASSERT_TRUE(HostOver::host().runBlocks(7));
  c.reset();
  processes.clear();
  host.reset();  // the host shuts down as the program exits
  s = read_sound(file("exit.aif"));
  EXPECT_EQ(s.channels, 2);
  EXPECT_EQ(s.length(), 8 * 512) << "the shutdown finished the running capture (after the one block the "
                                     "test's host renders as it goes)";
}

// The state's compare-and-exchange lets one start through, whichever
// process comes first.
TEST_F(AudioCaptureTest, TwoProcessesStartingAtOnceGetOneCapture) {
  auto host = std::make_unique<HostOver>("offline", 512);
  tlv::SchemeInterface* a = startProcess("first", true);
  tlv::SchemeInterface* b = startProcess("second", true);
  ASSERT_TRUE(a && b);
  auto ca = client(a);
  auto cb = client(b);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string ra, rb;
    const std::string fa = file("a" + std::to_string(round) + ".aif"), fb = file("b" + std::to_string(round) + ".aif");
    std::thread first([&] { ra = ca->eval("(au:start-audio-capture \"" + fa + "\")").value_or(""); });
    rb = cb->eval("(au:start-audio-capture \"" + fb + "\")").value_or("");
    first.join();
    EXPECT_EQ((ra == "#t") + (rb == "#t"), 1) << ra << " " << rb;
    EXPECT_EQ((ra == "#f") + (rb == "#f"), 1);
    EXPECT_NE(std::filesystem::exists(fa), std::filesystem::exists(fb)) << "only the winner made its file";
    ASSERT_EQ(ca->eval("(au:stop-audio-capture)").value_or(""), "#t");
  }
  EXPECT_TRUE(errorLogged("Stop Current Dump Before Starting New Dump!"));
}

// A device whose blocks come faster than the writer: each block is in the
// file or counted as dropped, never lost unseen.
TEST(AudioCaptureRingTest, EveryBlockIsWrittenOrCountedAsDropped) {
  CPPBridge::installSchemeHooks();
  const std::filesystem::path dir = make_temp_dir("ring");
  const std::string path = (dir / "live.aif").string();
  tlv::AudioCapture capture;
  tlv::au::StreamFormat client{};
  client.sampleRate = 44100;
  client.channelsPerFrame = 2;
  ASSERT_TRUE(capture.begin());
  ASSERT_TRUE(capture.open(path, 2, client, 512, false));
  std::vector<float> left(512, 0.5f), right(512, -0.5f);
  tlv::au::AudioBufferListN<2> list;
  list.buffers[0] = {1, 512 * 4, left.data()};
  list.buffers[1] = {1, 512 * 4, right.data()};
  constexpr int BLOCKS = 4000;  // 46 s: far more than the ring holds
  for (int i = 0; i < BLOCKS; ++i) capture.renderBlock(list.list(), 512);
  const uint64_t dropped = capture.droppedBlocks();
  EXPECT_GT(dropped, 0u) << "the ring filled: no writer keeps up with bare copies";
  ASSERT_TRUE(capture.stop(false));
  const Sound s = read_sound(path);
  EXPECT_EQ(uint64_t(s.length()) + dropped * 512, uint64_t(BLOCKS) * 512) << dropped << " dropped";
  std::filesystem::remove_all(dir);
}

// Counted around the offline device's blocks, whose render thread is the
// test's: the post-render pass with a capture and a sounding speech channel.
TEST_F(AudioCaptureTest, TheRenderThreadNeitherAllocatesNorLocksWhileCaptureAndSpeechRun) {
  tlv::AUHost::AUDIOUNIT_QUEUE.store(0);  // its drain try-locks the queue's mutex by design
  auto host = std::make_unique<HostOver>("offline", 256);
  tlv::AUHost::AUDIOUNIT_QUEUE.store(0);
  tlv::SchemeInterface* p = startProcess("capture", true);
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  ASSERT_EQ(c->eval(INSTRUMENT).value_or(""), "#t");
  const uint64_t start = number(c->eval("(begin (au:start-audio-capture \"" + file("probe.aif") + "\") (now))"));
  ASSERT_GT(start + 1, 0u);
  c->eval("(define voice (au:new-speech-channel))");
  c->eval("(call-cpp-at-time (+ (now) 2048) 0 *au:speak-string* (list voice \"hello world\") (current-environment))");
  for (int i = 0; i < 40; ++i) {
    c->eval("(call-cpp-at-time (+ (now) " + std::to_string(300 * i) + ") 0 *note-on* (list inst 0 60 100) "
            "(current-environment))");
  }
  ASSERT_TRUE(HostOver::host().runBlocks(16));  // the speech is made meanwhile, off the render thread
  LogCapture::get().waitFor("never", std::chrono::milliseconds(200));
  tlv::test::RenderThreadCounts counts;
  for (int i = 0; i < 300; ++i) {
    tlv::test::RenderThreadMark mark;
    ASSERT_TRUE(HostOver::host().runBlocks(1));
    const tlv::test::RenderThreadCounts n = mark.counts();
    counts.mallocs += n.mallocs, counts.news += n.news, counts.mutexLocks += n.mutexLocks;
    settle(p);
  }
  EXPECT_EQ(counts.mallocs, 0u);
  EXPECT_EQ(counts.news, 0u);
  EXPECT_EQ(counts.mutexLocks, 0u);
  ASSERT_EQ(c->eval("(au:stop-audio-capture)").value_or(""), "#t");
  const Sound s = read_sound(file("probe.aif"));
  EXPECT_GT(s.sounding(), 10000) << "the speech is in the capture beside the instrument's 40 impulses";
  tlv::AUHost::AUDIOUNIT_QUEUE.store(1);
}

}  // namespace
}  // namespace tlv_test
