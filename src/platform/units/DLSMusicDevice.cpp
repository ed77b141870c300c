// The General MIDI synth over FluidSynth: engines (synth + bank), the bank
// hand-over, the event queue and the render routine.
// Thread: see DLSMusicDevice.h. FluidSynth runs with its thread-safe API off:
// once an engine is published, only the render thread calls into its synth.
#include "platform/units/DLSMusicDevice.h"

#include <fluidsynth.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/audiounit/ComponentRegistry.h"

namespace tlv::au {

// ---- types -----------------------------------------------------------------------

// One synth with its settings (which must outlive it) and its bank. Built and
// freed off the render thread; in between only the render thread uses it.
struct DLSMusicDevice::Engine {
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
  uint64_t generation = 0;  // which build of the owning unit; never 0

  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() {
    if (synth != nullptr) delete_fluid_synth(synth);
    if (settings != nullptr) delete_fluid_settings(settings);
  }

  Status open(const std::string& path, double rate);
};

namespace {

// Events of kind Midi with a status midiEventAt never queues (it ignores F0
// and above): a sysex message in the slot numbered data1, and all notes off.
constexpr uint8_t SYSEX_EVENT = 0xF0;
constexpr uint8_t ALL_NOTES_OFF_EVENT = 0xFF;

enum SlotState : uint32_t { SlotFree = 0, SlotUsed = 1 };

// FluidSynth numbers its own notes from 0 up; extended notes take ids from
// the upper half, so stopping one never releases a MIDI note.
constexpr unsigned voice_id(uint32_t instance) { return 0x80000000u | (instance & 0x7FFFFFFFu); }

float db_to_gain(float db) { return std::pow(10.0f, db / 20.0f); }

// ---- helpers -----------------------------------------------------------------------

// FluidSynth's log is process-wide. Errors go to stderr, except on the
// render thread, where they are counted (see render) and reported at
// uninitialize; warnings and chatter go nowhere, unformatted.
thread_local bool on_render_thread = false;
std::atomic<uint32_t> render_errors{0};

void log_error(int, const char* message, void*) {
  if (on_render_thread) {
    render_errors.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::fprintf(stderr, "DLS Music Device: FluidSynth: %s\n", message);
}

void route_fluid_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    fluid_set_log_function(FLUID_PANIC, log_error, nullptr);
    fluid_set_log_function(FLUID_ERR, log_error, nullptr);
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
    fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
  });
}

// ErrFileNotFound when nothing is at `path`; ErrInvalidFile unless it is a
// RIFF file of form "sfbk", a SoundFont. Debian's FluidSynth is built with
// libinstpatch and fluid_is_soundfont accepts DLS banks (form "DLS ") too;
// this unit plays SoundFonts only.
Status check_bank(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? ErrFileNotFound : ErrInvalidFile;
  if (!S_ISREG(st.st_mode)) return ErrInvalidFile;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return ErrInvalidFile;
  char head[12];
  const bool whole = std::fread(head, 1, sizeof head, file) == sizeof head;
  std::fclose(file);
  return whole && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "sfbk", 4) == 0 ? NoErr : ErrInvalidFile;
}

Status read_bytes(const void* from, uint32_t size, void* data, uint32_t* ioSize) {
  if (data == nullptr || ioSize == nullptr || *ioSize < size) return ErrParam;
  std::memcpy(data, from, size);
  *ioSize = size;
  return NoErr;
}

}  // namespace

// Settings for the render thread's use: no audio driver, no locks in the
// API, no mixer threads. Reverb and chorus stay off: Debian's FluidSynth is
// built with OpenMP and runs its effects in a parallel region each time it
// renders, and libgomp allocates and frees the region's team every time.
// Polyphony voices are allocated with the synth; samples load with the bank
// (dynamic loading off, which fluid_synth_start also requires).
Status DLSMusicDevice::Engine::open(const std::string& path, double rate) {
  settings = new_fluid_settings();
  if (settings == nullptr) return ErrFailedInitialization;
  const bool set = fluid_settings_setnum(settings, "synth.sample-rate", rate) == FLUID_OK &&
                   fluid_settings_setint(settings, "synth.threadsafe-api", 0) == FLUID_OK &&
                   fluid_settings_setint(settings, "synth.cpu-cores", 1) == FLUID_OK &&
                   fluid_settings_setnum(settings, "synth.gain", 0.5) == FLUID_OK &&
                   fluid_settings_setint(settings, "synth.polyphony", 256) == FLUID_OK &&
                   fluid_settings_setint(settings, "synth.midi-channels", MIDI_CHANNELS) == FLUID_OK &&
                   fluid_settings_setint(settings, "synth.dynamic-sample-loading", 0) == FLUID_OK &&
                   fluid_settings_setint(settings, "synth.reverb.active", 0) == FLUID_OK &&
                   fluid_settings_setint(settings, "synth.chorus.active", 0) == FLUID_OK;
  if (!set) {
    std::fprintf(stderr, "DLS Music Device: FluidSynth refuses a sample rate of %g Hz\n", rate);
    return ErrFormatNotSupported;
  }
  synth = new_fluid_synth(settings);
  if (synth == nullptr) return ErrFailedInitialization;
  if (fluid_synth_sfload(synth, path.c_str(), 1) == FLUID_FAILED) return ErrInvalidFile;
  return NoErr;
}

