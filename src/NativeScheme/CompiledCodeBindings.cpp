// The table of names the JIT binds in compiled code and the run-time
// functions they stand for, in the order the compiler's declarations use.
// Thread: any; the table is built once, on first use.
#include "NativeScheme/CompiledCodeGlobals.h"
#include "NativeScheme/CompiledCodeRuntime.h"

namespace tlv {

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
      {"llvm_get_sym_value", reinterpret_cast<void*>(&llvm_get_sym_value)},
      {"llvm_init_sym_table", reinterpret_cast<void*>(&llvm_init_sym_table)},
      {"llvm_set_sym_value", reinterpret_cast<void*>(&llvm_set_sym_value)},
      {"next_prime", reinterpret_cast<void*>(&llvm_get_next_prime)},
  };
  return TABLE;
}

}  // namespace tlv
