// The engine's set-up, the bindings of run-time names, and what callers may
// ask of the module and change in it: handles checked against the live
// functions, type descriptions, printing, erasing with its grace period and
// traps, removal, compiling a body anew, binding names to outside pointers.
// Thread: any; each member takes the engine's lock. Traps run on any thread.
#include "platform/jit/JITEngine.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/TargetParser/Host.h>
#include <llvm/TargetParser/SubtargetFeature.h>
#include <llvm/Support/raw_ostream.h>

#include <stdexcept>

#include "platform/jit/JITEngineState.h"

namespace tlv::platform {

// The erased handler's entry from compiled code: the engine's state comes as
// a constant of the redirecting code.
extern "C" void* tlv_jit_erased_native(JITEngine::State* state, void* interpreter, const char* name) {
  // Runs on whichever thread the compiled code runs on and takes no lock. The acquire load pairs
  // with the release store in setErasedNativeHandler, so what was written before the handler was
  // installed is visible to the call. With no handler installed, the compiled caller gets a null
  // result.
  JITEngine::ErasedNativeHandler handler = state->erasedNative.load(std::memory_order_acquire);
  return handler ? handler(interpreter, name) : nullptr;
}

namespace {

// Takes ownership of the error and consumes it while printing, since an llvm::Error destroyed
// unhandled can abort the program. Each message ends with a newline, so texts appended to
// sessionErrors stay on lines of their own.
std::string error_text(llvm::Error error) {
  std::string text;
  llvm::raw_string_ostream out(text);
  llvm::logAllUnhandledErrors(std::move(error), out);
  return out.str();
}

// Maps by exact width: i32 becomes Int32, while i16, i128, half, structs and vectors all fall
// through to Other. A caller that needs to tell those apart has the printed type in IRSignature.
IRKind kind_of(llvm::Type* type) {
  if (type->isVoidTy()) return IRKind::Void;
  if (type->isDoubleTy()) return IRKind::Double;
  if (type->isFloatTy()) return IRKind::Float;
  if (type->isPointerTy()) return IRKind::Pointer;
  if (type->isIntegerTy(64)) return IRKind::Int64;
  if (type->isIntegerTy(32)) return IRKind::Int32;
  if (type->isIntegerTy(8)) return IRKind::Int8;
  if (type->isIntegerTy(1)) return IRKind::Int1;
  return IRKind::Other;
}

std::string printed_type(llvm::Type* type) {
  std::string text;
  llvm::raw_string_ostream out(text);
  type->print(out);
  return out.str();
}

// LLVM's target registry is global to the process, so the set-up runs once however many engines
// are made, and a second thread constructing an engine waits here until it is done. It has to come
// before a target machine is created.
void initialise_host_target() {
  static std::once_flag once;
  std::call_once(once, [] {
    llvm::InitializeNativeTarget();
    llvm::InitializeNativeTargetAsmPrinter();
    llvm::InitializeNativeTargetAsmParser();
  });
}

}  // namespace

// Builds the engine in dependency order: target machine, LLJIT, symbol tables, stubs, then the
// module the engine keeps its IR in. A step that fails throws, and state_ releases whatever was
// made up to then.
JITEngine::JITEngine() : state_(std::make_unique<State>()) {
  initialise_host_target();
  auto host = llvm::orc::JITTargetMachineBuilder::detectHost();
  if (!host) throw std::runtime_error(error_text(host.takeError()));
  // Code is made for the processor it runs on: its CPU and every feature it
  // has (AVX and the like), not the triple's baseline.
  host->setCPU(llvm::sys::getHostCPUName().str());
  // Each feature is added with its flag, so one the processor lacks is switched off explicitly
  // rather than left to the CPU name's defaults.
  llvm::SubtargetFeatures features;
  for (const auto& feature : llvm::sys::getHostCPUFeatures()) features.AddFeature(feature.first(), feature.second);
  host->getFeatures() = std::move(features);
  // Calls marked as tail calls in the fast conventions are always made as
  // jumps, as the IR library's generated loops expect.
  host->getOptions().GuaranteedTailCallOpt = true;
  // This machine has to be created before the next statement moves the builder into LLJIT. Both
  // come from the same settings, so they agree on CPU, features and tail-call handling.
  auto machine = host->createTargetMachine();
  if (!machine) throw std::runtime_error(error_text(machine.takeError()));
  auto jit = llvm::orc::LLJITBuilder().setJITTargetMachineBuilder(std::move(*host)).create();
  if (!jit) throw std::runtime_error(error_text(jit.takeError()));
  State& s = *state_;
  s.targetMachine = std::move(*machine);
  s.jit = std::move(*jit);
  llvm::orc::ExecutionSession& session = s.jit->getExecutionSession();
  // The reporter keeps a reference to the State, which lives on the heap behind state_ and so
  // keeps its address. Errors raised while ORC materialises code are gathered as text here instead
  // of going to stderr.
  session.setErrorReporter([&s](llvm::Error error) { s.sessionErrors += error_text(std::move(error)); });

  // Search order of compiled code: its stubs and globals, then the bindings,
  // then the host process.
  s.bindings = &session.createBareJITDylib("bindings");
  llvm::orc::JITDylib& main = s.jit->getMainJITDylib();
  llvm::orc::JITDylibSearchOrder order;
  // The link order can be read only through a callback run under the session lock, so it is copied
  // out, changed and set again. An order of main, process becomes main, bindings, process.
  // Inserting at begin() + 1 relies on main already being the first entry.
  main.withLinkOrderDo([&order](const llvm::orc::JITDylibSearchOrder& o) { order = o; });
  order.insert(order.begin() + 1, {s.bindings, llvm::orc::JITDylibLookupFlags::MatchExportedSymbolsOnly});
  // The false tells ORC not to put main in front by itself, because the copied order already
  // starts with it.
  main.setLinkOrder(std::move(order), false);

  // The traps' counter and the erased handler's entry, for code made here.
  llvm::orc::SymbolMap counter;
  // The symbol resolves to the address of the trapped counter inside State, so the traps' atomic
  // add changes the very word that trappedCalls reads. It is data and therefore lacks the Callable
  // flag that the handler's entry has.
  counter[s.jit->mangleAndIntern("tlv_jit_trapped_calls")] = {llvm::orc::ExecutorAddr::fromPtr(&s.trapped),
                                                               llvm::JITSymbolFlags::Exported};
  counter[s.jit->mangleAndIntern("tlv_jit_erased_native")] = {
      llvm::orc::ExecutorAddr::fromPtr(&tlv_jit_erased_native),
      llvm::JITSymbolFlags::Exported | llvm::JITSymbolFlags::Callable};
  if (llvm::Error e = s.bindings->define(llvm::orc::absoluteSymbols(std::move(counter))))
    throw std::runtime_error(error_text(std::move(e)));

  // A stub is a small jump through a pointer. Compiled code and outside callers hold the stub's
  // address, which stays put, and updatePointer changes where it leads; erase, sweep and bindValue
  // all rest on this.
  s.stubs = llvm::orc::createLocalIndirectStubsManagerBuilder(s.jit->getTargetTriple())();
  if (!s.stubs) throw std::runtime_error("no indirect stubs for " + s.jit->getTargetTriple().str());

  // The raw pointer is taken before ownership moves into the ThreadSafeContext. That wrapper is
  // shared with each module handed to the JIT in addCode, so the context lives as long as any of
  // them needs it.
  auto context = std::make_unique<llvm::LLVMContext>();
  s.llvmContext = context.get();
  s.context = llvm::orc::ThreadSafeContext(std::move(context));
  s.module = std::make_unique<llvm::Module>("JIT", *s.llvmContext);
  // Layout and triple come from the JIT, so sizes and offsets worked out on this module, such as
  // the size check in bindValue, agree with those of the machine code.
  s.module->setDataLayout(s.jit->getDataLayout());
  s.module->setTargetTriple(s.jit->getTargetTriple().str());
  s.linker = std::make_unique<llvm::Linker>(*s.module);
}

// Defaulted here, where State is a complete type, because destroying state_ needs its full
// definition.
JITEngine::~JITEngine() = default;

// The mutex is recursive so that a caller may hold it across several calls to make them one step,
// while each member still locks it again for itself.
std::recursive_mutex& JITEngine::mutex() { return state_->mutex; }

size_t JITEngine::functionCount() {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  state_->sweep();
  return state_->module->size();
}

bool JITEngine::holds(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  state_->sweep();
  // getNamedValue finds functions, global variables and aliases alike. A hidden name belongs to an
  // erased function that other IR still refers to, and it counts as absent.
  return state_->module->getNamedValue(name) != nullptr && !state_->hidden.count(name);
}

// The one test of whether a function exists for callers: it must be in the module and not hidden.
// Declarations pass, so whoever needs a body checks isDeclaration too. The members call it with
// the lock held, since it takes none itself.
llvm::Function* JITEngine::State::liveFunction(const std::string& name) {
  llvm::Function* f = module->getFunction(name);
  return f != nullptr && !hidden.count(name) ? f : nullptr;
}

// For a function of type double (i32, ptr, ...) the result is Double, the parameters are Int32 and
// Pointer, and varArgs is true. The variable arguments themselves have no entry in parameters.
std::optional<IRSignature> JITEngine::signature(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  state_->sweep();
  llvm::Function* f = state_->liveFunction(name);
  if (f == nullptr) return std::nullopt;
  IRSignature s;
  llvm::FunctionType* type = f->getFunctionType();
  s.result = kind_of(type->getReturnType());
  for (llvm::Type* p : type->params()) s.parameters.push_back(kind_of(p));
  s.varArgs = type->isVarArg();
  s.callingConvention = f->getCallingConv();
  s.printed = printed_type(type);
  return s;
}

std::string JITEngine::printed(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  llvm::Function* f = state_->liveFunction(name);
  if (f == nullptr) return {};
  std::string text;
  llvm::raw_string_ostream out(text);
  f->print(out);
  return out.str();
}

namespace {

// Defines the name as an absolute symbol in the bindings library, which compiled code searches
// after the engine's own stubs and globals and before the host process. A binding thus wins over a
// host symbol of the same name. The name is mangled first because symbol tables hold the
// platform's linker spelling.
bool define_binding(JITEngine::State& s, const std::string& name, void* address) {
  llvm::orc::SymbolMap symbols;
  symbols[s.jit->mangleAndIntern(name)] = {llvm::orc::ExecutorAddr::fromPtr(address),
                                           llvm::JITSymbolFlags::Exported | llvm::JITSymbolFlags::Callable};
  if (llvm::Error e = s.bindings->define(llvm::orc::absoluteSymbols(std::move(symbols)))) {
    llvm::consumeError(std::move(e));  // bound before: the first binding stays
    return false;
  }
  return true;
}

}  // namespace

// False has two causes: the module does not know the name, or the name was bound before and keeps
// its first address.
bool JITEngine::bind(const std::string& name, void* address) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  State& s = *state_;
  if (s.module->getNamedValue(name) == nullptr) return false;
  return define_binding(s, name, address);
}