const ComponentDescription DLSMusicDevice::DESCRIPTION{TypeMusicDevice, fourcc("dls "), ManufacturerSystem, 0, 0};

void DLSMusicDevice::registerComponent() {
  ComponentRegistry::shared().add(Component{
      DESCRIPTION, "Talvoro: DLS Music Device", 0x00010000,
      [](const std::vector<uint32_t>& inputs, const std::vector<uint32_t>& outputs) -> std::shared_ptr<Unit> {
        const uint32_t channels = outputs.empty() ? 2 : outputs[0];
        if (!inputs.empty() || outputs.size() > 1 || channels < 1 || channels > 2) return nullptr;
        return std::make_shared<DLSMusicDevice>(channels);
      }});
}

DLSMusicDevice::DLSMusicDevice(uint32_t channels) : Unit(DESCRIPTION, {}, {channels}) {
  route_fluid_log();
  parameters_.define({ParamTuning, ScopeGlobal, 1, "Tuning", 9, -1200.0f, 1200.0f, 0.0f});
  parameters_.define({ParamVolume, ScopeGlobal, 1, "Volume", 13, -120.0f, 40.0f, 0.0f});
}

DLSMusicDevice::~DLSMusicDevice() { uninitialize(); }

// ---- the hand-over ---------------------------------------------------------------

DLSMusicDevice::Engine* DLSMusicDevice::enterEngine() {
  Engine* engine = engine_.load(std::memory_order_seq_cst);
  for (;;) {
    hazard_.store(engine, std::memory_order_seq_cst);
    Engine* again = engine_.load(std::memory_order_seq_cst);
    if (again == engine) return engine;
    engine = again;
  }
}

void DLSMusicDevice::retireEngine(Engine* old) {
  if (old == nullptr) return;
  while (hazard_.load(std::memory_order_seq_cst) == old) std::this_thread::sleep_for(std::chrono::microseconds(100));
  delete old;
}

// A build of the unit's bank at its rate, published; the one it replaces is
// freed once the render thread has left it. Under bankMutex_.
Status DLSMusicDevice::loadBank(const std::string& path) {
  if (Status s = check_bank(path); s != NoErr) return s;
  if (engine_.load(std::memory_order_relaxed) != nullptr) {
    auto fresh = std::make_unique<Engine>();
    if (Status s = fresh->open(path, sampleRate()); s != NoErr) return s;
    fresh->generation = ++generations_;
    retireEngine(engine_.exchange(fresh.release(), std::memory_order_seq_cst));
  }
  bankPath_ = path;
  return NoErr;
}

// ---- render ------------------------------------------------------------------------

Status DLSMusicDevice::render(uint32_t* flags, const TimeStamp& ts, uint32_t, uint32_t frames, AudioBufferList& io) {
  float* left = static_cast<float*>(io.buffers[0].data);
  float* right = io.numberBuffers > 1 ? static_cast<float*>(io.buffers[1].data) : scratch_.data();
  on_render_thread = true;
  Engine* engine = enterEngine();
  if (engine == nullptr) {
    leaveEngine();
    on_render_thread = false;
    for (uint32_t c = 0; c < io.numberBuffers; ++c) std::memset(io.buffers[c].data, 0, frames * sizeof(float));
    if (flags != nullptr) *flags |= RenderOutputIsSilence;
    return NoErr;
  }
  if (engine->generation != adoptedGeneration_) adoptEngine(*engine);
  const uint64_t start = ts.sampleTime > 0.0 ? uint64_t(ts.sampleTime) : 0;
  renderBetweenEvents(
      queue_, schedule_, start, frames,
      [&](uint32_t from, uint32_t to) { renderStretch(*engine, left, right, from, to); },
      [&](const UnitEvent& e) { apply(*engine, e); });
  leaveEngine();
  on_render_thread = false;
  if (io.numberBuffers == 1)
    for (uint32_t i = 0; i < frames; ++i) left[i] = 0.5f * (left[i] + right[i]);
  return NoErr;
}

