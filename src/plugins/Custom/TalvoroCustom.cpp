// The custom effect: its properties, the user-data records and the render.
// Thread: see TalvoroCustom.h.
#include "TalvoroCustom.h"

#include <algorithm>
#include <cstring>

#include "platform/audiounit/ComponentEntryPoint.h"

namespace tlv::plugins {

using namespace au;

namespace {

// Runs host-supplied DSP functions over the effect's input. A property set stores a function
// pointer or publishes a new user-data record; each render loads the functions, takes hold of the
// current record, refills its block, pulls the input and picks the sample form, the buffer form or
// a plain copy. Setters and the render share records without a common lock, through current_ and
// inUse_, and rely on the order in which each side touches the two.
const IndexedParameter PARAMETER_TABLE[TalvoroCustom::PARAMETERS] = {
    {"One", UnitLinearGain, 0.0f, 1.0f, 0.0f},   {"Two", UnitLinearGain, 0.0f, 1.0f, 0.0f},
    {"Three", UnitLinearGain, 0.0f, 1.0f, 0.0f}, {"Four", UnitLinearGain, 0.0f, 1.0f, 0.0f},
    {"Five", UnitLinearGain, 0.0f, 1.0f, 0.0f},  {"Six", UnitLinearGain, 0.0f, 1.0f, 0.0f},
    {"Seven", UnitLinearGain, 0.0f, 1.0f, 0.0f}, {"Eight", UnitLinearGain, 0.0f, 1.0f, 0.0f},
    {"Nine", UnitLinearGain, 0.0f, 1.0f, 0.0f},  {"Ten", UnitLinearGain, 0.0f, 1.0f, 0.0f},
};

// Room for the ten parameters, `count` user bytes and at least 16 spare
// bytes, in 16-byte chunks.
size_t block_chunks(uint32_t count) { return (sizeof(DspParamBlock) + size_t(count) + 16 + 15) / 16; }

}  // namespace

TalvoroCustom::TalvoroCustom(const ComponentDescription& description) : EffectUnit(description, 2) {
  useIndexedParameters(PARAMETERS, PARAMETER_TABLE);
  auto* empty = new UserRecord;
  // A record without user bytes gives the render a block for the parameters before the first set.
  // With 80 parameter bytes, block_chunks(0) is (80 + 0 + 16 + 15) / 16 = 6 chunks, or 96 bytes;
  // one user byte makes it 7.
  empty->block.reset(new Chunk[block_chunks(0)]());
  current_.store(empty);
  zoneMemory_.reset(new Chunk[ZONE_BYTES / sizeof(Chunk)]());
  tlv_zone_init(&zone_, zoneMemory_.get(), ZONE_BYTES);
}

TalvoroCustom::~TalvoroCustom() {
  // setUserData moves a record from current_ to retired_, so none is in both and none is deleted
  // twice. inUse_ owns nothing.
  delete current_.load();
  for (UserRecord* r : retired_) delete r;
}

Status TalvoroCustom::initialize() {
  // Returning here keeps the assign below from moving the scratch under a running render.
  if (isInitialized()) return NoErr;
  scratch_.assign(size_t(std::max(outputChannels(0), 1u)) * maxFramesPerSlice(), 0.0f);
  return EffectUnit::initialize();
}

// ---- properties ----------------------------------------------------------------

Status TalvoroCustom::getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable) {
  if (!custom_is_property(id)) return EffectUnit::getPropertyInfo(id, scope, element, size, writable);
  return custom_property_info(size, writable);
}

Status TalvoroCustom::getProperty(uint32_t id, Scope scope, uint32_t element, void* data, uint32_t* ioSize) {
  if (custom_is_property(id)) return ErrInvalidProperty;
  return EffectUnit::getProperty(id, scope, element, data, ioSize);
}

Status TalvoroCustom::setProperty(uint32_t id, Scope scope, uint32_t element, const void* data, uint32_t size) {
  if (!custom_is_property(id)) return EffectUnit::setProperty(id, scope, element, data, size);
  if (scope != ScopeGlobal) return ErrInvalidProperty;
  if (data == nullptr || size == 0) return ErrInvalidPropertyValue;
  if (id == PROP_USER_DATA) return setUserData(data, size);
  return functions_.set(id, data);
}

// The block for these bytes is made here, off the render thread, and the
// record published whole with one store: a render sees the old pointer and
// count or the new ones, never one of each.
Status TalvoroCustom::setUserData(const void* data, uint32_t size) {
  auto* record = new UserRecord;
  record->bytes = static_cast<const unsigned char*>(data);
  record->count = size;
  record->block.reset(new Chunk[block_chunks(size)]());
  std::lock_guard<std::mutex> hold(setMutex_);
  // The swap must come before the read of inUse_: a render that took the old record then either
  // shows it in inUse_ or finds the new pointer on its second load and lets go. Read the other way
  // round, a record the render is about to use could be freed.
  retired_.push_back(current_.exchange(record));
  UserRecord* held = inUse_.load();
  std::erase_if(retired_, [held](UserRecord* r) {
    if (r == held) return false;
    delete r;
    return true;
  });
  return NoErr;
}

// ---- render ----------------------------------------------------------------------

TalvoroCustom::UserRecord* TalvoroCustom::acquireRecord() {
  UserRecord* r = current_.load();
  // A record is held only if current_ still names it after the store to inUse_. If a set came
  // between, r may already be freed, so the loop goes on to the newer pointer without reading
  // through the old one.
  for (;;) {
    inUse_.store(r);
    UserRecord* again = current_.load();
    if (again == r) return r;
    r = again;
  }
}

