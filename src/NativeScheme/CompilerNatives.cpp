// The native compiler's natives: compiling IR text into the shared module,
// the optimisation switch, native procedure stubs and function addresses,
// and the table of every compiler native's row.
// All of them hold the engine's lock while they use the module.
// Thread: executer of the calling process.
#include <cstdio>
#include <mutex>
#include <string>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/CompiledCodeRuntime.h"
#include "NativeScheme/CompilerNativesShared.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"
#include "NativeScheme/NativeStubText.h"
#include "platform/jit/JITEngine.h"
#include "scheme/native_args.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

// Scheme code reaches these natives through the row table at the end, and failures they detect in
// the engine or the IR answer #f. The natives here that need the engine get it from
// compiler_engine_or_report, which prepares it on first use and reports trapped calls. compileText
// is the shared step that hands IR text to the engine and turns its outcome into a bool and a
// notification; makeStub generates its own IR, passes it through there, then looks up the address.
// This flag is written by optimized_compiles and read at each llvm:compile, so a change affects
// later compiles only.
std::atomic<bool> NativeScheme::OPTIMIZE_COMPILES{false};

namespace {

void notify(const std::string& text) { compiler_notify(text); }

platform::JITEngine* engine_or_report() { return compiler_engine_or_report(); }

// An erased function's native stub: the call answers #f with an error line.
void* erased_native(void* interpreter, const char* name) {
  CPPBridge::error((std::string("Compiled function ") + name + " was erased: compile it again to call it\n").c_str());
  // The cast holds only if the engine hands back the same scheme pointer that the erased stub was
  // called with.
  return static_cast<scheme*>(interpreter)->F;
}

// The engine's trapped-call total up to which an error line has been claimed. It only grows, since
// it is exchanged only for a larger total.
std::atomic<uint64_t> TRAPS_REPORTED{0};

}  // namespace

void compiler_notify(const std::string& text) { CPPBridge::append(CPPBridge::Style::notification, text.c_str()); }

void compiler_prepare_engine(platform::JITEngine& engine) {
  // Holds the engine's address rather than a flag, so a different engine would be prepared in its
  // turn.
  static std::atomic<platform::JITEngine*> prepared{nullptr};
  // The acquire pairs with the release store below: a thread that sees this engine here also sees
  // its bindings and handler in place, and needs no lock.
  if (prepared.load(std::memory_order_acquire) == &engine) return;
  // The mutex has to be recursive: initLLVM already holds it when its compileText calls arrive
  // here on the same thread.
  std::lock_guard<std::recursive_mutex> lock(engine.mutex());
  // Another thread may have finished the work while this one waited for the lock.
  if (prepared.load(std::memory_order_relaxed) == &engine) return;
  for (const CompiledCodeBinding& binding : compiled_code_interpreter_bindings())
    engine.bindWhenDeclared(binding.name, binding.address);
  engine.setErasedNativeHandler(&erased_native);
  // Stored last, because an earlier store would let another thread take the quick return before
  // the names are bound.
  prepared.store(&engine, std::memory_order_release);
}

platform::JITEngine* compiler_engine_or_report() {
  platform::JITEngine* engine = NativeScheme::SINGLETON.engine.load(std::memory_order_acquire);
  if (engine == nullptr) {
    CPPBridge::error("LLVM: the native compiler is not set up");
    return nullptr;
  }
  compiler_prepare_engine(*engine);
  const uint64_t trapped = engine->trappedCalls();
  uint64_t reported = TRAPS_REPORTED.load(std::memory_order_relaxed);
  // One caller claims each stretch of new traps. With 5 trapped and 3 reported, a successful
  // exchange stores 5 and leaves the local value at 3, so the line below says 2. A failed exchange
  // reloads the local value; if another thread has stored 5 by then, the loop ends and nothing is
  // printed twice.
  while (trapped > reported && !TRAPS_REPORTED.compare_exchange_weak(reported, trapped)) {
  }
  if (trapped > reported)
    CPPBridge::error((std::to_string(trapped - reported) + " calls reached erased compiled functions and answered 0\n").c_str());
  return engine;
}

bool NativeScheme::compileText(const std::string& text, bool optimize) {
  platform::JITEngine* jit = engine.load(std::memory_order_acquire);
  // Fails without a message, so callers that want the missing engine reported must ask
  // compiler_engine_or_report first, as compile and makeStub do.
  if (jit == nullptr) return false;
  compiler_prepare_engine(*jit);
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
  // Only #t itself switches optimisation on; any other value, even one such as 1 that Scheme
  // counts as true, switches it off. The answer is the argument as given, not the stored state.
  OPTIMIZE_COMPILES.store(flag == sc->T);
  return flag;
}

