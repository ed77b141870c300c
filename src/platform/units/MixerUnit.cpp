// The mixers: parameters, the input element count, timed parameter changes
// and the summing render.
// Thread: see MixerUnit.h.
#include "platform/units/MixerUnit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/audiounit/ComponentRegistry.h"

namespace tlv::au {

namespace {

constexpr uint32_t UNIT_LINEAR_GAIN = 14;
constexpr uint32_t UNIT_PAN = 18;
constexpr uint32_t MAX_CHANNELS = 64;

// Channels of bus `bus` from a create array: its own element, else the first.
uint32_t channels_for(const std::vector<uint32_t>& given, uint32_t bus) {
  if (given.empty()) return 2;
  return bus < given.size() ? given[bus] : given[0];
}

std::vector<uint32_t> bus_channels(const std::vector<uint32_t>& given, uint32_t buses) {
  std::vector<uint32_t> channels(buses);
  for (uint32_t b = 0; b < buses; ++b) channels[b] = channels_for(given, b);
  return channels;
}

bool valid_channels(const std::vector<uint32_t>& given) {
  return std::all_of(given.begin(), given.end(), [](uint32_t c) { return c >= 1 && c <= MAX_CHANNELS; });
}

// Adds gain × from[i] into to[i] over [begin, end).
void add_scaled(float* to, const float* from, float gain, uint32_t begin, uint32_t end) {
  for (uint32_t i = begin; i < end; ++i) to[i] += gain * from[i];
}

// Adds gl × l[i] into left[i] and gr × r[i] into right[i] over [begin, end)
// in one pass.
void add_scaled_pair(float* left, float* right, const float* l, const float* r, float gl, float gr, uint32_t begin,
                     uint32_t end) {
  for (uint32_t i = begin; i < end; ++i) {
    left[i] += gl * l[i];
    right[i] += gr * r[i];
  }
}

}  // namespace

const ComponentDescription MixerUnit::DESCRIPTION{TypeMixer, fourcc("smxr"), ManufacturerSystem, 0, 0};
const ComponentDescription MixerUnit::MULTICHANNEL_DESCRIPTION{TypeMixer, fourcc("mcmx"), ManufacturerSystem, 0, 0};

void MixerUnit::registerComponent() {
  for (const ComponentDescription* d : {&DESCRIPTION, &MULTICHANNEL_DESCRIPTION}) {
    const ComponentDescription description = *d;
    ComponentRegistry::shared().add(
        Component{description, d == &DESCRIPTION ? "Talvoro: Stereo Mixer" : "Talvoro: Multichannel Mixer", 0x00010000,
                  [description](const std::vector<uint32_t>& inputs,
                                const std::vector<uint32_t>& outputs) -> std::shared_ptr<Unit> {
                    if (!valid_channels(inputs) || !valid_channels(outputs)) return nullptr;
                    return std::make_shared<MixerUnit>(description, inputs, outputs);
                  }});
  }
}

MixerUnit::MixerUnit(const ComponentDescription& description, const std::vector<uint32_t>& inputs,
                     const std::vector<uint32_t>& outputs)
    : Unit(description, bus_channels(inputs, DEFAULT_BUSES), {channels_for(outputs, 0)}) {
  defineParameters(DEFAULT_BUSES);
}

const char* MixerUnit::name() const {
  return description().subtype == MULTICHANNEL_DESCRIPTION.subtype ? "Talvoro: Multichannel Mixer"
                                                                   : "Talvoro: Stereo Mixer";
}

// ---- parameters and element count ---------------------------------------------

// Values of the buses both tables hold carry over into the new table.
void MixerUnit::defineParameters(uint32_t buses) {
  Parameters fresh;
  fresh.define({.id = VOLUME,
                .scope = ScopeInput,
                .elements = buses,
                .name = "Volume",
                .unit = UNIT_LINEAR_GAIN,
                .minValue = 0,
                .maxValue = 1,
                .defaultValue = 1});
  fresh.define({.id = PAN,
                .scope = ScopeInput,
                .elements = buses,
                .name = "Pan",
                .unit = UNIT_PAN,
                .minValue = -1,
                .maxValue = 1,
                .defaultValue = 0});
  fresh.define({.id = MASTER_VOLUME,
                .scope = ScopeOutput,
                .elements = 1,
                .name = "Master Volume",
                .unit = UNIT_LINEAR_GAIN,
                .minValue = 0,
                .maxValue = 1,
                .defaultValue = 1});
  for (const auto& d : parameters_.definitions()) {
    for (uint32_t e = 0; e < d.elements; ++e) {
      float v;
      if (parameters_.get(d.id, d.scope, e, &v) == NoErr) fresh.set(d.id, d.scope, e, v);
    }
  }
  parameters_ = std::move(fresh);
  // Buses added later take the channels of the first.
  setElementCount(ScopeInput, buses, inputCount() > 0 ? inputChannels(0) : 2);
}

Status MixerUnit::setBusCount(uint32_t buses) {
  if (isInitialized()) return ErrCannotDoInCurrentContext;
  if (buses == 0 || buses > MAX_BUSES) return ErrInvalidPropertyValue;
  defineParameters(buses);
  return NoErr;
}

Status MixerUnit::getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable) {
  Status s = Unit::getPropertyInfo(id, scope, element, size, writable);
  if (s == NoErr && id == PropElementCount && writable != nullptr) *writable = scope == ScopeInput;
  return s;
}

