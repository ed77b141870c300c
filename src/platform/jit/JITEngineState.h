// What the engine's own files share: the module, the JIT and the record of
// what has machine code. Everything here is guarded by `mutex`.
// Thread: holder of the engine's lock.
#pragma once

#include <llvm/ExecutionEngine/Orc/IndirectionUtils.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/IR/Module.h>
#include <llvm/Linker/Linker.h>
#include <llvm/Target/TargetMachine.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/jit/IRTextScan.h"
#include "platform/jit/JITEngine.h"

namespace tlv::platform {

struct JITEngine::State {
  std::recursive_mutex mutex;
  std::unique_ptr<llvm::orc::LLJIT> jit;
  // The host's CPU and features, as the JIT generates code for them: the
  // optimising passes ask it what the processor's vectors and costs are.
  std::unique_ptr<llvm::TargetMachine> targetMachine;
  llvm::orc::ThreadSafeContext context;
  llvm::LLVMContext* llvmContext = nullptr;
  // "JIT": the IR of every text that joined, definitions and declarations.
  std::unique_ptr<llvm::Module> module;
  // Moves texts into the module. One for the module's life: it learns the
  // module's named structures once instead of at every text.
  std::unique_ptr<llvm::Linker> linker;
  // Absolute symbols of the run-time names; searched after the stubs and
  // before the host's own symbols.
  llvm::orc::JITDylib* bindings = nullptr;
  std::unique_ptr<llvm::orc::IndirectStubsManager> stubs;
  // Named type definitions of the texts that joined, in order, each once:
  // the header of the next text (alias types leave no trace in the module).
  std::vector<IRTypeDefinition> typeHeader;
  // Machine code made so far: a function's stub address (permanent, erased
  // functions' too), a global variable's address, by name.
  std::map<std::string, uint64_t> functionStubs;
  std::map<std::string, uint64_t> emittedGlobals;
  // Functions whose current body has machine code, and that code's address.
  std::set<std::string> current;
  std::map<std::string, uint64_t> bodies;
  // Erased functions kept as declarations for their callers (see JITEngine.h).
  std::set<std::string> hidden;
  // Erased functions whose stubs still run the old code: the trap they enter
  // once `due` has passed, unless they are compiled again first.
  struct Erasure {
    std::chrono::steady_clock::time_point due;
    uint64_t trap;
  };
  std::map<std::string, Erasure> erasures;
  std::chrono::milliseconds gracePeriod{2000};
  // Traps made so far, one per function type and calling convention.
  std::map<std::pair<llvm::FunctionType*, unsigned>, uint64_t> traps;
  // Names of handles asked before; an entry counts only while the module's
  // function of that name is still the handle's object.
  std::map<const void*, std::string> handleNames;
  // Run-time names to bind once a text declares them.
  std::map<std::string, void*> lateBindings;
  // Counted by every trap with one atomic add; the traps' machine code holds
  // its address.
  std::atomic<uint64_t> trapped{0};
  std::atomic<JITEngine::ErasedNativeHandler> erasedNative{nullptr};
  // Erased functions whose native stub "<name>_stub" enters the erased
  // handler; its body comes back when the function has code again.
  std::set<std::string> redirectedNatives;

  // Adds a module of machine code made here (traps) and answers the address
  // of its symbol; 0 with `error` set when it cannot.
  uint64_t addCode(std::unique_ptr<llvm::Module> code, const std::string& symbol, std::string& error);
  uint64_t emissions = 0;
  // Errors the JIT reported while it linked, for the request that failed.
  std::string sessionErrors;

  // Emits machine code for the function and what it reaches. CodeEmitter.cpp.
  uint64_t emit(llvm::Function& function, std::string& error);
  // Resolves a name outside the module's definitions: bound or host symbol.
  uint64_t lookupOutside(const std::string& name);
  // Points due erasures' stubs at their traps.
  void sweep();
  // Binds the late bindings the module declares now.
  void bindDeclared();
  // A live function or global variable of that name, or null.
  llvm::Function* liveFunction(const std::string& name);
};

// Prints a type with identified structures spelled out as literal ones, so
// the text needs no name that the header may lack. Opaque structures print
// as i8 (only a pointer to one can be used).
std::string literal_type_text(llvm::Type* type);
// Two types with the same shape, whatever their structures are named.
bool same_shape(llvm::Type* a, llvm::Type* b);
// A new external global variable without initializer in `module`, named
// `name` (LLVM renames it if the name is taken, as its constructor does).
llvm::GlobalVariable* new_global(llvm::Module& module, llvm::Type* type, bool constant, llvm::StringRef name,
                                 llvm::GlobalValue::ThreadLocalMode mode = llvm::GlobalValue::NotThreadLocal,
                                 unsigned addressSpace = 0);

}  // namespace tlv::platform