cell* NativeScheme::makeStub(scheme* sc, cell* args) {
  NativeStubRequest request;
  request.name = string_value(argument(args, 0));
  request.saveStack = argument(args, 1) == sc->T;
  request.rest = argument(args, 2) == sc->T;
  request.returnCode = static_cast<int>(integer_argument(args, 3));
  // Skips the four fixed arguments; the rest are argument codes. A list of "f", #f, #f, 3, 1, 2
  // gives return code 3 and argument codes 1 and 2.
  for (cell* codes = cdr(cdr(cdr(cdr(args)))); is_pair(codes); codes = cdr(codes)) {
    cell* code = car(codes);
    if (!is_number(code)) raise_incorrect_scheme_obj("Attempting to return a number from a non-number obj");
    request.argumentCodes.push_back(static_cast<int>(ivalue(code)));
  }
  platform::JITEngine* jit = engine_or_report();
  if (jit == nullptr) return sc->F;

  // Held from the signature lookup to the address lookup, so that no other thread taking this lock
  // can change the function between the checks and the finished stub.
  std::lock_guard<std::recursive_mutex> lock(jit->mutex());
  std::optional<platform::IRSignature> target = jit->signature(request.name);
  if (!target) {
    notify("No such function\n");
    return sc->F;
  }
  // Checks arguments only; the return code is not tested here. This refusal goes to the system
  // log, while the one below is shown as a notification.
  for (int code : request.argumentCodes)
    if (code == CODE_VOID) {
      scheme_system_log("ERROR IN COMPILER MAKE STUB CALL - void argument should be illegal");
      return sc->F;
    }
  if (std::optional<std::string> refusal = native_stub_refusal(request, *target)) {
    notify(*refusal);
    return sc->F;
  }
  // Stubs are compiled unoptimised whatever the switch says. A parse or validity failure has
  // already been notified by compileText.
  if (!SINGLETON.compileText(native_stub_text(request, *target), false)) return sc->F;
  std::string error;
  // The suffix must match the name that native_stub_text gives the function: a request for "f" is
  // looked up as "f_stub".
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
    // A name the engine does not hold answers #f without a message; only a held function whose
    // address cannot be had is notified.
    if (jit->holds(name)) notify("LLVM: " + error + "\n");
    return sc->F;
  }
  // Answers the bare address as a pointer object, where makeStub answers a procedure that Scheme
  // can call.
  return mk_cptr(sc, code);
}

// Each row ties a number and a Scheme name to its function. Written on a single declaration,
// extern "C" also gives this const object external linkage, which a plain const at namespace scope
// would lack, so other source files can refer to it.
extern "C" const NativeRows tlv_native_rows_compiler{
    {295, "sys:dynamic-call", NativeScheme::dynamicCall},
    {320, "code-gen", NativeScheme::runtimeCodeGeneration},
    {323, "llvm:print", NativeScheme::printLLVMModule},
    {324, "llvm:print-function", NativeScheme::printLLVMFunction},
    {325, "llvm:ffi", NativeScheme::makeStub},
    {326, "llvm:compile", NativeScheme::compile},
    {327, "llvm:get-closure-pair", NativeScheme::nativeClosureToPair},
    {328, "llvm:callClosure", NativeScheme::callClosure},
    {329, "llvm:optimize?", NativeScheme::optimized_compiles},
    {330, "llvm:bind-global-var", NativeScheme::bind_global_var},
    {331, "llvm:get-function", NativeScheme::get_function},
    {332, "llvm:get-globalvar", NativeScheme::get_globalvar},
    {333, "llvm:get-function-args", NativeScheme::get_function_args},
    {334, "llvm:get-function-type", NativeScheme::get_function_type},
    {335, "llvm:get-function-calling-conv", NativeScheme::get_function_calling_conv},
    {336, "llvm:get-global-variable-type", NativeScheme::get_global_variable_type},
    {337, "llvm:get-function-pointer", NativeScheme::get_function_pointer},
    {338, "llvm:jit-compile-function", NativeScheme::recompile_and_link_function},
    {339, "llvm:remove-function", NativeScheme::remove_function},
    {340, "llvm:remove-globalvar", NativeScheme::remove_global_var},
    {341, "llvm:erase-function", NativeScheme::erase_function},
    {342, "llvm:run", NativeScheme::call_compiled},
    {343, "llvm:run-closure", NativeScheme::call_compiled_closure},
    {344, "llvm:convert-float", NativeScheme::llvm_convert_float_constant},
    {345, "llvm:count", NativeScheme::llvm_count},
    {346, "llvm:count++", NativeScheme::llvm_count_inc},
};

}  // namespace tlv
