// The bodies shared by the audio host's wall-clock natives and the native
// library's: a date text read as seconds, and a user offset set or moved.
// Each pair keeps its own offset.
// Thread: executer of the calling process.
#pragma once

#include <atomic>
#include <string>

#include "AUHost/DateText.h"
#include "CPPBridge/CPPBridge.h"
#include "scheme/native_args.h"

namespace tlv {

// The date text as seconds since 2001, no offset added. A text that is no
// date is an error line naming the native and #f: 0.0 would be a real date.
inline cell* wall_clock_date(scheme* sc, const char* native, cell* text) {
  const char* chars = string_value(text);
  double seconds = 0.0;
  if (!parse_date_text(chars, &seconds)) {
    CPPBridge::error((std::string(native) + ": cannot read the date \"" + chars + "\"").c_str());
    return sc->F;
  }
  return mk_real(sc, seconds);
}

// Answers the argument itself.
inline cell* wall_clock_set_offset(std::atomic<double>& offset, cell* args) {
  offset.store(real_argument(args, 0));
  return argument(args, 0);
}

// Answers the new offset.
inline cell* wall_clock_adjust_offset(scheme* sc, std::atomic<double>& offset, cell* args) {
  const double d = real_argument(args, 0);
  double old = offset.load();
  while (!offset.compare_exchange_weak(old, old + d)) {
  }
  return mk_real(sc, old + d);
}

}  // namespace tlv
