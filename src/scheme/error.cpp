// The error routine: reports an interpreter error with its irritant and
// position. The evaluator's call traces and Scheme error hooks build on it.
// Thread: owner of the interpreter.
#include <cstdio>
#include <cstring>
#include <string>

#include "scheme/scheme.h"
#include "scheme/scheme_hooks.h"

cell* scheme_error(scheme* sc, const char* message, cell* irritant, int32_t position, int32_t code) {
  (void)code;
  std::string with = "()";
  if (irritant && sc->NIL && irritant != sc->NIL) {
    const char* text;
    int len;
    atom2str(sc, irritant, 1, &text, &len);
    with.assign(text, static_cast<size_t>(len));
  }
  sc->error_position = position;
  const char* fn = is_symbol(sc->call_name ? sc->call_name : sc->NIL) ? symname(sc->call_name) : "";
  std::snprintf(sc->error_function, sizeof sc->error_function, "%s", fn);
  scheme_logf(scheme_log_error, "position:(%d) in function \"%s\"\n%s\nwith: %s", position, fn, message,
              with.c_str());
  sc->return_code = 1;
  return sc->NIL;
}
