// The loopback MIDI back end.
// Thread: see LoopbackMIDI.h.
#include "platform/midi/LoopbackMIDI.h"

#include <algorithm>

namespace tlv::midi {

// Plays the platform's part in memory: the add calls fill the endpoint lists, and sending only
// appends to a log. Input runs on the calling thread straight into the registered handler, and
// sendAt and publishAt share one log that sent and waitForSent read. Order matters: openInput must
// succeed before connectSource, and connectSource before fromSource, or the later call answers
// false. A virtual source id of 0 makes publishAt fail and keeps that source out of the listing.
LoopbackMIDI::LoopbackMIDI(bool virtualSourceFails) : virtualSource_(virtualSourceFails ? 0 : VIRTUAL_SOURCE_ID) {}

void LoopbackMIDI::addDevice(const Device& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_.push_back(device);
}

void LoopbackMIDI::addSource(const Endpoint& source) {
  std::lock_guard<std::mutex> lock(mutex_);
  sources_.push_back(source);
}

void LoopbackMIDI::addDestination(const Endpoint& destination) {
  std::lock_guard<std::mutex> lock(mutex_);
  destinations_.push_back(destination);
}

void LoopbackMIDI::refuseInput(bool refuse) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuseInput_ = refuse;
}

// The packets point into the caller's vectors without copying, so the list must not outlive the
// argument.
std::vector<Packet> LoopbackMIDI::packets_of(const std::vector<std::vector<uint8_t>>& packets) {
  std::vector<Packet> list;
  for (const auto& p : packets) list.push_back({p.data(), p.size()});
  return list;
}

bool LoopbackMIDI::fromSource(int32_t source, const std::vector<std::vector<uint8_t>>& packets) {
  InputHandler* handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handler_ == nullptr || connected_.count(source) == 0) return false;
    // Copied out so that the handler runs unlocked: one that answers with sendAt would otherwise
    // deadlock on this non-recursive mutex.
    handler = handler_;
  }
  const std::vector<Packet> list = packets_of(packets);
  handler->fromSource(source, list.data(), list.size());
  return true;
}

bool LoopbackMIDI::toVirtualDestination(const std::vector<std::vector<uint8_t>>& packets) {
  InputHandler* handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An opened input is enough here; no source has to be connected.
    if (handler_ == nullptr) return false;
    handler = handler_;
  }
  const std::vector<Packet> list = packets_of(packets);
  handler->toVirtualDestination(list.data(), list.size());
  return true;
}

std::vector<LoopbackMIDI::Sent> LoopbackMIDI::sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

bool LoopbackMIDI::waitForSent(size_t n, std::chrono::milliseconds wait) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The log is never cleared, so n counts from construction: with 2 messages logged, waiting for 3
  // wakes on the next one, and waiting for 2 returns at once.
  return sentChanged_.wait_for(lock, wait, [&] { return sent_.size() >= n; });
}

int LoopbackMIDI::inputOpens() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return inputOpens_;
}

std::vector<int32_t> LoopbackMIDI::connectedSources() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {connected_.begin(), connected_.end()};
}

std::vector<Device> LoopbackMIDI::devices() {
  std::lock_guard<std::mutex> lock(mutex_);
  return devices_;
}

// Our virtual source is a source like any other, as the platform lists it.
std::vector<Endpoint> LoopbackMIDI::sources() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Endpoint> list = sources_;
  // Added to the copy only, so connectSource, which searches sources_, does not find it there.
  if (virtualSource_ != 0) list.push_back({virtualSource_, VIRTUAL_SOURCE_NAME});
  return list;
}

std::vector<Endpoint> LoopbackMIDI::destinations() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Endpoint> list = destinations_;
  if (handler_ != nullptr) list.push_back({VIRTUAL_DESTINATION_ID, VIRTUAL_DESTINATION_NAME});
  return list;
}

bool LoopbackMIDI::openInput(InputHandler* handler, std::string* why) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted before the refusal check, so refused attempts count too.
  ++inputOpens_;
  if (refuseInput_) {
    *why = "the loopback refuses input";
    return false;
  }
  handler_ = handler;
  return true;
}

bool LoopbackMIDI::connectSource(int32_t source) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handler_ == nullptr) return false;
  const bool known =
      std::any_of(sources_.begin(), sources_.end(), [&](const Endpoint& e) { return e.id == source; });
  if (!known) return false;
  // A set: connecting a source twice still answers true and leaves one entry.
  connected_.insert(source);
  return true;
}

bool LoopbackMIDI::sendAt(int32_t destination, const uint8_t* bytes, size_t length, int64_t due) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The virtual destination exists once a handler is set, so it is tested apart from the added
  // ones.
  const bool known = destination == VIRTUAL_DESTINATION_ID ? handler_ != nullptr
                                                            : std::any_of(destinations_.begin(), destinations_.end(),
                                                                          [&](const Endpoint& e) { return e.id == destination; });
  if (!known) return false;
  // The bytes are copied and logged at once; `due` is stored, not waited for.
  sent_.push_back({destination, std::vector<uint8_t>(bytes, bytes + length), false, due});
  sentChanged_.notify_all();
  return true;
}

bool LoopbackMIDI::publishAt(const uint8_t* bytes, size_t length, int64_t due) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (virtualSource_ == 0) return false;
  // Logged under the source's own id, 129 * 256 + 1 = 33025.
  sent_.push_back({virtualSource_, std::vector<uint8_t>(bytes, bytes + length), true, due});
  sentChanged_.notify_all();
  return true;
}

}  // namespace tlv::midi
