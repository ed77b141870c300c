// The sampler plug-in: slots, their parameters and loads, the voices'
// envelope and resampling, and the entry.
// Thread: see TalvoroSampler.h.
#include "plugins/Sampler/TalvoroSampler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

#include "platform/audiounit/ComponentEntryPoint.h"

namespace tlv::plugins {

using namespace au;

namespace {

constexpr uint32_t SQUARE_ROOT = ParamDisplaySquareRoot;
const IndexedParameter PARAMETER_TABLE[TalvoroSampler::PARAM_COUNT] = {
    {"sample start time in samples", UnitSampleFrames, 0.0f, 1.0e11f, 0.0f, SQUARE_ROOT},
    {"sample loop start location", UnitSampleFrames, 0.0f, 1.0e11f, 0.0f, SQUARE_ROOT},
    {"sample loop end location", UnitSampleFrames, 0.0f, 1.0e11f, 0.0f, SQUARE_ROOT},
    {"sample loop on/off", UnitBoolean, 0.0f, 1.0f, 0.0f, SQUARE_ROOT},
    {"sample attack duration in samples", UnitSampleFrames, 0.0f, 1.0e12f, 20.0f, SQUARE_ROOT},
    {"sample release duration in samples", UnitSampleFrames, 0.0f, 1.0e13f, 20.0f, SQUARE_ROOT},
    {"volume", UnitLinearGain, 0.0f, 1.0f, 1.0f, SQUARE_ROOT},
};

const ChannelInfo CHANNELS[] = {{-1, 1}, {-1, 2}};

constexpr int32_t REACH = 63;  // semitones a note looks for a loaded slot

// A count of samples from a parameter value: whole, saturating at the top.
uint64_t to_count(float v) {
  if (v >= 1.8e19f) return std::numeric_limits<uint64_t>::max();
  return uint64_t(v);
}

TalvoroSampler::SampleData* make_data(uint64_t frames) {
  void* block = ::operator new(sizeof(TalvoroSampler::SampleData) + 2 * frames * sizeof(float));
  auto* d = new (block) TalvoroSampler::SampleData{frames, nullptr, nullptr};
  d->left = reinterpret_cast<float*>(d + 1);
  d->right = d->left + frames;
  return d;
}

void free_data(TalvoroSampler::SampleData* d) { ::operator delete(d); }

// Sample k of one channel, 0 outside the data.
inline float sample_at(const float* s, uint64_t frames, int64_t k) {
  return k >= 0 && uint64_t(k) < frames ? s[k] : 0.0f;
}

// 4-point Hermite of y0..y3 at t in [0, 1), in Float32.
inline float hermite(float y0, float y1, float y2, float y3, float t) {
  const float c = (y2 - y0) * 0.5f;
  const float v = y1 - y2;
  const float w = c + v;
  const float a = w + v + (y3 - y1) * 0.5f;
  const float b = w + a;
  return ((a * t - b) * t + c) * t + y1;
}

inline float interpolate(const float* s, uint64_t frames, uint64_t i, float t) {
  if (i >= 1 && i + 2 < frames) return hermite(s[i - 1], s[i], s[i + 1], s[i + 2], t);
  const int64_t k = int64_t(i);
  return hermite(sample_at(s, frames, k - 1), s[i], sample_at(s, frames, k + 1), sample_at(s, frames, k + 2), t);
}

}  // namespace

// ---- the unit ----------------------------------------------------------------------

TalvoroSampler::TalvoroSampler() : InstrumentUnit(DESCRIPTION, {2}, {2}, MAX_GROUPS) {
  useIndexedParameters(PARAM_COUNT, PARAMETER_TABLE);
}

TalvoroSampler::~TalvoroSampler() {
  for (Slot& s : slots_) free_data(s.data.exchange(nullptr));
}

Status TalvoroSampler::initialize() {
  if (isInitialized()) return NoErr;
  if (Status s = InstrumentUnit::initialize(); s != NoErr) return s;
  setNotes(VOICES, MAX_ACTIVE, voices_.data());
  for (uint32_t slot = 0; slot < SLOTS; ++slot) publish(slot, nullptr);
  return NoErr;
}

uint32_t TalvoroSampler::supportedNumChannels(const ChannelInfo** configurations) const {
  if (configurations != nullptr) *configurations = CHANNELS;
  return uint32_t(std::size(CHANNELS));
}

// ---- parameters ----------------------------------------------------------------------

Status TalvoroSampler::getParameter(uint32_t id, Scope scope, uint32_t element, float* value) {
  if (scope != ScopeGlobal) return ErrInvalidScope;
  if (id >= PARAM_COUNT) return ErrInvalidParameter;
  if (element >= SLOTS) return ErrInvalidElement;
  if (value == nullptr) return ErrParam;
  const Slot& s = slots_[element];
  switch (id) {
    case PARAM_START: *value = float(s.start.load(std::memory_order_relaxed)); break;
    case PARAM_LOOP_START: *value = float(s.loopStart.load(std::memory_order_relaxed)); break;
    case PARAM_LOOP_END: *value = float(s.loopEnd.load(std::memory_order_relaxed)); break;
    case PARAM_LOOP_ON: *value = float(s.loopOn.load(std::memory_order_relaxed)); break;
    case PARAM_ATTACK: *value = float(s.attack.load(std::memory_order_relaxed)); break;
    case PARAM_RELEASE: *value = float(s.release.load(std::memory_order_relaxed)); break;
    default: *value = s.volume.load(std::memory_order_relaxed); break;
  }
  return NoErr;
}

// Positions and lengths are whole samples, so a negative one or NaN is
// refused rather than turned into a huge count; the switch is any integer,
// the volume limited to 0..1.
Status TalvoroSampler::setParameterAt(uint32_t id, Scope scope, uint32_t element, float value, uint64_t) {
  if (scope != ScopeGlobal) return ErrInvalidScope;
  if (id >= PARAM_COUNT) return ErrInvalidParameter;
  if (element >= SLOTS) return ErrInvalidElement;
  if (std::isnan(value)) return ErrInvalidPropertyValue;
  if (value < 0.0f && id != PARAM_LOOP_ON && id != PARAM_VOLUME) return ErrInvalidPropertyValue;
  Slot& s = slots_[element];
  constexpr auto relaxed = std::memory_order_relaxed;
  switch (id) {
    case PARAM_START: s.start.store(to_count(value), relaxed); break;
    case PARAM_LOOP_START: s.loopStart.store(to_count(value), relaxed); break;
    case PARAM_LOOP_END: s.loopEnd.store(to_count(value), relaxed); break;
    case PARAM_LOOP_ON: s.loopOn.store(int32_t(std::clamp(value, -2147483648.0f, 2147483520.0f)), relaxed); break;
    case PARAM_ATTACK: s.attack.store(to_count(value), relaxed); break;
    case PARAM_RELEASE: s.release.store(to_count(value), relaxed); break;
    default: s.volume.store(std::clamp(value, 0.0f, 1.0f), relaxed); break;
  }
  return NoErr;
}

// Another scope leaves the record as it was.
Status TalvoroSampler::getParameterInfo(Scope scope, uint32_t id, ParameterInfo& info) {
  if (scope != ScopeGlobal) return ErrInvalidScope;
  return InstrumentUnit::getParameterInfo(scope, id, info);
}

// ---- loads ---------------------------------------------------------------------------

Status TalvoroSampler::getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable) {
  if (id == PROP_LOAD_SAMPLE && scope == ScopeGlobal) {
    if (size != nullptr) *size = 4;
    if (writable != nullptr) *writable = true;
    return NoErr;
  }
  return InstrumentUnit::getPropertyInfo(id, scope, element, size, writable);
}

