// Machine code on request: a function and every definition it reaches that
// has no code yet are cloned into one module, which the JIT compiles at once.
// Each function's body gets a name of its own and is entered through the
// permanent stub that carries the function's name; compiled code and callers
// reach functions only through stubs, so nothing compiles when code runs.
// Thread: holder of the engine's lock.
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/ValueMapper.h>

#include <cstdio>
#include <set>
#include <vector>

#include "platform/jit/JITEngineState.h"

namespace tlv::platform {

namespace {

// Where a stub points before its body is compiled. No address of such a stub
// is handed out, so only a fault in the engine reaches it.
extern "C" uint64_t tlv_jit_body_missing() {
  std::fputs("Error: compiled function called before its code was made\n", stderr);
  return 0;
}

// What a set of definitions reaches: definitions without code join `todo`,
// every other name joins `outside`.
struct Reach {
  std::vector<llvm::Function*> functions;
  std::vector<llvm::GlobalVariable*> globals;
  std::set<const llvm::GlobalValue*> members;
  std::set<std::string> outside;
};

class Walker {
 public:
  Walker(JITEngine::State& state, Reach& reach) : state_(state), reach_(reach) {}

  void add(llvm::GlobalValue* v) {
    if (reach_.members.count(v)) return;
    if (auto* f = llvm::dyn_cast<llvm::Function>(v)) {
      if (f->isIntrinsic()) return;
      if (f->isDeclaration() || state_.functionStubs.count(f->getName().str())) {
        if (f->isDeclaration()) reach_.outside.insert(f->getName().str());
        return;
      }
      reach_.members.insert(f);
      reach_.functions.push_back(f);
      for (llvm::BasicBlock& block : *f)
        for (llvm::Instruction& i : block)
          for (llvm::Value* operand : i.operands()) visit(operand);
      return;
    }
    if (auto* g = llvm::dyn_cast<llvm::GlobalVariable>(v)) {
      if (g->isDeclaration() || state_.emittedGlobals.count(g->getName().str())) {
        if (g->isDeclaration()) reach_.outside.insert(g->getName().str());
        return;
      }
      reach_.members.insert(g);
      reach_.globals.push_back(g);
      if (g->hasInitializer()) visit(g->getInitializer());
      return;
    }
    reach_.outside.insert(v->getName().str());  // aliases and ifuncs have no code of their own here
  }

 private:
  void visit(llvm::Value* v) {
    if (auto* g = llvm::dyn_cast<llvm::GlobalValue>(v)) {
      add(g);
    } else if (auto* c = llvm::dyn_cast<llvm::Constant>(v)) {
      if (!seen_.insert(c).second) return;
      for (llvm::Value* operand : c->operands()) visit(operand);
    }
  }

