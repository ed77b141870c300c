// The scheduled sound player: the slice ring, handing slices over, and the
// render that plays them in order and completes them.
// Thread: see ScheduledSoundPlayer.h.
#include "platform/units/ScheduledSoundPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/audiounit/ComponentRegistry.h"

namespace tlv::au {

namespace {

constexpr uint32_t MAX_CHANNELS = 64;
// Slice times at or beyond this are refused: they could not be added to an
// origin without overflow, and no clock reaches them.
constexpr double LATEST_SAMPLE = 4611686018427387904.0;  // 2^62

std::atomic_ref<uint32_t> flags_of(ScheduledSlice* slice) { return std::atomic_ref<uint32_t>(slice->flags); }

// Whether the slice's buffers can be read for framesToRead frames.
bool readable(const ScheduledSlice& s) {
  const AudioBufferList* list = s.bufferList;
  if (list == nullptr || list->numberBuffers == 0 || list->numberBuffers > MAX_CHANNELS) return false;
  const AudioBuffer* buffers = list->buffers;
  for (uint32_t b = 0; b < list->numberBuffers; ++b) {
    if (buffers[b].numberChannels > 1) return false;
    if (uint64_t(buffers[b].dataByteSize) < uint64_t(s.framesToRead) * sizeof(float)) return false;
    if (s.framesToRead != 0 && buffers[b].data == nullptr) return false;
  }
  return true;
}

}  // namespace

// ---- the unit -------------------------------------------------------------------------

const ComponentDescription ScheduledSoundPlayer::DESCRIPTION{TypeGenerator, fourcc("sspl"), ManufacturerSystem, 0, 0};

void ScheduledSoundPlayer::registerComponent() {
  ComponentRegistry::shared().add(
      Component{DESCRIPTION, "Talvoro: Scheduled Sound Player", 0x00010000,
                [](const std::vector<uint32_t>&, const std::vector<uint32_t>& outputs) -> std::shared_ptr<Unit> {
                  if (!outputs.empty() && (outputs[0] == 0 || outputs[0] > MAX_CHANNELS)) return nullptr;
                  return std::make_shared<ScheduledSoundPlayer>(outputs);
                }});
}

ScheduledSoundPlayer::ScheduledSoundPlayer(const std::vector<uint32_t>& outputs)
    : ScheduledSoundPlayer(DESCRIPTION, outputs) {}

ScheduledSoundPlayer::ScheduledSoundPlayer(const ComponentDescription& description,
                                           const std::vector<uint32_t>& outputs)
    : Unit(description, {}, {outputs.empty() ? 2u : outputs[0]}) {}

ScheduledSoundPlayer::~ScheduledSoundPlayer() { dropAll(); }

void ScheduledSoundPlayer::uninitialize() {
  Unit::uninitialize();
  dropAll();
}

Status ScheduledSoundPlayer::reset(Scope, uint32_t) {
  dropBelow_.store(queue_.claimed(), std::memory_order_release);
  if (!isInitialized()) dropAll();
  return NoErr;
}

// The completion and its argument are read before Complete is set: from then
// on the caller may free the record.
void ScheduledSoundPlayer::complete(ScheduledSlice* slice) {
  const ScheduledSliceProc completion = slice->completion;
  void* user = slice->user;
  flags_of(slice).fetch_or(ScheduledSliceFlagComplete, std::memory_order_acq_rel);
  if (completion != nullptr) completion(user, slice);
}

void ScheduledSoundPlayer::dropAll() {
  if (current_ != nullptr) complete(current_);
  current_ = nullptr;
  uint64_t number;
  for (ScheduledSlice* slice = nullptr; queue_.pop(slice, &number);) complete(slice);
}

// ---- properties -----------------------------------------------------------------------

Status ScheduledSoundPlayer::getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size,
                                             bool* writable) {
  if (id != PropScheduleAudioSlice) return Unit::getPropertyInfo(id, scope, element, size, writable);
  if (scope != ScopeGlobal) return ErrInvalidScope;
  if (element != 0) return ErrInvalidElement;
  if (size != nullptr) *size = sizeof(ScheduledSlice);
  if (writable != nullptr) *writable = true;
  return NoErr;
}

// A slice is handed over, not read back: reading answers ErrInvalidProperty.
Status ScheduledSoundPlayer::getProperty(uint32_t id, Scope scope, uint32_t element, void* data, uint32_t* ioSize) {
  if (id != PropScheduleAudioSlice) return Unit::getProperty(id, scope, element, data, ioSize);
  return ErrInvalidProperty;
}

Status ScheduledSoundPlayer::setProperty(uint32_t id, Scope scope, uint32_t element, const void* data, uint32_t size) {
  if (id != PropScheduleAudioSlice) return Unit::setProperty(id, scope, element, data, size);
  if (scope != ScopeGlobal) return ErrInvalidScope;
  if (element != 0) return ErrInvalidElement;
  return schedule(data, size);
}