// If the name is not in the module yet, the address waits in lateBindings until bindDeclared finds
// it declared. Of several waiting addresses for one name the first stays, as emplace does not
// overwrite; this matches define_binding.
void JITEngine::bindWhenDeclared(const std::string& name, void* address) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  State& s = *state_;
  if (s.module->getNamedValue(name) != nullptr)
    define_binding(s, name, address);
  else
    s.lateBindings.emplace(name, address);
}

// Moves waiting bindings over once their names have appeared in the module. An entry is dropped
// even when define_binding refuses it, because the name then has a binding already and a retry
// would fail in the same way. erase returns the next iterator, which keeps the walk valid.
void JITEngine::State::bindDeclared() {
  for (auto it = lateBindings.begin(); it != lateBindings.end();) {
    if (module->getNamedValue(it->first) == nullptr) {
      ++it;
      continue;
    }
    define_binding(*this, it->first, it->second);
    it = lateBindings.erase(it);
  }
}

void* JITEngine::address(const std::string& name, std::string& error) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  State& s = *state_;
  s.sweep();
  llvm::Function* f = s.liveFunction(name);
  if (f == nullptr) {
    error = "No such function";
    return nullptr;
  }
  // A function with a body is compiled, while a declaration is only looked up among the bindings
  // and the host's symbols. A result of 0 with no text in error gets the general message below, so
  // error should come in empty: text left from an earlier call would keep that message out.
  uint64_t at = f->isDeclaration() ? s.lookupOutside(name) : s.emit(*f, error);
  if (at == 0 && error.empty()) error = "Unresolved symbol: " + name;
  return reinterpret_cast<void*>(at);
}

