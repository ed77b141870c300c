// The audio file player: the start time stamp and the render that holds
// the slices back until it.
// Thread: see AudioFilePlayer.h.
#include "platform/units/AudioFilePlayer.h"

#include <cmath>
#include <cstring>

#include "platform/audiounit/ComponentRegistry.h"

namespace tlv::au {

namespace {

// Puts a movable start in front of the scheduled sound player. setProperty checks a start time
// stamp and publishes it through two atomics; the next render turns it into origin_, the clock
// sample where the timeline begins, and works out how much of the block lies before it. The base
// class's playSlices then does the playing, and other properties go to the base class too.
constexpr uint32_t MAX_CHANNELS = 64;
constexpr double LATEST_SAMPLE = 4611686018427387904.0;  // 2^62, as for slice times

}  // namespace

const ComponentDescription AudioFilePlayer::DESCRIPTION{TypeGenerator, fourcc("afpl"), ManufacturerSystem, 0, 0};

void AudioFilePlayer::registerComponent() {
  ComponentRegistry::shared().add(
      Component{DESCRIPTION, "Talvoro: Audio File Player", 0x00010000,
                [](const std::vector<uint32_t>&, const std::vector<uint32_t>& outputs) -> std::shared_ptr<Unit> {
                  // Only element 0 is checked; an empty array passes and leaves the channel count
                  // to the base class.
                  if (!outputs.empty() && (outputs[0] == 0 || outputs[0] > MAX_CHANNELS)) return nullptr;
                  return std::make_shared<AudioFilePlayer>(outputs);
                }});
}

AudioFilePlayer::AudioFilePlayer(const std::vector<uint32_t>& outputs) : ScheduledSoundPlayer(DESCRIPTION, outputs) {
  startStamp_.sampleTime = -1.0;
  startStamp_.flags = TimeStampSampleTimeValid;
}

void AudioFilePlayer::uninitialize() {
  ScheduledSoundPlayer::uninitialize();
  // The counter starts at 0 and goes up by one per setting, so this value differs from it and the
  // next render works out origin_ again.
  seenGeneration_ = UINT64_MAX;
}

Status AudioFilePlayer::getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable) {
  if (id != PropScheduleStartTimeStamp)
    return ScheduledSoundPlayer::getPropertyInfo(id, scope, element, size, writable);
  if (scope != ScopeGlobal) return ErrInvalidScope;
  if (element != 0) return ErrInvalidElement;
  if (size != nullptr) *size = sizeof(TimeStamp);
  if (writable != nullptr) *writable = true;
  return NoErr;
}

Status AudioFilePlayer::getProperty(uint32_t id, Scope scope, uint32_t element, void* data, uint32_t* ioSize) {
  if (id != PropScheduleStartTimeStamp) return ScheduledSoundPlayer::getProperty(id, scope, element, data, ioSize);
  if (scope != ScopeGlobal) return ErrInvalidScope;
  if (element != 0) return ErrInvalidElement;
  // A larger buffer is accepted here and *ioSize comes back as the size written, whereas
  // setProperty wants the exact size.
  if (data == nullptr || ioSize == nullptr || *ioSize < sizeof(TimeStamp)) return ErrParam;
  std::memcpy(data, &startStamp_, sizeof startStamp_);
  *ioSize = sizeof startStamp_;
  return NoErr;
}

Status AudioFilePlayer::setProperty(uint32_t id, Scope scope, uint32_t element, const void* data, uint32_t size) {
  if (id != PropScheduleStartTimeStamp) return ScheduledSoundPlayer::setProperty(id, scope, element, data, size);
  if (scope != ScopeGlobal) return ErrInvalidScope;
  if (element != 0) return ErrInvalidElement;
  if (data == nullptr || size != sizeof(TimeStamp)) return ErrParam;
  TimeStamp stamp;
  std::memcpy(&stamp, data, sizeof stamp);
  // A negative time passes, meaning at once. NaN, infinities and huge values are refused before
  // anything is stored, so the earlier start stands and render's cast to uint64_t stays in range.
  if ((stamp.flags & TimeStampSampleTimeValid) == 0 || !std::isfinite(stamp.sampleTime) ||
      stamp.sampleTime >= LATEST_SAMPLE)
    return ErrInvalidPropertyValue;
  startStamp_ = stamp;
  startSample_.store(stamp.sampleTime, std::memory_order_relaxed);
  // Raised even for an unchanged stamp: setting -1 again moves the origin to the next block
  // rendered.
  startGeneration_.fetch_add(1, std::memory_order_release);
  return NoErr;
}

Status AudioFilePlayer::render(uint32_t* flags, const TimeStamp& ts, uint32_t, uint32_t frames, AudioBufferList& io) {
  const uint64_t blockStart = ts.sampleTime > 0 ? uint64_t(ts.sampleTime) : 0;
  const uint64_t generation = startGeneration_.load(std::memory_order_acquire);
  if (generation != seenGeneration_) {
    seenGeneration_ = generation;
    const double start = startSample_.load(std::memory_order_relaxed);
    origin_ = start < 0 ? blockStart : uint64_t(start);
  }
  // Frames of this block before the origin, capped at the block length. With origin 1000 and 512
  // frames from 768, from is 232; with origin 2000 it is 512, the whole block.
  const uint32_t from = origin_ <= blockStart ? 0 : uint32_t(std::min<uint64_t>(origin_ - blockStart, frames));
  playSlices(flags, blockStart, from, frames, origin_, io);
  return NoErr;
}

}  // namespace tlv::au