// Parameters and user bytes are rewritten at each slice, so what a DSP function wrote over them is
// gone by the next, and host changes to the bytes are picked up.
void TalvoroCustom::fillBlock(UserRecord& record) const {
  DspParamBlock* block = record.params();
  for (uint32_t i = 0; i < PARAMETERS; ++i) block->params[i] = double(globalParameter(i));
  if (record.count != 0) std::memcpy(dsp_param_user_bytes(block), record.bytes, record.count);
}

void TalvoroCustom::passThrough(const AudioBufferList* in, AudioBufferList& out, uint32_t frames) {
  for (uint32_t c = 0; c < out.numberBuffers; ++c) {
    float* to = static_cast<float*>(out.buffers[c].data);
    const bool given = in != nullptr && c < in->numberBuffers && in->buffers[c].data != nullptr;
    // An input already lying in the output buffer needs no copy, and memcpy must not be given
    // overlapping areas.
    if (!given)
      std::memset(to, 0, frames * sizeof(float));
    else if (in->buffers[c].data != to)
      std::memcpy(to, in->buffers[c].data, frames * sizeof(float));
  }
}

// Input channels past the input's own count are silence.
void TalvoroCustom::processSamples(DspSampleFunction fn, void* state, const AudioBufferList* in, AudioBufferList& out,
                                   uint32_t frames, double time, DspParamBlock* block) {
  const uint32_t channels = out.numberBuffers;
  const float* inputs[MAX_ELEMENTS];
  float* outputs[MAX_ELEMENTS];
  for (uint32_t c = 0; c < channels; ++c) {
    const bool given = in != nullptr && c < in->numberBuffers && in->buffers[c].data != nullptr;
    inputs[c] = given ? static_cast<const float*>(in->buffers[c].data) : nullptr;
    outputs[c] = static_cast<float*>(out.buffers[c].data);
  }
  // Frames are the outer loop, so a function gets each channel of one frame before the next frame;
  // state it keeps between calls depends on that order.
  for (uint32_t f = 0; f < frames; ++f) {
    const double t = time + double(f);
    for (uint32_t c = 0; c < channels; ++c) {
      const double x = inputs[c] != nullptr ? double(inputs[c][f]) : 0.0;
      outputs[c][f] = audio_sanity(fn(&zone_, state, x, t, double(c), block));
    }
  }
}

void TalvoroCustom::processBuffer(DspBufferFunction fn, void* state, const AudioBufferList* in, AudioBufferList& out,
                                  uint32_t frames, double time, DspParamBlock* block) {
  const uint32_t channels = out.numberBuffers;
  float* areas[MAX_ELEMENTS];
  for (uint32_t c = 0; c < channels; ++c) {
    // Areas are packed by this slice's frames, not the maximum: with 512 frames, channel 1 starts
    // at float 512.
    areas[c] = scratch_.data() + size_t(c) * frames;
    const bool given = in != nullptr && c < in->numberBuffers && in->buffers[c].data != nullptr;
    if (given)
      std::memcpy(areas[c], in->buffers[c].data, frames * sizeof(float));
    else
      std::memset(areas[c], 0, frames * sizeof(float));
  }
  fn(&zone_, state, areas, frames, time, double(channels), block);
  for (uint32_t c = 0; c < channels; ++c) {
    float* to = static_cast<float*>(out.buffers[c].data);
    for (uint32_t f = 0; f < frames; ++f) to[f] = audio_sanity(areas[c][f]);
  }
}

Status TalvoroCustom::renderOutputs(uint32_t* flags, const TimeStamp& ts, uint32_t frames,
                                    AudioBufferList* const* outputs, uint32_t) {
  const DspStateFunction stateFn = functions_.state();
  void* state = stateFn != nullptr ? stateFn(&zone_) : nullptr;
  const DspSampleFunction sampleFn = functions_.sample();
  const DspBufferFunction bufferFn = functions_.buffer();
  UserRecord* record = acquireRecord();
  fillBlock(*record);

  AudioBufferList& out = *outputs[0];
  bool silent = false;
  // A failed pull (or none) is no input; the render still succeeds.
  const AudioBufferList* in = pullInputBus(0, ts, frames, &silent);
  // Only the buffer form uses the scratch, so only it depends on this; a slice that doesn't fit is
  // passed through. The product is taken in size_t so it can't wrap at 32 bits.
  const bool fits = size_t(out.numberBuffers) * frames <= scratch_.size();
  if (shouldBypassEffect() || stateFn == nullptr || (sampleFn == nullptr && bufferFn == nullptr)) {
    passThrough(in, out, frames);
    if (in == nullptr && flags != nullptr) *flags |= RenderOutputIsSilence;
  } else if (sampleFn != nullptr) {
    processSamples(sampleFn, state, in, out, frames, ts.sampleTime, record->params());
  } else if (fits) {
    processBuffer(bufferFn, state, in, out, frames, ts.sampleTime, record->params());
  } else {
    passThrough(in, out, frames);
  }
  // This comes last because the DSP calls use the record's block; once cleared, a set may free the
  // record if it was replaced.
  inUse_.store(nullptr);
  return NoErr;
}

}  // namespace tlv::plugins

extern "C" __attribute__((visibility("default"))) OSStatus TalvoroCustomEntry(TalvoroCall* call, void** storage) {
  return tlv::au::ComponentEntryPoint<tlv::plugins::TalvoroCustom>::dispatch(call, storage);
}
