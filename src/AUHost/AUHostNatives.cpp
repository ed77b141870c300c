// The clock natives and the scheduler natives of the audio host.
// Thread: executer of the calling process.
#include <string>

#include "AUHost/AUHost.h"
#include "AUHost/WallClockNatives.h"
#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"
#include "scheme/heap.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {

double clock_seconds() {
  return AUHost::CLOCKBASE.load() + AUHost::CLOCKOFFSET.load() +
         double(AUHostClock::now()) / double(AUHostClock::SAMPLERATE.load());
}

}  // namespace

cell* AUHost::getTime(scheme* sc, cell*) { return mk_integer(sc, int64_t(AUHostClock::now())); }

cell* AUHost::setTime(scheme* sc, cell* args) {
  const int64_t t = integer_argument(args, 0);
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

cell* AUHost::getClockTime(scheme* sc, cell* args) {
  if (!has_argument(args, 0)) return mk_real(sc, clock_seconds());
  return wall_clock_date(sc, "au:clock", argument(args, 0));
}

cell* AUHost::setClockOffset(scheme*, cell* args) { return wall_clock_set_offset(CLOCKOFFSET, args); }

cell* AUHost::getClockOffset(scheme* sc, cell*) { return mk_real(sc, CLOCKOFFSET.load()); }

cell* AUHost::adjustClockOffset(scheme* sc, cell* args) { return wall_clock_adjust_offset(sc, CLOCKOFFSET, args); }

// Both halves stay protected while the pair is made.
cell* NativeScheme::lastSampleBlockClock(scheme* sc, cell*) {
  cell* samples = mk_integer(sc, int64_t(AUHostClock::now()));
  gc_protected keepSamples(sc, samples);
  cell* seconds = mk_real(sc, AUHost::REALTIME.load() + CLOCK_OFFSET.load());
  gc_protected keepSeconds(sc, seconds);
  return cons(sc, samples, seconds);
}

cell* AUHost::clearTaskQueue(scheme* sc, cell*) {
  singleton.requestClear();
  return sc->T;
}

cell* AUHost::setBlock(scheme* sc, cell*) {
  CPPBridge::notification(
      "sys:set-block and sys:remove-block are no longer supported.  CDR of cons'd time pair is now an execution "
      "deadline.  Don't use it unless you know what you're doing.\n");
  return sc->T;
}

cell* AUHost::removeBlock(scheme* sc, cell* args) { return setBlock(sc, args); }

const std::vector<std::pair<const char*, foreign_func>>& AUHost::NATIVES() {
  static const std::vector<std::pair<const char*, foreign_func>> natives = {
      {"now", getTime},
      {"au:set-global-time", setTime},
      {"au:set-global-beat", setBeat},
      {"au:set-global-tempo", setTempo},
      {"au:clock", getClockTime},
      {"au:clock:clock", getClockTime},
      {"au:clock:set-offset", setClockOffset},
      {"au:clock:get-offset", getClockOffset},
      {"au:clock:adjust-offset", adjustClockOffset},
      {"sys:clear-scheduler", clearTaskQueue},
      {"sys:set-block", setBlock},
      {"sys:remove-block", removeBlock},
  };
  return natives;
}

// The audio host's row of the native library's table.
extern "C" const NativeRows tlv_native_rows_audio_host{
    {353, "clock:au:clock", NativeScheme::lastSampleBlockClock},
};

}  // namespace tlv
