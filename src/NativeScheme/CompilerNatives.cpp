// The native compiler's natives: compiling IR text into the shared module,
// the optimisation switch, native procedure stubs and function addresses.
// All of them hold the engine's lock while they use the module.
// Thread: executer of the calling process.
#include <cstdio>
#include <mutex>
#include <string>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"
#include "NativeScheme/NativeStubText.h"
#include "platform/jit/JITEngine.h"
#include "scheme/native_args.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

std::atomic<bool> NativeScheme::OPTIMIZE_COMPILES{false};

namespace {

void notify(const std::string& text) { CPPBridge::append(CPPBridge::Style::notification, text.c_str()); }

// The engine, or null with an error line when the compiler was never set up.
platform::JITEngine* engine_or_report() {
  platform::JITEngine* engine = NativeScheme::SINGLETON.engine.load(std::memory_order_acquire);
  if (engine == nullptr) CPPBridge::error("LLVM: the native compiler is not set up");
  return engine;
}

}  // namespace

bool NativeScheme::compileText(const std::string& text, bool optimize) {
  platform::JITEngine* jit = engine.load(std::memory_order_acquire);
  if (jit == nullptr) return false;
  platform::JITEngine::Outcome outcome = jit->compile(text, optimize);
  switch (outcome.failure) {
    case platform::JITEngine::Failure::None: return true;
    case platform::JITEngine::Failure::Parse: notify(outcome.message); return false;
    case platform::JITEngine::Failure::Invalid:
      notify(std::string("Parsed, but not valid!\n") + "\n" + outcome.message);
      return false;
  }
  return false;
}

cell* NativeScheme::compile(scheme* sc, cell* args) {
  const char* text = string_value(argument(args, 0));
  if (engine_or_report() == nullptr) return sc->F;
  return SINGLETON.compileText(text, OPTIMIZE_COMPILES.load()) ? sc->T : sc->F;
}

cell* NativeScheme::optimized_compiles(scheme* sc, cell* args) {
  cell* flag = argument(args, 0);
  OPTIMIZE_COMPILES.store(flag == sc->T);
  return flag;
}

cell* NativeScheme::makeStub(scheme* sc, cell* args) {
  NativeStubRequest request;
  request.name = string_value(argument(args, 0));
  request.saveStack = argument(args, 1) == sc->T;
  request.rest = argument(args, 2) == sc->T;
  request.returnCode = static_cast<int>(integer_argument(args, 3));
  for (cell* codes = cdr(cdr(cdr(cdr(args)))); is_pair(codes); codes = cdr(codes)) {
    cell* code = car(codes);
    if (!is_number(code)) raise_incorrect_scheme_obj("Attempting to return a number from a non-number obj");
    request.argumentCodes.push_back(static_cast<int>(ivalue(code)));
  }
  platform::JITEngine* jit = engine_or_report();
  if (jit == nullptr) return sc->F;

  std::lock_guard<std::recursive_mutex> lock(jit->mutex());
  std::optional<platform::IRSignature> target = jit->signature(request.name);
  if (!target) {
    notify("No such function\n");
    return sc->F;
  }
  for (int code : request.argumentCodes)
    if (code == CODE_VOID) {
      scheme_system_log("ERROR IN COMPILER MAKE STUB CALL - void argument should be illegal");
      return sc->F;
    }
  if (std::optional<std::string> refusal = native_stub_refusal(request, *target)) {
    notify(*refusal);
    return sc->F;
  }
  if (!SINGLETON.compileText(native_stub_text(request, *target), false)) return sc->F;
  std::string error;
  void* code = jit->address(request.name + "_stub", error);
  if (code == nullptr) {
    CPPBridge::append(CPPBridge::Style::error, "LLVM: Bad Function Ptr\n");
    scheme_system_log(error.c_str());
    return sc->F;
  }
  return mk_foreign_func(sc, reinterpret_cast<foreign_func>(code));
}

cell* NativeScheme::get_function_pointer(scheme* sc, cell* args) {
  std::string name = string_value(argument(args, 0));
  platform::JITEngine* jit = engine_or_report();
  if (jit == nullptr) return sc->F;
  std::string error;
  void* code = jit->address(name, error);
  if (code == nullptr) {
    if (jit->holds(name)) notify("LLVM: " + error + "\n");
    return sc->F;
  }
  return mk_cptr(sc, code);
}

extern "C" const NativeRows tlv_native_rows_compiler{
    {325, "llvm:ffi", NativeScheme::makeStub},
    {326, "llvm:compile", NativeScheme::compile},
    {329, "llvm:optimize?", NativeScheme::optimized_compiles},
    {337, "llvm:get-function-pointer", NativeScheme::get_function_pointer},
};

}  // namespace tlv
