// Inspecting and managing the shared module from Scheme: handles, type
// descriptions, printing, erasing, removing, compiling a body anew, binding
// names to pointers, float constants for IR text, the shared counter, and a
// trial of machine code written at run time ("code-gen").
// Thread: executer of the calling process; every native takes the engine's
// lock through the engine's own members.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/CompilerNativesShared.h"
#include "NativeScheme/NativeScheme.h"
#include "platform/jit/JITEngine.h"
#include "scheme/heap.h"
#include "scheme/native_args.h"

namespace tlv {

// Shared by the executers of all processes, so it is touched only through atomic operations:
// llvm_count reads it, llvm_count_inc adds to it.
std::atomic<int64_t> NativeScheme::LLVM_COUNT{0};

namespace {

// ---- helpers ----------------------------------------------------------------

constexpr const char* NO_VALUE = "No such value found in LLVM Module";
// Also the text for a global still in use, since remove_global_var answers through removal_answer
// as well.
constexpr const char* IN_USE = "Cannot remove function with dependencies";

// The name is copied into a std::string of its own, so the engine calls that follow do not depend
// on the argument's cell.
std::string name_argument(cell* args) { return string_value(argument(args, 0)); }

// A null handle becomes #f, so Scheme code never receives a null pointer from a failed lookup. The
// const_cast is needed because a pointer cell holds a plain void*.
cell* handle_cell(scheme* sc, platform::JITEngine::Handle handle) {
  return handle ? mk_cptr(sc, const_cast<void*>(handle)) : sc->F;
}

// Turns the engine's verdict into a Scheme answer. Only InUse writes a notification; an absent
// name gives a silent #f, so the returned value alone does not tell the two apart.
cell* removal_answer(scheme* sc, platform::JITEngine::Removal removal) {
  switch (removal) {
    case platform::JITEngine::Removal::Done: return sc->T;
    case platform::JITEngine::Removal::InUse: compiler_notify(IN_USE); return sc->F;
    case platform::JITEngine::Removal::Absent: return sc->F;
  }
  // Reached only by a value outside the three enumerators; it keeps every path returning a cell.
  return sc->F;
}

// The list of strings in order; the list so far is protected while each
// string is made.
cell* string_list(scheme* sc, const std::vector<std::string>& texts) {
  cell* list = sc->NIL;
  // Runs from the last text to the first because cons adds at the front: for {"i32", "double"} it
  // conses "double", then "i32". The test comes before the decrement, so the unsigned index stops
  // at 0, and an empty vector gives the empty list.
  for (size_t i = texts.size(); i-- > 0;) {
    gc_protect(sc, list);
    cell* text = nullptr;
    try {
      text = mk_string(sc, texts[i].c_str());
    } catch (...) {
      // Protection has to be undone on the throwing path too, or the list would stay protected
      // after the native has failed.
      gc_unprotect(sc, list);
      throw;
    }
    gc_unprotect(sc, list);
    list = cons(sc, text, list);  // cons keeps both across a flip
  }
  return list;
}

// The IR text's form of a float constant: six decimals when they read back
// as the float's exact value, else the bits of the value as a double.
std::string float_constant_text(const char* text) {
  // Narrowing to float comes first, so the constant carries float precision even though it is
  // written as a double. Text that does not start with a number reads as 0.
  const float f = std::strtof(text, nullptr);
  const double d = f;
  char decimal[64];
  std::snprintf(decimal, sizeof decimal, "%20.6e", d);
  const char* s = decimal;
  while (*s == ' ') s++;
  const bool numeric = std::isdigit(static_cast<unsigned char>(s[0])) ||
                       ((s[0] == '-' || s[0] == '+') && std::isdigit(static_cast<unsigned char>(s[1])));
  // "0.5" prints as 5.000000e-01, reads back equal and is returned. "0.1" becomes the float
  // 0.100000001..., whose six decimals read back as a different double, so it goes on to
  // 0x3FB99999A0000000. The digit test matters for infinity: strtod would read "inf" back as
  // equal, but the word must not reach the IR text, so its bits are written instead.
  if (numeric && std::strtod(s, nullptr) == d) return s;
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  char hex[32];
  // No zero padding is needed: zero has already returned as a decimal, and even the smallest
  // nonzero float, widened to a double, fills all 16 digits.
  std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(bits));
  return hex;
}

// x86-64: mov eax, [rdi]; sub eax, [rdi + 4]; ret. The first word of the
// record less its second, padded with int3 to 16 bytes.
constexpr unsigned char DIFFERENCE_ROUTINE[16] = {0x8B, 0x07, 0x2B, 0x47, 0x04, 0xC3, 0xCC, 0xCC,
                                                  0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};

// Runs the routine from memory mapped writable, then made executable (never
// both), then unmapped. False when the memory cannot be had.
bool run_difference_routine(const int32_t record[2], int32_t& result) {
  const size_t bytes = 4096;
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  std::memcpy(memory, DIFFERENCE_ROUTINE, sizeof DIFFERENCE_ROUTINE);
  if (mprotect(memory, bytes, PROT_READ | PROT_EXEC) != 0) {
    munmap(memory, bytes);
    return false;
  }
  // Must come after the copy and before the call, so that the bytes just written are what the
  // processor executes.
  __builtin___clear_cache(static_cast<char*>(memory), static_cast<char*>(memory) + sizeof DIFFERENCE_ROUTINE);
  // The calling convention passes the record's address in rdi and takes the result from eax, which
  // is what the routine's bytes rely on. A record of {10, 3} gives 7.
  result = reinterpret_cast<int32_t (*)(const int32_t*)>(memory)(record);
  munmap(memory, bytes);
  return true;
}

}  // namespace

