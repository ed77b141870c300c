// The clock natives and the scheduler natives of the audio host.
// Thread: executer of the calling process.
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "AUHost/AUHost.h"
#include "CPPBridge/CPPBridge.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {

// "2011-05-04 12:30:00 +1000": the fields and the signed four-digit zone.
bool parse_full_date(const char* text, double* seconds) {
  int y, mo, d, h, mi, s;
  char sign;
  int zone;
  if (std::sscanf(text, "%d-%d-%d %d:%d:%d %c%4d", &y, &mo, &d, &h, &mi, &s, &sign, &zone) != 8) return false;
  if (sign != '+' && sign != '-') return false;
  tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  const int offset = (zone / 100 * 3600 + zone % 100 * 60) * (sign == '-' ? -1 : 1);
  *seconds = double(timegm(&t)) - offset - AUHost::UNIX_TO_2001;
  return true;
}

// Shorter texts are read in local time: a date with a time, or a date.
bool parse_local_date(const char* text, double* seconds) {
  static const char* const forms[] = {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%d", "%d/%m/%Y %H:%M:%S",
                                      "%d/%m/%Y"};
  for (const char* form : forms) {
    tm t{};
    const char* end = strptime(text, form, &t);
    if (end == nullptr || *end != '\0') continue;
    t.tm_isdst = -1;
    *seconds = double(mktime(&t)) - AUHost::UNIX_TO_2001;
    return true;
  }
  return false;
}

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
  const char* text = string_value(argument(args, 0));
  double seconds = 0.0;
  const bool parsed = std::strlen(text) > 22 ? parse_full_date(text, &seconds) : parse_local_date(text, &seconds);
  if (!parsed) {
    CPPBridge::error((std::string("au:clock: cannot read the date \"") + text + "\"").c_str());
    return sc->F;
  }
  return mk_real(sc, seconds);
}

cell* AUHost::setClockOffset(scheme*, cell* args) {
  CLOCKOFFSET.store(real_argument(args, 0));
  return argument(args, 0);
}

cell* AUHost::getClockOffset(scheme* sc, cell*) { return mk_real(sc, CLOCKOFFSET.load()); }

cell* AUHost::adjustClockOffset(scheme* sc, cell* args) {
  const double d = real_argument(args, 0);
  double old = CLOCKOFFSET.load();
  while (!CLOCKOFFSET.compare_exchange_weak(old, old + d)) {
  }
  return mk_real(sc, old + d);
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

}  // namespace tlv