// Searches the bindings first and the host process second, the same precedence compiled code sees.
// Not finding the name is an ordinary outcome, reported as 0, so the error is consumed here rather
// than passed on.
uint64_t JITEngine::State::lookupOutside(const std::string& name) {
  llvm::orc::JITDylibSearchOrder order = {
      {bindings, llvm::orc::JITDylibLookupFlags::MatchExportedSymbolsOnly},
      {jit->getProcessSymbolsJITDylib().get(), llvm::orc::JITDylibLookupFlags::MatchExportedSymbolsOnly}};
  auto found = jit->getExecutionSession().lookup(order, jit->mangleAndIntern(name));
  if (!found) {
    llvm::consumeError(found.takeError());
    sessionErrors.clear();
    return 0;
  }
  return found->getAddress().getValue();
}

// ---- type shapes ----

std::string literal_type_text(llvm::Type* type) {
  // Spells a type without any struct names, so the text can be read where those names are not
  // defined. A packed struct of i8 and i32 gives <{ i8, i32 }>. The recursion ends because a
  // struct cannot contain itself by value and a pointer does not lead to its pointee.
  if (auto* st = llvm::dyn_cast<llvm::StructType>(type)) {
    // An opaque struct has no body to spell out, so i8 stands in for it.
    if (st->isOpaque()) return "i8";
    std::string text = st->isPacked() ? "<{ " : "{ ";
    for (unsigned i = 0; i < st->getNumElements(); i++) {
      if (i) text += ", ";
      text += literal_type_text(st->getElementType(i));
    }
    return text + (st->isPacked() ? " }>" : " }");
  }
  if (auto* at = llvm::dyn_cast<llvm::ArrayType>(type))
    return "[" + std::to_string(at->getNumElements()) + " x " + literal_type_text(at->getElementType()) + "]";
  if (auto* vt = llvm::dyn_cast<llvm::FixedVectorType>(type))
    return "<" + std::to_string(vt->getNumElements()) + " x " + literal_type_text(vt->getElementType()) + ">";
  if (auto* ft = llvm::dyn_cast<llvm::FunctionType>(type)) {
    std::string text = literal_type_text(ft->getReturnType()) + " (";
    for (unsigned i = 0; i < ft->getNumParams(); i++) {
      if (i) text += ", ";
      text += literal_type_text(ft->getParamType(i));
    }
    // With fixed parameters the dots need a comma before them, as in i32 (ptr, ...); without any
    // the result is void (...).
    if (ft->isVarArg()) text += ft->getNumParams() ? ", ..." : "...";
    return text + ")";
  }
  // Scalars, pointers and the remaining types print as LLVM writes them. Structs must not get this
  // far, since printing a named one would bring its name back.
  return printed_type(type);
}

