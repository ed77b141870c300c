// The example arpeggio is heard: rendered offline by talvoro-render, and
// sent over TCP to a running talvoro on the null device, whose tap records
// it. Both files hold sound where the notes are, and silence before them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../SchemeInterface/TalvoroProgram.h"
#include "JackServer.h"

namespace tlv_test {
namespace {

struct Wav {
  uint32_t rate = 0;
  uint16_t channels = 0;
  std::vector<int16_t> samples;  // interleaved
};

// 16-bit PCM files: ours, and those jack_rec writes (more chunks than ours).
bool read_wav(const std::string& path, Wav* w) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
  };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return false;
  bool format = false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const size_t size = u32(at + 4), body = at + 8;
    if (id == "fmt " && body + 16 <= bytes.size()) {
      w->channels = uint16_t(uint8_t(bytes[body + 2]) | uint8_t(bytes[body + 3]) << 8);
      w->rate = u32(body + 4);
      format = uint8_t(bytes[body + 14]) == 16;
    } else if (id == "data" && format) {
      const size_t n = std::min(size, bytes.size() - body);
      w->samples.resize(n / 2);
      std::memcpy(w->samples.data(), bytes.data() + body, w->samples.size() * 2);
      return true;
    }
    at = body + size + (size & 1);
  }
  return false;
}

// The first interleaved frame whose sample is louder than `level`.
size_t first_sound(const Wav& w, int level = 100) {
  for (size_t i = 0; i < w.samples.size(); ++i)
    if (std::abs(int(w.samples[i])) > level) return i / w.channels;
  return size_t(-1);
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string temp_path(const char* tag) {
  return "/tmp/tlv-" + std::string(tag) + "-" + std::to_string(getpid()) + ".wav";
}

TEST(Arpeggio, RendersOfflineToAWavFile) {
  const std::string out = temp_path("render");
  const std::string command = std::string(TALVORO_RENDER_BINARY) + " -r " + TLV_RESOURCES_DIR + " " + TLV_EXAMPLES_DIR +
                              "/arpeggio.scm " + out + " 3 > " + out + ".log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << read_text(out + ".log");
  Wav w;
  ASSERT_TRUE(read_wav(out, &w));
  EXPECT_EQ(w.rate, 44100u);
  EXPECT_EQ(w.channels, 2u);
  EXPECT_GE(w.samples.size() / 2, size_t(3 * 44100));
  // The first note is due a tenth of a second after the file was read.
  const size_t onset = first_sound(w);
  EXPECT_GT(onset, 4000u);
  EXPECT_LT(onset, 6000u);
  // The last of the sixteen notes starts at 1.975 s: sound there too.
  Wav last = w;
  last.samples.assign(w.samples.begin() + 2 * size_t(1.98 * 44100), w.samples.begin() + 2 * size_t(2.2 * 44100));
  EXPECT_NE(first_sound(last), size_t(-1)) << "the whole arpeggio played";
  EXPECT_EQ(read_text(out + ".log").find("::"), std::string::npos) << "no error in the score";
  std::remove(out.c_str());
  std::remove((out + ".log").c_str());
}

TEST(Arpeggio, PlaysWhenSentToTalvoroOverTcp) {
  const std::string out = temp_path("tap");
  const int base = base_port();
  launch_options o;
  o.primary = base;
  o.utility = base + 1;
  o.environment = {{"TLV_NULL_TAP", out}};
  running_program r = launch(o);
  auto c = connect_when_up(r, "primary process");
  ASSERT_NE(c, nullptr) << r.output();
  ASSERT_TRUE(c->reply().has_value()) << "greeting";
  const auto reply = c->eval(read_text(std::string(TLV_EXAMPLES_DIR) + "/arpeggio.scm"), std::chrono::seconds(20));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->find("::"), std::string::npos) << "no error: " << *reply;
  std::this_thread::sleep_for(std::chrono::milliseconds(2800));
  const int status = stop(r, SIGTERM);
  EXPECT_TRUE(WIFEXITED(status)) << r.output();
  Wav w;
  ASSERT_TRUE(read_wav(out, &w)) << r.output();
  EXPECT_NE(first_sound(w), size_t(-1)) << "the tap holds sound";
  std::remove(out.c_str());
}

// The JACK client whose ports are talvoro's audio output: its MIDI client,
// made first at start-up, holds the name "Talvoro", so the audio one may be
// "Talvoro-01". Empty when none has an "outport 0".
std::string audio_client() {
  FILE* lsp = popen("jack_lsp 2>/dev/null", "r");
  if (lsp == nullptr) return "";
  std::string client;
  char line[512];
  while (client.empty() && std::fgets(line, sizeof line, lsp) != nullptr) {
    const std::string port(line, std::strcspn(line, "\n"));
    const std::string tail = ":outport 0";
    if (port.rfind("Talvoro", 0) == 0 && port.size() > tail.size() &&
        port.compare(port.size() - tail.size(), tail.size(), tail) == 0)
      client = port.substr(0, port.size() - tail.size());
  }
  pclose(lsp);
  return client;
}

// Live on a device: talvoro on a JACK server (its dummy back end stands for
// the sound card), recorded from its output ports by jack_rec.
TEST(Arpeggio, PlaysLiveOnAJackDevice) {
  if (!JackServer::available() || !on_path("jack_rec")) GTEST_SKIP() << "jackd, jack_wait or jack_rec is missing";
  JackServer jack;
  const auto failure = jack.start(44100, 512);
  ASSERT_FALSE(failure.has_value()) << *failure;
  const int base = base_port();
  launch_options o;
  o.primary = base;
  o.utility = base + 1;
  o.environment = {{"TLV_AUDIO_DRIVER", "jack"}};
  running_program r = launch(o);
  auto c = connect_when_up(r, "primary process");
  ASSERT_NE(c, nullptr) << r.output();
  ASSERT_TRUE(c->reply().has_value()) << "greeting";
  ASSERT_NE(r.output().find("(rtaudio)"), std::string::npos) << "talvoro runs on the JACK device: " << r.output();
  const std::string out = temp_path("live");
  const std::string client = audio_client();
  ASSERT_FALSE(client.empty()) << "talvoro's audio ports";
  const pid_t recorder = spawn({"jack_rec", "-f", out, "-d", "3", client + ":outport 0", client + ":outport 1"});
  ASSERT_GT(recorder, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto reply = c->eval(read_text(std::string(TLV_EXAMPLES_DIR) + "/arpeggio.scm"), std::chrono::seconds(20));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->find("::"), std::string::npos) << "no error: " << *reply;
  int status = 0;
  waitpid(recorder, &status, 0);
  stop(r, SIGTERM);
  Wav w;
  ASSERT_TRUE(read_wav(out, &w)) << "jack_rec wrote " << out;
  EXPECT_NE(first_sound(w), size_t(-1)) << "the device played the arpeggio";
  std::remove(out.c_str());
}

}  // namespace
}  // namespace tlv_test
