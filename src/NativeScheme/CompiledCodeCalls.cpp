// Running compiled code from Scheme without a stub: a module function by its
// handle ("llvm:run") or a named closure ("llvm:run-closure") through libffi
// from the function's type, a native closure's code with one integer
// ("llvm:callClosure"), a closure taken apart ("llvm:get-closure-pair"), and
// a procedure applied in the caller's environment ("sys:dynamic-call").
// The module is read under the engine's lock; the call runs without it, and
// machine code is made only for a signature libffi can call.
// Thread: executer of the calling process.
#include <ffi.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/CompilerNativesShared.h"
#include "NativeScheme/NativeScheme.h"
#include "platform/jit/JITEngine.h"
#include "scheme/eval.h"
#include "scheme/heap.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {

// ---- types ------------------------------------------------------------------

using platform::IRKind;
using platform::IRSignature;

// Made by compiled code: the environment, then the code, which takes the
// environment and one integer.
struct NativeClosure {
  void* environment;
  int64_t (*code)(void*, int64_t);
};

// Made by compiled code: a module function's name, then the environment its
// first parameter takes.
struct NamedNativeClosure {
  const char* name;
  void* environment;
};

// One argument's value as libffi reads it.
union ffi_value {
  int64_t i64;
  int32_t i32;
  int8_t i8;
  uint8_t u8;
  float f;
  double d;
  void* p;
};

// A function to call: its name and signature, read under the lock; its
// machine code is made only once libffi is known to call it.
struct callable {
  std::string name;
  IRSignature signature;
};

enum class converted { ok, bad_type, bad_kind };

// ---- helpers ----------------------------------------------------------------

ffi_type* ffi_type_of(IRKind kind) {
  switch (kind) {
    case IRKind::Void: return &ffi_type_void;
    case IRKind::Double: return &ffi_type_double;
    case IRKind::Float: return &ffi_type_float;
    case IRKind::Int64: return &ffi_type_sint64;
    case IRKind::Int32: return &ffi_type_sint32;
    case IRKind::Int8: return &ffi_type_sint8;
    case IRKind::Int1: return &ffi_type_uint8;
    case IRKind::Pointer: return &ffi_type_pointer;
    case IRKind::Other: return nullptr;
  }
  return nullptr;
}

// Integers keep their low bits and never become reals; reals and rationals
// go only to float and double parameters; strings (their own text) and C
// pointers only to pointers.
converted convert(cell* argument, IRKind kind, ffi_value& value) {
  if (is_number(argument)) {
    if (is_integer(argument)) {
      const int64_t n = integer_value(argument);
      switch (kind) {
        case IRKind::Int64: value.i64 = n; return converted::ok;
        case IRKind::Int32: value.i32 = static_cast<int32_t>(n); return converted::ok;
        case IRKind::Int8: value.i8 = static_cast<int8_t>(n); return converted::ok;
        case IRKind::Int1: value.u8 = static_cast<uint8_t>(n & 1); return converted::ok;
        default: return converted::bad_type;
      }
    }
    const double r = rvalue(argument);
    if (kind == IRKind::Float) value.f = static_cast<float>(r);
    else if (kind == IRKind::Double) value.d = r;
    else return converted::bad_type;
    return converted::ok;
  }
  if (is_string(argument) || is_cptr(argument)) {
    if (kind != IRKind::Pointer) return converted::bad_type;
    value.p = is_string(argument) ? static_cast<void*>(string_value(argument)) : cptr_value(argument);
    return converted::ok;
  }
  return converted::bad_kind;
}

// libffi speaks the C convention; the fast one is the same on this target
// while every argument travels in a register.
bool callable_convention(const IRSignature& s) {
  if (s.callingConvention == 0) return true;
  if (s.callingConvention != 8) return false;
  int integers = 0, reals = 0;
  for (IRKind k : s.parameters) (k == IRKind::Double || k == IRKind::Float ? reals : integers)++;
  return integers <= 6 && reals <= 8;
}

// Looks the function's signature up, under the engine's lock.
std::optional<callable> find_callable(platform::JITEngine& jit, const std::string& name) {
  std::optional<IRSignature> signature = jit.signature(name);
  if (!signature) return std::nullopt;
  return callable{name, *signature};
}

