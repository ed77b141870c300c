// The clock natives and the scheduler natives of the audio host.
// Thread: executer of the calling process.
#include <cstdio>
#include <memory>
#include <string>

#include "AUHost/AUHost.h"
#include "AUHost/WallClockNatives.h"
#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"
#include "SchemeInterface/SchemeInterface.h"
#include "scheme/scheme_hooks.h"
#include "scheme/heap.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {

// Adds the base, the offset and the sample count turned into seconds. With a base of 1000, an
// offset of 0.5 and sample 88200 at 44100 Hz the result is 1000 + 0.5 + 2 = 1002.5. The count is
// made a double before the division, which keeps the fraction of a second.
double clock_seconds() {
  return AUHost::CLOCKBASE.load() + AUHost::CLOCKOFFSET.load() +
         double(AUHostClock::now()) / double(AUHostClock::SAMPLERATE.load());
}

}  // namespace

cell* AUHost::getTime(scheme* sc, cell*) { return mk_integer(sc, int64_t(AUHostClock::now())); }

// A negative time would make the clock wrap at the next block (TIME is
// unsigned): refused.
cell* AUHost::setTime(scheme* sc, cell* args) {
  const int64_t t = integer_argument(args, 0);
  if (t < 0) {
    CPPBridge::error("au:set-global-time: the time must not be negative");
    return sc->F;
  }
  // The base is stored before the time: the release store below makes the new base visible to a
  // thread that reads the new TIME with acquire order. A second argument gives the base, otherwise
  // the wall clock does.
  CLOCKBASE.store(has_argument(args, 1) ? real_argument(args, 1) : wallClock());
  TIME.store(uint64_t(t), std::memory_order_release);
  return sc->T;
}

cell* AUHost::setBeat(scheme* sc, cell* args) {
  BEAT.store(real_argument(args, 0));
  return sc->T;
}

cell* AUHost::setTempo(scheme* sc, cell* args) {
  TEMPO.store(real_argument(args, 0));
  return sc->T;
}

// Serves both au:clock and au:clock:clock. Without an argument it answers seconds as a real; an
// argument goes to wall_clock_date, with the native's name for its messages.
cell* AUHost::getClockTime(scheme* sc, cell* args) {
  if (!has_argument(args, 0)) return mk_real(sc, clock_seconds());
  return wall_clock_date(sc, "au:clock", argument(args, 0));
}

// This native, the getter and the adjuster below all work on the one CLOCKOFFSET that
// clock_seconds adds, so a change here shows in the next au:clock without touching the sample
// count.
cell* AUHost::setClockOffset(scheme*, cell* args) { return wall_clock_set_offset(CLOCKOFFSET, args); }

cell* AUHost::getClockOffset(scheme* sc, cell*) { return mk_real(sc, CLOCKOFFSET.load()); }

cell* AUHost::adjustClockOffset(scheme* sc, cell* args) { return wall_clock_adjust_offset(sc, CLOCKOFFSET, args); }

// Both halves stay protected while the pair is made.
cell* NativeScheme::lastSampleBlockClock(scheme* sc, cell*) {
  // The samples become the car and the seconds the cdr. This cell is protected before the second
  // number is made, since that allocation could otherwise collect it.
  cell* samples = mk_integer(sc, int64_t(AUHostClock::now()));
  gc_protected keepSamples(sc, samples);
  // The seconds come from REALTIME, not from the sample count above, and the offset is
  // CLOCK_OFFSET rather than the AUHost::CLOCKOFFSET used by au:clock.
  cell* seconds = mk_real(sc, AUHost::REALTIME.load() + CLOCK_OFFSET.load());
  gc_protected keepSeconds(sc, seconds);
  return cons(sc, samples, seconds);
}

// The answer tells that the request was made, whatever the queue holds at that moment.
cell* AUHost::clearTaskQueue(scheme* sc, cell*) {
  singleton.requestClear();
  return sc->T;
}

// Takes no notice of its arguments and changes no state: it prints the notice and answers #t, so a
// program that still calls it carries on.
cell* AUHost::setBlock(scheme* sc, cell*) {
  CPPBridge::notification(
      "sys:set-block and sys:remove-block are no longer supported.  CDR of cons'd time pair is now an execution "
      "deadline.  Don't use it unless you know what you're doing.\n");
  return sc->T;
}

cell* AUHost::removeBlock(scheme* sc, cell* args) { return setBlock(sc, args); }