// Compares structure and ignores struct names: %a = { i32, ptr } and %b = { i32, ptr } match,
// while a packed struct and an unpacked one do not. Both types must come from the same
// LLVMContext, where equal unnamed types are one object; that is what makes the pointer test
// enough for scalars.
bool same_shape(llvm::Type* a, llvm::Type* b) {
  if (a == b) return true;
  // Equal type IDs are what make the unchecked llvm::cast calls on b below valid, so this test has
  // to stay ahead of them.
  if (a->getTypeID() != b->getTypeID()) return false;
  if (auto* sa = llvm::dyn_cast<llvm::StructType>(a)) {
    auto* sb = llvm::cast<llvm::StructType>(b);
    if (sa->isOpaque() || sb->isOpaque()) return sa->isOpaque() && sb->isOpaque();
    if (sa->isPacked() != sb->isPacked() || sa->getNumElements() != sb->getNumElements()) return false;
    for (unsigned i = 0; i < sa->getNumElements(); i++)
      if (!same_shape(sa->getElementType(i), sb->getElementType(i))) return false;
    return true;
  }
  if (auto* aa = llvm::dyn_cast<llvm::ArrayType>(a)) {
    auto* ab = llvm::cast<llvm::ArrayType>(b);
    return aa->getNumElements() == ab->getNumElements() && same_shape(aa->getElementType(), ab->getElementType());
  }
  if (auto* va = llvm::dyn_cast<llvm::FixedVectorType>(a)) {
    auto* vb = llvm::cast<llvm::FixedVectorType>(b);
    return va->getNumElements() == vb->getNumElements() && same_shape(va->getElementType(), vb->getElementType());
  }
  if (auto* fa = llvm::dyn_cast<llvm::FunctionType>(a)) {
    auto* fb = llvm::cast<llvm::FunctionType>(b);
    if (fa->isVarArg() != fb->isVarArg() || fa->getNumParams() != fb->getNumParams()) return false;
    if (!same_shape(fa->getReturnType(), fb->getReturnType())) return false;
    for (unsigned i = 0; i < fa->getNumParams(); i++)
      if (!same_shape(fa->getParamType(i), fb->getParamType(i))) return false;
    return true;
  }
  return false;  // distinct integer widths, pointer address spaces, ...
}

// LLVM places a global's operands in front of the object its operator new
// returns, and its operator delete (run if the constructor throws) undoes
// that; g++ 12 takes the pair for a mismatch. The one allocation lives here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
llvm::GlobalVariable* new_global(llvm::Module& module, llvm::Type* type, bool constant, llvm::StringRef name,
                                 llvm::GlobalValue::ThreadLocalMode mode, unsigned addressSpace) {
  // Passing the module to the constructor inserts the global there, and the module then owns it,
  // so callers must not delete the result. With no initialiser and external linkage it is a
  // declaration that the JIT's linker resolves.
  return new llvm::GlobalVariable(module, type, constant, llvm::GlobalValue::ExternalLinkage, nullptr, name, nullptr,
                                  mode, addressSpace);
}
#pragma GCC diagnostic pop

