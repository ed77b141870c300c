// The custom instrument: its properties, the voices' envelope and their
// renders in the sample and buffer forms.
// Thread: see TalvoroCustomMU.h.
#include "TalvoroCustomMU.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/audiounit/ComponentEntryPoint.h"

namespace tlv::plugins {

using namespace au;

namespace {

// Plays notes through host-supplied DSP functions. A note's attack copies the function pointers,
// builds its state in the voice's own zone and fixes the envelope steps; each render then advances
// the envelope, calls the sample or buffer form and adds the result to the output, until the voice
// calls noteEnded. Voices in the buffer form share the unit's scratch, so they must render one
// after another. The zones must be handed out before a note starts.
const IndexedParameter PARAMETER_TABLE[TalvoroCustomMU::PARAMETERS] = {
    {"Gain", UnitLinearGain, 0.0f, 1.0f, 0.7f},   {"Attack", UnitSeconds, 0.0f, 5.0f, 0.025f},
    {"Release", UnitSeconds, 0.0f, 5.0f, 0.1f},   {"One", UnitLinearGain, 0.0f, 1.0f, 0.0f},
    {"Two", UnitLinearGain, 0.0f, 1.0f, 0.0f},    {"Three", UnitLinearGain, 0.0f, 1.0f, 0.0f},
    {"Four", UnitLinearGain, 0.0f, 1.0f, 0.0f},   {"Five", UnitLinearGain, 0.0f, 1.0f, 0.0f},
    {"Six", UnitLinearGain, 0.0f, 1.0f, 0.0f},    {"Seven", UnitLinearGain, 0.0f, 1.0f, 0.0f},
    {"Eight", UnitLinearGain, 0.0f, 1.0f, 0.0f},  {"Nine", UnitLinearGain, 0.0f, 1.0f, 0.0f},
    {"Ten", UnitLinearGain, 0.0f, 1.0f, 0.0f},
};

const ChannelInfo CHANNEL_CONFIGURATIONS[] = {{0, -1}};

constexpr double PEAK = 0.4;
constexpr double FAST_RELEASE_SECONDS = 0.005;

// A ramp's length in frames: at least one, so an Attack or Release of 0
// (or a value that is no number) makes a step, never an infinite increment.
double ramp_frames(double seconds, double rate) {
  const double frames = seconds * rate;
  return frames >= 1.0 ? frames : 1.0;
}

}  // namespace

// ---- the voice ---------------------------------------------------------------------

TalvoroCustomMU& TestNote::owner() const { return *static_cast<TalvoroCustomMU*>(unit()); }

void TestNote::attack(const NoteParams& params) {
  TalvoroCustomMU& u = owner();
  // Emptied before the state function allocates from it; the state of the voice's previous note
  // must not be used after this.
  tlv_zone_reset(&zone_);
  // The note keeps these copies until the voice's next attack, so a property set affects new notes
  // and not those sounding.
  sampleFunction_ = u.functions_.sample();
  bufferFunction_ = u.functions_.buffer();
  const DspStateFunction stateFn = u.functions_.state();
  state_ = stateFn != nullptr ? stateFn(&zone_) : nullptr;
  const double rate = sampleRate();
  amplitude_ = 0.0;
  // Velocity 127 gives a peak of 0.4; 64 gives (64 / 127)^3 x 0.4, about 0.051.
  peak_ = std::pow(double(params.velocity) / 127.0, 3.0) * PEAK;
  // The steps are fixed for the note, so later Attack and Release changes don't reach it. The fall
  // is measured from the full peak: a Release of 0.1 s at 48000 Hz takes 4800 frames from there
  // and about 2400 from half of it.
  attackIncrement_ = peak_ / ramp_frames(getGlobalParameter(TalvoroCustomMU::PARAM_ATTACK), rate);
  releaseIncrement_ = -peak_ / ramp_frames(getGlobalParameter(TalvoroCustomMU::PARAM_RELEASE), rate);
  fastReleaseIncrement_ = -peak_ / ramp_frames(FAST_RELEASE_SECONDS, rate);
}

void TestNote::noteEnded(uint32_t frame) {
  // The state may lie in the zone, so the two are dropped together; the renders call this only
  // after their last use of either.
  tlv_zone_reset(&zone_);
  state_ = nullptr;
  SynthNote::noteEnded(frame);
}

// Held: rise to the peak (it may pass it by less than one step). Released:
// fall by the release or fast-release step to 0, where the voice ends.
bool TestNote::step() {
  switch (state()) {
    case Attacked:
    case Sustained:
      if (amplitude_ < peak_) amplitude_ += attackIncrement_;
      return true;
    case Released:
    case FastReleased:
      // Tested before the fall, so the frame that reaches 0 still counts and the next one ends the
      // voice.
      if (amplitude_ <= 0.0) return false;
      amplitude_ = std::max(0.0, amplitude_ + (state() == Released ? releaseIncrement_ : fastReleaseIncrement_));
      return true;
    default: return false;
  }
}

void TestNote::renderSamples(uint32_t frames, float** out, uint32_t channels, double t0, double gain,
                             DspParamBlock* block, bool releasing) {
  const double x = frequency();
  uint32_t i = 0;
  for (; i < frames; ++i) {
    if (!step()) break;
    // The voice is silent without a state or function, but its envelope has already moved on, so a
    // release still ends it.
    if (state_ == nullptr || sampleFunction_ == nullptr) continue;
    const double level = amplitude_ * gain;
    for (uint32_t c = 0; c < channels; ++c) {
      const float y = float(sampleFunction_(&zone_, state_, x, t0 + double(i), double(c), block));
      out[c][i] += audio_sanity(double(y) * level);
    }
  }
  // Here i is the frame that step refused. A release reaching 0 on a slice's last frame therefore
  // ends at frame 0 of the next slice.
  if (releasing && i < frames) noteEnded(i);
}

// The areas are cleared first: the scratch is shared, and a function that
// leaves part of an area unwritten must not add another voice's samples.
void TestNote::renderBuffer(uint32_t frames, float** out, uint32_t channels, double t0, DspParamBlock* block,
                            int64_t phase) {
  // The envelope runs through the whole slice first, so the function gets one level, that of the
  // slice's end. Neither this level nor Gain is applied to the samples here.
  for (uint32_t i = 0; i < frames && step(); ++i) {
  }
  if (state_ == nullptr) {
    // Without a state a released voice ends at once, while a held one stays silent until its
    // release.
    if (phase != DSP_PHASE_HELD) noteEnded(0);
    return;
  }
  std::vector<float>& scratch = owner().scratch_;
  float* areas[InstrumentUnit::MAX_ELEMENTS];
  for (uint32_t c = 0; c < channels; ++c) {
    areas[c] = scratch.data() + size_t(c) * frames;
    std::memset(areas[c], 0, frames * sizeof(float));
  }
  const int64_t end = bufferFunction_(&zone_, state_, areas, frames, phase, frequency(), amplitude_, t0,
                                      double(channels), block);
  // A held voice ignores the returned frame. Once released, a negative value means play on and
  // others give the end: of 512 frames, 100 mixes 100 and ends there, 700 is cut to 512, and -1
  // mixes all 512 and continues. The envelope reaching 0 doesn't end this form.
  const uint32_t last = phase != DSP_PHASE_HELD && end >= 0 ? uint32_t(std::min<int64_t>(end, frames)) : frames;
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t i = 0; i < last; ++i) out[c][i] += audio_sanity(areas[c][i]);
  if (phase != DSP_PHASE_HELD && end >= 0) noteEnded(last);
}