// The list must hold two buffers, the right one at least as long as the
// left (whose byte size gives the slot's length), each with its data.
Status TalvoroSampler::setProperty(uint32_t id, Scope scope, uint32_t element, const void* data, uint32_t size) {
  if (id != PROP_LOAD_SAMPLE || scope != ScopeGlobal) return InstrumentUnit::setProperty(id, scope, element, data, size);
  if (!isInitialized()) return ErrUninitialized;
  if (element >= SLOTS) return ErrInvalidElement;
  const auto* list = static_cast<const AudioBufferList*>(data);
  if (list == nullptr || size < 4 || list->numberBuffers < 2) return ErrInvalidPropertyValue;
  const AudioBuffer& l = list->buffers[0];
  const AudioBuffer& r = list->buffers[1];
  const uint64_t frames = l.dataByteSize / sizeof(float);
  if (r.dataByteSize / sizeof(float) < frames) return ErrInvalidPropertyValue;
  if (frames > 0 && (l.data == nullptr || r.data == nullptr)) return ErrInvalidPropertyValue;
  SampleData* copy = make_data(frames);
  if (frames > 0) {
    std::memcpy(copy->left, l.data, frames * sizeof(float));
    std::memcpy(copy->right, r.data, frames * sizeof(float));
  }
  publish(element, copy);
  anyLoaded_.store(true, std::memory_order_release);
  std::printf("SamplePlayer: Audio Data Loaded!  %lu bytes\n", static_cast<unsigned long>(l.dataByteSize));
  return NoErr;
}

