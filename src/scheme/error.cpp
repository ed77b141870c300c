// The error routine: the error text with position, function and call trace
// for the log, the location text for the client, and the hand-over to a
// Scheme error hook or the "error" primitive.
// Thread: owner of the interpreter.
#include <cstdio>
#include <cstring>
#include <string>

#include "AUHost/AUHostClock.h"
#include "scheme/eval.h"
#include "scheme/heap.h"
#include "scheme/scheme_hooks.h"

namespace {

// The running function and up to 10 callers, runs of one name shown once.
// Takes the entries off call_names as it goes (the routine empties it anyway).
std::string call_trace(scheme* sc) {
  std::string trace;
  if (!is_symbol(sc->call_name)) return trace;
  std::string previous = symname(sc->call_name);
  trace = previous;
  int counted = 0;
  while (!sc->call_names.empty() && counted < 10) {
    cell* entry = sc->call_names.back();
    sc->call_names.pop_back();
    if (entry == nullptr || !is_symbol(entry)) {
      counted++;
      continue;
    }
    if (previous == symname(entry)) continue;
    previous = symname(entry);
    trace += " <- " + previous;
    counted++;
  }
  return trace;
}

// The hook bound to a name in envir or an enclosing frame, or NIL.
cell* bound_hook(scheme* sc, cell* name) {
  cell* slot = find_slot_in_env(sc, sc->envir, name, 1);
  return slot == sc->NIL ? sc->NIL : cdr(slot);
}

cell* immutable_string(scheme* sc, const char* text) {
  cell* s = mk_string(sc, text);
  set_cell_flag(s, cell_flag(s) | CELL_IMMUTABLE);
  return s;
}

void call_error_hook(scheme* sc, cell* hook, const char* message, cell* irritant, int32_t code, bool livecoding) {
  gc_protected keep_hook(sc, hook);
  cell* msg = immutable_string(sc, message);
  gc_protected keep_msg(sc, msg);
  cell* rest = sc->NIL;
  if (livecoding) {
    rest = cons(sc, mk_integer(sc, code), sc->NIL);
    gc_protected keep(sc, rest);
    cell* quoted = cons(sc, sc->QUOTE, cons(sc, irritant ? irritant : sc->F, sc->NIL));
    rest = cons(sc, quoted, rest);
  } else if (irritant) {
    rest = cons(sc, cons(sc, sc->QUOTE, cons(sc, irritant, sc->NIL)), sc->NIL);
  }
  gc_protected keep_rest(sc, rest);
  sc->code = cons(sc, hook, cons(sc, msg, rest));
  sc->op = OP_EVAL;
  sc->error_hook_running = true;
  sc->error_hook_dump = sc->dump;
}

}  // namespace

cell* _Error_1(scheme* sc, const char* message, cell* irritant, int32_t position, int32_t code) {
  sc->error_count++;
  sc->reusable_env = nullptr;
  const char* fn = current_function_name(sc);
  std::string function = fn;
  std::string trace = call_trace(sc);
  std::string text = "position:(" + std::to_string(position) + ") in function \"" + function + "\"\n" + message;
  if (irritant) text += "\nwith: " + value_text(sc, irritant, true, true, ERROR_VALUE_LIMIT);
  text += "\nTrace: " + trace;
  sc->error_position = position;
  scheme_log("");
  scheme_log_error(text.c_str());
  scheme_log("");
  if (is_symbol(sc->call_name)) std::snprintf(sc->error_function, sizeof sc->error_function, "%s", function.c_str());
  std::string location = function + "::" + std::to_string(position) + "::" + message;
  putstr(sc, location.c_str());

  if (irritant) gc_protect(sc, irritant);
  // A hook that fails while it runs gets no second hook: its error goes to
  // the "error" primitive, so a broken hook cannot loop.
  cell* hook = sc->error_hook_running ? sc->NIL : bound_hook(sc, sc->ERROR_HOOK);
  cell* live = (hook != sc->NIL || sc->error_hook_running) ? sc->NIL : bound_hook(sc, sc->LIVECODING_ERROR_HOOK);
  if (hook != sc->NIL) {
    call_error_hook(sc, hook, message, irritant, code, false);
  } else if (live != sc->NIL) {
    call_error_hook(sc, live, message, irritant, code, true);
  } else {
    // What the "error" primitive does with the function's name and the
    // irritant, without the name: the message is written already, and
    // the primitive shows the message Scheme code gives it.
    sc->return_code = -1;
    sc->args = irritant ? cons(sc, irritant, sc->NIL) : sc->NIL;
    sc->op = OP_ERROR1;
  }
  if (irritant) gc_unprotect(sc, irritant);
  sc->call_names.clear();
  sc->call_name = sc->NIL;
  // The hook or the "error" primitive runs past the request's deadline, but
  // under one of its own: a hook that never ends cannot hang the process.
  sc->deadline = tlv::AUHostClock::now() + sc->default_timeout;
  return sc->T;
}
