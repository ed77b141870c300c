// The wall clock with the user's offset, and date texts read as seconds
// since 1 January 2001.
// Thread: executer of the calling process.
#include <string>

#include "AUHost/AUHost.h"
#include "AUHost/DateText.h"
#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"
#include "scheme/native_args.h"

namespace tlv {

// A text that is no date is an error line and #f: 0.0 would be a real date.
cell* NativeScheme::getClockTime(scheme* sc, cell* args) {
  if (!has_argument(args, 0)) return mk_real(sc, AUHost::wallClock() + CLOCK_OFFSET.load());
  const char* text = string_value(argument(args, 0));
  double seconds = 0.0;
  if (!parse_date_text(text, &seconds)) {
    CPPBridge::error((std::string("clock:clock: cannot read the date \"") + text + "\"").c_str());
    return sc->F;
  }
  return mk_real(sc, seconds);
}

cell* NativeScheme::getClockOffset(scheme* sc, cell*) { return mk_real(sc, CLOCK_OFFSET.load()); }

cell* NativeScheme::setClockOffset(scheme*, cell* args) {
  CLOCK_OFFSET.store(real_argument(args, 0));
  return argument(args, 0);
}

cell* NativeScheme::adjustClockOffset(scheme* sc, cell* args) {
  const double d = real_argument(args, 0);
  double old = CLOCK_OFFSET.load();
  while (!CLOCK_OFFSET.compare_exchange_weak(old, old + d)) {
  }
  return mk_real(sc, old + d);
}

extern "C" const NativeRows tlv_native_rows_clock{
    {349, "clock:set-offset", NativeScheme::setClockOffset},
    {350, "clock:get-offset", NativeScheme::getClockOffset},
    {351, "clock:adjust-offset", NativeScheme::adjustClockOffset},
    {352, "clock:clock", NativeScheme::getClockTime},
    {354, "clock", NativeScheme::getClockTime},
};

}  // namespace tlv