// libffi's description of a call of the signature; false, with an error
// line, when libffi has no types for it (an integer of another width than
// 1, 8, 32 or 64 bits, a structure, a vector) or cannot take its convention.
bool describe_call(const IRSignature& s, std::vector<ffi_type*>& types, ffi_cif& cif) {
  ffi_type* result = ffi_type_of(s.result);
  bool known = result != nullptr;
  for (ffi_type* t : types) known = known && t != nullptr;
  const unsigned n = static_cast<unsigned>(types.size());
  if (!known || !callable_convention(s)) {
    CPPBridge::append(CPPBridge::Style::error,
                      ("LLVM: cannot call " + s.printed + " of calling convention " +
                       std::to_string(s.callingConvention) + " with generic arguments\n")
                          .c_str());
    return false;
  }
  ffi_status prepared = s.varArgs ? ffi_prep_cif_var(&cif, FFI_DEFAULT_ABI, n, n, result, types.data())
                                  : ffi_prep_cif(&cif, FFI_DEFAULT_ABI, n, result, types.data());
  if (prepared != FFI_OK) {
    CPPBridge::append(CPPBridge::Style::error, ("LLVM: cannot call " + s.printed + "\n").c_str());
    return false;
  }
  return true;
}

// The function's machine code, made under the engine's lock, while the
// module's function of that name still has the signature the call was
// prepared for; null, with a notification, when it cannot be made.
void* machine_code(platform::JITEngine& jit, const callable& c) {
  std::lock_guard<std::recursive_mutex> lock(jit.mutex());
  std::optional<IRSignature> now = jit.signature(c.name);
  if (!now || now->printed != c.signature.printed || now->callingConvention != c.signature.callingConvention) {
    compiler_notify("No such function\n");
    return nullptr;
  }
  std::string error;
  void* code = jit.address(c.name, error);
  if (code == nullptr) compiler_notify("LLVM: " + error + "\n");
  return code;
}

cell* result_cell(scheme* sc, IRKind kind, const ffi_value& r, bool voidAnswersTrue) {
  switch (kind) {
    case IRKind::Void: return voidAnswersTrue ? sc->T : sc->F;
    case IRKind::Float: return mk_real(sc, r.f);
    case IRKind::Double: return mk_real(sc, r.d);
    case IRKind::Int64: return mk_integer(sc, r.i64);
    case IRKind::Int32: return mk_integer(sc, static_cast<uint32_t>(r.i64));
    case IRKind::Int8: return mk_integer(sc, static_cast<uint8_t>(r.i64));
    case IRKind::Int1: return mk_integer(sc, r.i64 & 1);
    case IRKind::Pointer: return mk_cptr(sc, r.p);
    case IRKind::Other: return sc->F;
  }
  return sc->F;
}

// Converts arguments[first..] against parameters[first..], with `environment`
// as parameter 0 when first is 1, makes the machine code, calls, and makes
// the result cell.
cell* run(scheme* sc, platform::JITEngine& jit, const callable& c, cell* arguments, size_t first, void* environment,
          bool voidAnswersTrue) {
  const IRSignature& s = c.signature;
  const size_t n = s.parameters.size();
  std::vector<ffi_value> values(n);
  std::vector<ffi_type*> types(n);
  std::vector<void*> pointers(n);
  if (first == 1) values[0].p = environment;
  for (size_t i = 0; i < n; i++) {
    types[i] = ffi_type_of(s.parameters[i]);
    pointers[i] = &values[i];
  }
  cell* a = arguments;
  for (size_t i = first; i < n; i++, a = cdr(a)) {
    switch (convert(car(a), s.parameters[i], values[i])) {
      case converted::ok: break;
      case converted::bad_type: {
        char line[64];
        std::snprintf(line, sizeof line, "Bad argument type %zu\n", i);  // its place in the whole list
        CPPBridge::append(CPPBridge::Style::error, line);
        return sc->F;
      }
      case converted::bad_kind: compiler_notify("Bad scheme argument\n"); return sc->F;
    }
  }
  // Before any machine code: LLVM takes minutes over code for some types
  // that libffi has no description of (an integer of millions of bits).
  ffi_cif cif;
  if (!describe_call(s, types, cif)) return sc->F;
  void* code = machine_code(jit, c);
  if (code == nullptr) return sc->F;
  // libffi widens small integer results to a whole register word.
  union {
    ffi_arg word;
    ffi_value value;
  } r{};
  ffi_call(&cif, FFI_FN(code), &r, pointers.data());
  ffi_value out = r.value;
  if (s.result == IRKind::Int32 || s.result == IRKind::Int8 || s.result == IRKind::Int1)
    out.i64 = static_cast<int64_t>(r.word);
  return result_cell(sc, s.result, out, voidAnswersTrue);
}

}  // namespace

