// Test support: a JACK client of the test's own with one MIDI input port,
// keeping the first messages it receives as hex text ("90 3c 64").
// Thread: the test's; the JACK process thread fills preallocated slots.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace tlv_test {

class JackCapture {
 public:
  bool open(const char* name) {
    client_ = jack_client_open(name, JackNoStartServer, nullptr);
    if (client_ == nullptr) return false;
    port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &JackCapture::process, this);
    return port_ != nullptr && jack_activate(client_) == 0;
  }
  ~JackCapture() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  std::string portName() const { return jack_port_name(port_); }

  // Connects a port to ours once it exists (bounded wait).
  bool connectFrom(const std::string& source, std::chrono::milliseconds wait = std::chrono::milliseconds(10000)) {
    for (auto end = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < end;) {
      if (jack_connect(client_, source.c_str(), jack_port_name(port_)) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The names of the server's ports that belong to the client `client`.
  std::vector<std::string> portsOf(const std::string& client) const {
    std::vector<std::string> names;
    const std::string pattern = "^" + client + ":";
    if (const char** ports = jack_get_ports(client_, pattern.c_str(), nullptr, 0)) {
      for (size_t i = 0; ports[i] != nullptr; i++) names.emplace_back(ports[i]);
      jack_free(ports);
    }
    return names;
  }

  // Every message so far, one line each.
  std::string seen() const {
    std::string out;
    for (size_t i = 0; i < std::min<size_t>(count_.load(std::memory_order_acquire), SLOTS); i++)
      out += std::string(slots_[i].text) + "\n";
    return out;
  }
  bool waitFor(const std::string& line, std::chrono::milliseconds wait = std::chrono::milliseconds(10000)) const {
    for (auto end = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < end;) {
      if (seen().find(line + "\n") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  static constexpr size_t SLOTS = 64;
  struct Slot {
    char text[64];
  };

  static int process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackCapture*>(arg);
    void* buffer = jack_port_get_buffer(self->port_, frames);
    for (uint32_t e = 0, n = jack_midi_get_event_count(buffer); e < n; e++) {
      jack_midi_event_t ev;
      const size_t i = self->count_.load(std::memory_order_relaxed);
      if (jack_midi_event_get(&ev, buffer, e) != 0 || i >= SLOTS) continue;
      char* t = self->slots_[i].text;
      t[0] = 0;
      for (size_t b = 0, used = 0; b < ev.size && used + 4 < sizeof(Slot::text); b++)
        used += size_t(std::snprintf(t + used, sizeof(Slot::text) - used, b ? " %02x" : "%02x", ev.buffer[b]));
      self->count_.store(i + 1, std::memory_order_release);
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  std::array<Slot, SLOTS> slots_{};
  std::atomic<size_t> count_{0};
};

}  // namespace tlv_test
