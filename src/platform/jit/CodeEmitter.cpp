// Machine code on request: a function and every definition it reaches that
// has no code yet are copied into one module with declarations of what they
// use, which the JIT compiles at once.
// Each function's body gets a name of its own and is entered through the
// permanent stub that carries the function's name; compiled code and callers
// reach functions only through stubs, so nothing compiles when code runs.
// Thread: holder of the engine's lock.
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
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
  std::set<llvm::GlobalValue*> referenced;  // every name the members use, members included
};

// Walks with a list of its own, not the C stack: a chain of functions that
// call each other, or of globals whose values name each other, may be as
// long as the module.
class Walker {
 public:
  Walker(JITEngine::State& state, Reach& reach) : state_(state), reach_(reach) {}

  void add(llvm::GlobalValue* root) {
    pending_.push_back(root);
    while (!pending_.empty()) {
      llvm::Value* v = pending_.back();
      pending_.pop_back();
      if (auto* g = llvm::dyn_cast<llvm::GlobalValue>(v)) {
        take(g);
      } else if (auto* c = llvm::dyn_cast<llvm::Constant>(v)) {
        if (!seen_.insert(c).second) continue;
        for (llvm::Value* operand : c->operands()) pending_.push_back(operand);
      }
    }
  }

 private:
  void take(llvm::GlobalValue* v) {
    reach_.referenced.insert(v);
    if (reach_.members.count(v)) return;
    if (auto* f = llvm::dyn_cast<llvm::Function>(v)) {
      if (f->isIntrinsic()) return;
      if (f->isDeclaration() || state_.current.count(f->getName().str())) {
        if (f->isDeclaration()) reach_.outside.insert(f->getName().str());
        return;
      }
      reach_.members.insert(f);
      reach_.functions.push_back(f);
      if (f->hasPersonalityFn()) pending_.push_back(f->getPersonalityFn());
      if (f->hasPrefixData()) pending_.push_back(f->getPrefixData());
      if (f->hasPrologueData()) pending_.push_back(f->getPrologueData());
      for (llvm::BasicBlock& block : *f)
        for (llvm::Instruction& i : block)
          for (llvm::Value* operand : i.operands()) pending_.push_back(operand);
      return;
    }
    if (auto* g = llvm::dyn_cast<llvm::GlobalVariable>(v)) {
      if (g->isDeclaration() || state_.emittedGlobals.count(g->getName().str())) {
        if (g->isDeclaration()) reach_.outside.insert(g->getName().str());
        return;
      }
      reach_.members.insert(g);
      reach_.globals.push_back(g);
      if (g->hasInitializer()) pending_.push_back(g->getInitializer());
      return;
    }
    reach_.outside.insert(v->getName().str());  // aliases and ifuncs have no code of their own here
  }

  JITEngine::State& state_;
  Reach& reach_;
  std::vector<llvm::Value*> pending_;  // still to walk: global values and constants
  std::set<const llvm::Constant*> seen_;
};

std::string body_name(const std::string& name, uint64_t emission) {
  return name + ".tlv.body." + std::to_string(emission);
}

}  // namespace

uint64_t JITEngine::State::emit(llvm::Function& function, std::string& error) {
  std::string name = function.getName().str();
  if (current.count(name)) return functionStubs[name];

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
  std::unique_ptr<llvm::Module> code = std::make_unique<llvm::Module>("code." + std::to_string(emission), *llvmContext);
  code->setDataLayout(module->getDataLayout());
  code->setTargetTriple(module->getTargetTriple());

  // Declarations of every name the members use. A function member's name is
  // one of them too: within the code it stands for the member's stub.
  llvm::ValueToValueMapTy map;
  for (llvm::GlobalValue* v : reach.referenced) {
    if (llvm::isa<llvm::GlobalVariable>(v) && reach.members.count(v)) continue;
    if (auto* f = llvm::dyn_cast<llvm::Function>(v)) {
      auto* d = llvm::Function::Create(f->getFunctionType(), llvm::GlobalValue::ExternalLinkage, f->getName(), code.get());
      d->setCallingConv(f->getCallingConv());
      d->setAttributes(f->getAttributes());
      map[f] = d;
    } else if (auto* g = llvm::dyn_cast<llvm::GlobalVariable>(v)) {
      map[g] = new_global(*code, g->getValueType(), g->isConstant(), g->getName(), g->getThreadLocalMode(),
                          g->getAddressSpace());
    } else {
      map[v] = new_global(*code, llvm::Type::getInt8Ty(*llvmContext), false, v->getName());
    }
  }
  // Global variables: their definitions keep their names.
  std::vector<std::pair<llvm::GlobalVariable*, llvm::GlobalVariable*>> variables;
  for (llvm::GlobalVariable* g : reach.globals) {
    auto* copy = new_global(*code, g->getValueType(), g->isConstant(), g->getName(), g->getThreadLocalMode(),
                            g->getAddressSpace());
    copy->copyAttributesFrom(g);
    copy->setLinkage(llvm::GlobalValue::ExternalLinkage);
    copy->setVisibility(llvm::GlobalValue::DefaultVisibility);
    copy->setComdat(nullptr);
    map[g] = copy;
    variables.emplace_back(g, copy);
  }
  for (auto& [g, copy] : variables)
    if (g->hasInitializer()) copy->setInitializer(llvm::MapValue(g->getInitializer(), map));

  // Bodies under their own names.
  std::vector<std::pair<std::string, std::string>> bodies;  // function, body
  for (llvm::Function* f : reach.functions) {
    std::string fname = f->getName().str();
    auto* body = llvm::Function::Create(f->getFunctionType(), llvm::GlobalValue::ExternalLinkage,
                                        body_name(fname, emission), code.get());
    auto to = body->arg_begin();
    for (llvm::Argument& from : f->args()) {
      to->setName(from.getName());
      map[&from] = &*to++;
    }
    llvm::SmallVector<llvm::ReturnInst*, 8> returns;
    llvm::CloneFunctionInto(body, f, map, llvm::CloneFunctionChangeType::DifferentModule, returns);
    body->setLinkage(llvm::GlobalValue::ExternalLinkage);
    body->setVisibility(llvm::GlobalValue::DefaultVisibility);
    body->setComdat(nullptr);
    // Errors raised by run-time functions unwind through compiled frames.
    body->setUWTableKind(llvm::UWTableKind::Async);
    bodies.emplace_back(fname, body->getName().str());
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
    current.insert(fname);
    this->bodies[fname] = at.getValue();
    erasures.erase(fname);
  }
  for (llvm::GlobalVariable* g : reach.globals)
    emittedGlobals[g->getName().str()] = (*found)[jit->mangleAndIntern(g->getName())].getAddress().getValue();
  // A function that has code again gets its native stub back.
  for (auto& [fname, body] : bodies) {
    if (!redirectedNatives.erase(fname) || !current.count(fname + "_stub")) continue;
    auto native = this->bodies.find(fname + "_stub");
    if (native != this->bodies.end())
      llvm::cantFail(stubs->updatePointer(fname + "_stub", llvm::orc::ExecutorAddr(native->second)));
  }
  return functionStubs[name];
}

}  // namespace tlv::platform