// The record is the caller's and stays so; the unit writes only its flags.
// Claiming it with one compare-and-swap on the flags makes a record handed
// over twice at once go in only once.
Status ScheduledSoundPlayer::schedule(const void* data, uint32_t size) {
  if (data == nullptr || size != sizeof(ScheduledSlice)) return ErrParam;
  auto* slice = static_cast<ScheduledSlice*>(const_cast<void*>(data));
  const double t = slice->timeStamp.sampleTime;
  if ((slice->timeStamp.flags & TimeStampSampleTimeValid) == 0 || !std::isfinite(t) || t >= LATEST_SAMPLE)
    return ErrInvalidPropertyValue;
  if (!readable(*slice)) return ErrInvalidPropertyValue;
  uint32_t before = flags_of(slice).load(std::memory_order_acquire);
  if ((before & (ScheduledSliceFlagScheduled | ScheduledSliceFlagComplete)) == ScheduledSliceFlagScheduled)
    return ErrCannotDoInCurrentContext;
  if (!flags_of(slice).compare_exchange_strong(before, ScheduledSliceFlagScheduled, std::memory_order_acq_rel))
    return ErrCannotDoInCurrentContext;
  if (queue_.push(slice)) return NoErr;
  flags_of(slice).store(before, std::memory_order_release);
  return ErrCannotDoInCurrentContext;
}

// ---- render ----------------------------------------------------------------------------

Status ScheduledSoundPlayer::render(uint32_t* flags, const TimeStamp& ts, uint32_t, uint32_t frames,
                                    AudioBufferList& io) {
  const uint64_t blockStart = ts.sampleTime > 0 ? uint64_t(ts.sampleTime) : 0;
  playSlices(flags, blockStart, 0, frames, 0, io);
  return NoErr;
}

// Makes the next slice not dropped by reset the current one, starting at
// `now` or at its own time, whichever is later. False when none waits.
bool ScheduledSoundPlayer::takeNext(uint64_t now, uint64_t origin) {
  const uint64_t dropBelow = dropBelow_.load(std::memory_order_acquire);
  uint64_t number;
  for (ScheduledSlice* slice = nullptr; queue_.pop(slice, &number);) {
    if (number < dropBelow) {
      complete(slice);
      continue;
    }
    const double t = slice->timeStamp.sampleTime;
    current_ = slice;
    currentNumber_ = number;
    currentRead_ = 0;
    currentStart_ = t < 0 ? now : std::max(now, origin + uint64_t(t));
    return true;
  }
  return false;
}

// Copies the current slice's next frames to io from offset `at`, at most
// `room` of them; the number copied.
uint32_t ScheduledSoundPlayer::copySlice(AudioBufferList& io, uint32_t at, uint32_t room) {
  const uint32_t n = std::min(room, current_->framesToRead - currentRead_);
  const AudioBufferList& list = *current_->bufferList;
  const AudioBuffer* buffers = list.buffers;
  for (uint32_t c = 0; c < io.numberBuffers; ++c) {
    const float* from = static_cast<const float*>(buffers[std::min(c, list.numberBuffers - 1)].data);
    std::memcpy(static_cast<float*>(io.buffers[c].data) + at, from + currentRead_, n * sizeof(float));
  }
  currentRead_ += n;
  return n;
}

void ScheduledSoundPlayer::playSlices(uint32_t* flags, uint64_t blockStart, uint32_t from, uint32_t frames,
                                      uint64_t origin, AudioBufferList& io) {
  for (uint32_t c = 0; c < io.numberBuffers; ++c) std::memset(io.buffers[c].data, 0, frames * sizeof(float));
  if (current_ != nullptr && currentNumber_ < dropBelow_.load(std::memory_order_acquire)) {
    complete(current_);
    current_ = nullptr;
  }
  bool played = false;
  uint32_t at = from;
  while (at < frames) {
    if (current_ == nullptr && !takeNext(blockStart + at, origin)) break;
    const uint64_t now = blockStart + at;
    if (currentStart_ > now) {
      if (currentStart_ - now >= frames - at) break;  // starts in a later block
      at += uint32_t(currentStart_ - now);
    }
    if (currentRead_ == 0) flags_of(current_).fetch_or(ScheduledSliceFlagBeganToRender, std::memory_order_acq_rel);
    const uint32_t n = copySlice(io, at, frames - at);
    played = played || n > 0;
    at += n;
    if (currentRead_ == current_->framesToRead) {
      complete(current_);
      current_ = nullptr;
    }
  }
  if (!played && flags != nullptr) *flags |= RenderOutputIsSilence;
}

}  // namespace tlv::au