// ---- inspection and management ----


namespace {

std::string description(llvm::Type* type) {
  std::string text;
  llvm::raw_string_ostream out(text);
  type->print(out);
  return out.str();
}

// The erased handler's entry from compiled code: the engine's state comes as
// a constant of the redirecting code.
std::unique_ptr<llvm::Module> code_module(JITEngine::State& s, const std::string& name) {
  // Uses the engine's context, so types taken from functions of the main module are valid in the
  // new one. Its data layout has to match the JIT's, because LLJIT refuses a module whose layout
  // differs.
  auto code = std::make_unique<llvm::Module>(name, *s.llvmContext);
  code->setDataLayout(s.module->getDataLayout());
  code->setTargetTriple(s.module->getTargetTriple());
  return code;
}

// A function of the erased one's type and convention that counts the call
// and returns zero of its result type.
uint64_t make_trap(JITEngine::State& s, llvm::Function& erased, std::string& error) {
  // One trap serves all erased functions of the same type and calling convention. Both matter: the
  // convention decides how arguments and stack are handled, and the type decides what is returned.
  // The type can be compared by pointer because the context keeps a single object per function
  // type.
  const auto key = std::make_pair(erased.getFunctionType(), static_cast<unsigned>(erased.getCallingConv()));
  if (auto made = s.traps.find(key); made != s.traps.end()) return made->second;
  // The running number keeps symbols apart when a function of the same name is erased again, as in
  // f.tlv.trap.7. The trap carries the name of the function that first needed it, even when others
  // share it later.
  const std::string symbol = erased.getName().str() + ".tlv.trap." + std::to_string(++s.emissions);
  auto code = code_module(s, symbol);
  llvm::LLVMContext& context = *s.llvmContext;
  auto* counter = new_global(*code, llvm::Type::getInt64Ty(context), false, "tlv_jit_trapped_calls");
  auto* trap = llvm::Function::Create(erased.getFunctionType(), llvm::GlobalValue::ExternalLinkage, symbol, code.get());
  trap->setCallingConv(erased.getCallingConv());
  llvm::IRBuilder<> ir(llvm::BasicBlock::Create(context, "entry", trap));
  // The add is atomic because several threads may be in traps at once. Monotonic order is enough
  // for a plain count that publishes no other data.
  ir.CreateAtomicRMW(llvm::AtomicRMWInst::Add, counter, ir.getInt64(1), llvm::MaybeAlign(8),
                     llvm::AtomicOrdering::Monotonic);
  llvm::Type* result = erased.getReturnType();
  if (result->isVoidTy())
    ir.CreateRetVoid();
  else
    ir.CreateRet(llvm::Constant::getNullValue(result));
  const uint64_t at = s.addCode(std::move(code), symbol, error);
  // A failure is not remembered, so the next erasure of this type tries to make the trap again.
  if (at != 0) s.traps[key] = at;
  return at;
}

// Code for the native stub of an erased function: it hands the interpreter
// and the function's name to the erased handler.
uint64_t make_erased_native(JITEngine::State& s, llvm::Function& native, const std::string& name, std::string& error) {
  const std::string symbol = native.getName().str() + ".tlv.erased." + std::to_string(++s.emissions);
  auto code = code_module(s, symbol);
  llvm::LLVMContext& context = *s.llvmContext;
  llvm::Type* ptr = llvm::PointerType::get(context, 0);
  auto* entry = llvm::Function::Create(llvm::FunctionType::get(ptr, {ptr, ptr, ptr}, false),
                                       llvm::GlobalValue::ExternalLinkage, "tlv_jit_erased_native", code.get());
  auto* replacement = llvm::Function::Create(native.getFunctionType(), llvm::GlobalValue::ExternalLinkage, symbol, code.get());
  llvm::IRBuilder<> ir(llvm::BasicBlock::Create(context, "entry", replacement));
  // The State's address is built into the machine code as a number. The code is thus good for this
  // engine alone and must not run after the State is gone.
  llvm::Constant* state = llvm::ConstantExpr::getIntToPtr(ir.getInt64(reinterpret_cast<uint64_t>(&s)), ptr);
  // The name is stored in the generated module itself, so the text the handler receives lives as
  // long as the code and does not depend on the caller's string.
  llvm::Value* text = ir.CreateGlobalString(name, symbol + ".name", 0, code.get());  // a pointer already
  ir.CreateRet(ir.CreateCall(entry, {state, replacement->getArg(0), text}));
  return s.addCode(std::move(code), symbol, error);
}

// Matches ptr (ptr, ptr) without variable arguments. make_erased_native depends on this shape: it
// passes argument 0 on as the interpreter and returns the handler's pointer as the result.
bool is_native_stub_type(llvm::FunctionType* type) {
  return type->getReturnType()->isPointerTy() && type->getNumParams() == 2 && type->getParamType(0)->isPointerTy() &&
         type->getParamType(1)->isPointerTy() && !type->isVarArg();
}

bool removable_linkage(llvm::GlobalValue::LinkageTypes linkage) {
  using L = llvm::GlobalValue::LinkageTypes;
  // Plain external and internal linkage answer false, and so do the ODR forms of linkonce and
  // weak. remove then reports such functions as InUse even when nothing refers to them.
  return linkage == L::LinkOnceAnyLinkage || linkage == L::WeakAnyLinkage || linkage == L::ExternalWeakLinkage ||
         linkage == L::CommonLinkage;
}

}  // namespace

