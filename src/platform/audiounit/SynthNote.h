// A voice of the kit's instrument unit: a note's pitch, velocity, group and
// state, the frequency with the group's pitch bend, and what a plug-in's
// voice class overrides (attack, render, amplitude, release, note end).
// Thread: audio render only, once the voice is handed to setNotes.
#pragma once

#include <cstdint>

#include "platform/audiounit/AudioUnitTypes.h"

namespace tlv::au {

class InstrumentUnit;

class SynthNote {
 public:
  // Free -> Attacked (note on) -> Sustained (note off while the group's
  // sustain pedal is down; still held) -> Released (note off, or pedal up)
  // -> Free (noteEnded). A stolen voice goes to FastReleased from any
  // sounding state and then to Free.
  enum State : uint8_t { Free, Attacked, Sustained, Released, FastReleased };

  SynthNote() = default;
  virtual ~SynthNote() = default;
  SynthNote(const SynthNote&) = delete;
  SynthNote& operator=(const SynthNote&) = delete;

  // Note on: pitch, velocity, group and frequency are set; the voice sets
  // up its envelope.
  virtual void attack(const NoteParams& params) = 0;
  // Adds `frames` frames into the outputs, whose buffers start at the first
  // frame to render; absoluteFrame is that frame's sample on the host's
  // clock. A voice that falls silent calls noteEnded with the frame (within
  // these `frames`) where it did, and adds nothing after it.
  virtual Status render(uint64_t absoluteFrame, uint32_t frames, AudioBufferList* const* outputs,
                        uint32_t busCount) = 0;
  // The current envelope level; the kit steals the voice with the lowest
  // (see InstrumentUnit::stealsBefore). A voice that can no longer be heard
  // (past the end of its data) answers 0, so it goes first.
  virtual float amplitude() = 0;
  // Note off, the state already Released: from the next frame rendered.
  virtual void release() {}
  // Stolen, the state already FastReleased: the voice should fall silent
  // within a few milliseconds and end itself.
  virtual void fastRelease() {}
  // The voice is free from `frame` on. Voices that hold resources for a
  // note give them back here, then call this base.
  virtual void noteEnded(uint32_t frame);

  State state() const { return state_; }
  bool isHeld() const { return state_ == Attacked || state_ == Sustained; }
  float pitch() const { return pitch_; }  // MIDI note number, may be fractional
  float velocity() const { return velocity_; }
  uint32_t group() const { return group_; }
  uint32_t noteId() const { return noteId_; }
  // Hertz: equal temperament, A = 440 Hz at 69, the group's pitch bend
  // applied (kept up to date when the bend changes; no per-frame cost).
  double frequency() const { return frequency_; }
  double sampleRate() const;
  float getGlobalParameter(uint32_t id) const;
  InstrumentUnit* unit() const { return unit_; }

 private:
  friend class InstrumentUnit;

  InstrumentUnit* unit_ = nullptr;  // set by setNotes
  State state_ = Free;
  // Cleared by the kit at the attack, set after each render; the steal
  // order reads it (InstrumentUnit::stealsBefore).
  bool rendered_ = false;
  float pitch_ = 0, velocity_ = 0;
  uint32_t group_ = 0, noteId_ = 0;
  double frequency_ = 0;
};

}  // namespace tlv::au
