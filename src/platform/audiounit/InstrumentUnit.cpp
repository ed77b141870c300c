// The kit's instrument unit: the note queue, the voices' states, stealing,
// bend and pedal, and the render in stretches between events.
// Thread: see InstrumentUnit.h.
#include "platform/audiounit/InstrumentUnit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tlv::au {

namespace {

// An internal event (midiEventAt never queues F0 and above): every voice
// ends, from reset.
constexpr uint8_t END_ALL_EVENT = 0xFF;
// Highest id startNoteAt hands out; the two values above it are skipped, as are those below 128.
constexpr uint32_t LAST_INSTANCE = 0xFFFFFFFDu;

// Equal temperament around pitch 69 at 440 Hz: pitch 81 gives 880, pitch 57 gives 220. Fractional
// pitches work, which is how bends are added.
double frequency_of(double pitch) { return 440.0 * std::exp2((pitch - 69.0) / 12.0); }

// The wheel's 14 bits as semitones: 0 is -BEND_RANGE, 8192 none, 16383 +BEND_RANGE.
double bend_of(uint32_t wheel) {
  // The centre leaves 8192 steps below it but 8191 above, so each side has its own divisor. Wheel
  // 4096 gives 2 * -4096 / 8192 = -1 semitone, and 16383 gives 2 * 8191 / 8191 = exactly +2.
  const double from_centre = double(wheel) - 8192.0;
  return InstrumentUnit::BEND_RANGE * from_centre / (from_centre < 0 ? 8192.0 : 8191.0);
}

}  // namespace

InstrumentUnit::InstrumentUnit(const ComponentDescription& description, std::vector<uint32_t> inputChannels,
                               std::vector<uint32_t> outputChannels, uint32_t groups, double rate)
    : GenericUnit(description, std::move(inputChannels), std::move(outputChannels), rate),
      groups_(std::clamp(groups, 1u, MAX_GROUPS)) {}

Status InstrumentUnit::initialize() {
  // An initialized unit may be rendering, and the queue allows a single consumer, so the draining
  // below must not run then.
  if (isInitialized()) return NoErr;
  // Nothing renders now: the render thread's state is ours to set. Voices
  // of an earlier initialization end, so they give back what they hold.
  UnitEvent e;
  while (queue_.pop(e)) {
  }
  schedule_.clear();
  bend_.fill(0.0);
  pedal_.fill(false);
  // MAX_GROUPS is no real group, so it selects every voice. This has to come before setNotes,
  // which marks voices Free without calling noteEnded.
  endAll(MAX_GROUPS);
  stretchLists_.assign(outputCount(), AudioBufferListN<MAX_ELEMENTS>{});
  stretchPointers_.assign(outputCount(), nullptr);
  // The pointers go into stretchLists_, so they are taken once it has its final size; resizing it
  // later would leave them dangling.
  for (uint32_t b = 0; b < outputCount(); ++b) stretchPointers_[b] = &stretchLists_[b].list();
  // Comes last: until then isInitialized is false, so note and MIDI calls answer ErrUninitialized
  // and queue nothing into the state being cleared.
  return GenericUnit::initialize();
}

void InstrumentUnit::setNotes(uint32_t total, uint32_t maxActive, SynthNote* first, size_t stride) {
  notes_ = first;
  stride_ = stride;
  // Without an array the count is 0, so every voice loop is skipped and no note() is computed from
  // null.
  total_ = first != nullptr ? total : 0;
  // At least 1 and at most the voices there are. The inner max keeps the clamp's upper bound from
  // falling below its lower one when total_ is 0.
  maxActive_ = std::clamp(maxActive, 1u, std::max(total_, 1u));
  for (uint32_t i = 0; i < total_; ++i) {
    note(i)->unit_ = this;
    note(i)->state_ = SynthNote::Free;
  }
}

bool InstrumentUnit::acceptNote(uint32_t, const NoteParams&) { return true; }

// ---- timed calls -------------------------------------------------------------------

Status InstrumentUnit::push(const UnitEvent& event) {
  return queue_.push(event) ? NoErr : ErrCannotDoInCurrentContext;
}