// ---- the engine's own code (traps) ------------------------------------------------

uint64_t JITEngine::State::addCode(std::unique_ptr<llvm::Module> code, const std::string& symbol, std::string& error) {
  llvm::orc::JITDylib& main = jit->getMainJITDylib();
  // The tracker is not kept, so ORC hands its resources to the library's default tracker when it
  // goes away, and the code stays loaded.
  if (llvm::Error e = jit->addIRModule(main.createResourceTracker(), llvm::orc::ThreadSafeModule(std::move(code), context))) {
    error = llvm::toString(std::move(e));
    return 0;
  }
  // The lookup is what makes ORC compile the module, so an error in code generation or linking
  // shows up here. Once it succeeds, the address can be called at once.
  auto found = jit->getExecutionSession().lookup({{&main, llvm::orc::JITDylibLookupFlags::MatchExportedSymbolsOnly}},
                                                 jit->mangleAndIntern(symbol));
  if (!found) {
    error = llvm::toString(found.takeError());
    return 0;
  }
  return found->getAddress().getValue();
}

// Carries out erasures whose grace period has passed by pointing their stubs at the traps. No
// timer runs: an overdue erasure waits until some member calls this, and until then the stub still
// leads to the old code. With a period of 0 the next sweep redirects it.
void JITEngine::State::sweep() {
  if (erasures.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  for (auto it = erasures.begin(); it != erasures.end();) {
    if (it->second.due > now) {
      ++it;
      continue;
    }
    // cantFail holds because erase records an erasure only for a name that has a stub.
    llvm::cantFail(stubs->updatePointer(it->first, llvm::orc::ExecutorAddr(it->second.trap)));
    it = erasures.erase(it);
  }
}

// ---- lookups -----------------------------------------------------------------

JITEngine::Handle JITEngine::functionHandle(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  state_->sweep();
  return state_->liveFunction(name);
}

JITEngine::Handle JITEngine::globalHandle(const std::string& name, bool internalToo) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  return state_->module->getGlobalVariable(name, internalToo);
}

std::string JITEngine::functionNamed(Handle handle) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  State& s = *state_;
  if (handle == nullptr) return {};
  // The cached name is believed only if the live function of that name is still this very object.
  // Otherwise the function was erased, or renamed, or its memory now holds another one, so the
  // entry is dropped and the module searched.
  if (auto known = s.handleNames.find(handle); known != s.handleNames.end()) {
    if (s.liveFunction(known->second) == handle) return known->second;
    s.handleNames.erase(known);
  }
  for (llvm::Function& f : *s.module) {
    if (&f != handle) continue;
    std::string name = f.getName().str();
    if (s.hidden.count(name)) return {};
    s.handleNames[handle] = name;
    return name;
  }
  return {};
}

std::string JITEngine::functionAtCode(const void* address) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  State& s = *state_;
  s.sweep();
  const uint64_t at = reinterpret_cast<uint64_t>(address);
  if (at == 0) return {};
  for (auto& [name, stub] : s.functionStubs) {
    bool starts = stub == at;
    // Besides the stub, the start of the body counts, but just while the name is in current; the
    // address of a body since replaced should not name the function. An address inside a function,
    // past its first byte, finds nothing.
    if (!starts && s.current.count(name)) {
      auto body = s.bodies.find(name);
      starts = body != s.bodies.end() && body->second == at;
    }
    if (starts && s.liveFunction(name) != nullptr) return name;
  }
  return {};
}

std::optional<std::vector<std::string>> JITEngine::typeDescriptions(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  llvm::Function* f = state_->liveFunction(name);
  if (f == nullptr) return std::nullopt;
  // The result type comes first and the parameters follow in order, so double (i32, ptr) gives
  // double, i32, ptr.
  std::vector<std::string> types{description(f->getReturnType())};
  for (llvm::Type* p : f->getFunctionType()->params()) types.push_back(description(p));
  return types;
}

