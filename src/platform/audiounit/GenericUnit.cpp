// The kit's generic unit: parameter infos, formats, channel configurations,
// input pulling and the render of all output buses once per time stamp.
// Thread: see GenericUnit.h.
#include "platform/audiounit/GenericUnit.h"

#include <algorithm>
#include <cstring>

namespace tlv::au {

namespace {

// Whether a unit with `in` and `out` channels on bus 0 fits configuration c.
bool fits(const ChannelInfo& c, int in, int out) {
  // Both counts fixed: {1, 2} fits only one channel in and two out.
  if (c.inChannels >= 0 && c.outChannels >= 0) return c.inChannels == in && c.outChannels == out;
  // {-1, -1} takes 2 in and 2 out but not 1 in and 2 out. This has to come before the next test,
  // which would accept any pair of negatives.
  if (c.inChannels == -1 && c.outChannels == -1) return in == out;
  // Negative pairs that are left, such as {-1, -2}, put no tie between the two sides.
  if (c.inChannels < 0 && c.outChannels < 0) return true;
  // One side is free and only the other is compared: {-1, 2} fits any input with two outputs.
  return c.inChannels < 0 ? c.outChannels == out : c.inChannels == in;
}

}  // namespace

GenericUnit::GenericUnit(const ComponentDescription& description, std::vector<uint32_t> inputChannels,
                         std::vector<uint32_t> outputChannels, double rate)
    : Unit(description, std::move(inputChannels), std::move(outputChannels), rate) {}

void GenericUnit::useIndexedParameters(uint32_t count, const IndexedParameter* table) {
  // The values are gathered into a plain array of defaults, which stays at zero without a table.
  // The table itself is kept by pointer, and getParameterInfo reads its rows later.
  std::vector<float> defaults(count, 0.0f);
  if (table != nullptr)
    for (uint32_t i = 0; i < count; ++i) defaults[i] = table[i].defaultValue;
  parameters_.useIndexed(count, defaults.data());
  table_ = table;
}

// Zero makes initialize accept any layout and sends queries for the channel property on to Unit.
uint32_t GenericUnit::supportedNumChannels(const ChannelInfo**) const { return 0; }

Status GenericUnit::initialize() {
  if (isInitialized()) return NoErr;
  const ChannelInfo* configurations = nullptr;
  const uint32_t n = supportedNumChannels(&configurations);
  // A side without buses counts as 0 channels, so a unit with no input and a stereo output matches
  // {0, 2}.
  const int in = inputCount() > 0 ? int(inputChannels(0)) : 0;
  const int out = outputCount() > 0 ? int(outputChannels(0)) : 0;
  bool fitting = n == 0;
  for (uint32_t i = 0; i < n && !fitting; ++i) fitting = fits(configurations[i], in, out);
  // Refused before any list is sized or the base is initialized, so the unit stays uninitialized
  // and its formats can still be changed.
  if (!fitting) return ErrFormatNotSupported;
  inputLists_.assign(inputCount(), AudioBufferListN<MAX_ELEMENTS>{});
  outputLists_.assign(outputCount(), AudioBufferListN<MAX_ELEMENTS>{});
  outputPointers_.assign(outputCount(), nullptr);
  // These point into the elements of outputLists_, so that vector must not be resized while the
  // pointers are in use.
  for (uint32_t b = 0; b < outputCount(); ++b) outputPointers_[b] = &outputLists_[b].list();
  return Unit::initialize();
}

Status GenericUnit::getParameterInfo(Scope scope, uint32_t id, ParameterInfo& info) {
  // The id is checked against the parameter count because the table carries no length of its own.
  if (table_ == nullptr || scope != ScopeGlobal || id >= parameters_.indexedCount()) {
    const Status s = Unit::getParameterInfo(scope, id, info);
    // The flags are filled in only when the base fails; an answer it gives with NoErr is passed on
    // unchanged.
    if (s != NoErr) info.flags = ParamIsReadable | ParamIsWritable;
    return s;
  }
  const IndexedParameter& row = table_[id];
  info = ParameterInfo{};
  // Copying one byte less than the field keeps the terminating zero from the cleared info, so a
  // name that is too long is cut, not left open.
  std::strncpy(info.name, row.name, sizeof info.name - 1);
  info.unit = row.unit;
  info.minValue = row.minValue;
  info.maxValue = row.maxValue;
  info.defaultValue = row.defaultValue;
  info.flags = ParamIsReadable | ParamIsWritable | ParamHasName | row.flags;
  return NoErr;
}

// ---- properties ----------------------------------------------------------------

Status GenericUnit::getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable) {
  const ChannelInfo* configurations = nullptr;
  // EffectUnit answers this id before it delegates, so the refusal is met only by units that have
  // no bypass.
  if (id == PropBypassEffect) return ErrInvalidProperty;
  if (id == PropSupportedNumChannels && scope == ScopeGlobal) {
    // With no configurations named, control falls through and the base answers.
    if (const uint32_t n = supportedNumChannels(&configurations); n != 0) {
      if (size != nullptr) *size = n * uint32_t(sizeof(ChannelInfo));
      if (writable != nullptr) *writable = false;
      return NoErr;
    }
  }
  return Unit::getPropertyInfo(id, scope, element, size, writable);
}