Status MixerUnit::setProperty(uint32_t id, Scope scope, uint32_t element, const void* data, uint32_t size) {
  if (id != PropElementCount) return Unit::setProperty(id, scope, element, data, size);
  if (scope > ScopeOutput) return ErrInvalidScope;
  if (scope != ScopeInput) return ErrPropertyNotWritable;
  if (data == nullptr || size < sizeof(uint32_t)) return ErrParam;
  uint32_t buses;
  std::memcpy(&buses, data, sizeof buses);
  return setBusCount(buses);
}

Status MixerUnit::setParameterAt(uint32_t id, Scope scope, uint32_t element, float value, uint64_t sampleTime) {
  if (Status s = parameters_.check(id, scope, element, value); s != NoErr) return s;
  if (sampleTime == 0) return parameters_.set(id, scope, element, value);
  UnitEvent e{};
  e.kind = UnitEvent::Parameter;
  e.parameter = id;
  e.scope = scope;
  e.element = element;
  e.value = value;
  e.sampleTime = sampleTime;
  return events_.push(e) ? NoErr : ErrCannotDoInCurrentContext;
}

// ---- render ---------------------------------------------------------------------

Status MixerUnit::initialize() {
  gains_.assign(inputCount(), BusGain{});
  for (uint32_t b = 0; b < inputCount(); ++b)
    gains_[b] = BusGain{parameters_.value(VOLUME, ScopeInput, b), parameters_.value(PAN, ScopeInput, b)};
  pulled_.assign(inputCount(), Pulled{});
  master_ = parameters_.value(MASTER_VOLUME, ScopeOutput, 0);
  return Unit::initialize();
}

// Pulls every connected bus into pulled_[0 .. n) (n returned). A bus whose
// source fails or is silent takes no part; *failed keeps the first failure.
uint32_t MixerUnit::pullInputs(const TimeStamp& ts, uint32_t frames, Status* failed) {
  uint32_t n = 0;
  for (uint32_t b = 0; b < inputCount(); ++b) {
    if (inputSource(b) == nullptr) continue;
    RenderBufferList<MAX_ELEMENTS> in;
    in.numberBuffers = inputChannels(b);
    for (uint32_t c = 0; c < in.numberBuffers; ++c) in.buffers[c] = AudioBuffer{1, 0, nullptr};
    uint32_t inFlags = 0;
    const Status s = pullInput(b, &inFlags, ts, frames, in.list());
    if (s != NoErr) {
      if (*failed == NoErr) *failed = s;
      continue;
    }
    if ((inFlags & RenderOutputIsSilence) != 0) continue;
    // A source with fewer channels than the bus fills only the first
    // buffers; the bus mixes as that many channels.
    uint32_t channels = 0;
    while (channels < in.numberBuffers && in.buffers[channels].data != nullptr) ++channels;
    if (channels == 0) continue;
    Pulled& p = pulled_[n++];
    p.channels = channels;
    for (uint32_t c = 0; c < channels; ++c) p.data[c] = static_cast<const float*>(in.buffers[c].data);
    p.gain = gains_[b];
  }
  return n;
}

// Adds the pulled buses into io over frames [from, to), with the parameter
// values of that stretch. A mono bus pans at equal power (left cos θ, right
// sin θ, θ = (pan + 1) π/4); a bus of two or more channels balances its
// first two (the side panned away from is turned down linearly) and passes
// the others through. A mono output takes each bus's mean.
void MixerUnit::mixStretch(uint32_t from, uint32_t to, uint32_t pulled, AudioBufferList& io) const {
  const float master = master_->load(std::memory_order_relaxed);
  const uint32_t outs = io.numberBuffers;
  auto out = [&](uint32_t c) { return static_cast<float*>(io.buffers[c].data); };
  for (uint32_t k = 0; k < pulled; ++k) {
    const Pulled& p = pulled_[k];
    const float gain = p.gain.volume->load(std::memory_order_relaxed) * master;
    const float pan = p.gain.pan->load(std::memory_order_relaxed);
    if (outs == 1) {
      for (uint32_t c = 0; c < p.channels; ++c) add_scaled(out(0), p.data[c], gain / float(p.channels), from, to);
    } else if (p.channels == 1) {
      const float theta = (pan + 1.0f) * float(std::numbers::pi / 4);
      add_scaled_pair(out(0), out(1), p.data[0], p.data[0], gain * std::cos(theta), gain * std::sin(theta), from, to);
    } else {
      add_scaled_pair(out(0), out(1), p.data[0], p.data[1], gain * std::min(1.0f, 1.0f - pan),
                      gain * std::min(1.0f, 1.0f + pan), from, to);
      for (uint32_t c = 2; c < std::min(p.channels, outs); ++c) add_scaled(out(c), p.data[c], gain, from, to);
    }
  }
}

Status MixerUnit::render(uint32_t* flags, const TimeStamp& ts, uint32_t, uint32_t frames, AudioBufferList& io) {
  for (uint32_t c = 0; c < io.numberBuffers; ++c) std::memset(io.buffers[c].data, 0, frames * sizeof(float));
  Status failed = NoErr;
  const uint32_t pulled = pullInputs(ts, frames, &failed);
  const uint64_t blockStart = ts.sampleTime > 0 ? uint64_t(ts.sampleTime) : 0;
  renderBetweenEvents(
      events_, schedule_, blockStart, frames, [&](uint32_t from, uint32_t to) { mixStretch(from, to, pulled, io); },
      [&](const UnitEvent& e) { parameters_.set(e.parameter, e.scope, e.element, e.value); });
  if (pulled == 0 && flags != nullptr) *flags |= RenderOutputIsSilence;
  return failed;
}

}  // namespace tlv::au