std::optional<std::string> JITEngine::globalTypeDescription(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  llvm::GlobalVariable* g = state_->module->getGlobalVariable(name, true);
  if (g == nullptr) return std::nullopt;
  // A global's name stands for its address, so the description is the value type with a star, i64*
  // for an i64 global. LLVM's own pointer type would print as ptr and lose the value type.
  return description(g->getValueType()) + "*";
}

std::string JITEngine::printedModule() {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  std::string text;
  llvm::raw_string_ostream out(text);
  state_->module->print(out, nullptr);
  return out.str();
}

std::optional<std::string> JITEngine::printedValue(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  llvm::GlobalValue* v = state_->module->getNamedValue(name);
  if (v == nullptr || state_->hidden.count(name)) return std::nullopt;
  std::string text;
  llvm::raw_string_ostream out(text);
  v->print(out);
  return out.str();
}

// ---- changes -----------------------------------------------------------------

JITEngine::Removal JITEngine::erase(const std::string& name) {
  // Erasing works in two halves. First the stubs are redirected, which needs the function's name
  // and type while it still exists; then the IR is taken away. Code already compiled goes on
  // calling through the stub: it reaches the old body during the grace period and the trap after
  // it.
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  State& s = *state_;
  s.sweep();
  llvm::Function* f = s.liveFunction(name);
  if (f == nullptr) return Removal::Absent;
  // A native stub erased itself answers as its function's would.
  const bool native = name.size() > 5 && name.compare(name.size() - 5, 5, "_stub") == 0 &&
                      is_native_stub_type(f->getFunctionType());
  if (s.functionStubs.count(name) && native) {
    std::string error;
    if (uint64_t replacement = make_erased_native(s, *f, name.substr(0, name.size() - 5), error))
      llvm::cantFail(s.stubs->updatePointer(name, llvm::orc::ExecutorAddr(replacement)));
  } else if (s.functionStubs.count(name)) {
    std::string error;
    uint64_t trap = make_trap(s, *f, error);
    // Without a trap the stub keeps the old code for good, which is as safe.
    if (trap != 0) s.erasures[name] = {std::chrono::steady_clock::now() + s.gracePeriod, trap};
    const std::string native = name + "_stub";
    llvm::Function* stub = s.liveFunction(native);
    // The companion f_stub is redirected at once, without a grace period, and only if it has
    // current code and the expected shape. Recording f in redirectedNatives notes that its native
    // stub now leads to the erased handler.
    if (stub != nullptr && s.current.count(native) && is_native_stub_type(stub->getFunctionType())) {
      uint64_t replacement = make_erased_native(s, *stub, name, error);
      if (replacement != 0) {
        llvm::cantFail(s.stubs->updatePointer(native, llvm::orc::ExecutorAddr(replacement)));
        s.redirectedNatives.insert(name);
      }
    }
  }
  s.current.erase(name);
  if (!f->isDeclaration()) f->deleteBody();  // references dropped, linkage external
  // This test has to follow deleteBody: a recursive function uses itself, and those uses vanish
  // with its body. If other IR still refers to the function, it remains as a declaration, for
  // removing it would leave dangling uses, and its name is hidden so that liveFunction no longer
  // finds it.
  if (f->use_empty()) {
    f->eraseFromParent();
    s.hidden.erase(name);
  } else {
    s.hidden.insert(name);
  }
  return Removal::Done;
}

JITEngine::Removal JITEngine::remove(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  State& s = *state_;
  llvm::Function* f = s.liveFunction(name);
  if (f == nullptr) return Removal::Absent;
  // Stricter than erase: a function with any use is refused, including one that calls itself.
  // Nothing is redirected here, so a stub keeps leading to the code it had.
  if (!removable_linkage(f->getLinkage()) || !f->use_empty()) return Removal::InUse;
  s.current.erase(name);
  f->eraseFromParent();
  return Removal::Done;
}

JITEngine::Removal JITEngine::removeGlobal(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  State& s = *state_;
  // Without the flag for internal linkage this lookup skips internal and private globals, which
  // therefore come back as Absent.
  llvm::GlobalVariable* g = s.module->getGlobalVariable(name);
  if (g == nullptr) return Removal::Absent;
  if (!g->use_empty()) return Removal::InUse;
  g->eraseFromParent();
  // Code made before keeps the storage it was linked to; the name goes, so
  // a new definition gets storage and an initial value of its own.
  if (s.emittedGlobals.count(name)) {
    // ORC may refuse, for instance while the symbol is still being materialised. The name then
    // stays in emittedGlobals, in step with the symbol that is still defined.
    if (llvm::Error e = s.jit->getMainJITDylib().remove({s.jit->mangleAndIntern(name)}))
      s.sessionErrors += llvm::toString(std::move(e));
    else
      s.emittedGlobals.erase(name);
  }
  return Removal::Done;
}