void DLSMusicDevice::renderStretch(Engine& engine, float* left, float* right, uint32_t from, uint32_t to) {
  fluid_synth_write_float(engine.synth, int(to - from), left, int(from), 1, right, int(from), 1);
  if (gain_ == 1.0f) return;
  for (uint32_t i = from; i < to; ++i) left[i] *= gain_, right[i] *= gain_;
}

// A synth first rendered: it takes the unit's tuning and the channels' programs.
void DLSMusicDevice::adoptEngine(Engine& engine) {
  for (uint32_t ch = 0; ch < MIDI_CHANNELS; ++ch) {
    tuneChannel(engine, int(ch));
    const ChannelProgram& p = programs_[ch];
    if (p.program < 0) continue;
    fluid_synth_bank_select(engine.synth, int(ch), p.bank);
    fluid_synth_program_change(engine.synth, int(ch), p.program);
  }
  adoptedGeneration_ = engine.generation;
}

void DLSMusicDevice::apply(Engine& engine, const UnitEvent& e) {
  fluid_synth_t* synth = engine.synth;
  switch (e.kind) {
    case UnitEvent::Midi: applyMidi(engine, e.status, e.data1, e.data2); break;
    case UnitEvent::NoteStart: {
      const int channel = int(e.group);
      if (fluid_preset_t* preset = fluid_synth_get_channel_preset(synth, channel))
        fluid_synth_start(synth, voice_id(e.instance), preset, 0, channel, e.data1, e.data2);
      break;
    }
    case UnitEvent::NoteStop: fluid_synth_stop(synth, voice_id(e.instance)); break;
    case UnitEvent::Parameter:
      parameters_.set(e.parameter, e.scope, e.element, e.value);
      if (e.parameter == ParamVolume) gain_ = db_to_gain(e.value);
      if (e.parameter != ParamTuning) break;
      tuning_ = e.value;
      for (uint32_t ch = 0; ch < MIDI_CHANNELS; ++ch) tuneChannel(engine, int(ch));
      break;
  }
}

void DLSMusicDevice::applyMidi(Engine& engine, uint8_t status, uint8_t d1, uint8_t d2) {
  fluid_synth_t* synth = engine.synth;
  const int ch = status & 0x0F;
  if (status == SYSEX_EVENT) {
    SysExSlot& slot = sysex_[d1];
    int handled = 0;
    fluid_synth_sysex(synth, reinterpret_cast<const char*>(slot.bytes), int(slot.length), nullptr, nullptr,
                      &handled, 0);
    slot.state.store(SlotFree, std::memory_order_release);
    // A GM, GS or XG reset sets programs and clears the tuning offsets.
    for (uint32_t c = 0; c < MIDI_CHANNELS; ++c) {
      recordProgram(engine, int(c));
      tuneChannel(engine, int(c));
    }
    return;
  }
  if (status == ALL_NOTES_OFF_EVENT) {
    fluid_synth_all_notes_off(synth, -1);
    return;
  }
  switch (status & 0xF0) {
    case 0x80: fluid_synth_noteoff(synth, ch, d1); break;
    case 0x90: d2 == 0 ? fluid_synth_noteoff(synth, ch, d1) : fluid_synth_noteon(synth, ch, d1, d2); break;
    case 0xA0: fluid_synth_key_pressure(synth, ch, d1, d2); break;
    case 0xB0:
      fluid_synth_cc(synth, ch, d1, d2);
      if (d1 == 121) tuneChannel(engine, ch);  // reset all controllers clears the tuning offsets
      break;
    case 0xC0:
      fluid_synth_program_change(synth, ch, d1);
      recordProgram(engine, ch);
      break;
    case 0xD0: fluid_synth_channel_pressure(synth, ch, d1); break;
    case 0xE0: fluid_synth_pitch_bend(synth, ch, d1 | (d2 << 7)); break;
  }
}

void DLSMusicDevice::recordProgram(Engine& engine, int channel) {
  int sfont = 0, bank = 0, program = 0;
  if (fluid_synth_get_program(engine.synth, channel, &sfont, &bank, &program) != FLUID_OK) return;
  programs_[size_t(channel)] = ChannelProgram{bank, program};
}