// ---- entry points: lookups ----------------------------------------------------

cell* NativeScheme::get_function(scheme* sc, cell* args) {
  const std::string name = name_argument(args);
  platform::JITEngine* jit = compiler_engine_or_report();
  return jit ? handle_cell(sc, jit->functionHandle(name)) : sc->F;
}

cell* NativeScheme::get_globalvar(scheme* sc, cell* args) {
  const std::string name = name_argument(args);
  platform::JITEngine* jit = compiler_engine_or_report();
  return jit ? handle_cell(sc, jit->globalHandle(name, false)) : sc->F;
}

cell* NativeScheme::get_function_args(scheme* sc, cell* args) {
  const std::string name = name_argument(args);
  platform::JITEngine* jit = compiler_engine_or_report();
  if (jit == nullptr) return sc->F;
  std::optional<std::vector<std::string>> types = jit->typeDescriptions(name);
  // A known name without types gives the empty list, which differs from the #f for an unknown
  // name.
  return types ? string_list(sc, *types) : sc->F;
}

cell* NativeScheme::get_function_type(scheme* sc, cell* args) {
  const std::string name = name_argument(args);
  platform::JITEngine* jit = compiler_engine_or_report();
  if (jit == nullptr) return sc->F;
  std::optional<platform::IRSignature> s = jit->signature(name);
  return s ? mk_string(sc, s->printed.c_str()) : sc->F;
}

cell* NativeScheme::get_function_calling_conv(scheme* sc, cell* args) {
  const std::string name = name_argument(args);
  platform::JITEngine* jit = compiler_engine_or_report();
  if (jit == nullptr) return sc->F;
  std::optional<platform::IRSignature> s = jit->signature(name);
  // The convention's number may be 0, which is a valid answer and distinct from #f.
  return s ? mk_integer(sc, s->callingConvention) : sc->F;
}

cell* NativeScheme::get_global_variable_type(scheme* sc, cell* args) {
  const std::string name = name_argument(args);
  platform::JITEngine* jit = compiler_engine_or_report();
  if (jit == nullptr) return sc->F;
  std::optional<std::string> type = jit->globalTypeDescription(name);
  return type ? mk_string(sc, type->c_str()) : sc->F;
}

// ---- entry points: changes ----------------------------------------------------

cell* NativeScheme::recompile_and_link_function(scheme* sc, cell* args) {
  const std::string name = name_argument(args);
  platform::JITEngine* jit = compiler_engine_or_report();
  if (jit == nullptr) return sc->F;
  std::string error;
  void* code = jit->recompile(name, error);
  if (code == nullptr) {
    // The compiler's error is reported only if the module holds the name; an unknown name is
    // answered with #f alone.
    if (jit->holds(name)) compiler_notify("LLVM: " + error + "\n");
    return sc->F;
  }
  return mk_cptr(sc, code);
}

