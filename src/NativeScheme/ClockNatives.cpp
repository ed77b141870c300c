// The wall clock with the user's offset, and date texts read as seconds
// since 1 January 2001.
// Thread: executer of the calling process.
#include "AUHost/AUHost.h"
#include "AUHost/WallClockNatives.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"
#include "scheme/native_args.h"

namespace tlv {

cell* NativeScheme::getClockTime(scheme* sc, cell* args) {
  if (!has_argument(args, 0)) return mk_real(sc, AUHost::wallClock() + CLOCK_OFFSET.load());
  return wall_clock_date(sc, "clock:clock", argument(args, 0));
}

cell* NativeScheme::getClockOffset(scheme* sc, cell*) { return mk_real(sc, CLOCK_OFFSET.load()); }

cell* NativeScheme::setClockOffset(scheme*, cell* args) { return wall_clock_set_offset(CLOCK_OFFSET, args); }

cell* NativeScheme::adjustClockOffset(scheme* sc, cell* args) {
  return wall_clock_adjust_offset(sc, CLOCK_OFFSET, args);
}

extern "C" const NativeRows tlv_native_rows_clock{
    {349, "clock:set-offset", NativeScheme::setClockOffset},
    {350, "clock:get-offset", NativeScheme::getClockOffset},
    {351, "clock:adjust-offset", NativeScheme::adjustClockOffset},
    {352, "clock:clock", NativeScheme::getClockTime},
    {354, "clock", NativeScheme::getClockTime},
};

}  // namespace tlv
