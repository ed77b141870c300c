// The record buffer: its memory, the recording render and the fetch.
// Thread: see TalvoroRecord.h.
#include "TalvoroRecord.h"

#include <cstdlib>
#include <cstring>

#include "ObjectShim.h"
#include "platform/audiounit/ComponentEntryPoint.h"

namespace tlv::plugins {

using namespace au;

namespace {

// The row's index is the parameter's id, so this single row serves PARAM_RECORD (0); its default
// of 0 leaves recording off until a caller raises it.
const IndexedParameter PARAMETER_TABLE[1] = {
    {"Record", UnitBoolean, 0.0f, 1.0f, 0.0f},
};

// The buffer list a fetch hands out: two buffers, at the offsets of
// AudioBufferList (40 bytes).
struct TwoBufferList {
  uint32_t numberBuffers;
  // Puts the buffers at offset 8, where their pointers are aligned: 8 + 2 * 16 gives the 40 bytes
  // asserted below.
  uint32_t pad;
  AudioBuffer buffers[2];
};
static_assert(sizeof(TwoBufferList) == 40 && offsetof(TwoBufferList, buffers) == offsetof(AudioBufferList, buffers));

}  // namespace

TalvoroRecord::TalvoroRecord(const ComponentDescription& description) : EffectUnit(description, 2, true) {
  useIndexedParameters(1, PARAMETER_TABLE);
}

Status TalvoroRecord::initialize() {
  // A repeated call keeps the memory and the recording as they are.
  if (isInitialized()) return NoErr;
  // Freed before the new block is allocated, so the two never exist together; the size drops to 0
  // with it and is set again only once the allocation has succeeded.
  memory_.reset();
  recordSize_ = 0;
  // Two channels of 4-byte floats make 8 bytes a frame: at 48000 Hz, 48000 * 8 * 60 = 23040000
  // bytes, 11520000 for each channel.
  const auto size = uint32_t(sampleRate() * 8.0 * SECONDS);
  memory_.reset(new float[size / sizeof(float)]());
  recordSize_ = size;
  position_.store(0, std::memory_order_release);
  restart_.store(false);
  return EffectUnit::initialize();
}

Status TalvoroRecord::setParameterAt(uint32_t id, Scope scope, uint32_t element, float value, uint64_t sampleTime) {
  if (id == PARAM_RECORD && scope == ScopeGlobal && value > 0.0f) {
    // The zeroed position alone is not enough: a render under way may store its old position plus
    // a slice over it. The flag then stays set, and the next recorded slice starts at 0 all the
    // same.
    restart_.store(true, std::memory_order_release);
    position_.store(0, std::memory_order_release);
  }
  return EffectUnit::setParameterAt(id, scope, element, value, sampleTime);
}

// ---- properties ----------------------------------------------------------------

Status TalvoroRecord::getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable) {
  if (id != PROP_RECORDED_AUDIO) return EffectUnit::getPropertyInfo(id, scope, element, size, writable);
  if (globalParameter(PARAM_RECORD) == 1.0f) return ErrCannotDoInCurrentContext;
  if (size != nullptr) *size = 4;
  if (writable != nullptr) *writable = true;
  return NoErr;
}

Status TalvoroRecord::getProperty(uint32_t id, Scope scope, uint32_t element, void* data, uint32_t* ioSize) {
  if (id != PROP_RECORDED_AUDIO) return EffectUnit::getProperty(id, scope, element, data, ioSize);
  if (globalParameter(PARAM_RECORD) == 1.0f) return ErrCannotDoInCurrentContext;
  return fetch(data);
}