// The unit's tuning as offsets a channel adds to each of its voices,
// sounding ones included: whole semitones as coarse tune, the rest as fine
// tune. FluidSynth clears them when it resets the channel's controllers.
void DLSMusicDevice::tuneChannel(Engine& engine, int channel) {
  const float coarse = std::trunc(tuning_ / 100.0f);
  fluid_synth_set_gen(engine.synth, channel, GEN_COARSETUNE, coarse);
  fluid_synth_set_gen(engine.synth, channel, GEN_FINETUNE, tuning_ - 100.0f * coarse);
}

// ---- entry points ------------------------------------------------------------------

Status DLSMusicDevice::initialize() {
  std::lock_guard<std::mutex> lock(bankMutex_);
  if (isInitialized()) return NoErr;
  auto fresh = std::make_unique<Engine>();
  if (Status s = fresh->open(bankPath_, sampleRate()); s != NoErr) {
    std::fprintf(stderr, "DLS Music Device: the bank %s did not load (status %d)\n", bankPath_.c_str(), int(s));
    return ErrFailedInitialization;
  }
  // Nothing renders now: the render thread's state is ours to set.
  UnitEvent e;
  while (queue_.pop(e))
    if (e.kind == UnitEvent::Midi && e.status == SYSEX_EVENT) sysex_[e.data1].state.store(SlotFree);
  schedule_.clear();
  programs_.fill(ChannelProgram{});
  float db = 0.0f;
  parameters_.get(ParamVolume, ScopeGlobal, 0, &db);
  gain_ = db_to_gain(db);
  parameters_.get(ParamTuning, ScopeGlobal, 0, &tuning_);
  scratch_.assign(maxFramesPerSlice(), 0.0f);
  fresh->generation = ++generations_;
  engine_.store(fresh.release(), std::memory_order_seq_cst);
  return Unit::initialize();
}

void DLSMusicDevice::uninitialize() {
  std::lock_guard<std::mutex> lock(bankMutex_);
  Unit::uninitialize();
  retireEngine(engine_.exchange(nullptr, std::memory_order_seq_cst));
  if (uint32_t n = render_errors.exchange(0, std::memory_order_relaxed); n != 0)
    std::fprintf(stderr, "DLS Music Device: FluidSynth reported %u errors while rendering\n", n);
}

Status DLSMusicDevice::getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable) {
  if (id == PropSoundBankPath) {
    if (scope != ScopeGlobal) return ErrInvalidScope;
    if (element != 0) return ErrInvalidElement;
    std::lock_guard<std::mutex> lock(bankMutex_);
    if (size != nullptr) *size = uint32_t(bankPath_.size());
    if (writable != nullptr) *writable = true;
    return NoErr;
  }
  if (id == PropSupportedNumChannels && scope == ScopeGlobal) {
    if (size != nullptr) *size = 2 * sizeof(ChannelInfo);
    if (writable != nullptr) *writable = false;
    return NoErr;
  }
  return Unit::getPropertyInfo(id, scope, element, size, writable);
}

Status DLSMusicDevice::getProperty(uint32_t id, Scope scope, uint32_t element, void* data, uint32_t* ioSize) {
  if (id == PropSoundBankPath) {
    if (scope != ScopeGlobal) return ErrInvalidScope;
    if (element != 0) return ErrInvalidElement;
    std::lock_guard<std::mutex> lock(bankMutex_);
    return read_bytes(bankPath_.data(), uint32_t(bankPath_.size()), data, ioSize);
  }
  if (id == PropSupportedNumChannels && scope == ScopeGlobal) {
    const ChannelInfo layouts[2] = {{0, 1}, {0, 2}};
    return read_bytes(layouts, sizeof layouts, data, ioSize);
  }
  return Unit::getProperty(id, scope, element, data, ioSize);
}

Status DLSMusicDevice::setProperty(uint32_t id, Scope scope, uint32_t element, const void* data, uint32_t size) {
  if (id == PropSoundBankPath) {
    if (scope != ScopeGlobal) return ErrInvalidScope;
    if (element != 0) return ErrInvalidElement;
    if (data == nullptr) return ErrParam;
    std::string path(static_cast<const char*>(data), size);
    if (!path.empty() && path.back() == '\0') path.pop_back();
    if (path.empty() || path.find('\0') != std::string::npos) return ErrInvalidPropertyValue;
    std::lock_guard<std::mutex> lock(bankMutex_);
    return loadBank(path);
  }
  if (id == PropStreamFormat && scope == ScopeOutput && data != nullptr && size >= sizeof(StreamFormat)) {
    StreamFormat f;
    std::memcpy(&f, data, sizeof f);
    if (f.channelsPerFrame < 1 || f.channelsPerFrame > 2) return ErrFormatNotSupported;
  }
  return Unit::setProperty(id, scope, element, data, size);
}

