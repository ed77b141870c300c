// The loopback MIDI back end for tests: endpoints a test lays out, input a
// test delivers as the platform's input thread would, and a record of every
// message sent or published.
// Thread: set-up and input on the test's thread (input calls are the input
// thread); sends on any thread (the queue thread's); one mutex guards the
// tables, never held while the handler runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "platform/midi/MIDIBackend.h"

namespace tlv::midi {

class LoopbackMIDI final : public Backend {
 public:
  // Our virtual source's id, as the sequencer would number client 129's port 1.
  static constexpr int32_t VIRTUAL_SOURCE_ID = 129 * 256 + 1;

  // virtualSourceFails: the platform refuses the virtual source (id 0).
  explicit LoopbackMIDI(bool virtualSourceFails = false);

  // ---- what the platform holds (Thread: the test's) ----
  void addDevice(const Device& device);
  void addSource(const Endpoint& source);
  void addDestination(const Endpoint& destination);
  // The next openInput fails.
  void refuseInput(bool refuse);

  // ---- input, as the input thread delivers it ----
  // False (nothing delivered) when the source is not connected to the
  // input port, as the platform drops it.
  bool fromSource(int32_t source, const std::vector<std::vector<uint8_t>>& packets);
  // False when the virtual destination does not exist.
  bool toVirtualDestination(const std::vector<std::vector<uint8_t>>& packets);

  // ---- what was sent ----
  struct Sent {
    int32_t destination;  // VIRTUAL_SOURCE_ID for a publication
    std::vector<uint8_t> bytes;
    bool published;
    int64_t due;          // the sample it was sent for, or AT_ONCE
  };
  std::vector<Sent> sent() const;
  // Waits (bounded) until at least n messages were sent or published.
  bool waitForSent(size_t n, std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) const;
  int inputOpens() const;
  std::vector<int32_t> connectedSources() const;

  // ---- Backend ----
  const char* kind() const override { return "loopback"; }
  int32_t virtualSource() const override { return virtualSource_; }
  std::vector<Device> devices() override;
  std::vector<Endpoint> sources() override;
  std::vector<Endpoint> destinations() override;
  bool openInput(InputHandler* handler, std::string* why) override;
  bool connectSource(int32_t source) override;
  bool sendAt(int32_t destination, const uint8_t* bytes, size_t length, int64_t due) override;
  bool publishAt(const uint8_t* bytes, size_t length, int64_t due) override;

 private:
  static std::vector<Packet> packets_of(const std::vector<std::vector<uint8_t>>& packets);

  const int32_t virtualSource_;
  mutable std::mutex mutex_;
  mutable std::condition_variable sentChanged_;
  std::vector<Device> devices_;             // under mutex_
  std::vector<Endpoint> sources_;           // under mutex_
  std::vector<Endpoint> destinations_;      // under mutex_
  std::set<int32_t> connected_;             // under mutex_
  std::vector<Sent> sent_;                  // under mutex_
  InputHandler* handler_ = nullptr;         // under mutex_; set once by openInput
  bool refuseInput_ = false;                // under mutex_
  int inputOpens_ = 0;                      // under mutex_
};

}  // namespace tlv::midi
