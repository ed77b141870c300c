// The engine's set-up, the bindings of run-time names, and what callers may
// ask of the module's functions.
// Thread: any; each member takes the engine's lock.
#include "platform/jit/JITEngine.h"

#include <llvm/IR/DerivedTypes.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Support/raw_ostream.h>

#include <stdexcept>

#include "platform/jit/JITEngineState.h"

namespace tlv::platform {

namespace {

std::string error_text(llvm::Error error) {
  std::string text;
  llvm::raw_string_ostream out(text);
  llvm::logAllUnhandledErrors(std::move(error), out);
  return out.str();
}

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

void initialise_host_target() {
  static std::once_flag once;
  std::call_once(once, [] {
    llvm::InitializeNativeTarget();
    llvm::InitializeNativeTargetAsmPrinter();
    llvm::InitializeNativeTargetAsmParser();
  });
}

}  // namespace

JITEngine::JITEngine() : state_(std::make_unique<State>()) {
  initialise_host_target();
  auto host = llvm::orc::JITTargetMachineBuilder::detectHost();
  if (!host) throw std::runtime_error(error_text(host.takeError()));
  // Calls marked as tail calls in the fast conventions are always made as
  // jumps, as the IR library's generated loops expect.
  host->getOptions().GuaranteedTailCallOpt = true;
  auto jit = llvm::orc::LLJITBuilder().setJITTargetMachineBuilder(std::move(*host)).create();
  if (!jit) throw std::runtime_error(error_text(jit.takeError()));
  State& s = *state_;
  s.jit = std::move(*jit);
  llvm::orc::ExecutionSession& session = s.jit->getExecutionSession();
  session.setErrorReporter([&s](llvm::Error error) { s.sessionErrors += error_text(std::move(error)); });

  // Search order of compiled code: its stubs and globals, then the bindings,
  // then the host process.
  s.bindings = &session.createBareJITDylib("bindings");
  llvm::orc::JITDylib& main = s.jit->getMainJITDylib();
  llvm::orc::JITDylibSearchOrder order;
  main.withLinkOrderDo([&order](const llvm::orc::JITDylibSearchOrder& o) { order = o; });
  order.insert(order.begin() + 1, {s.bindings, llvm::orc::JITDylibLookupFlags::MatchExportedSymbolsOnly});
  main.setLinkOrder(std::move(order), false);

  s.stubs = llvm::orc::createLocalIndirectStubsManagerBuilder(s.jit->getTargetTriple())();
  if (!s.stubs) throw std::runtime_error("no indirect stubs for " + s.jit->getTargetTriple().str());

  auto context = std::make_unique<llvm::LLVMContext>();
  s.llvmContext = context.get();
  s.context = llvm::orc::ThreadSafeContext(std::move(context));
  s.module = std::make_unique<llvm::Module>("JIT", *s.llvmContext);
  s.module->setDataLayout(s.jit->getDataLayout());
  s.module->setTargetTriple(s.jit->getTargetTriple().str());
  s.linker = std::make_unique<llvm::Linker>(*s.module);
}

JITEngine::~JITEngine() = default;

std::recursive_mutex& JITEngine::mutex() { return state_->mutex; }

size_t JITEngine::functionCount() {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  return state_->module->size();
}

bool JITEngine::holds(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  return state_->module->getNamedValue(name) != nullptr;
}

std::optional<IRSignature> JITEngine::signature(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  llvm::Function* f = state_->module->getFunction(name);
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
  llvm::Function* f = state_->module->getFunction(name);
  if (f == nullptr) return {};
  std::string text;
  llvm::raw_string_ostream out(text);
  f->print(out);
  return out.str();
}

bool JITEngine::bind(const std::string& name, void* address) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  State& s = *state_;
  if (s.module->getNamedValue(name) == nullptr) return false;
  llvm::orc::SymbolMap symbols;
  symbols[s.jit->mangleAndIntern(name)] = {llvm::orc::ExecutorAddr::fromPtr(address),
                                           llvm::JITSymbolFlags::Exported | llvm::JITSymbolFlags::Callable};
  if (llvm::Error e = s.bindings->define(llvm::orc::absoluteSymbols(std::move(symbols)))) {
    llvm::consumeError(std::move(e));  // bound before: the first binding stays
    return false;
  }
  return true;
}

void* JITEngine::address(const std::string& name, std::string& error) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  State& s = *state_;
  llvm::Function* f = s.module->getFunction(name);
  if (f == nullptr) {
    error = "No such function";
    return nullptr;
  }
  uint64_t at = f->isDeclaration() ? s.lookupOutside(name) : s.emit(*f, error);
  if (at == 0 && error.empty()) error = "Unresolved symbol: " + name;
  return reinterpret_cast<void*>(at);
}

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
  if (auto* st = llvm::dyn_cast<llvm::StructType>(type)) {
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
    if (ft->isVarArg()) text += ft->getNumParams() ? ", ..." : "...";
    return text + ")";
  }
  return printed_type(type);
}

bool same_shape(llvm::Type* a, llvm::Type* b) {
  if (a == b) return true;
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

}  // namespace tlv::platform