Status GenericUnit::getProperty(uint32_t id, Scope scope, uint32_t element, void* data, uint32_t* ioSize) {
  const ChannelInfo* configurations = nullptr;
  if (id == PropBypassEffect) return ErrInvalidProperty;
  if (id == PropSupportedNumChannels && scope == ScopeGlobal) {
    if (const uint32_t n = supportedNumChannels(&configurations); n != 0) {
      const uint32_t bytes = n * uint32_t(sizeof(ChannelInfo));
      // A buffer too small for the whole list gets ErrParam with nothing copied and *ioSize
      // unchanged; there is no partial answer.
      if (data == nullptr || ioSize == nullptr || *ioSize < bytes) return ErrParam;
      std::memcpy(data, configurations, bytes);
      *ioSize = bytes;
      return NoErr;
    }
  }
  return Unit::getProperty(id, scope, element, data, ioSize);
}

Status GenericUnit::setProperty(uint32_t id, Scope scope, uint32_t element, const void* data, uint32_t size) {
  if (id == PropBypassEffect) return ErrInvalidProperty;
  // The question goes through a virtual method, so a derived unit can decide differently which
  // formats may be set and when.
  if (id == PropStreamFormat && scope <= ScopeOutput && !streamFormatWritable(scope, element))
    return ErrPropertyNotWritable;
  return Unit::setProperty(id, scope, element, data, size);
}

// ---- render ----------------------------------------------------------------------

bool GenericUnit::hasInputSource(uint32_t bus) const {
  if (bus >= inputCount()) return false;
  const InputSource* source = inputSource(bus);
  // A source object alone is not enough; it must name a unit or carry a callback.
  return source != nullptr && (source->unit != nullptr || source->callback.proc != nullptr);
}

const AudioBufferList* GenericUnit::pullInputBus(uint32_t bus, const TimeStamp& ts, uint32_t frames, bool* silent) {
  if (silent != nullptr) *silent = false;
  // inputLists_ is empty until initialize, so an earlier pull returns null here instead of
  // indexing past the end.
  if (bus >= inputLists_.size() || !hasInputSource(bus)) return nullptr;
  AudioBufferList& list = inputLists_[bus].list();
  // At least one buffer is offered, even when the bus reports 0 channels.
  list.numberBuffers = std::max(inputChannels(bus), 1u);
  // Cleared for every block, so no data pointer from the previous pull survives into this one.
  for (uint32_t c = 0; c < list.numberBuffers; ++c) list.buffers[c] = AudioBuffer{1, 0, nullptr};
  uint32_t flags = 0;
  // On failure *silent stays false; callers must take null itself as missing input.
  if (pullInput(bus, &flags, ts, frames, list) != NoErr) return nullptr;
  if (silent != nullptr) *silent = (flags & RenderOutputIsSilence) != 0;
  return &list;
}

// Unit::renderBus calls this for the bus pulled first in a block, with that
// bus's own buffers in `io`; the other buses are filled alongside and marked
// as holding the block.
Status GenericUnit::render(uint32_t* flags, const TimeStamp& ts, uint32_t bus, uint32_t frames, AudioBufferList& io) {
  AudioBufferList* io_pointer = &io;
  // With a single bus there is nothing to render alongside, so the caller's list goes straight
  // through.
  if (outputPointers_.size() <= 1) return renderOutputs(flags, ts, frames, &io_pointer, 1);
  for (uint32_t b = 0; b < outputPointers_.size(); ++b) {
    if (b == bus) {
      // `io` belongs to this call only. Every slot is set again on each render, because the one
      // pulled first may differ: after bus 1 led the last block, slot 1 would still hold that old
      // list.
      outputPointers_[b] = &io;
    } else {
      outputPointers_[b] = &outputLists_[b].list();
      ownOutputBuffers(b, frames, *outputPointers_[b]);
    }
  }
  const Status s = renderOutputs(flags, ts, frames, outputPointers_.data(), uint32_t(outputPointers_.size()));
  // The other buses are marked with the same status, failure included; the pulled bus is left to
  // the caller.
  for (uint32_t b = 0; b < outputPointers_.size(); ++b)
    if (b != bus) markRendered(b, ts, s);
  return s;
}

}  // namespace tlv::au
