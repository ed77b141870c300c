// What the custom effect and the custom instrument share: the properties
// 64191 to 64194 that hand them DSP functions compiled from Scheme, and the
// record of the functions given.
// Thread: sets on any thread (lock-free); loads on the audio render thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/audiounit/AudioUnitTypes.h"
#include "platform/audiounit/dsp_abi.h"

namespace tlv::plugins {

constexpr uint32_t CUSTOM_PROP_STATE_FUNCTION = 64191;
constexpr uint32_t CUSTOM_PROP_USER_DATA = 64192;
constexpr uint32_t CUSTOM_PROP_SAMPLE_FUNCTION = 64193;
constexpr uint32_t CUSTOM_PROP_BUFFER_FUNCTION = 64194;

inline bool custom_is_property(uint32_t id) {
  return id >= CUSTOM_PROP_STATE_FUNCTION && id <= CUSTOM_PROP_BUFFER_FUNCTION;
}

// The custom properties' info: size 4, writable, in every scope.
inline au::Status custom_property_info(uint32_t* size, bool* writable) {
  if (size != nullptr) *size = 4;
  if (writable != nullptr) *writable = true;
  return au::NoErr;
}

// The state, sample and buffer functions a unit was given; BufferFunction is
// the unit's own buffer form. Each set is one atomic store, each load one
// acquire. The kind goes from none to sample or buffer once, by
// compare-exchange, so at most one of the two DSP functions is ever set.
template <typename BufferFunction>
class CustomFunctions {
 public:
  // A global-scope set of 64191, 64193 or 64194 with the function's address
  // as the data pointer (never null). A set of the other kind than the first
  // answers ErrCannotDoInCurrentContext and changes nothing.
  au::Status set(uint32_t id, const void* address) {
    void* fn = const_cast<void*>(address);
    if (id == CUSTOM_PROP_STATE_FUNCTION) {
      state_.store(reinterpret_cast<DspStateFunction>(fn), std::memory_order_release);
      return au::NoErr;
    }
    const Kind kind = id == CUSTOM_PROP_SAMPLE_FUNCTION ? SampleKind : BufferKind;
    Kind expected = NoKind;
    if (!kind_.compare_exchange_strong(expected, kind) && expected != kind) return au::ErrCannotDoInCurrentContext;
    if (kind == SampleKind)
      sample_.store(reinterpret_cast<DspSampleFunction>(fn), std::memory_order_release);
    else
      buffer_.store(reinterpret_cast<BufferFunction>(fn), std::memory_order_release);
    return au::NoErr;
  }

  DspStateFunction state() const { return state_.load(std::memory_order_acquire); }
  DspSampleFunction sample() const { return sample_.load(std::memory_order_acquire); }
  BufferFunction buffer() const { return buffer_.load(std::memory_order_acquire); }

 private:
  enum Kind : uint8_t { NoKind, SampleKind, BufferKind };
  std::atomic<DspStateFunction> state_{nullptr};
  std::atomic<DspSampleFunction> sample_{nullptr};
  std::atomic<BufferFunction> buffer_{nullptr};
  std::atomic<Kind> kind_{NoKind};
};

}  // namespace tlv::plugins
