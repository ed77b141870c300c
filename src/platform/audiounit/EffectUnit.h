// The kit's effect unit: one input bus, one output bus, processing of whole
// buffer lists (in place by default), the bypass property and the
// input-silent test.
// Thread: configuration on non-real-time threads; the bypass on any thread
// (one atomic word); processBufferLists on the audio render thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/audiounit/GenericUnit.h"

namespace tlv::au {

class EffectUnit : public GenericUnit {
 public:
  // `channels` on both buses. In place: processBufferLists gets the output
  // list twice, the input already copied into it.
  EffectUnit(const ComponentDescription& description, uint32_t channels = 2, bool processesInPlace = true,
             double rate = 44100.0);

  // Makes the silence that stands for missing input, then the generic
  // unit's initialization.
  Status initialize() override;

  // PropBypassEffect, global scope (others: ErrInvalidProperty): 4 bytes,
  // writable; reads as a u32 0 or 1.
  // A set shorter than 4 bytes answers ErrInvalidPropertyValue; a set that
  // switches bypass off on an initialized unit resets it first (reset of the
  // global scope, element 0).
  Status getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable) override;
  Status getProperty(uint32_t id, Scope scope, uint32_t element, void* data, uint32_t* ioSize) override;
  Status setProperty(uint32_t id, Scope scope, uint32_t element, const void* data, uint32_t size) override;

  // Thread: any.
  virtual bool shouldBypassEffect() const { return bypass_.load(std::memory_order_acquire); }
  virtual void setBypassEffect(bool bypass) { bypass_.store(bypass, std::memory_order_release); }

 protected:
  // One block: `in` is the input (silence without a source or after a
  // failed pull; input channels past the input's own are silent), `out` the
  // output; the same list when processing in place. Not called while
  // bypassed (the input passes through). The default passes `in` through.
  // Thread: audio render. No allocation, no locks.
  virtual Status processBufferLists(uint32_t* flags, const AudioBufferList& in, AudioBufferList& out,
                                    uint32_t frames);
  // Whether this block's input is silent: no source, a failed pull, or a
  // source that marked its output silent. Valid inside processBufferLists.
  bool inputIsSilent() const { return inputSilent_; }

  Status renderOutputs(uint32_t* flags, const TimeStamp& ts, uint32_t frames, AudioBufferList* const* outputs,
                       uint32_t busCount) override;

 private:
  const bool inPlace_;
  std::atomic<bool> bypass_{false};
  bool inputSilent_ = true;  // render thread only
  // The input as processBufferLists sees it when not in place: the pulled
  // channels, then silence. Made at initialize.
  AudioBufferListN<MAX_ELEMENTS> in_;
  std::vector<float> silence_;  // maxFrames zeros
};

}  // namespace tlv::au
