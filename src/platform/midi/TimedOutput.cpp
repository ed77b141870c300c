// Sample times as frames of a JACK cycle, and one port's waiting messages.
// Thread: see TimedOutput.h.
#include "platform/midi/TimedOutput.h"

#include <cmath>
#include <cstring>

namespace tlv::midi {

namespace {

constexpr int64_t NEVER = INT64_MIN;
constexpr double FAR = double(int64_t(1) << 62);  // beyond any offset that means anything

}  // namespace

// A server's frame clock is 32 bits wide and wraps: the stamp's frame is
// taken against the cycle's as a signed difference, as JACK compares frames.
FrameMap FrameMap::of(const audio::PeriodStamp* stamp, uint32_t cycleStart, uint32_t cycleFrames,
                      int64_t cycleStartNs, int64_t cycleNs) {
  FrameMap m;
  if (stamp == nullptr) return m;
  m.sample_ = int64_t(stamp->sample);
  if (stamp->onServerFrames) {
    m.kind_ = Kind::ServerFrames;
    m.frameBase_ = int64_t(int32_t(stamp->serverFrame - cycleStart));
    return m;
  }
  if (stamp->rate == 0 || cycleNs <= 0 || cycleFrames == 0) return m;
  m.kind_ = Kind::MonotonicClock;
  m.ns_ = int64_t(stamp->ns) - cycleStartNs;
  m.rate_ = stamp->rate;
  m.cycleFrames_ = cycleFrames;
  m.cycleNs_ = cycleNs;
  return m;
}

int64_t FrameMap::offset(int64_t due) const {
  if (due == AT_ONCE) return NEVER;
  switch (kind_) {
    case Kind::AtOnce: return NEVER;
    case Kind::ServerFrames: return due - sample_ + frameBase_;
    case Kind::MonotonicClock: {
      const double ns = double(ns_) + double(due - sample_) * 1e9 / double(rate_);
      const double frames = ns * double(cycleFrames_) / double(cycleNs_);
      if (frames >= FAR) return int64_t(FAR);
      if (frames <= -FAR) return -int64_t(FAR);
      return std::llround(frames);
    }
  }
  return NEVER;
}

TimedOutput::TimedOutput()
    : waiting_(new Waiting[EVENTS]), bytes_(new uint8_t[BYTES]), spare_(new uint8_t[BYTES]) {}

// The new message goes after every one due no later: messages come mostly
// in due order, so the walk back from the end is short.
uint8_t* TimedOutput::take(int64_t due, uint32_t length) {
  if (count_ == EVENTS || length > BYTES - used_) return nullptr;
  size_t i = count_;
  while (i > 0 && waiting_[i - 1].due > due) i--;
  std::memmove(&waiting_[i + 1], &waiting_[i], (count_ - i) * sizeof(Waiting));
  waiting_[i] = Waiting{due, uint32_t(used_), length};
  count_++;
  uint8_t* at = bytes_.get() + used_;
  used_ += length;
  return at;
}

// The bytes of messages that came out of due order lie out of order too:
// the rest are copied whole into the spare area, which then takes over.
void TimedOutput::drop(size_t n) {
  if (n == 0) return;
  size_t packed = 0;
  for (size_t i = n; i < count_; i++) {
    Waiting& w = waiting_[i];
    std::memcpy(spare_.get() + packed, bytes_.get() + w.at, w.length);
    w.at = uint32_t(packed);
    packed += w.length;
    waiting_[i - n] = w;
  }
  count_ -= n;
  used_ = packed;
  bytes_.swap(spare_);
}

}  // namespace tlv::midi
