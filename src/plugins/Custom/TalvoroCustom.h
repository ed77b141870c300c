// The custom effect: runs DSP functions compiled from Scheme on its input,
// once per sample and channel or once per slice with all channels, given
// through the custom properties 64191 to 64194.
// Thread: properties and parameters on any thread (no lock the render thread
// waits on); configuration on non-real-time threads; render on the audio
// render thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audiounit/ComponentEntry.h"
#include "platform/audiounit/EffectUnit.h"
#include "platform/audiounit/dsp_abi.h"
#include "plugins/CustomFunctions.h"

namespace tlv::plugins {

class TalvoroCustom : public au::EffectUnit {
 public:
  static constexpr au::ComponentDescription DESCRIPTION{TALVORO_TYPE_EFFECT, TALVORO_SUBTYPE_CUSTOM,
                                                        TALVORO_MANUFACTURER, 0, 0};
  static constexpr const char* CLASS_NAME = "TalvoroCustom";
  static constexpr const char* NAME = "Talvoro: Custom";
  static constexpr uint32_t VERSION = 0x00010000;

  static constexpr uint32_t PROP_STATE_FUNCTION = CUSTOM_PROP_STATE_FUNCTION;
  static constexpr uint32_t PROP_USER_DATA = CUSTOM_PROP_USER_DATA;
  static constexpr uint32_t PROP_SAMPLE_FUNCTION = CUSTOM_PROP_SAMPLE_FUNCTION;
  static constexpr uint32_t PROP_BUFFER_FUNCTION = CUSTOM_PROP_BUFFER_FUNCTION;
  static constexpr uint32_t PARAMETERS = DSP_PARAM_COUNT;  // "One" .. "Ten"
  static constexpr uint64_t ZONE_BYTES = 256 * 1024;

  explicit TalvoroCustom(const au::ComponentDescription& description = DESCRIPTION);
  ~TalvoroCustom() override;

  const char* name() const override { return NAME; }
  uint32_t version() const override { return VERSION; }

  // Sizes the scratch for every output channel at the maximum frames per
  // slice, then the effect's initialization.
  au::Status initialize() override;

  // 64191..64194: size 4, writable, in every scope; they cannot be read
  // back (ErrInvalidProperty). Sets in the global scope:
  //   64191 the data pointer is the state function;
  //   64193 / 64194 the data pointer is the sample / buffer function; the
  //         first of the two that is set fixes the kind, a set of the other
  //         kind answers ErrCannotDoInCurrentContext and changes nothing;
  //   64192 the data pointer and size name user bytes in host memory,
  //         copied after the ten parameters at every slice.
  // A null data pointer or a size of 0 answers ErrInvalidPropertyValue.
  au::Status getPropertyInfo(uint32_t id, au::Scope scope, uint32_t element, uint32_t* size,
                             bool* writable) override;
  au::Status getProperty(uint32_t id, au::Scope scope, uint32_t element, void* data, uint32_t* ioSize) override;
  au::Status setProperty(uint32_t id, au::Scope scope, uint32_t element, const void* data, uint32_t size) override;

 protected:
  // Thread: audio render. No allocation, no locks.
  au::Status renderOutputs(uint32_t* flags, const au::TimeStamp& ts, uint32_t frames,
                           au::AudioBufferList* const* outputs, uint32_t busCount) override;

 private:
  // The user bytes as one set gave them, with the parameter block they are
  // copied into: 80 bytes of parameters, `count` user bytes and at least 16
  // spare, 16-byte aligned. Made by the setter and never changed after it is
  // published, except the block, which only the render thread writes.
  struct alignas(16) Chunk {
    unsigned char bytes[16];
  };
  struct UserRecord {
    const unsigned char* bytes = nullptr;  // host memory, kept alive by the host
    uint32_t count = 0;                    // bytes
    std::unique_ptr<Chunk[]> block;
    DspParamBlock* params() const { return reinterpret_cast<DspParamBlock*>(block.get()); }
  };

  // The record a render uses: published in inUse_ before it is read, so a
  // setter never frees it under the render (one render thread at a time).
  // Thread: audio render.
  UserRecord* acquireRecord();
  void fillBlock(UserRecord& record) const;
  void processSamples(DspSampleFunction fn, void* state, const au::AudioBufferList* in, au::AudioBufferList& out,
                      uint32_t frames, double time, DspParamBlock* block);
  void processBuffer(DspBufferFunction fn, void* state, const au::AudioBufferList* in, au::AudioBufferList& out,
                     uint32_t frames, double time, DspParamBlock* block);
  static void passThrough(const au::AudioBufferList* in, au::AudioBufferList& out, uint32_t frames);

  au::Status setUserData(const void* data, uint32_t size);

  // The render loads each function once at the start of a slice.
  CustomFunctions<DspBufferFunction> functions_;

  // The current user-data record (never null) and the one a render holds.
  std::atomic<UserRecord*> current_{nullptr};
  std::atomic<UserRecord*> inUse_{nullptr};
  // Records replaced by a set, freed by a later set once no render holds
  // them. Setters only; the render thread never takes setMutex_.
  std::mutex setMutex_;
  std::vector<UserRecord*> retired_;

  // The arena handed to every DSP call: made with the unit, never reset, so
  // what compiled code allocates in it lives as long as the unit.
  std::unique_ptr<Chunk[]> zoneMemory_;
  tlv_zone zone_;
  // Channel areas for the buffer function: output channels x maximum
  // frames, made at initialize. Render thread only after that.
  std::vector<float> scratch_;
};

}  // namespace tlv::plugins