// ---- entry points -----------------------------------------------------------

cell* NativeScheme::call_compiled(scheme* sc, cell* args) {
  platform::JITEngine::Handle handle = cptr_value(argument(args, 0));
  platform::JITEngine* jit = compiler_engine_or_report();
  if (jit == nullptr) return sc->F;
  const std::string name = jit->functionNamed(handle);
  std::optional<callable> c = name.empty() ? std::nullopt : find_callable(*jit, name);
  if (!c) {
    compiler_notify("No such function\n");
    return sc->F;
  }
  cell* arguments = cdr(args);
  if (static_cast<size_t>(list_length(sc, arguments)) != c->signature.parameters.size()) {
    CPPBridge::append(CPPBridge::Style::error, "Wrong number of arguments for function!\n");
    return sc->F;
  }
  return run(sc, *jit, *c, arguments, 0, nullptr, true);
}

cell* NativeScheme::call_compiled_closure(scheme* sc, cell* args) {
  auto* closure = static_cast<NamedNativeClosure*>(cptr_value(argument(args, 0)));
  platform::JITEngine* jit = compiler_engine_or_report();
  if (jit == nullptr) return sc->F;
  std::optional<callable> c;
  if (closure != nullptr && closure->name != nullptr) c = find_callable(*jit, closure->name);
  if (!c) {
    compiler_notify("No such function\n");
    return sc->F;
  }
  const size_t parameters = c->signature.parameters.size();
  if (static_cast<size_t>(list_length(sc, args)) != parameters) {
    char line[128];
    std::snprintf(line, sizeof line, "Wrong number of arguments supplied to native closure - should take: %d\n",
                  static_cast<int>(parameters) - 1);
    compiler_notify(line);
    return sc->F;
  }
  if (c->signature.parameters[0] != IRKind::Pointer) {
    CPPBridge::append(CPPBridge::Style::error, "Error: closure must have an environment!\n");
    return sc->F;
  }
  return run(sc, *jit, *c, cdr(args), 1, closure->environment, false);
}

// Only the code of a live module function is called: any other address
// answers #f, where a bare jump would crash.
cell* NativeScheme::callClosure(scheme* sc, cell* args) {
  auto* closure = static_cast<NativeClosure*>(cptr_value(argument(args, 0)));
  const int64_t n = integer_argument(args, 1);
  platform::JITEngine* jit = compiler_engine_or_report();
  if (jit == nullptr) return sc->F;
  if (closure == nullptr || jit->functionAtCode(reinterpret_cast<void*>(closure->code)).empty()) {
    compiler_notify("No such function\n");
    return sc->F;
  }
  return mk_integer(sc, closure->code(closure->environment, n));
}

cell* NativeScheme::nativeClosureToPair(scheme* sc, cell* args) {
  auto* closure = static_cast<NativeClosure*>(cptr_value(argument(args, 0)));
  platform::JITEngine* jit = compiler_engine_or_report();
  if (jit == nullptr) return sc->F;
  if (closure == nullptr) {
    compiler_notify("No such function\n");
    return sc->F;
  }
  const std::string name = jit->functionAtCode(reinterpret_cast<void*>(closure->code));
  platform::JITEngine::Handle function = name.empty() ? nullptr : jit->functionHandle(name);
  std::printf("fptr: %p  func: %p\n", reinterpret_cast<void*>(closure->code), function);
  std::fflush(stdout);
  cell* f = mk_cptr(sc, const_cast<void*>(function));
  gc_protect(sc, f);
  cell* pair = nullptr;
  try {
    pair = cons(sc, mk_cptr(sc, closure->environment), f);
  } catch (...) {
    gc_unprotect(sc, f);
    throw;
  }
  gc_unprotect(sc, f);
  return pair;
}

// A closure is made anew over the environment this call was evaluated in;
// the call runs on top of the current stack, with no new time limits.
cell* NativeScheme::dynamicCall(scheme* sc, cell* args) {
  cell* procedure = argument(args, 0);
  if (is_closure(procedure)) procedure = mk_closure(sc, closure_code(procedure), sc->envir);
  scheme_call_without_stack_reset(sc, procedure, cdr(args));
  return sc->value;
}

}  // namespace tlv
