// The MIDI back ends: message lengths by status, the choice of back end, and
// the JACK back end against a private server (skipped without jackd).
// Thread: the test's; the back end's input thread hands packets to the
// recorder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "JackServer.h"
#include "platform/midi/MIDIBackend.h"

namespace tlv_test {
namespace {

using namespace tlv::midi;

// Every status byte, against the lengths of the MIDI message table.
TEST(MIDIBackendTest, EveryByteTakesItsDataBytes) {
  for (int b = 0; b < 256; b++) {
    SCOPED_TRACE(b);
    int want;
    if (b < 0x80) want = -1;                     // a data byte
    else if (b < 0xC0) want = 2;                 // note off, note on, key pressure, control change
    else if (b < 0xE0) want = 1;                 // program change, channel pressure
    else if (b < 0xF0) want = 2;                 // pitch wheel
    else if (b == 0xF1 || b == 0xF3) want = 1;   // time code quarter frame, song select
    else if (b == 0xF2) want = 2;                // song position
    else want = 0;                               // F0, undefined, tune request, F7, real-time
    EXPECT_EQ(data_bytes_of(uint8_t(b)), want);
  }
}

class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    setenv(name, value, 1);
  }
  ~EnvironmentVariable() {
    if (saved_)
      setenv(name_, saved_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(MIDIBackendTest, TheChoiceOfBackEnd) {
  struct row {
    const char* choice;
    const char* why;  // the reason given, or its beginning when it ends in '*'
    const char* trace;
  };
  struct stat st {};
  const bool noSequencer = stat("/dev/snd/seq", &st) != 0;
  std::vector<row> rows = {
      {"none", "TLV_MIDI_BACKEND is \"none\"", "MIDI switched off"},
      {"coremidi", "TLV_MIDI_BACKEND names no back end: \"coremidi\" (alsa, jack, none)", "an unknown name"},
  };
  if (noSequencer) rows.push_back({"alsa", "the ALSA sequencer does not open (*", "no /dev/snd/seq here"});
  for (const row& r : rows) {
    SCOPED_TRACE(r.trace);
    EnvironmentVariable choice("TLV_MIDI_BACKEND", r.choice);
    std::string why;
    EXPECT_EQ(open_backend(&why), nullptr);
    const std::string want = r.why;
    if (want.back() == '*')
      EXPECT_EQ(why.substr(0, want.size() - 1), want.substr(0, want.size() - 1));
    else
      EXPECT_EQ(why, want);
  }
}

// What the back end hands on, for the test to wait for.
class Recorder : public InputHandler {
 public:
  void fromSource(int32_t source, const Packet* packets, size_t count) override { add(source, packets, count); }
  void toVirtualDestination(const Packet* packets, size_t count) override { add(0, packets, count); }
  // The first packet from `source` (0: to the virtual destination).
  std::optional<std::vector<uint8_t>> waitFor(int32_t source) {
    std::unique_lock<std::mutex> lock(m_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return got_.count(source) != 0; })) return std::nullopt;
    return got_.find(source)->second;
  }
  // Every packet from `source`, in order.
  std::vector<std::vector<uint8_t>> all(int32_t source) {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<std::vector<uint8_t>> out;
    for (auto [at, end] = got_.equal_range(source); at != end; ++at) out.push_back(at->second);
    return out;
  }
  // Waits until the last packet from `source` is `last`.
  bool waitForLast(int32_t source, const std::vector<uint8_t>& last) {
    for (int i = 0; i < 2000; i++) {
      const auto got = all(source);
      if (!got.empty() && got.back() == last) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  void add(int32_t source, const Packet* packets, size_t count) {
    std::lock_guard<std::mutex> lock(m_);
    for (size_t i = 0; i < count; i++) got_.emplace(source, std::vector<uint8_t>(packets[i].bytes, packets[i].bytes + packets[i].length));
    changed_.notify_all();
  }
  std::mutex m_;
  std::condition_variable changed_;
  std::multimap<int32_t, std::vector<uint8_t>> got_;
};

std::optional<Endpoint> find(const std::vector<Endpoint>& list, const std::string& name) {
  for (const Endpoint& e : list)
    if (e.name == name) return e;
  return std::nullopt;
}

// Our virtual source connected to our own input port, and our output port
// sending to our virtual destination: both round trips through the server.
TEST(JackMIDITest, MessagesGoRoundThroughTheServer) {
  if (!JackServer::available()) GTEST_SKIP() << "jackd is not installed";
  JackServer jack;
  const auto failure = jack.start(44100, 512);
  ASSERT_FALSE(failure.has_value()) << *failure;
  std::string why;
  std::unique_ptr<Backend> backend = open_jack_midi(&why);
  ASSERT_NE(backend, nullptr) << why;
  EXPECT_STREQ(backend->kind(), "JACK MIDI");

  const auto source = find(backend->sources(), "Talvoro:Talvoro Virtual Output");
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->id, backend->virtualSource());
  EXPECT_FALSE(find(backend->sources(), "Talvoro:Talvroo Output port").has_value()) << "the output port is no source";
  EXPECT_FALSE(find(backend->destinations(), "Talvoro:Talvoro Virtual Input").has_value()) << "no input asked for yet";

  Recorder recorder;
  ASSERT_TRUE(backend->openInput(&recorder, &why)) << why;
  const auto destination = find(backend->destinations(), "Talvoro:Talvoro Virtual Input");
  ASSERT_TRUE(destination.has_value());
  EXPECT_EQ(destination->id, VIRTUAL_DESTINATION_ID);
  ASSERT_TRUE(backend->connectSource(source->id));
  EXPECT_FALSE(find(backend->destinations(), "Talvoro:Talvoro Input port").has_value()) << "the input port is no destination";

  const uint8_t note[] = {0x90, 0x3C, 0x64};
  ASSERT_TRUE(backend->publish(note, sizeof note));
  EXPECT_EQ(recorder.waitFor(source->id), (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
  ASSERT_TRUE(backend->connectSource(source->id)) << "connected again";
  const uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  ASSERT_TRUE(backend->send(VIRTUAL_DESTINATION_ID, sysex, sizeof sysex));
  EXPECT_EQ(recorder.waitFor(0), (std::vector<uint8_t>(sysex, sysex + sizeof sysex)));
  // The second note comes once although the source was connected twice; a
  // marker in a later cycle shows nothing more is on its way.
  ASSERT_TRUE(backend->publish(note, sizeof note));
  ASSERT_TRUE(recorder.waitForLast(source->id, {0x90, 0x3C, 0x64}));
  const uint8_t marker[] = {0xFE};
  ASSERT_TRUE(backend->publish(marker, sizeof marker));
  ASSERT_TRUE(recorder.waitForLast(source->id, {0xFE}));
  EXPECT_EQ(recorder.all(source->id), (std::vector<std::vector<uint8_t>>{{0x90, 0x3C, 0x64}, {0x90, 0x3C, 0x64}, {0xFE}}));
  EXPECT_FALSE(backend->send(4242, note, sizeof note)) << "an id no port has";
  backend.reset();
}

}  // namespace
}  // namespace tlv_test