void TalvoroSampler::publish(uint32_t slot, SampleData* data) { retire(slots_[slot].data.exchange(data)); }

// The exchange came first (seq_cst): a pass that begins after this load of
// the epoch reads the new data, so only a pass under way now can hold the
// old one.
void TalvoroSampler::retire(SampleData* old) {
  if (old == nullptr) return;
  const uint64_t epoch = renderEpoch_.load();
  if (epoch % 2 == 1)
    while (renderEpoch_.load() == epoch) std::this_thread::yield();
  free_data(old);
}

// ---- notes ---------------------------------------------------------------------------

int32_t TalvoroSampler::slotFor(float pitch) const {
  const int32_t n = int32_t(pitch);
  auto loaded = [this](int32_t s) {
    return s >= 0 && s < int32_t(SLOTS) && slots_[s].data.load(std::memory_order_acquire) != nullptr;
  };
  for (int32_t d = 0; d <= REACH; ++d) {
    if (loaded(n - d)) return n - d;
    if (loaded(n + d)) return n + d;
  }
  return -1;
}

Status TalvoroSampler::startNoteAt(uint32_t instrument, uint32_t group, const NoteParams& params,
                                   uint64_t sampleTime, uint32_t* instance) {
  if (isInitialized() && !anyLoaded_.load(std::memory_order_acquire)) return ErrCannotDoInCurrentContext;
  return InstrumentUnit::startNoteAt(instrument, group, params, sampleTime, instance);
}

bool TalvoroSampler::acceptNote(uint32_t, const NoteParams& params) {
  return anyLoaded_.load(std::memory_order_acquire) && slotFor(params.pitch) >= 0;
}

Status TalvoroSampler::renderVoices(uint64_t absoluteFrame, uint32_t frames, AudioBufferList* const* outputs,
                                    uint32_t busCount) {
  renderEpoch_.fetch_add(1);
  const Status s = InstrumentUnit::renderVoices(absoluteFrame, frames, outputs, busCount);
  renderEpoch_.fetch_add(1);
  return s;
}

// ---- a voice ---------------------------------------------------------------------------

// Slot and rate from the pitch; start, lengths and peak from the slot and
// velocity. The attack's Hann rise spans 2A + 1 points, so it reaches the
// peak at frame A; A = 0 starts at the peak.
void TalvoroSampler::TestNote::attack(const NoteParams& params) {
  const auto* sampler = static_cast<const TalvoroSampler*>(unit());
  played_ = 0;
  releasedAt_ = 0;
  amplitude_ = 0;
  dataFrames_ = 0;
  slot_ = sampler->slotFor(params.pitch);
  if (slot_ < 0) return;  // acceptNote lets none through; rendered, it ends at once
  const Slot& s = sampler->slots_[slot_];
  rate_ = std::pow(2.0, (double(params.pitch) - slot_) / 12.0);
  position_ = double(s.start.load(std::memory_order_relaxed));
  const double k = double(params.velocity) / 127.0;
  peak_ = k * k * k * PEAK_FACTOR;
  attackLength_ = float(s.attack.load(std::memory_order_relaxed));
  releaseLength_ = float(s.release.load(std::memory_order_relaxed));
  fastIncrement_ = peak_ / -FAST_RELEASE;
  cosStep_ = attackLength_ > 0 ? std::cos(M_PI / attackLength_) : 1.0;
  cosK_ = 1.0, cosPrev_ = cosStep_;
}

// The release falls along the Hann curve over 2R + 1 points from the level
// the voice has now (the peak, unless the attack had not finished).
void TalvoroSampler::TestNote::release() {
  releasedAt_ = played_;
  releaseLevel_ = amplitude_;
  cosStep_ = releaseLength_ > 0 ? std::cos(M_PI / releaseLength_) : 1.0;
  cosK_ = 1.0, cosPrev_ = cosStep_;
}

