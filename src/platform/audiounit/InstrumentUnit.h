// The kit's instrument unit (one timbre, 32 groups): note calls queued with
// their absolute sample times, applied on their own frame, voices in one
// array of the unit, stealing past the most active voices, pitch bend of
// +-2 semitones and the sustain pedal per group.
// Thread: note, MIDI and parameter calls on any thread (they queue without a
// lock); configuration on non-real-time threads; render on the audio render
// thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/audiounit/GenericUnit.h"
#include "platform/audiounit/SynthNote.h"
#include "platform/audiounit/UnitEvents.h"

namespace tlv::au {

class InstrumentUnit : public GenericUnit {
 public:
  static constexpr uint32_t MAX_GROUPS = 32;
  static constexpr double BEND_RANGE = 2.0;  // semitones at either end of the wheel
  static constexpr uint8_t SUSTAIN_PEDAL = 64;

  InstrumentUnit(const ComponentDescription& description, std::vector<uint32_t> inputChannels,
                 std::vector<uint32_t> outputChannels, uint32_t groups = MAX_GROUPS, double rate = 44100.0);

  // Drops queued events; voices still sounding end (noteEnded); bends
  // centred, pedals up; then the generic unit's initialization. Units call
  // setNotes after it.
  Status initialize() override;

  // Timed calls: sampleTime is the host clock's sample at which the call
  // lands (0: at the next block); one due before the block it is taken in
  // lands on the block's first frame. A full queue answers
  // ErrCannotDoInCurrentContext; before initialize ErrUninitialized.
  // Thread: any; lock-free.
  //
  // Note on/off (0x90 with velocity 0 is an off), sustain pedal (control
  // 64), all sound off (120: the group's voices end), all notes off (123:
  // they release), pitch bend; the channel is the group. Other status bytes are ignored; data above 127 refused.
  Status midiEventAt(uint8_t status, uint8_t data1, uint8_t data2, uint64_t sampleTime) override;
  // Pitch and velocity 0..127 (pitch may be fractional); *instance gets the
  // id stopNoteAt releases (never below 128, never 0xFFFFFFFE or above).
  Status startNoteAt(uint32_t instrument, uint32_t group, const NoteParams& params, uint64_t sampleTime,
                     uint32_t* instance) override;
  Status stopNoteAt(uint32_t group, uint32_t instance, uint64_t sampleTime) override;
  // Indexed parameters: at sampleTime on an initialized unit, else at once.
  Status setParameterAt(uint32_t id, Scope scope, uint32_t element, float value, uint64_t sampleTime) override;
  // Every voice ends at the next block.
  Status reset(Scope scope, uint32_t element) override;

  float getGlobalParameter(uint32_t id) const { return globalParameter(id); }
  // Semitones of the group's bend. Thread: audio render.
  double bend(uint32_t group) const { return bend_[group]; }

 protected:
  // The voices: `total` objects, `stride` bytes apart from `first`, that live
  // in the unit; at most `maxActive` of them sound at once (those fading out
  // after a steal do not count). Thread: initialize's, before any render.
  void setNotes(uint32_t total, uint32_t maxActive, SynthNote* first, size_t stride);
  template <typename Note>
  void setNotes(uint32_t total, uint32_t maxActive, Note* notes) {
    setNotes(total, maxActive, notes, sizeof(Note));
  }
  SynthNote* note(uint32_t i) const {
    return reinterpret_cast<SynthNote*>(reinterpret_cast<char*>(notes_) + i * stride_);
  }
  uint32_t totalNotes() const { return total_; }

  // Whether to play a note that comes due (the sampler refuses notes until
  // it has a sample). Thread: audio render.
  virtual bool acceptNote(uint32_t group, const NoteParams& params);
  // One stretch of a block between events: every sounding voice adds into
  // the outputs, whose buffers start at the stretch's first frame. Units
  // that write more (a control bus) override it and call it.
  // Thread: audio render. No allocation, no locks.
  virtual Status renderVoices(uint64_t absoluteFrame, uint32_t frames, AudioBufferList* const* outputs,
                              uint32_t busCount);

  // Clears every output bus once, then renders the block in stretches
  // between its events.
  Status renderOutputs(uint32_t* flags, const TimeStamp& ts, uint32_t frames, AudioBufferList* const* outputs,
                       uint32_t busCount) final;

 private:
  Status push(const UnitEvent& event);
  // Thread: audio render.
  void apply(const UnitEvent& event);
  void applyMidi(uint8_t status, uint8_t data1, uint8_t data2);
  void startNote(uint32_t group, uint32_t id, float pitch, float velocity);
  void stopNote(uint32_t group, uint32_t id);
  void setPedal(uint32_t group, bool down);
  void setBend(uint32_t group, double semitones);
  // Ends the group's voices now; every voice for MAX_GROUPS.
  void endAll(uint32_t group);
  SynthNote* freeVoice();
  // The steal order, for the voice to fade out past maxActive_ and for the
  // fading voice to end when none is free: voices that have rendered go
  // first, the lowest amplitude first (a voice that cannot be heard answers
  // 0); a voice attacked and not yet rendered goes last, whatever its
  // amplitude (0 before its first frame), so a second note due on the same
  // frame as the first, or within the same stretch, never takes its place.
  static bool stealsBefore(SynthNote* a, SynthNote* b);

  const uint32_t groups_;
  UnitEventQueue queue_;        // any thread pushes; render pops
  UnitEventSchedule schedule_;  // render thread only
  std::atomic<uint32_t> nextInstance_{128};

  // Set before the first render; then render thread only.
  SynthNote* notes_ = nullptr;
  size_t stride_ = 0;
  uint32_t total_ = 0, maxActive_ = 0;
  std::array<double, MAX_GROUPS> bend_{};  // semitones
  std::array<bool, MAX_GROUPS> pedal_{};   // sustain pedal down
  // One list per output bus, pointed at a stretch of the block. Made at
  // initialize.
  std::vector<AudioBufferListN<MAX_ELEMENTS>> stretchLists_;
  std::vector<AudioBufferList*> stretchPointers_;
};

}  // namespace tlv::au