Status InstrumentUnit::midiEventAt(uint8_t status, uint8_t data1, uint8_t data2, uint64_t sampleTime) {
  if (!isInitialized()) return ErrUninitialized;
  // Ignored statuses succeed. Stopping 0xF0 and above here also keeps a caller's 0xFF from being
  // taken for END_ALL_EVENT.
  if (status < 0x80 || status >= 0xF0) return NoErr;
  if (data1 > 127 || data2 > 127) return ErrInvalidPropertyValue;
  // The channel is the low four bits, so MIDI reaches groups 0 to 15 at most; 0x93 is a note on
  // for group 3. Higher groups are reached through startNoteAt.
  if ((status & 0x0F) >= groups_) return ErrInvalidElement;
  UnitEvent e{};
  e.kind = UnitEvent::Midi;
  e.status = status, e.data1 = data1, e.data2 = data2;
  e.sampleTime = sampleTime;
  return push(e);
}

Status InstrumentUnit::startNoteAt(uint32_t, uint32_t group, const NoteParams& params, uint64_t sampleTime,
                                   uint32_t* instance) {
  if (!isInitialized()) return ErrUninitialized;
  if (group >= groups_) return ErrInvalidElement;
  // Written as negated range tests so that NaN, which fails every comparison, is refused too.
  if (!(params.pitch >= 0.0f && params.pitch <= 127.0f) || !(params.velocity >= 0.0f && params.velocity <= 127.0f))
    return ErrInvalidPropertyValue;
  uint32_t id;
  do {
    // Ids below 128 are left to MIDI, where the note number is the id, so a MIDI note off can't
    // release a voice started here. When the counter wraps, the loop steps over the 130 values
    // outside the range.
    id = nextInstance_.fetch_add(1, std::memory_order_relaxed);
  } while (id < 128 || id > LAST_INSTANCE);
  UnitEvent e{};
  e.kind = UnitEvent::NoteStart;
  e.group = group, e.instance = id;
  e.pitch = params.pitch, e.velocity = params.velocity;
  e.sampleTime = sampleTime;
  // On a full queue *instance stays untouched: no note will start, so there is no id to stop.
  if (Status s = push(e); s != NoErr) return s;
  if (instance != nullptr) *instance = id;
  return NoErr;
}

Status InstrumentUnit::stopNoteAt(uint32_t group, uint32_t instance, uint64_t sampleTime) {
  if (!isInitialized()) return ErrUninitialized;
  if (group >= groups_) return ErrInvalidElement;
  UnitEvent e{};
  e.kind = UnitEvent::NoteStop;
  e.group = group, e.instance = instance;
  e.sampleTime = sampleTime;
  // The id isn't checked here. If no attacked voice of the group carries it when the event is
  // applied, stopNote changes nothing.
  return push(e);
}

Status InstrumentUnit::setParameterAt(uint32_t id, Scope scope, uint32_t element, float value, uint64_t sampleTime) {
  // Checked before queueing so the caller gets the error; apply drops the result of the later set.
  if (Status s = parameters_.check(id, scope, element, value); s != NoErr) return s;
  // Time 0 sets the value at once on the calling thread, unlike note calls, where 0 waits for the
  // next block.
  if (!isInitialized() || sampleTime == 0) return parameters_.set(id, scope, element, value);
  UnitEvent e{};
  e.kind = UnitEvent::Parameter;
  e.parameter = id, e.scope = scope, e.element = element, e.value = value;
  e.sampleTime = sampleTime;
  return push(e);
}

Status InstrumentUnit::reset(Scope, uint32_t) {
  // An uninitialized unit renders no voices, and initialize ends any that are left.
  if (!isInitialized()) return NoErr;
  UnitEvent e{};
  e.kind = UnitEvent::Midi;
  // Queued rather than done here, because voice states belong to the render thread. It goes
  // straight to push since midiEventAt ignores this status. Bends and pedals keep their values.
  e.status = END_ALL_EVENT;
  return push(e);
}

// ---- events on the render thread ---------------------------------------------------------

void InstrumentUnit::apply(const UnitEvent& e) {
  switch (e.kind) {
    case UnitEvent::Midi: applyMidi(e.status, e.data1, e.data2); break;
    case UnitEvent::NoteStart: startNote(e.group, e.instance, e.pitch, e.velocity); break;
    case UnitEvent::NoteStop: stopNote(e.group, e.instance); break;
    case UnitEvent::Parameter: parameters_.set(e.parameter, e.scope, e.element, e.value); break;
  }
}