Status DLSMusicDevice::push(const UnitEvent& event) {
  return queue_.push(event) ? NoErr : ErrCannotDoInCurrentContext;
}

Status DLSMusicDevice::setParameterAt(uint32_t id, Scope scope, uint32_t element, float value, uint64_t sampleTime) {
  if (Status s = parameters_.check(id, scope, element, value); s != NoErr) return s;
  if (!isInitialized()) return parameters_.set(id, scope, element, value);
  UnitEvent e{};
  e.kind = UnitEvent::Parameter;
  e.parameter = id, e.scope = scope, e.element = element, e.value = value;
  e.sampleTime = sampleTime;
  return push(e);
}

Status DLSMusicDevice::midiEventAt(uint8_t status, uint8_t data1, uint8_t data2, uint64_t sampleTime) {
  if (!isInitialized()) return ErrUninitialized;
  if (status < 0x80 || status >= 0xF0) return NoErr;
  if (data1 > 127 || data2 > 127) return ErrInvalidPropertyValue;
  UnitEvent e{};
  e.kind = UnitEvent::Midi;
  e.status = status, e.data1 = data1, e.data2 = data2;
  e.sampleTime = sampleTime;
  return push(e);
}

Status DLSMusicDevice::sysEx(const uint8_t* data, uint32_t length) {
  if (!isInitialized()) return ErrUninitialized;
  if (data == nullptr || length == 0) return ErrParam;
  if (data[0] == 0xF0) ++data, --length;
  if (length > 0 && data[length - 1] == 0xF7) --length;
  if (length == 0 || length > SYSEX_SLOT_BYTES) return ErrInvalidPropertyValue;
  for (uint32_t i = 0; i < length; ++i)
    if (data[i] > 0x7F) return ErrInvalidPropertyValue;
  // MIDI Tuning Standard (universal, sub-id 08): FluidSynth allocates a new
  // tuning for each such message, on the render thread.
  if ((data[0] == 0x7E || data[0] == 0x7F) && length >= 3 && data[2] == 0x08) return ErrInvalidPropertyValue;
  for (uint32_t i = 0; i < SYSEX_SLOTS; ++i) {
    SysExSlot& slot = sysex_[i];
    uint32_t free = SlotFree;
    if (!slot.state.compare_exchange_strong(free, SlotUsed, std::memory_order_acquire)) continue;
    std::memcpy(slot.bytes, data, length);
    slot.length = length;
    UnitEvent e{};
    e.kind = UnitEvent::Midi;
    e.status = SYSEX_EVENT, e.data1 = uint8_t(i);
    if (Status s = push(e); s != NoErr) {
      slot.state.store(SlotFree, std::memory_order_release);
      return s;
    }
    return NoErr;
  }
  return ErrCannotDoInCurrentContext;
}

Status DLSMusicDevice::startNoteAt(uint32_t, uint32_t group, const NoteParams& params, uint64_t sampleTime,
                                   uint32_t* instance) {
  if (!isInitialized()) return ErrUninitialized;
  if (!std::isfinite(params.pitch) || !std::isfinite(params.velocity)) return ErrInvalidPropertyValue;
  uint32_t id;
  do {
    id = nextInstance_.fetch_add(1, std::memory_order_relaxed);
  } while (id == 0 || id >= 0xFFFFFFFEu);
  UnitEvent e{};
  e.kind = UnitEvent::NoteStart;
  e.group = group & 15;
  e.data1 = uint8_t(std::lround(std::clamp(params.pitch, 0.0f, 127.0f)));
  e.data2 = uint8_t(std::lround(std::clamp(params.velocity, 1.0f, 127.0f)));
  e.instance = id;
  e.sampleTime = sampleTime;
  if (Status s = push(e); s != NoErr) return s;
  if (instance != nullptr) *instance = id;
  return NoErr;
}

Status DLSMusicDevice::stopNoteAt(uint32_t, uint32_t instance, uint64_t sampleTime) {
  if (!isInitialized()) return ErrUninitialized;
  UnitEvent e{};
  e.kind = UnitEvent::NoteStop;
  e.instance = instance;
  e.sampleTime = sampleTime;
  return push(e);
}

Status DLSMusicDevice::reset(Scope, uint32_t) {
  if (!isInitialized()) return NoErr;
  UnitEvent e{};
  e.kind = UnitEvent::Midi;
  e.status = ALL_NOTES_OFF_EVENT;
  return push(e);
}

}  // namespace tlv::au
