// One unit of our audio-unit layer: scopes with elements and stream formats,
// properties, parameters, render notifications and input pulling. Plug-ins
// and the built-in units derive from it and override what they offer.
// Thread: configuration (initialize, properties, connections) on non-real-time
// threads under the owning graph's mutex; renderBus and what it calls on the
// audio render thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audiounit/AudioUnitTypes.h"
#include "platform/audiounit/Parameters.h"
#include "platform/plist/PropertyList.h"

namespace tlv::au {

class Unit;

// Where an input element gets its audio: another unit's output bus, a render
// callback, or nothing. Immutable once published; the graph retires old ones
// only after the render thread has moved past them.
struct InputSource {
  Unit* unit = nullptr;  // kept alive by the graph while any source names it
  uint32_t bus = 0;
  RenderCallback callback{nullptr, nullptr};
};

// A render notification: called before (flags has RenderPre) and after
// (RenderPost) each render of the unit's output bus 0.
struct RenderNotify {
  RenderProc proc;
  void* refcon;
};

class Unit {
 public:
  static constexpr uint32_t MAX_ELEMENTS = 64;  // input or output buses
  static constexpr uint32_t MAX_NOTIFIES = 8;

  // channels per input and per output element; every element renders the
  // canonical format (float, non-interleaved) at `rate`.
  Unit(const ComponentDescription& description, std::vector<uint32_t> inputChannels,
       std::vector<uint32_t> outputChannels, double rate = 44100.0);
  virtual ~Unit();
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  const ComponentDescription& description() const { return description_; }

  // Allocates the output buffers (maximum frames per slice × channels of
  // every output element); the unit renders only while initialized.
  virtual Status initialize();
  virtual void uninitialize();
  bool isInitialized() const { return initialized_.load(std::memory_order_acquire); }

  virtual Status getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable);
  // Writes at most *ioSize bytes and sets *ioSize to what was written.
  virtual Status getProperty(uint32_t id, Scope scope, uint32_t element, void* data, uint32_t* ioSize);
  virtual Status setProperty(uint32_t id, Scope scope, uint32_t element, const void* data, uint32_t size);

  // The description of parameter `id` in `scope` (PropParameterInfo and its
  // size come from here), into a zeroed `info`. A description goes back to
  // the caller whole; with a refusal only the flags the unit set go back.
  // The base describes the defined parameters and refuses any other with
  // ErrInvalidParameter, setting no flags.
  virtual Status getParameterInfo(Scope scope, uint32_t id, ParameterInfo& info);
  // Whether the parameter has value strings (PropParameterValueStrings);
  // none here: ErrInvalidProperty.
  virtual Status getParameterValueStrings(Scope scope, uint32_t id);
  // Whether a stream format may be set on (scope, element) now; the base
  // takes one whenever setProperty's own rules allow.
  virtual bool streamFormatWritable(Scope scope, uint32_t element);
  // Units with a tail answer PropTailTime (0 seconds).
  virtual bool supportsTail() const { return false; }
  // The component version: major in the upper 16 bits.
  virtual uint32_t version() const { return 0x00010000; }

  // Parameters: those the unit defines in `parameters_` (none by default).
  virtual Status getParameter(uint32_t id, Scope scope, uint32_t element, float* value);
  // Applies at absolute sample time `sampleTime` of the host's clock (0: at
  // once). The base stores the value at once; units that split their blocks
  // at events apply it on its sample.
  virtual Status setParameterAt(uint32_t id, Scope scope, uint32_t element, float value, uint64_t sampleTime);
  virtual Status reset(Scope scope, uint32_t element);

  // The unit's state as a property list (a preset): version, type, subtype,
  // manufacturer, name, and the parameter values under "data". Restoring
  // checks the three codes and sets what it finds; a list that does not fit
  // leaves the unit as it was (ErrInvalidPropertyValue).
  virtual Status getClassInfo(plist::Value* out);
  virtual Status setClassInfo(const plist::Value& info);
  virtual const char* name() const { return "Talvoro: Unit"; }

  // Music-device calls; units that are no instrument answer ErrInvalidProperty.
  virtual Status midiEventAt(uint8_t status, uint8_t data1, uint8_t data2, uint64_t sampleTime);
  virtual Status sysEx(const uint8_t* data, uint32_t length);
  virtual Status startNoteAt(uint32_t instrument, uint32_t group, const NoteParams& params, uint64_t sampleTime,
                             uint32_t* instance);
  virtual Status stopNoteAt(uint32_t group, uint32_t instance, uint64_t sampleTime);
  virtual bool hasCustomEditor() const { return false; }
  // Whether what output bus `bus` gives depends on the unit's inputs: the
  // graph's cycle check follows only such buses (the output unit's bus 1,
  // the device's input, depends on none).
  virtual bool outputFollowsInputs(uint32_t /*bus*/) const { return true; }

