// The table of names the JIT binds in compiled code and the run-time
// functions they stand for, in the order the compiler's declarations use;
// the functions on platform objects come from the Objective-C bridge, or
// say that there is none, and the OpenGL context locks say there are no
// canvases.
// Thread: any; the table is built once, on first use.
#include <chrono>
#include <cstdio>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/CompiledCodeGlobals.h"
#include "NativeScheme/CompiledCodeRuntime.h"
#include "ObjCBridge/BridgeHooks.h"

namespace tlv {

namespace {

// ---- without the bridge ---------------------------------------------------------
//
// A program that does not link the Objective-C bridge has no platform
// objects, yet IR that declares their functions must still compile and run:
// each name resolves to one of these, which write one error line (at most
// one a second for all of them, as they may run on the render thread) and
// answer 0, null or #f. llvm_objc still refuses cells of other kinds as the
// bridge's does, and llvm_data_to_cptr refuses every cell (raising the
// cell-type error), so a stub never hands its target a pointer to nothing.

LineRateLimit UNAVAILABLE_LIMIT{1000000000};

void report_unavailable(const char* name, const char* what = "platform objects") noexcept {
  uint64_t held = 0;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  if (!UNAVAILABLE_LIMIT.admit(now, held)) return;
  char line[160];
  std::snprintf(line, sizeof line, "%s: %s are not available in this program", name, what);
  try {
    CPPBridge::error(line);
  } catch (...) {
    // No memory for the line: the call still answers.
  }
}

void* unavailable_objc_call(void*, const char*, ...) {
  report_unavailable("llvm_objc_call");
  return nullptr;
}
void* unavailable_objc_class(const char*) {
  report_unavailable("llvm_objc_class");
  return nullptr;
}
double unavailable_objc_to_double(void*) {
  report_unavailable("llvm_objc_to_double");
  return 0.0;
}
float unavailable_objc_to_float(void*) {
  report_unavailable("llvm_objc_to_float");
  return 0.0f;
}
int32_t unavailable_objc_to_long(void*) {
  report_unavailable("llvm_objc_to_long");
  return 0;
}
int64_t unavailable_objc_to_longlong(void*) {
  report_unavailable("llvm_objc_to_longlong");
  return 0;
}
void* unavailable_objc_to_data(void*) {
  report_unavailable("llvm_objc_to_data");
  return nullptr;
}
cell* unavailable_mk_objc(void*) {
  report_unavailable("llvm_mk_objc");
  scheme* sc = compiled_code_interpreter();
  return sc != nullptr ? sc->F : compiled_code_inert_cell();
}
void* unavailable_objc(cell* c) {
  objc_value(c);
  report_unavailable("llvm_objc");
  return nullptr;
}
void* unavailable_data_to_cptr(cell* c) {
  objc_value(c);
  raise_incorrect_scheme_obj("llvm_data_to_cptr: platform objects are not available in this program");
}

// No program has OpenGL canvases yet: locking a canvas's context answers
// the platform's error code for a bad context.
constexpr int32_t BAD_CONTEXT = 10004;
int32_t unavailable_lock_gl_context(cell*) {
  report_unavailable("lockGLContext", "OpenGL canvases");
  return BAD_CONTEXT;
}
int32_t unavailable_unlock_gl_context(cell*) {
  report_unavailable("unlockGLContext", "OpenGL canvases");
  return BAD_CONTEXT;
}

// The name bound to the bridge's function of that name (tlv_bridge_init
// sets the hook as the first line of main, before anything builds the
// table), else to `unavailable`.
CompiledCodeBinding platform_binding(const char* name, void* unavailable) {
  void* found = BRIDGE_HOOKS.compiledCodeFunction != nullptr ? BRIDGE_HOOKS.compiledCodeFunction(name) : nullptr;
  return {name, found != nullptr ? found : unavailable};
}

}  // namespace

// A bound name differs from its function's name where the interpreter's own
// inline of that name takes the name in C++ (is_pair, pair_car ...) or the
// compiler's name is short (getg, setg, next_prime).
const std::vector<CompiledCodeBinding>& compiled_code_bindings() {
  static const std::vector<CompiledCodeBinding> TABLE = {
      {"llvm_rvalue", reinterpret_cast<void*>(&llvm_rvalue)},
      {"llvm_mk_real", reinterpret_cast<void*>(&llvm_mk_real)},
      {"getg", reinterpret_cast<void*>(&tlvc_getg)},
      {"setg", reinterpret_cast<void*>(&tlvc_setg)},
      {"is_pair", reinterpret_cast<void*>(&compiled_is_pair)},
      {"is_real", reinterpret_cast<void*>(&compiled_is_real)},
      {"is_integer", reinterpret_cast<void*>(&compiled_is_integer)},
      {"is_rational", reinterpret_cast<void*>(&compiled_is_rational)},
      {"is_string", reinterpret_cast<void*>(&compiled_is_string)},
      {"is_character", reinterpret_cast<void*>(&compiled_is_character)},
      {"is_objc", reinterpret_cast<void*>(&compiled_is_objc)},
      {"is_vector", reinterpret_cast<void*>(&compiled_is_vector)},
      {"is_port", reinterpret_cast<void*>(&compiled_is_port)},
      {"pair_car", reinterpret_cast<void*>(&compiled_pair_car)},
      {"pair_cdr", reinterpret_cast<void*>(&compiled_pair_cdr)},
      {"llvm_vector_length", reinterpret_cast<void*>(&llvm_vector_length)},
      {"llvm_list_length", reinterpret_cast<void*>(&llvm_list_length)},
      {"llvm_cons", reinterpret_cast<void*>(&llvm_cons)},
      {"llvm_eqv", reinterpret_cast<void*>(&llvm_eqv)},
      platform_binding("llvm_mk_objc", reinterpret_cast<void*>(&unavailable_mk_objc)),
      {"llvm_ivalue", reinterpret_cast<void*>(&llvm_ivalue)},
      {"llvm_cptr", reinterpret_cast<void*>(&llvm_cptr)},
      {"llvm_mk_cptr", reinterpret_cast<void*>(&llvm_mk_cptr)},
      {"llvm_null", reinterpret_cast<void*>(&llvm_null)},
      {"llvm_true", reinterpret_cast<void*>(&llvm_true)},
      {"llvm_false", reinterpret_cast<void*>(&llvm_false)},
      {"llvm_is_false", reinterpret_cast<void*>(&llvm_is_false)},
      {"llvm_is_null", reinterpret_cast<void*>(&llvm_is_null)},
      {"llvm_mk_integer", reinterpret_cast<void*>(&llvm_mk_integer)},
      {"llvm_list_ref", reinterpret_cast<void*>(&llvm_list_ref)},
      {"llvm_list_reverse", reinterpret_cast<void*>(&llvm_list_reverse)},
      platform_binding("llvm_data_to_cptr", reinterpret_cast<void*>(&unavailable_data_to_cptr)),
      {"lockGLContext", reinterpret_cast<void*>(&unavailable_lock_gl_context)},
      {"unlockGLContext", reinterpret_cast<void*>(&unavailable_unlock_gl_context)},
      platform_binding("llvm_objc_call", reinterpret_cast<void*>(&unavailable_objc_call)),
      platform_binding("llvm_objc_class", reinterpret_cast<void*>(&unavailable_objc_class)),
      platform_binding("llvm_objc", reinterpret_cast<void*>(&unavailable_objc)),
      {"llvm_string", reinterpret_cast<void*>(&llvm_string)},
      {"llvm_mk_closure", reinterpret_cast<void*>(&llvm_mk_closure)},
      {"llvm_mk_vector", reinterpret_cast<void*>(&llvm_mk_vector)},
      {"llvm_set_vector", reinterpret_cast<void*>(&llvm_set_vector)},
      {"llvm_get_vector", reinterpret_cast<void*>(&llvm_get_vector)},
      {"llvm_make_symbol", reinterpret_cast<void*>(&llvm_make_symbol)},
      {"llvm_find_slot", reinterpret_cast<void*>(&llvm_find_slot)},
      {"llvm_set_slot", reinterpret_cast<void*>(&llvm_set_slot)},
      {"llvm_string_cat", reinterpret_cast<void*>(&llvm_string_cat)},
      {"llvm_mk_string", reinterpret_cast<void*>(&llvm_mk_string)},
      {"llvm_print", reinterpret_cast<void*>(&llvm_print)},
      {"llvm_make_list", reinterpret_cast<void*>(&llvm_make_list)},
      {"llvm_save_scheme_stack", reinterpret_cast<void*>(&llvm_save_scheme_stack)},
      {"llvm_reset_scheme_stack", reinterpret_cast<void*>(&llvm_reset_scheme_stack)},
      {"llvm_now", reinterpret_cast<void*>(&llvm_now)},
      {"llvm_samplerate", reinterpret_cast<void*>(&llvm_samplerate)},
      {"llvm_substring", reinterpret_cast<void*>(&llvm_substring)},
      {"llvm_string_eq", reinterpret_cast<void*>(&llvm_string_eq)},
      {"llvm_string_ref", reinterpret_cast<void*>(&llvm_string_ref)},
      {"llvm_string_set", reinterpret_cast<void*>(&llvm_string_set)},
      {"llvm_printFloat", reinterpret_cast<void*>(&llvm_printFloat)},
      {"llvm_printDouble", reinterpret_cast<void*>(&llvm_printDouble)},
      {"llvm_printInt", reinterpret_cast<void*>(&llvm_printInt)},
      {"llvm_printLong", reinterpret_cast<void*>(&llvm_printLong)},
      {"llvm_printPtr", reinterpret_cast<void*>(&llvm_printPtr)},
      {"llvm_printf", reinterpret_cast<void*>(&llvm_printf)},
      {"llvm_string_copy", reinterpret_cast<void*>(&llvm_string_copy)},
      platform_binding("llvm_objc_to_double", reinterpret_cast<void*>(&unavailable_objc_to_double)),
      platform_binding("llvm_objc_to_float", reinterpret_cast<void*>(&unavailable_objc_to_float)),
      platform_binding("llvm_objc_to_long", reinterpret_cast<void*>(&unavailable_objc_to_long)),
      platform_binding("llvm_objc_to_longlong", reinterpret_cast<void*>(&unavailable_objc_to_longlong)),
      platform_binding("llvm_objc_to_data", reinterpret_cast<void*>(&unavailable_objc_to_data)),
      {"llvm_get_sym_value", reinterpret_cast<void*>(&llvm_get_sym_value)},
      {"llvm_init_sym_table", reinterpret_cast<void*>(&llvm_init_sym_table)},
      {"llvm_set_sym_value", reinterpret_cast<void*>(&llvm_set_sym_value)},
      {"next_prime", reinterpret_cast<void*>(&llvm_get_next_prime)},
  };
  return TABLE;
}

}  // namespace tlv