  JITEngine::State& state_;
  Reach& reach_;
  std::set<const llvm::Constant*> seen_;
};

std::string body_name(const std::string& name, uint64_t emission) {
  return name + ".tlv.body." + std::to_string(emission);
}

}  // namespace

uint64_t JITEngine::State::emit(llvm::Function& function, std::string& error) {
  std::string name = function.getName().str();
  if (auto stub = functionStubs.find(name); stub != functionStubs.end()) return stub->second;

  Reach reach;
  Walker(*this, reach).add(&function);
  std::string unresolved;
  for (const std::string& outside : reach.outside)
    if (!functionStubs.count(outside) && !emittedGlobals.count(outside) && lookupOutside(outside) == 0)
      unresolved += (unresolved.empty() ? "" : ", ") + outside;
  if (!unresolved.empty()) {
    error = "Unresolved symbols: " + unresolved;
    return 0;
  }

  const uint64_t emission = ++emissions;
  llvm::ValueToValueMapTy map;
  std::unique_ptr<llvm::Module> code =
      llvm::CloneModule(*module, map, [&reach](const llvm::GlobalValue* v) { return reach.members.count(v) != 0; });
  code->setModuleIdentifier("code." + std::to_string(emission));

  // Bodies under their own names; every use of a function goes to its stub.
  std::vector<std::pair<std::string, std::string>> bodies;  // function, body
  for (llvm::Function* f : reach.functions) {
    auto* body = llvm::cast<llvm::Function>(map[f]);
    std::string fname = f->getName().str();
    body->setName(body_name(fname, emission));
    auto* entry = llvm::Function::Create(body->getFunctionType(), llvm::GlobalValue::ExternalLinkage, fname, code.get());
    entry->setCallingConv(body->getCallingConv());
    entry->setAttributes(body->getAttributes());
    body->replaceAllUsesWith(entry);
    body->setLinkage(llvm::GlobalValue::ExternalLinkage);
    body->setVisibility(llvm::GlobalValue::DefaultVisibility);
    body->setComdat(nullptr);
    // Errors raised by run-time functions unwind through compiled frames.
    body->setUWTableKind(llvm::UWTableKind::Async);
    bodies.emplace_back(fname, body->getName().str());
  }
  for (llvm::GlobalVariable* g : reach.globals) {
    auto* copy = llvm::cast<llvm::GlobalVariable>(map[g]);
    copy->setLinkage(llvm::GlobalValue::ExternalLinkage);
    copy->setVisibility(llvm::GlobalValue::DefaultVisibility);
    copy->setComdat(nullptr);
  }

  // Stubs first: the bodies' references to them resolve while they link.
  llvm::orc::JITDylib& main = jit->getMainJITDylib();
  std::vector<std::string> newStubs;
  for (auto& [fname, body] : bodies) {
    if (stubs->findStub(fname, true).getAddress().getValue() != 0) continue;
    if (llvm::Error e = stubs->createStub(fname, llvm::orc::ExecutorAddr::fromPtr(&tlv_jit_body_missing),
                                          llvm::JITSymbolFlags::Exported | llvm::JITSymbolFlags::Callable)) {
      error = llvm::toString(std::move(e));
      return 0;
    }
    llvm::orc::SymbolMap symbols;
    symbols[jit->mangleAndIntern(fname)] = stubs->findStub(fname, true);
    if (llvm::Error e = main.define(llvm::orc::absoluteSymbols(std::move(symbols)))) {
      error = llvm::toString(std::move(e));
      return 0;
    }
  }

  llvm::orc::ResourceTrackerSP tracker = main.createResourceTracker();
  sessionErrors.clear();
  if (llvm::Error e = jit->addIRModule(tracker, llvm::orc::ThreadSafeModule(std::move(code), context))) {
    error = llvm::toString(std::move(e));
    return 0;
  }
  llvm::orc::SymbolLookupSet wanted;
  for (auto& [fname, body] : bodies) wanted.add(jit->mangleAndIntern(body));
  for (llvm::GlobalVariable* g : reach.globals) wanted.add(jit->mangleAndIntern(g->getName()));
  auto found = jit->getExecutionSession().lookup(
      {{&main, llvm::orc::JITDylibLookupFlags::MatchExportedSymbolsOnly}}, std::move(wanted));
  if (!found) {
    error = llvm::toString(found.takeError());
    if (!sessionErrors.empty()) error = sessionErrors;
    llvm::consumeError(tracker->remove());
    return 0;
  }

  for (auto& [fname, body] : bodies) {
    llvm::orc::ExecutorAddr at = (*found)[jit->mangleAndIntern(body)].getAddress();
    llvm::cantFail(stubs->updatePointer(fname, at));
    functionStubs[fname] = stubs->findStub(fname, true).getAddress().getValue();
  }
  for (llvm::GlobalVariable* g : reach.globals)
    emittedGlobals[g->getName().str()] = (*found)[jit->mangleAndIntern(g->getName())].getAddress().getValue();
  return functionStubs[name];
}

}  // namespace tlv::platform