void InstrumentUnit::applyMidi(uint8_t status, uint8_t d1, uint8_t d2) {
  // Tested before the status is split: 0xFF would otherwise read as channel 15 and fall to the
  // default case.
  if (status == END_ALL_EVENT) return endAll(MAX_GROUPS);
  const uint32_t group = status & 0x0F;
  switch (status & 0xF0) {
    case 0x80: stopNote(group, d1); break;
    // The note number serves as both pitch and id, so the matching note off finds the voice by d1.
    case 0x90: d2 == 0 ? stopNote(group, d1) : startNote(group, d1, float(d1), float(d2)); break;
    case 0xB0:
      if (d1 == SUSTAIN_PEDAL) setPedal(group, d2 >= 64);
      if (d1 == 120) endAll(group);
      // Goes through stopNote, so with the pedal down these voices become Sustained and release
      // only when it comes up.
      if (d1 == 123)
        for (uint32_t i = 0; i < total_; ++i)
          if (note(i)->group_ == group && note(i)->state_ == SynthNote::Attacked) stopNote(group, note(i)->noteId_);
      break;
    // The first data byte holds the low seven bits, the second the high seven: d1 = 0, d2 = 64
    // gives 8192, no bend.
    case 0xE0: setBend(group, bend_of(uint32_t(d1) | (uint32_t(d2) << 7))); break;
    default: break;
  }
}

bool InstrumentUnit::stealsBefore(SynthNote* a, SynthNote* b) {
  if (a->rendered_ != b->rendered_) return a->rendered_;
  // Strictly less, so of two equal voices the one earlier in the array stays first in the callers'
  // scans.
  return a->amplitude() < b->amplitude();
}

// A free voice; when every voice is taken, the fading one first in the steal
// order ends now. Null only without voices.
SynthNote* InstrumentUnit::freeVoice() {
  SynthNote* first = nullptr;
  for (uint32_t i = 0; i < total_; ++i) {
    SynthNote* n = note(i);
    // A free voice is taken at once, so a fading one is cut short only when the whole array is in
    // use.
    if (n->state_ == SynthNote::Free) return n;
    if (n->state_ == SynthNote::FastReleased && (first == nullptr || stealsBefore(n, first))) first = n;
  }
  if (first == nullptr) return nullptr;
  first->noteEnded(0);
  first->state_ = SynthNote::Free;
  return first;
}

// Past maxActive sounding voices the first in the steal order fades out
// (fast release) to make room.
void InstrumentUnit::startNote(uint32_t group, uint32_t id, float pitch, float velocity) {
  const NoteParams params{2, pitch, velocity};
  if (!acceptNote(group, params)) return;
  uint32_t active = 0;
  SynthNote* first = nullptr;
  for (uint32_t i = 0; i < total_; ++i) {
    SynthNote* n = note(i);
    // Sustained and released voices still count as active; only free and fading ones don't.
    if (n->state_ == SynthNote::Free || n->state_ == SynthNote::FastReleased) continue;
    ++active;
    if (first == nullptr || stealsBefore(n, first)) first = n;
  }
  // With maxActive_ 4 and four voices sounding, a fifth note fades one out. If the array also
  // holds just 4, freeVoice finds none free and ends that same voice at once; spare voices beyond
  // maxActive_ are what let the fade be heard.
  if (active >= maxActive_ && first != nullptr) {
    first->state_ = SynthNote::FastReleased;
    first->fastRelease();
  }
  SynthNote* voice = freeVoice();
  if (voice == nullptr) return;
  voice->state_ = SynthNote::Attacked;
  // Puts the voice last in the steal order until renderVoices has run it once.
  voice->rendered_ = false;
  voice->pitch_ = pitch, voice->velocity_ = velocity;
  voice->group_ = group, voice->noteId_ = id;
  // pitch_ stays unbent so setBend can recompute from it. Pitch 69 with a bend of +2 starts at
  // pitch 71, about 493.9 Hz.
  voice->frequency_ = frequency_of(double(pitch) + bend_[group]);
  // Called after the fields are set, so the voice's attack can rely on its pitch, group and
  // frequency.
  voice->attack(params);
}