bool TalvoroSampler::TestNote::stepEnvelope() {
  switch (state()) {
    case Attacked:
    case Sustained:
      if (double(played_) < attackLength_) {
        amplitude_ = peak_ * 0.5 * (1.0 - cosK_);
        const double next = 2.0 * cosStep_ * cosK_ - cosPrev_;
        cosPrev_ = cosK_, cosK_ = next;
      } else if (double(played_) == attackLength_) {
        amplitude_ = peak_;
      }
      return true;
    case Released: {
      if (releaseLength_ == 0) return false;
      const double elapsed = double(played_ - releasedAt_);
      if (elapsed > releaseLength_) return false;
      amplitude_ = elapsed == releaseLength_ ? 0.0 : releaseLevel_ * 0.5 * (1.0 + cosK_);
      const double next = 2.0 * cosStep_ * cosK_ - cosPrev_;
      cosPrev_ = cosK_, cosK_ = next;
      return true;
    }
    case FastReleased:
      if (amplitude_ <= 0) return false;
      amplitude_ = std::max(0.0, amplitude_ + fastIncrement_);
      return true;
    default: return false;
  }
}

// Adds into one or two output channels; past the end of its data a voice
// is silent but runs on (its release still ends it). Loops only when the
// loop's end lies past its start.
Status TalvoroSampler::TestNote::render(uint64_t, uint32_t frames, AudioBufferList* const* outputs, uint32_t) {
  const AudioBufferList& out = *outputs[0];
  if (out.numberBuffers == 0 || out.numberBuffers > 2) return ErrCannotDoInCurrentContext;
  if (slot_ < 0) {
    noteEnded(0);
    return NoErr;
  }
  const auto* sampler = static_cast<const TalvoroSampler*>(unit());
  const Slot& s = sampler->slots_[slot_];
  constexpr auto relaxed = std::memory_order_relaxed;
  Pass p{};
  p.data = s.data.load();  // see Slot::data
  p.length = p.data != nullptr ? p.data->frames : 0;
  dataFrames_ = p.length;
  p.left = static_cast<float*>(out.buffers[0].data);
  p.right = out.numberBuffers > 1 ? static_cast<float*>(out.buffers[1].data) : nullptr;
  p.volume = s.volume.load(relaxed);
  p.loopStart = double(s.loopStart.load(relaxed));
  p.loopEnd = double(s.loopEnd.load(relaxed));
  p.loops = s.loopOn.load(relaxed) != 0 && p.loopEnd > p.loopStart;
  if (const uint32_t end = renderPass(p, frames); end < frames) noteEnded(end);
  return NoErr;
}

template <bool Exact>
inline void TalvoroSampler::TestNote::frame(const Pass& p, uint32_t i, double gain, double& x) const {
  if (x < double(p.length)) {
    const uint64_t k = uint64_t(int64_t(x));
    if constexpr (Exact) {
      p.left[i] += float(gain * p.data->left[k]);
      if (p.right != nullptr) p.right[i] += float(gain * p.data->right[k]);
    } else {
      const float t = float(x - double(int64_t(k)));
      p.left[i] += float(gain * interpolate(p.data->left, p.length, k, t));
      if (p.right != nullptr) p.right[i] += float(gain * interpolate(p.data->right, p.length, k, t));
    }
    if (p.loops && x >= p.loopEnd) x = p.loopStart;
  }
  x += rate_;
}

template <bool Exact>
void TalvoroSampler::TestNote::steady(const Pass& p, uint32_t from, uint32_t to) {
  const double gain = p.volume * amplitude_;
  double x = position_;
  for (uint32_t i = from; i < to; ++i) frame<Exact>(p, i, gain, x);
  position_ = x;
  played_ = uint32_t(std::min<uint64_t>(uint64_t(played_) + (to - from), UINT32_MAX));
}

// Frame by frame while the envelope moves; a held voice past its attack
// keeps its amplitude, so the rest of the pass runs without it.
uint32_t TalvoroSampler::TestNote::renderPass(const Pass& p, uint32_t frames) {
  const bool exact = rate_ == 1.0;
  for (uint32_t i = 0; i < frames; ++i) {
    if (isHeld() && double(played_) > attackLength_) {
      exact ? steady<true>(p, i, frames) : steady<false>(p, i, frames);
      return frames;
    }
    if (!stepEnvelope()) return i;
    exact ? frame<true>(p, i, p.volume * amplitude_, position_) : frame<false>(p, i, p.volume * amplitude_, position_);
    if (played_ != UINT32_MAX) ++played_;
  }
  return frames;
}

}  // namespace tlv::plugins

extern "C" __attribute__((visibility("default"))) OSStatus TalvoroSamplerEntry(TalvoroCall* call, void** storage) {
  return tlv::au::ComponentEntryPoint<tlv::plugins::TalvoroSampler>::dispatch(call, storage);
}
