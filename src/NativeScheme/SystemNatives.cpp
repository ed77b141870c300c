// System natives: bit operations, the host name, the interpreter's string
// buffer, the system time, and the script runner Linux does not have.
// Thread: executer of the calling process.
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"
#include "scheme/native_args.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

namespace {

// The low 32 bits of every argument folded with `op`, widened with its sign.
template <typename Op>
cell* fold_low_bits(scheme* sc, cell* args, uint32_t start, Op op) {
  uint32_t bits = start;
  for (cell* a = args; is_pair(a); a = cdr(a)) bits = op(bits, static_cast<uint32_t>(integer_argument(a, 0)));
  return mk_integer(sc, static_cast<int32_t>(bits));
}

}  // namespace

cell* NativeScheme::binaryOR(scheme* sc, cell* args) {
  return fold_low_bits(sc, args, 0u, [](uint32_t a, uint32_t b) { return a | b; });
}

cell* NativeScheme::binaryAND(scheme* sc, cell* args) {
  return fold_low_bits(sc, args, ~0u, [](uint32_t a, uint32_t b) { return a & b; });
}

cell* NativeScheme::getHostname(scheme* sc, cell*) {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return mk_string(sc, "");
  return mk_string(sc, name);
}

cell* NativeScheme::getSchemeStringBuffer(scheme* sc, cell*) {
  return mk_counted_string(sc, sc->string_buffer, int32_t(strnlen(sc->string_buffer, sizeof sc->string_buffer)));
}

cell* NativeScheme::runApplescript(scheme* sc, cell* args) {
  string_value(argument(args, 0));
  CPPBridge::error("sys:run-applescript: AppleScript is not available on this platform");
  return sc->F;
}

// Whole seconds are kept 64-bit, so times after 2038 stay what they say.
cell* NativeScheme::setSystemTime(scheme* sc, cell* args) {
  const double t = real_argument(args, 0) + SECONDS_1970_TO_2001;
  if (!(std::fabs(t) < 9.0e18)) raise_incorrect_scheme_obj("sys:set-system-time: the time is out of range");
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(std::trunc(t));
  tv.tv_usec = static_cast<suseconds_t>((t - std::trunc(t)) * 1000000.0);
  const int result = settimeofday(&tv, nullptr);
  if (result == 0) return sc->T;
  const int error = errno;
  scheme_logf(scheme_system_log, "ERRNO: %s,%d,%d", std::strerror(error), error, result);
  CPPBridge::append(CPPBridge::Style::error, (std::string("Error setting system time: ") + std::strerror(error)).c_str());
  return sc->F;
}

extern "C" const NativeRows tlv_native_rows_system{
    {1, "io:binary-or", NativeScheme::binaryOR},
    {2, "io:binary-and", NativeScheme::binaryAND},
    {9, "sys:hostname", NativeScheme::getHostname},
    {121, "sys:run-applescript", NativeScheme::runApplescript},
    {293, "sys:get-scheme-str-buffer", NativeScheme::getSchemeStringBuffer},
    {356, "sys:set-system-time", NativeScheme::setSystemTime},
};

}  // namespace tlv