void InstrumentUnit::stopNote(uint32_t group, uint32_t id) {
  for (uint32_t i = 0; i < total_; ++i) {
    SynthNote* n = note(i);
    // The scan goes on after a match, since a note number struck twice holds two voices under one
    // id and one note off releases both. Voices already released or sustained are passed over.
    if (n->state_ != SynthNote::Attacked || n->group_ != group || n->noteId_ != id) continue;
    if (pedal_[group]) {
      n->state_ = SynthNote::Sustained;
      continue;
    }
    n->state_ = SynthNote::Released;
    n->release();
  }
}

void InstrumentUnit::setPedal(uint32_t group, bool down) {
  pedal_[group] = down;
  // Pressing the pedal changes no voice by itself; it only makes later stops sustain. Lifting it
  // releases the voices held that way, while keys still down stay Attacked.
  if (down) return;
  for (uint32_t i = 0; i < total_; ++i) {
    SynthNote* n = note(i);
    if (n->state_ != SynthNote::Sustained || n->group_ != group) continue;
    n->state_ = SynthNote::Released;
    n->release();
  }
}

void InstrumentUnit::setBend(uint32_t group, double semitones) {
  bend_[group] = semitones;
  for (uint32_t i = 0; i < total_; ++i) {
    SynthNote* n = note(i);
    // Released and fading voices follow the wheel too, so their tails don't stay at the old pitch.
    if (n->state_ != SynthNote::Free && n->group_ == group) n->frequency_ = frequency_of(double(n->pitch_) + semitones);
  }
}

void InstrumentUnit::endAll(uint32_t group) {
  for (uint32_t i = 0; i < total_; ++i) {
    SynthNote* n = note(i);
    // Free voices are skipped, so noteEnded isn't called again for a voice that has already ended.
    if (n->state_ == SynthNote::Free || (group < MAX_GROUPS && n->group_ != group)) continue;
    n->noteEnded(0);
    n->state_ = SynthNote::Free;
  }
}

// ---- render ----------------------------------------------------------------------

Status InstrumentUnit::renderVoices(uint64_t absoluteFrame, uint32_t frames, AudioBufferList* const* outputs,
                                    uint32_t busCount) {
  for (uint32_t i = 0; i < total_; ++i) {
    SynthNote* n = note(i);
    if (n->state_ == SynthNote::Free) continue;
    n->render(absoluteFrame, frames, outputs, busCount);
    // From here on the voice's amplitude counts in the steal order.
    n->rendered_ = true;
  }
  return NoErr;
}

Status InstrumentUnit::renderOutputs(uint32_t*, const TimeStamp& ts, uint32_t frames, AudioBufferList* const* outputs,
                                     uint32_t busCount) {
  // Cleared once for the whole block, because voices add into the buffers stretch by stretch.
  for (uint32_t b = 0; b < busCount; ++b)
    for (uint32_t c = 0; c < outputs[b]->numberBuffers; ++c)
      std::memset(outputs[b]->buffers[c].data, 0, frames * sizeof(float));
  // A negative or NaN time becomes 0; converting one to an unsigned integer would be undefined.
  const uint64_t start = ts.sampleTime > 0.0 ? uint64_t(ts.sampleTime) : 0;
  Status status = NoErr;
  renderBetweenEvents(
      queue_, schedule_, start, frames,
      [&](uint32_t from, uint32_t to) {
        // Points the prepared lists into the block without copying or allocating. For frames 100
        // to 512 each pointer moves on by 100 floats and the size is 412 * 4 = 1648 bytes.
        // busCount must not exceed the output count seen at initialize.
        for (uint32_t b = 0; b < busCount; ++b) {
          AudioBufferList& stretch = *stretchPointers_[b];
          stretch.numberBuffers = outputs[b]->numberBuffers;
          for (uint32_t c = 0; c < stretch.numberBuffers; ++c)
            stretch.buffers[c] = AudioBuffer{1, (to - from) * uint32_t(sizeof(float)),
                                             static_cast<float*>(outputs[b]->buffers[c].data) + from};
        }
        // A failing stretch doesn't stop the block: later stretches and events still run, and the
        // last error is returned.
        if (Status s = renderVoices(start + from, to - from, stretchPointers_.data(), busCount); s != NoErr) status = s;
      },
      [&](const UnitEvent& e) { apply(e); });
  return status;
}

}  // namespace tlv::au
