// The General MIDI synth ('aumu' 'dls ' 'appl'): FluidSynth renders a
// SoundFont bank, driven by timed MIDI events, extended notes and sysex.
// Thread: configuration (initialize, properties, bank loading) on non-real-time
// threads; the music-device calls and parameter changes on any thread (they
// queue without a lock); render on the audio render thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audiounit/Unit.h"
#include "platform/audiounit/UnitEvents.h"

namespace tlv::au {

class DLSMusicDevice : public Unit {
 public:
  static const ComponentDescription DESCRIPTION;
  static constexpr const char* DEFAULT_BANK = "/usr/share/sounds/sf2/TimGM6mb.sf2";
  enum ParameterId : uint32_t { ParamTuning = 0, ParamVolume = 1 };  // global scope
  static constexpr uint32_t MIDI_CHANNELS = 16;
  static constexpr uint32_t SYSEX_SLOTS = 16;
  static constexpr uint32_t SYSEX_SLOT_BYTES = 512;  // body bytes, without F0 and F7

  // Adds the component: no inputs, one output bus of 1 or 2 channels (2 when
  // not given); other layouts make nothing.
  static void registerComponent();

  explicit DLSMusicDevice(uint32_t channels = 2);
  ~DLSMusicDevice() override;

  // Builds the synth at the unit's rate and loads the bank; ErrFailedInitialization
  // when the bank does not load.
  Status initialize() override;
  void uninitialize() override;

  // PropSoundBankPath (global, element 0): the path's bytes. Setting checks
  // the file (ErrFileNotFound, ErrInvalidFile); while initialized it builds a
  // whole new synth with the bank and hands it to the render thread, and
  // waits until that thread no longer renders the old one, which it frees.
  // A bank that fails leaves the unit as it was.
  Status getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable) override;
  Status getProperty(uint32_t id, Scope scope, uint32_t element, void* data, uint32_t* ioSize) override;
  Status setProperty(uint32_t id, Scope scope, uint32_t element, const void* data, uint32_t size) override;

  // Timed calls: sampleTime is a sample of the host clock that render time
  // stamps count (0: at the next block). They queue and answer
  // ErrCannotDoInCurrentContext when the queue is full, ErrUninitialized
  // before initialize. Thread: any; lock-free.
  Status setParameterAt(uint32_t id, Scope scope, uint32_t element, float value, uint64_t sampleTime) override;
  // Note on/off, key and channel pressure, control and program change, pitch
  // bend; other status bytes are ignored. Data bytes above 127 are refused.
  Status midiEventAt(uint8_t status, uint8_t data1, uint8_t data2, uint64_t sampleTime) override;
  // The whole message, with or without its F0 and F7; at the next block.
  // Refuses MIDI Tuning Standard messages (ErrInvalidPropertyValue):
  // FluidSynth would allocate a tuning for each on the render thread.
  Status sysEx(const uint8_t* data, uint32_t length) override;
  // Channel group & 15, key and velocity rounded; *instance gets a fresh id
  // (never 0, 0xFFFFFFFE or 0xFFFFFFFF) that stopNoteAt releases exactly.
  Status startNoteAt(uint32_t instrument, uint32_t group, const NoteParams& params, uint64_t sampleTime,
                     uint32_t* instance) override;
  Status stopNoteAt(uint32_t group, uint32_t instance, uint64_t sampleTime) override;
  // All notes off, at the next block.
  Status reset(Scope scope, uint32_t element) override;

  const char* name() const override { return "Talvoro: DLS Music Device"; }

 protected:
  // Thread: audio render. No allocation, no locks.
  Status render(uint32_t* flags, const TimeStamp& ts, uint32_t bus, uint32_t frames, AudioBufferList& io) override;

 private:
  struct Engine;  // one FluidSynth synth with its settings and bank

  // The bank and program a channel plays, as FluidSynth reports them after
  // a program change or sysex (-1: never changed), so a synth built for a new
  // bank plays the same programs. Controllers, pitch bend and sounding notes
  // start afresh there.
  struct ChannelProgram {
    int32_t bank = -1;
    int32_t program = -1;
  };

  // A sysex message waiting for the render thread. A sender claims a free
  // slot with one compare-and-swap, copies the bytes and queues an event
  // naming the slot; the render thread frees the slot once it has applied it.
  struct SysExSlot {
    std::atomic<uint32_t> state{0};
    uint32_t length = 0;  // bytes
    uint8_t bytes[SYSEX_SLOT_BYTES];
  };

  Status loadBank(const std::string& path);
  Status push(const UnitEvent& event);
  // The hand-over (see engine_). Thread: audio render.
  Engine* enterEngine();
  void leaveEngine() { hazard_.store(nullptr, std::memory_order_release); }
  // Waits until the render thread has left `old`, then frees it. Thread: non-real-time.
  void retireEngine(Engine* old);
  // Thread: audio render.
  void adoptEngine(Engine& engine);
  void apply(Engine& engine, const UnitEvent& event);
  void applyMidi(Engine& engine, uint8_t status, uint8_t data1, uint8_t data2);
  void tuneChannel(Engine& engine, int channel);
  void recordProgram(Engine& engine, int channel);
  void renderStretch(Engine& engine, float* left, float* right, uint32_t from, uint32_t to);

  // Guards bankPath_ and bank loading, initialize and uninitialize against
  // each other. Never taken by the render thread.
  std::mutex bankMutex_;
  std::string bankPath_ = DEFAULT_BANK;
  uint64_t generations_ = 0;  // engines built; under bankMutex_

  // The synth the render thread uses: published with one store by the
  // loading thread. The render thread names the engine it is about to use in
  // hazard_ and checks engine_ again before using it; a loader that replaced
  // an engine frees it only once hazard_ no longer names it. So the render
  // thread never waits, and never touches a freed synth.
  std::atomic<Engine*> engine_{nullptr};
  std::atomic<Engine*> hazard_{nullptr};

  UnitEventQueue queue_;
  UnitEventSchedule schedule_;  // render thread only
  std::array<SysExSlot, SYSEX_SLOTS> sysex_;
  std::atomic<uint32_t> nextInstance_{1};  // any thread: one atomic add

  // Render thread only.
  uint64_t adoptedGeneration_ = 0;  // the engine that plays programs_ and the tuning
  float gain_ = 1.0f;               // linear, from ParamVolume
  float tuning_ = 0.0f;             // cents, from ParamTuning
  std::array<ChannelProgram, MIDI_CHANNELS> programs_;
  std::vector<float> scratch_;  // the right channel of a mono unit: maxFrames; sized at initialize
};

}  // namespace tlv::au