Status TestNote::render(uint64_t absoluteFrame, uint32_t frames, AudioBufferList* const* outputs, uint32_t) {
  const State now = state();
  if (now == Free) return NoErr;
  AudioBufferList& list = *outputs[0];
  const uint32_t channels = std::min(list.numberBuffers, uint32_t(InstrumentUnit::MAX_ELEMENTS));
  float* out[InstrumentUnit::MAX_ELEMENTS];
  for (uint32_t c = 0; c < channels; ++c) out[c] = static_cast<float*>(list.buffers[c].data);
  // The block is local to this voice and slice, so what a function writes into it reaches neither
  // other voices nor the next slice.
  DspParamBlock block;
  for (uint32_t p = 0; p < DSP_PARAM_COUNT; ++p)
    block.params[p] = double(getGlobalParameter(TalvoroCustomMU::PARAM_FIRST_BLOCK + p));
  const double gain = getGlobalParameter(TalvoroCustomMU::PARAM_GAIN);
  const double t0 = double(absoluteFrame);
  const bool releasing = now == Released || now == FastReleased;
  if (bufferFunction_ != nullptr) {
    if (size_t(channels) * frames > owner().scratch_.size()) return NoErr;  // never past maxFrames; silence
    const int64_t phase = now == Released ? DSP_PHASE_RELEASED
                          : now == FastReleased ? DSP_PHASE_FAST_RELEASED
                                                : DSP_PHASE_HELD;
    renderBuffer(frames, out, channels, t0, &block, phase);
  } else {
    renderSamples(frames, out, channels, t0, gain, &block, releasing);
  }
  return NoErr;
}