cell* NativeScheme::erase_function(scheme* sc, cell* args) {
  const std::string name = name_argument(args);
  platform::JITEngine* jit = compiler_engine_or_report();
  if (jit == nullptr) return sc->F;
  // Unlike remove_function, this folds InUse and Absent into the same #f and notifies nothing.
  return jit->erase(name) == platform::JITEngine::Removal::Done ? sc->T : sc->F;
}

cell* NativeScheme::remove_function(scheme* sc, cell* args) {
  const std::string name = name_argument(args);
  platform::JITEngine* jit = compiler_engine_or_report();
  return jit ? removal_answer(sc, jit->remove(name)) : sc->F;
}

cell* NativeScheme::remove_global_var(scheme* sc, cell* args) {
  const std::string name = name_argument(args);
  platform::JITEngine* jit = compiler_engine_or_report();
  return jit ? removal_answer(sc, jit->removeGlobal(name)) : sc->F;
}

cell* NativeScheme::bind_global_var(scheme* sc, cell* args) {
  const std::string name = name_argument(args);
  void* pointer = cptr_value(argument(args, 1));
  platform::JITEngine* jit = compiler_engine_or_report();
  if (jit == nullptr) return sc->F;
  // Binding needs a global the engine already knows; this native does not create one for an
  // unknown name.
  if (!jit->bindValue(name, pointer)) {
    CPPBridge::append(CPPBridge::Style::error, "Attempting to bind to a non-existant global LLVM variable");
    return sc->F;
  }
  return sc->T;
}

// ---- entry points: printing ---------------------------------------------------

cell* NativeScheme::printLLVMModule(scheme* sc, cell* args) {
  platform::JITEngine* jit = compiler_engine_or_report();
  if (jit == nullptr) return sc->F;
  // Without an argument the whole module is printed, so this test must come before name_argument
  // reads the first one.
  if (!is_pair(args)) {
    compiler_notify(jit->printedModule() + "\n");
    return sc->T;
  }
  const std::string name = name_argument(args);
  std::optional<std::string> text = jit->printedValue(name);
  if (!text) {
    compiler_notify(NO_VALUE);
    return sc->F;
  }
  platform::JITEngine::Handle value = jit->functionHandle(name);
  // Functions are tried first, and the global lookup runs only when no function has the name.
  if (value == nullptr) value = jit->globalHandle(name, true);
  char address[64];
  std::snprintf(address, sizeof address, "\nAtAddress: %p\n", value);
  compiler_notify(address + *text + "\n");
  return sc->T;
}

cell* NativeScheme::printLLVMFunction(scheme* sc, cell* args) {
  const std::string name = name_argument(args);
  platform::JITEngine* jit = compiler_engine_or_report();
  if (jit == nullptr) return sc->F;
  const std::string text = jit->printed(name);
  // An empty text stands for "not found" here, where printedValue uses an empty optional.
  if (text.empty()) {
    compiler_notify(NO_VALUE);
    return sc->F;
  }
  compiler_notify(text + "\n");
  return sc->T;
}

// ---- entry points: constants, the counter, run-time code ------------------------

cell* NativeScheme::llvm_convert_float_constant(scheme* sc, cell* args) {
  return mk_string(sc, float_constant_text(string_value(argument(args, 0))).c_str());
}

cell* NativeScheme::llvm_count(scheme* sc, cell*) { return mk_integer(sc, LLVM_COUNT.load()); }

// fetch_add answers the count before the addition, so 1 is added to return the new one: the first
// call gives 1, and llvm_count then reads 1 as well.
cell* NativeScheme::llvm_count_inc(scheme* sc, cell*) { return mk_integer(sc, LLVM_COUNT.fetch_add(1) + 1); }

cell* NativeScheme::runtimeCodeGeneration(scheme* sc, cell* args) {
  // Both integers are narrowed to 32 bits because the routine reads two adjacent four-byte words;
  // the order decides the sign, so 3 and 10 give -7.
  const int32_t record[2] = {static_cast<int32_t>(integer_argument(args, 0)),
                             static_cast<int32_t>(integer_argument(args, 1))};
  int32_t result = 0;
  if (!run_difference_routine(record, result)) {
    CPPBridge::error("code-gen: no memory for the routine");
    return sc->F;
  }
  std::printf("stream length: %d, value: %d\n", static_cast<int>(sizeof DIFFERENCE_ROUTINE), result);
  // Flushed so that the line appears at once even when standard output is buffered, as it is into
  // a pipe.
  std::fflush(stdout);
  return mk_integer(sc, result);
}

}  // namespace tlv