void* JITEngine::recompile(const std::string& name, std::string& error) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  State& s = *state_;
  s.sweep();
  llvm::Function* f = s.liveFunction(name);
  if (f == nullptr || f->isDeclaration()) {
    error = f == nullptr ? "No such function" : name + " has no body";
    return nullptr;
  }
  // Leaving current marks the present code as out of date before emit is asked for a new body.
  s.current.erase(name);
  return reinterpret_cast<void*>(s.emit(*f, error));
}

// Functions and globals take different routes. A function's stub is pointed at the pointer, so
// callers jump there; a global gets the pointer as its stored value, so code that loads the global
// reads it. False means the name is unknown or the binding could not be made.
bool JITEngine::bindValue(const std::string& name, void* pointer) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  State& s = *state_;
  s.sweep();
  llvm::orc::JITDylib& main = s.jit->getMainJITDylib();
  if (s.liveFunction(name) != nullptr) {
    if (!s.functionStubs.count(name)) {
      if (llvm::Error e = s.stubs->createStub(name, llvm::orc::ExecutorAddr::fromPtr(pointer),
                                              llvm::JITSymbolFlags::Exported | llvm::JITSymbolFlags::Callable)) {
        llvm::consumeError(std::move(e));
        return false;
      }
      // The stub's address, not the pointer itself, is what main defines under the name. Code
      // linked against it can then be redirected later through updatePointer without being linked
      // again.
      llvm::orc::SymbolMap symbols;
      symbols[s.jit->mangleAndIntern(name)] = s.stubs->findStub(name, true);
      if (llvm::Error e = main.define(llvm::orc::absoluteSymbols(std::move(symbols)))) {
        llvm::consumeError(std::move(e));
        return false;
      }
      s.functionStubs[name] = s.stubs->findStub(name, true).getAddress().getValue();
    } else {
      llvm::cantFail(s.stubs->updatePointer(name, llvm::orc::ExecutorAddr::fromPtr(pointer)));
    }
    // The binding stands until the function is compiled again.
    s.current.insert(name);
    // A pending erasure of an earlier function of this name has to go, or a later sweep would
    // point the stub at the trap and undo the binding.
    s.erasures.erase(name);
    s.redirectedNatives.erase(name);
    return true;
  }
  llvm::GlobalVariable* g = s.module->getGlobalVariable(name, true);
  if (g == nullptr) return false;
  if (auto emitted = s.emittedGlobals.find(name); emitted != s.emittedGlobals.end()) {
    // Code already reads the global where it is: the pointer goes there.
    if (s.module->getDataLayout().getTypeAllocSize(g->getValueType()) < sizeof(void*)) return false;
    *reinterpret_cast<void**>(emitted->second) = pointer;
    return true;
  }
  // The symbol's address must be a place that holds the pointer, because compiled code loads the
  // global's value from that address. Defining the symbol as the pointer itself would make the
  // code read the pointee instead.
  void** word = new void*(pointer);  // lives for the rest of the run
  llvm::orc::SymbolMap symbols;
  symbols[s.jit->mangleAndIntern(name)] = {llvm::orc::ExecutorAddr::fromPtr(word), llvm::JITSymbolFlags::Exported};
  if (llvm::Error e = main.define(llvm::orc::absoluteSymbols(std::move(symbols)))) {
    llvm::consumeError(std::move(e));
    delete word;
    return false;
  }
  // Recorded as emitted, so a second bindValue writes into this same word, and removeGlobal knows
  // that main holds a symbol to take out.
  s.emittedGlobals[name] = reinterpret_cast<uint64_t>(word);
  return true;
}

// Takes no lock, as the traps count without one. A relaxed load gives a whole value, though calls
// trapping at this moment may not be in it yet.
uint64_t JITEngine::trappedCalls() const { return state_->trapped.load(std::memory_order_relaxed); }

void JITEngine::setGracePeriod(std::chrono::milliseconds period) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  // Applies to erasures made from now on; those already waiting keep the due time worked out when
  // they were recorded.
  state_->gracePeriod = period;
}

void JITEngine::setErasedNativeHandler(ErasedNativeHandler handler) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  state_->erasedNative.store(handler, std::memory_order_release);
}

}  // namespace tlv::platform
