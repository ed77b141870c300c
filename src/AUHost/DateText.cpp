// Date texts read as seconds since 1 January 2001 00:00:00 GMT.
// Thread: any.
#include "AUHost/DateText.h"

#include <time.h>

#include <cstdio>
#include <cstring>

#include "AUHost/AUHostClock.h"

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
  *seconds = double(timegm(&t)) - offset - AUHostClock::UNIX_TO_2001;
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
    *seconds = double(mktime(&t)) - AUHostClock::UNIX_TO_2001;
    return true;
  }
  return false;
}

}  // namespace

bool parse_date_text(const char* text, double* seconds) {
  return std::strlen(text) > 22 ? parse_full_date(text, seconds) : parse_local_date(text, seconds);
}

}  // namespace tlv