// Rows 1 to 41 of the host's names, in registration order.
const std::vector<std::pair<const char*, foreign_func>>& AUHost::NATIVES() {
  // Built on the first call and shared by reference afterwards; the language makes that first
  // construction safe when several threads arrive together.
  static const std::vector<std::pair<const char*, foreign_func>> natives = {
      {"now", getTime},
      {"au:make-node", createAU},
      {"au:connect-node", connectAU},
      {"au:connect-node-async", connectAUAsync},
      {"au:disconnect-node", disconnectAU},
      {"au:print-graph", printAUGraph},
      {"au:update-graph", updateGraph},
      {"au:get-bypass", getBypassAU},
      {"au:get-param-info", getAUParamInfo},
      {"au:get-param-ids", getAUParamIDs},
      {"au:get-param", getAUParam},
      {"au:load-preset", loadPreset},
      {"au:save-preset", savePreset},
      {"au:open-view", openAUView},
      {"au:clear-graph", clearGraph},
      {"au:get-node-strings", getAUNodeStrings},
      {"au:get-node-vector", getAUNodeVector},
      {"sys:set-block", setBlock},
      {"sys:remove-block", removeBlock},
      {"sys:clear-scheduler", clearTaskQueue},
      {"au:start-audio-capture", startAudioDump},
      {"au:stop-audio-capture", stopAudioDump},
      {"au:set-global-time", setTime},
      {"au:set-global-beat", setBeat},
      {"au:set-global-tempo", setTempo},
      {"au:set-property", setAUProperty},
      {"au:get-property-info", getAUPropertyInfo},
      {"au:get-property", getAUProperty},
      {"au:stop-graph", stopAUGraph},
      {"au:start-graph", startAUGraph},
      {"au:reset-audiounit", AUReset},
      {"au:get-device-output-channels", getDeviceOutputChannels},
      {"au:get-device-input-channels", getDeviceInputChannels},
      {"au:clock:set-offset", setClockOffset},
      {"au:clock:get-offset", getClockOffset},
      {"au:clock:adjust-offset", adjustClockOffset},
      {"au:clock:clock", getClockTime},
      {"au:clock", getClockTime},
      {"au:has-custom-ui", hasCustomUI},
      {"au:get-number-input-busses", getNumberInputBusses},
      {"au:get-number-output-busses", getNumberOutputBusses},
  };
  return natives;
}

// ---- registration into a process ---------------------------------------------------------

void AUHost::schemeInit(SchemeInterface* process) {
  for (const auto& [name, f] : NATIVES()) process->addForeignFunc(name, f);
  scheme_logf(scheme_system_log, "AUQUEUE: %d\n", AUDIOUNIT_QUEUE.load());
  scheme_logf(scheme_system_log, "AUFRAMES: %d\n", FRAMES.load());
  scheme* sc = process->getInterpreter();
  // These globals are copies taken at registration: a later change of FRAMES, for example, does
  // not reach a process that already has its *au:block-size*.
  auto integer = [&](const char* name, int64_t value) { process->addGlobal(name, mk_integer(sc, value)); };
  using Member = void (AUHost::*)(TaskI*);
  // Plain pointers for forgetProcess to find this process's callables again; callables_ holds the
  // ownership.
  std::vector<CM*> made;
  // Where each may run: on the render thread too, on the queue thread only,
  // or handed to the render thread ahead of its block (see
  // CM::landsOnItsSample).
  enum Where { RENDER_THREAD, QUEUE_THREAD, ON_ITS_SAMPLE };
  // One object per name and process. QUEUE_THREAD sets both flags false, RENDER_THREAD sets only
  // runsOnRenderThread, and ON_ITS_SAMPLE sets both true.
  auto callable = [&](const char* name, Member member, Where where) {
    auto c = std::make_unique<CMI<AUHost>>(this, member);
    c->runsOnRenderThread = where != QUEUE_THREAD;
    c->landsOnItsSample = where == ON_ITS_SAMPLE;
    // Both flags are set before this, so whoever finds the published object sees its final thread
    // rules.
    CM::publish(c.get());
    process->addGlobalCptr(name, c.get());
    made.push_back(c.get());
    // Locked only for the push and released when the lambda returns. The mutex is not recursive,
    // so holding it across calls would deadlock at the next callable and at the lock that ends
    // schemeInit.
    std::lock_guard<std::mutex> lock(callablesMutex_);
    callables_.push_back(std::move(c));
  };
  integer("*au:audiounit-queue*", AUDIOUNIT_QUEUE.load());
  integer("*au:block-size*", FRAMES.load());
  integer("*au:samplerate*", SAMPLERATE.load());
  integer("*au:channels*", CHANNELS);
  // It allocates its slice record, so the render thread hands it on.
  callable("*au:schedule-sound*", &AUHost::scheduleSound, QUEUE_THREAD);
  callable("*note-on*", &AUHost::on, ON_ITS_SAMPLE);
  callable("*note-off*", &AUHost::off, ON_ITS_SAMPLE);
  callable("*note-start*", &AUHost::start_note, ON_ITS_SAMPLE);
  callable("*note-stop*", &AUHost::stop_note, ON_ITS_SAMPLE);
  callable("*au:set-param*", &AUHost::setAUParam, ON_ITS_SAMPLE);
  // Bypass takes effect when it runs, not at a sample.
  callable("*au:set-bypass*", &AUHost::setBypassAU, RENDER_THREAD);
  integer("*au:mixer-node*", mixerNode);
  callable("*au:speak-string*", &AUHost::speak, QUEUE_THREAD);
  callable("*au:set-speech-info*", &AUHost::setSpeechData, QUEUE_THREAD);
  callable("*au:midi*", &AUHost::aumidi, ON_ITS_SAMPLE);
  callable("*au:sysex*", &AUHost::ausysex, QUEUE_THREAD);
  integer("*au:output-node*", outputNode);
  // The output unit also carries the device's input, on element 1.
  if (deviceChannels(true) > 0) integer("*au:input-node*", outputNode);
  std::lock_guard<std::mutex> lock(callablesMutex_);
  processCallables_[process] = std::move(made);
}