// ---- the unit ----------------------------------------------------------------------

TalvoroCustomMU::TalvoroCustomMU(const ComponentDescription& description)
    : InstrumentUnit(description, {}, {2}, MAX_GROUPS) {
  useIndexedParameters(PARAMETERS, PARAMETER_TABLE);
}

uint32_t TalvoroCustomMU::supportedNumChannels(const ChannelInfo** configurations) const {
  if (configurations != nullptr) *configurations = CHANNEL_CONFIGURATIONS;
  return 1;
}

Status TalvoroCustomMU::initialize() {
  if (isInitialized()) return NoErr;
  // Made once and kept over later initializations, so the pointers the voices hold stay valid.
  // Each voice has its own stretch, so a reset at one voice's attack leaves the other states
  // alone.
  if (zoneMemory_ == nullptr) {
    zoneMemory_.reset(new Chunk[VOICES * VOICE_ZONE_BYTES / sizeof(Chunk)]());
    for (uint32_t v = 0; v < VOICES; ++v)
      voices_[v].setZoneMemory(zoneMemory_.get() + v * (VOICE_ZONE_BYTES / sizeof(Chunk)), VOICE_ZONE_BYTES);
  }
  scratch_.assign(size_t(std::max(outputChannels(0), 1u)) * maxFramesPerSlice(), 0.0f);
  if (Status s = InstrumentUnit::initialize(); s != NoErr) return s;
  // The voices are handed over only once the scratch and zones exist and the base class has
  // succeeded.
  setNotes(VOICES, MAX_ACTIVE, voices_);
  return NoErr;
}

Status TalvoroCustomMU::getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable) {
  if (!custom_is_property(id)) return InstrumentUnit::getPropertyInfo(id, scope, element, size, writable);
  return custom_property_info(size, writable);
}

Status TalvoroCustomMU::getProperty(uint32_t id, Scope scope, uint32_t element, void* data, uint32_t* ioSize) {
  if (custom_is_property(id)) return ErrInvalidProperty;
  return InstrumentUnit::getProperty(id, scope, element, data, ioSize);
}

Status TalvoroCustomMU::setProperty(uint32_t id, Scope scope, uint32_t element, const void* data, uint32_t size) {
  // Custom ids outside the global scope are left to the base class too.
  if (!custom_is_property(id) || scope != ScopeGlobal)
    return InstrumentUnit::setProperty(id, scope, element, data, size);
  if (data == nullptr || size == 0) return ErrInvalidPropertyValue;
  if (id == PROP_USER_DATA) return NoErr;  // user bytes: this unit keeps none
  return functions_.set(id, data);
}

}  // namespace tlv::plugins

extern "C" __attribute__((visibility("default"))) OSStatus TalvoroCustomMUEntry(TalvoroCall* call, void** storage) {
  return tlv::au::ComponentEntryPoint<tlv::plugins::TalvoroCustomMU>::dispatch(call, storage);
}