// Both data objects own what they wrap and free it with themselves.
Status TalvoroRecord::fetch(void* array) {
  uint32_t count = 0;
  if (tlv_shim_array_count(array, &count) != TLV_SHIM_OK) return ErrInvalidPropertyValue;
  const uint32_t half = recordSize_ / 2;
  // Before initialization half is 0, so the position is too, and the fetch yields an empty
  // recording without touching the null memory.
  const uint32_t position = std::min(position_.load(std::memory_order_acquire), half);
  auto* left = reinterpret_cast<unsigned char*>(memory_.get());
  unsigned char* right = left != nullptr ? left + half : nullptr;

  auto* list = static_cast<TwoBufferList*>(std::malloc(sizeof(TwoBufferList)));
  // At least one byte is requested, because malloc(0) may return null, which would be taken for a
  // failed allocation.
  auto* recording = static_cast<unsigned char*>(std::malloc(std::max<size_t>(2 * size_t(position), 1)));
  if (list == nullptr || recording == nullptr) {
    std::free(list);
    std::free(recording);
    return ErrInvalidPropertyValue;
  }
  *list = TwoBufferList{2, 0, {AudioBuffer{1, half, left}, AudioBuffer{1, half, right}}};
  if (position != 0) {
    std::memcpy(recording, left, position);
    std::memcpy(recording + position, right, position);
  }
  // Until the data objects are appended the two blocks still belong to this function, so a failure
  // here must free them.
  if (tlv_shim_array_append_dictionary(array) != TLV_SHIM_OK || tlv_shim_array_append_array(array) != TLV_SHIM_OK) {
    std::free(list);
    std::free(recording);
    return ErrInvalidPropertyValue;
  }
  // Both appends run before either status is looked at, so the second block is handed over even
  // when the first append fails.
  const int32_t listStatus = tlv_shim_array_append_data(array, list, sizeof(TwoBufferList));
  const int32_t recordingStatus = tlv_shim_array_append_data(array, recording, 2 * position);
  return listStatus == TLV_SHIM_OK && recordingStatus == TLV_SHIM_OK ? NoErr : ErrInvalidPropertyValue;
}

// ---- render ----------------------------------------------------------------------

// In place: `out` already holds the input. Only the first two channels are
// recorded; a slice that no longer fits stops the recording and is dropped.
Status TalvoroRecord::processBufferLists(uint32_t* flags, const AudioBufferList&, AudioBufferList& out,
                                         uint32_t frames) {
  if (flags != nullptr) {
    if (inputIsSilent())
      *flags |= RenderOutputIsSilence;
    else
      *flags &= ~uint32_t(RenderOutputIsSilence);
  }
  if (globalParameter(PARAM_RECORD) <= 0.0f || memory_ == nullptr) return NoErr;
  uint32_t position = position_.load(std::memory_order_relaxed);
  // The exchange clears the flag as it reads it, so one request restarts one slice and later
  // slices continue from there.
  if (restart_.exchange(false, std::memory_order_acq_rel)) position = 0;
  const uint32_t half = recordSize_ / 2;
  const uint32_t bytes = frames * uint32_t(sizeof(float));
  // The sum is 64-bit so it cannot wrap. A slice that would exactly fill the half is refused too:
  // with half = 11520000 and 2048-byte slices, 5624 are kept and the 5625th stops the recording.
  if (uint64_t(position) + bytes >= half) {
    // Clearing the parameter also lets the property calls answer again, since they refuse while it
    // is 1.
    setGlobalParameter(PARAM_RECORD, 0.0f);
    return NoErr;
  }
  auto* base = reinterpret_cast<unsigned char*>(memory_.get());
  for (uint32_t c = 0; c < 2; ++c) {
    unsigned char* to = base + size_t(c) * half + position;
    // A missing second channel is written as zeros, otherwise samples of an earlier recording
    // would remain in that half.
    if (c < out.numberBuffers && out.buffers[c].data != nullptr)
      std::memcpy(to, out.buffers[c].data, bytes);
    else
      std::memset(to, 0, bytes);
  }
  // One count stands for both halves, so it moves only after both channels are written.
  position_.store(position + bytes, std::memory_order_release);
  return NoErr;
}

}  // namespace tlv::plugins

extern "C" __attribute__((visibility("default"))) OSStatus TalvoroRecordEntry(TalvoroCall* call, void** storage) {
  return tlv::au::ComponentEntryPoint<tlv::plugins::TalvoroRecord>::dispatch(call, storage);
}