// Moves the process's list out under the lock and works through it afterwards with the mutex free.
// A process that is unknown, or already forgotten, returns early.
void AUHost::forgetProcess(SchemeInterface* process) {
  std::vector<CM*> callables;
  {
    std::lock_guard<std::mutex> lock(callablesMutex_);
    auto it = processCallables_.find(process);
    if (it == processCallables_.end()) return;
    callables = std::move(it->second);
    processCallables_.erase(it);
  }
  for (CM* c : callables) {
    // Withdrawn from the published set first, while the pointer is still good, and only then given
    // up by the host.
    CM::unpublish(c);
    forgetCallable(c);
  }
}

// ---- the audio natives of the native library's table ------------------------------------

// The bank is a SoundFont path; the unit answers 0 or its status.
cell* NativeScheme::loadDLSSoundFont(scheme* sc, cell* args) {
  const int32_t node = int32_t(integer_argument(args, 0));
  const std::string path = string_value(argument(args, 1));
  // The shared pointer keeps the unit alive for the whole call, even if its node leaves the graph
  // meanwhile.
  std::shared_ptr<au::Unit> unit = AUHost::unitForNative(node);
  if (!unit) return sc->F;
  const au::Status s = unit->setProperty(au::PropSoundBankPath, au::ScopeGlobal, 0, path.data(), uint32_t(path.size()));
  // A failure status is an integer, and in Scheme everything but #f counts as true: callers must
  // compare with #t to detect success.
  return s == au::NoErr ? sc->T : mk_integer(sc, s);
}

cell* NativeScheme::initAudioFilePlayerAU(scheme* sc, cell* args) {
  const int32_t node = int32_t(integer_argument(args, 0));
  std::shared_ptr<au::Unit> unit = AUHost::unitForNative(node);
  if (!unit) return sc->F;
  // Read once, so the printed time and the start stamp name the same sample.
  const uint64_t now = AUHostClock::now();
  std::printf("INIT PLAYER AT TIME: %llu\n", static_cast<unsigned long long>(now));
  au::TimeStamp ts{};
  ts.sampleTime = double(now);
  // Marks sampleTime as the one field to use; the others stay zero from the initialiser.
  ts.flags = au::TimeStampSampleTimeValid;
  unit->setProperty(au::PropScheduleStartTimeStamp, au::ScopeGlobal, 0, &ts, sizeof ts);
  return sc->T;
}

// The audio host's rows of the native library's table.
extern "C" const NativeRows tlv_native_rows_audio_host{
    {316, "au:init-audiofile-player", NativeScheme::initAudioFilePlayerAU},
    {317, "au:render-callback", NativeScheme::tlvAUNodeRenderCallback},
    {318, "au:load-dls-sf", NativeScheme::loadDLSSoundFont},
    {353, "clock:au:clock", NativeScheme::lastSampleBlockClock},
};

}  // namespace tlv
