// The kit's generic unit, the base of every plug-in: indexed parameters
// described by a table, the parameter-info convention, stream formats set only
// while uninitialized, channel configurations, input pulling, and renders that
// fill every output bus once per time stamp.
// Thread: configuration on non-real-time threads; parameters on any thread;
// renderOutputs and pullInputBus on the audio render thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/audiounit/Unit.h"

namespace tlv::au {

// How the info property describes one indexed parameter.
struct IndexedParameter {
  const char* name;  // at most 51 bytes
  uint32_t unit;     // a ParameterUnit
  float minValue, maxValue, defaultValue;
  uint32_t flags = 0;  // beyond readable, writable and has-name (ParamDisplaySquareRoot, ...)
};

class GenericUnit : public Unit {
 public:
  static constexpr uint32_t VERSION = 0x00010000;

  GenericUnit(const ComponentDescription& description, std::vector<uint32_t> inputChannels,
              std::vector<uint32_t> outputChannels, double rate = 44100.0);

  // Refuses bus layouts that match none of supportedNumChannels
  // (ErrFormatNotSupported), sizes the input and output lists, then the
  // base's initialization (output buffers of the maximum frames per slice).
  // An initialized unit stays as it is (NoErr).
  Status initialize() override;

  // From the table given to useIndexedParameters, global scope only: name
  // (into the name field), unit, range, default, and the flags readable,
  // writable, has-name and the row's own. Any other id or scope: the flags
  // readable and writable, ErrInvalidParameter.
  Status getParameterInfo(Scope scope, uint32_t id, ParameterInfo& info) override;
  // Formats are set only while uninitialized; setting one on an initialized
  // unit answers ErrPropertyNotWritable.
  bool streamFormatWritable(Scope scope, uint32_t element) override { return !isInitialized(); }
  uint32_t version() const override { return VERSION; }

  // PropSupportedNumChannels answers supportedNumChannels when it names
  // any; PropBypassEffect is the effect unit's (ErrInvalidProperty here).
  Status getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable) override;
  Status getProperty(uint32_t id, Scope scope, uint32_t element, void* data, uint32_t* ioSize) override;
  Status setProperty(uint32_t id, Scope scope, uint32_t element, const void* data, uint32_t size) override;

 protected:
  // `count` indexed parameters in the global scope, element 0, each at its
  // row's default (0 without a table). The table must outlive the unit.
  // Thread: the constructor's.
  void useIndexedParameters(uint32_t count, const IndexedParameter* table = nullptr);
  // Indexed parameter `id`, 0 past the count. Thread: any; one atomic load.
  float globalParameter(uint32_t id) const {
    return id < parameters_.indexedCount() ? parameters_.indexed(id) : 0.0f;
  }
  void setGlobalParameter(uint32_t id, float value) {
    if (id < parameters_.indexedCount()) parameters_.setIndexed(id, value);
  }

  // The (input, output) channel counts of bus 0 the unit renders; -1 means
  // any count, and {-1, -1} equal counts on both sides ({-1, -2}: any with
  // any). None (the default): any layout, answered as the buses' own.
  virtual uint32_t supportedNumChannels(const ChannelInfo** configurations) const;

  // Fills every output bus for one block: outputs[b] is bus b's list, one
  // buffer of `frames` floats per channel. Called once per time stamp,
  // whichever bus a consumer pulls first.
  // Thread: audio render. No allocation, no locks.
  virtual Status renderOutputs(uint32_t* flags, const TimeStamp& ts, uint32_t frames, AudioBufferList* const* outputs,
                               uint32_t busCount) = 0;

  // Whether input bus `bus` has a source (a connection or a callback).
  bool hasInputSource(uint32_t bus) const;
  // Input bus `bus` rendered for this block: its buffers, to read until the
  // render returns; null without a source or when the pull fails. *silent
  // tells whether the source marked its output silent.
  // Thread: audio render. No allocation, no locks.
  const AudioBufferList* pullInputBus(uint32_t bus, const TimeStamp& ts, uint32_t frames, bool* silent = nullptr);

  Status render(uint32_t* flags, const TimeStamp& ts, uint32_t bus, uint32_t frames, AudioBufferList& io) final;

 private:
  const IndexedParameter* table_ = nullptr;
  // Made at initialize, one per bus; render thread only after that.
  std::vector<AudioBufferListN<MAX_ELEMENTS>> inputLists_, outputLists_;
  std::vector<AudioBufferList*> outputPointers_;
};

}  // namespace tlv::au