  // What a consumer calls to get this unit's output bus for one block. With
  // null data pointers in `io` it points them at the unit's own buffers. A bus
  // is rendered once per block (per time stamp: its sample time is the
  // host clock's sample at the block's first frame); a second pull in the same
  // block gets the same samples. Runs the render notifications around bus 0.
  // Thread: audio render. No allocation, no locks.
  Status renderBus(uint32_t* flags, const TimeStamp& ts, uint32_t bus, uint32_t frames, AudioBufferList& io);

  // Render notifications. Thread: non-real-time; removal only while uninitialized.
  Status addRenderNotify(RenderProc proc, void* refcon);
  Status removeRenderNotify(RenderProc proc, void* refcon);

  // Connections, as the graph publishes them. Thread: the graph's mutator.
  void setInputSource(uint32_t bus, const InputSource* source) {
    inputs_[bus].store(source, std::memory_order_seq_cst);
  }
  const InputSource* inputSource(uint32_t bus) const { return inputs_[bus].load(std::memory_order_seq_cst); }

  uint32_t inputCount() const { return uint32_t(inputChannels_.size()); }
  uint32_t outputCount() const { return uint32_t(outputChannels_.size()); }
  uint32_t inputChannels(uint32_t bus) const { return inputChannels_[bus]; }
  uint32_t outputChannels(uint32_t bus) const { return outputChannels_[bus]; }
  uint32_t maxFramesPerSlice() const { return maxFrames_; }
  double sampleRate() const { return rate_; }

 protected:
  // Fills `io` (its data pointers are valid, frames × 4 bytes per buffer).
  // Thread: audio render. No allocation, no locks.
  virtual Status render(uint32_t* flags, const TimeStamp& ts, uint32_t bus, uint32_t frames,
                        AudioBufferList& io) = 0;
  // Renders input element `bus` from its source into `io` (points it at the
  // source's buffers when io's data pointers are null; silence when there is
  // no source). Thread: audio render.
  Status pullInput(uint32_t bus, uint32_t* flags, const TimeStamp& ts, uint32_t frames, AudioBufferList& io);
  // A preset of this unit: its codes and name around `data`, the parameter
  // entries (id, scope, element as u32, then the value as f32).
  plist::Value classInfoWith(std::vector<uint8_t> data) const;
  // The entries of a preset made for this unit's codes; null when `info` is
  // no such preset or its entries are not whole.
  static const plist::Data* classInfoEntries(const plist::Value& info, const ComponentDescription& codes);
  // Whether a property id names a valid (scope, element) of this unit.
  Status checkElement(Scope scope, uint32_t element) const;
  // Points `list` at output bus `bus`'s own buffers for a block of `frames`
  // (list must have room for the bus's channels), for units that render
  // every bus at once; markRendered then tells renderBus that the bus holds
  // the block of `ts`, so a later pull in the same block renders nothing.
  // Thread: audio render.
  void ownOutputBuffers(uint32_t bus, uint32_t frames, AudioBufferList& list);
  void markRendered(uint32_t bus, const TimeStamp& ts, Status status);

  Parameters parameters_;
  // Only while uninitialized.
  void setSampleRate(double rate) { rate_ = rate; }
  // The number of input or output elements; new ones get `channels`.
  // ErrCannotDoInCurrentContext while initialized, ErrInvalidPropertyValue
  // past MAX_ELEMENTS.
  Status setElementCount(Scope scope, uint32_t count, uint32_t channels);
  void setChannels(Scope scope, uint32_t element, uint32_t channels) {
    (scope == ScopeInput ? inputChannels_ : outputChannels_)[element] = channels;
  }

 private:
  struct OutputBus {
    std::vector<float> samples;  // channels × maxFrames
    // The block in `samples`: its sample and host times. Both, because the
    // host's clock may be set back to a sample it has rendered before.
    // Render thread only.
    double renderedAt = -1.0;
    uint64_t renderedHostTime = 0;
    Status renderedStatus = NoErr;
  };

  ComponentDescription description_;
  std::vector<uint32_t> inputChannels_, outputChannels_;
  double rate_;
  uint32_t maxFrames_ = 4096;
  std::atomic<bool> initialized_{false};
  std::atomic<uint32_t> bypass_{0};
  HostCallbacks hostCallbacks_{};     // given by the host; nothing here calls them
  HostIdentifier hostIdentifier_{};  // PropBypassEffect: input passes through to the output
  std::vector<OutputBus> outputs_;
  std::vector<std::vector<float>> inputScratch_;  // per input bus, channels × maxFrames
  std::array<std::atomic<const InputSource*>, MAX_ELEMENTS> inputs_{};
  // Render notifications: entries below notifyCount_ are complete; one is
  // added by writing it and then raising the count, and removed only while
  // the unit is uninitialized, so the render thread never sees a torn entry.
  std::array<RenderNotify, MAX_NOTIFIES> notifies_{};
  std::atomic<uint32_t> notifyCount_{0};
};

}  // namespace tlv::au
