// Test support: a JACK client of the test's own that hears MIDI and audio
// on the server's frame clock, as jack_midi_dump -a shows it: each MIDI
// message with the frame it arrived at, and the first frame at which the
// audio input reached a level. It also counts the server's dropped cycles
// (xruns), after which frames no longer line up.
// Thread: the test's; the JACK process thread fills preallocated slots.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tlv_test {

class JackFrameCapture {
 public:
  static constexpr size_t SLOTS = 1024;
  struct Heard {
    uint32_t frame;      // the server's frame clock
    uint8_t bytes[3];    // the message's first three bytes
    uint32_t length;
  };

  bool open(const char* name, float level) {
    level_ = level;
    client_ = jack_client_open(name, JackNoStartServer, nullptr);
    if (client_ == nullptr) return false;
    midi_ = jack_port_register(client_, "midi", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    audio_ = jack_port_register(client_, "audio", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &JackFrameCapture::process, this);
    jack_set_xrun_callback(client_, &JackFrameCapture::xrun, this);
    return midi_ != nullptr && audio_ != nullptr && jack_activate(client_) == 0;
  }
  ~JackFrameCapture() {
    if (client_ != nullptr) jack_client_close(client_);
  }

  // The first port whose full name matches the pattern (a JACK regular
  // expression), of that type and direction; "" when none does (yet).
  std::string findPort(const std::string& pattern, const char* type, unsigned long flags,
                       std::chrono::milliseconds wait = std::chrono::milliseconds(10000)) const {
    for (auto end = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < end;) {
      if (const char** ports = jack_get_ports(client_, pattern.c_str(), type, flags)) {
        std::string first = ports[0] != nullptr ? ports[0] : "";
        jack_free(ports);
        if (!first.empty()) return first;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }
  bool connectMidiFrom(const std::string& port) { return jack_connect(client_, port.c_str(), jack_port_name(midi_)) == 0; }
  bool connectAudioFrom(const std::string& port) {
    return jack_connect(client_, port.c_str(), jack_port_name(audio_)) == 0;
  }

  // Every message heard so far, in order.
  std::vector<Heard> heard() const {
    const size_t n = std::min<size_t>(count_.load(std::memory_order_acquire), SLOTS);
    return std::vector<Heard>(slots_.begin(), slots_.begin() + long(n));
  }
  bool waitForMessages(size_t n, std::chrono::milliseconds wait) const {
    for (auto end = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < end;) {
      if (count_.load(std::memory_order_acquire) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The frame the audio first reached the level at, once it has.
  bool audioReached(uint32_t* frame) const {
    if (!loud_.load(std::memory_order_acquire)) return false;
    *frame = loudAt_.load(std::memory_order_relaxed);
    return true;
  }
  uint32_t xruns() const { return xruns_.load(); }

 private:
  static int process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackFrameCapture*>(arg);
    const jack_nframes_t start = jack_last_frame_time(self->client_);
    void* buffer = jack_port_get_buffer(self->midi_, frames);
    for (uint32_t e = 0, n = jack_midi_get_event_count(buffer); e < n; e++) {
      jack_midi_event_t ev;
      const size_t i = self->count_.load(std::memory_order_relaxed);
      if (jack_midi_event_get(&ev, buffer, e) != 0 || i >= SLOTS) continue;
      Heard& h = self->slots_[i];
      h.frame = start + ev.time;
      h.length = uint32_t(ev.size);
      for (size_t b = 0; b < 3; b++) h.bytes[b] = b < ev.size ? ev.buffer[b] : 0;
      self->count_.store(i + 1, std::memory_order_release);
    }
    const auto* audio = static_cast<const float*>(jack_port_get_buffer(self->audio_, frames));
    for (uint32_t i = 0; i < frames && !self->loud_.load(std::memory_order_relaxed); i++) {
      if (audio[i] < self->level_) continue;
      self->loudAt_.store(start + i, std::memory_order_relaxed);
      self->loud_.store(true, std::memory_order_release);
    }
    return 0;
  }
  static int xrun(void* arg) {
    static_cast<JackFrameCapture*>(arg)->xruns_.fetch_add(1);
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* midi_ = nullptr;
  jack_port_t* audio_ = nullptr;
  float level_ = 0.5f;
  std::array<Heard, SLOTS> slots_{};
  std::atomic<size_t> count_{0};
  std::atomic<bool> loud_{false};
  std::atomic<uint32_t> loudAt_{0};
  std::atomic<uint32_t> xruns_{0};
};

}  // namespace tlv_test
