// Compiling a text into the module as one transaction: the text is parsed
// into a scratch module seeded with what it needs of the module, checked
// against the module, verified, optionally optimised, and only then linked
// in. Any failure drops the scratch module and leaves the module as it was.
// A text that nests past the bound is refused before LLVM reads it.
// Thread: holder of the engine's lock.
#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/DiagnosticInfo.h>
#include <llvm/IR/DiagnosticPrinter.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Linker/Linker.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>

#include "platform/jit/JITEngine.h"
#include "platform/jit/JITEngineState.h"

namespace tlv::platform {

namespace {

constexpr const char* PROGRAM = "Talvoro";
constexpr const char* BUFFER = "<string>";

std::string quoted_name(const std::string& name) {
  bool plain = !name.empty();
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$' || c == '-')) plain = false;
  if (plain && !std::isdigit(static_cast<unsigned char>(name[0]))) return "@" + name;
  std::string q = "@\"";
  for (char c : name) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "\\%02X", static_cast<unsigned char>(c));
      q += hex;
    } else {
      q += c;
    }
  }
  return q + "\"";
}

// A declaration of a module name for the scratch text.
std::string declaration_text(llvm::GlobalValue& value) {
  if (auto* f = llvm::dyn_cast<llvm::Function>(&value)) {
    llvm::FunctionType* type = f->getFunctionType();
    std::string text = "declare ";
    if (f->getCallingConv() != llvm::CallingConv::C) text += "cc " + std::to_string(f->getCallingConv()) + " ";
    text += literal_type_text(type->getReturnType()) + " " + quoted_name(f->getName().str()) + "(";
    for (unsigned i = 0; i < type->getNumParams(); i++) {
      if (i) text += ", ";
      text += literal_type_text(type->getParamType(i));
    }
    if (type->isVarArg()) text += type->getNumParams() ? ", ..." : "...";
    return text + ")\n";
  }
  if (auto* g = llvm::dyn_cast<llvm::GlobalVariable>(&value))
    return quoted_name(g->getName().str()) + " = external " + (g->isConstant() ? "constant " : "global ") +
           literal_type_text(g->getValueType()) + "\n";
  // An alias or ifunc: reached through a pointer, as an external global.
  return quoted_name(value.getName().str()) + " = external global i8\n";
}

bool is_definition(llvm::GlobalValue& value) { return !value.isDeclaration(); }

// The parser's diagnostic, with the line counted in the caller's text.
std::string diagnostic_text(const llvm::SMDiagnostic& d, int headerLines) {
  int line = d.getLineNo();
  if (line > headerLines) line -= headerLines;
  llvm::SMDiagnostic moved(*d.getSourceMgr(), d.getLoc(), BUFFER, line, d.getColumnNo(), d.getKind(),
                           d.getMessage(), d.getLineContents(), d.getRanges(), d.getFixIts());
  std::string text;
  llvm::raw_string_ostream out(text);
  moved.print(PROGRAM, out, false);
  return out.str();
}

// A diagnostic of the engine's own at a place in the caller's text.
std::string own_diagnostic_at(std::string_view text, size_t offset, const std::string& message) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); i++) {
    if (text[i] == '\n') {
      line++;
      column = 1;
    } else {
      column++;
    }
  }
  return std::string(PROGRAM) + ": " + BUFFER + ":" + std::to_string(line) + ":" + std::to_string(column) +
         ": error: " + message + "\n";
}

// The text with its module-level lines blanked; line breaks stay, so the
// parser's lines and columns are the text's own.
std::string without_module_lines(std::string_view text, const IRTextScan& scan) {
  std::string kept(text);
  for (const auto& [first, past] : scan.moduleLines)
    for (size_t i = first; i < past && i < kept.size(); i++)
      if (kept[i] != '\n') kept[i] = ' ';
  return kept;
}

// Empty when the text nests within IR_NESTING_LIMIT, in brackets and in
// chains of definitions (through the named types of the header too), with
// the depth of each type it defines in `typeDepths`; else the diagnostic.
// Deeper, LLVM's recursion over the text could overflow the stack.
std::string nesting_refusal(std::string_view text, const IRTextScan& scan, const std::vector<IRTypeDefinition>& header,
                            std::map<std::string, int>& typeDepths) {
  const std::string limit = std::to_string(IR_NESTING_LIMIT);
  if (scan.tooDeepAt != std::string_view::npos)
    return own_diagnostic_at(text, scan.tooDeepAt, "brackets nested more than " + limit + " deep");
  std::map<std::string, int> earlier;
  for (const IRTypeDefinition& t : header)
    if (!scan.definesType(t.name)) earlier["%" + t.name] = t.depth;
  const std::vector<int> depths = definition_depths(scan.definitions, earlier);
  for (size_t i = 0; i < depths.size(); i++) {
    const IRDefinition& d = scan.definitions[i];
    if (depths[i] > IR_NESTING_LIMIT)
      return own_diagnostic_at(text, d.at, "'" + d.name + "' nested more than " + limit + " deep");
    if (d.name[0] == '%') typeDepths[d.name.substr(1)] = depths[i];
  }
  return {};
}

std::string own_diagnostic(const std::string& message) {
  std::string text;
  text.reserve(message.size() + 32);
  text.append(PROGRAM).append(": ").append(BUFFER).append(": error: ").append(message).append("\n");
  return text;
}

// The pass list, then the vectorisers, with the target machine's costs.
void optimise(llvm::Module& module, llvm::TargetMachine* machine) {
  llvm::LoopAnalysisManager loops;
  llvm::FunctionAnalysisManager functions;
  llvm::CGSCCAnalysisManager cgscc;
  llvm::ModuleAnalysisManager modules;
  llvm::PassBuilder builder(machine);
  builder.registerModuleAnalyses(modules);
  builder.registerCGSCCAnalyses(cgscc);
  builder.registerFunctionAnalyses(functions);
  builder.registerLoopAnalyses(loops);
  builder.crossRegisterProxies(loops, functions, cgscc, modules);
  llvm::ModulePassManager passes;
  static const std::string PIPELINE = std::string(JITEngine::PASSES) + "," + JITEngine::VECTORISERS;
  if (llvm::Error e = builder.parsePassPipeline(passes, PIPELINE)) {
    llvm::consumeError(std::move(e));  // a fixed list: cannot fail
    return;
  }
  passes.run(module, modules);
}

}  // namespace

JITEngine::Outcome JITEngine::compile(std::string_view text, bool optimize) {
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  State& s = *state_;
  llvm::Module& module = *s.module;
  IRTextScan scan = scan_ir_text(text, *s.llvmContext);
  std::map<std::string, int> typeDepths;
  if (std::string refusal = nesting_refusal(text, scan, s.typeHeader, typeDepths); !refusal.empty())
    return {Failure::Parse, refusal};

  // The scratch text: the named types so far, the text, then declarations of
  // the module's names that the text uses without naming them itself.
  std::string source;
  int headerLines = 0;
  for (const IRTypeDefinition& t : s.typeHeader) {
    if (scan.definesType(t.name)) continue;
    source += t.text + "\n";
    headerLines += 1 + static_cast<int>(std::count(t.text.begin(), t.text.end(), '\n'));
  }
  source += scan.moduleLines.empty() ? std::string(text) : without_module_lines(text, scan);
  source += "\n";
  for (const std::string& name : scan.usedNames) {
    if (scan.names(name)) continue;
    if (llvm::GlobalValue* v = module.getNamedValue(name)) source += declaration_text(*v);
  }

  auto scratch = std::make_unique<llvm::Module>("text", *s.llvmContext);
  scratch->setDataLayout(module.getDataLayout());
  scratch->setTargetTriple(module.getTargetTriple());
  // A text that defines what the module defines meets the module's version
  // first, so the parser refuses it as a redefinition at the text's line.
  for (const std::set<std::string>* defined : {&scan.definedFunctions, &scan.definedGlobals})
    for (const std::string& name : *defined) {
      llvm::GlobalValue* v = module.getNamedValue(name);
      if (v == nullptr) continue;
      bool functionNow = scan.definedFunctions.count(name) != 0;
      if (!is_definition(*v) && functionNow == llvm::isa<llvm::Function>(v)) continue;
      if (auto* f = llvm::dyn_cast<llvm::Function>(v))
        llvm::Function::Create(f->getFunctionType(), llvm::GlobalValue::ExternalLinkage, name, scratch.get());
      else
        new_global(*scratch, llvm::Type::getInt8Ty(*s.llvmContext), false, name);
    }

  llvm::SMDiagnostic diagnostic;
  auto buffer = llvm::MemoryBuffer::getMemBuffer(source, BUFFER, false);
  std::string layout = module.getDataLayoutStr();
  auto keep_layout = [&layout](llvm::StringRef, llvm::StringRef) -> std::optional<std::string> { return layout; };
  if (llvm::parseAssemblyInto(buffer->getMemBufferRef(), scratch.get(), nullptr, diagnostic, nullptr, keep_layout))
    return {Failure::Parse, diagnostic_text(diagnostic, headerLines)};
  scratch->setTargetTriple(module.getTargetTriple());
  scratch->setDataLayout(module.getDataLayout());

  // A declaration or definition must agree with what the module holds under
  // that name: calls through a mismatched type would pass wrong values.
  for (llvm::Function& f : *scratch) {
    if (f.hasLocalLinkage() || f.isIntrinsic()) continue;
    llvm::GlobalValue* held = module.getNamedValue(f.getName());
    if (held == nullptr) continue;
    auto* hf = llvm::dyn_cast<llvm::Function>(held);
    if (hf == nullptr)
      return {Failure::Parse, own_diagnostic("'@" + f.getName().str() + "' is a global variable in the module")};
    if (!same_shape(hf->getFunctionType(), f.getFunctionType()))
      return {Failure::Parse, own_diagnostic("'@" + f.getName().str() + "' has the type " +
                                             literal_type_text(f.getFunctionType()) + " but the module's is " +
                                             literal_type_text(hf->getFunctionType()))};
  }
  for (llvm::GlobalVariable& g : scratch->globals()) {
    if (g.hasLocalLinkage()) continue;
    llvm::GlobalValue* held = module.getNamedValue(g.getName());
    if (held != nullptr && llvm::isa<llvm::Function>(held))
      return {Failure::Parse, own_diagnostic("'@" + g.getName().str() + "' is a function in the module")};
  }

  std::string message;
  llvm::raw_string_ostream verifierOut(message);
  if (llvm::verifyModule(*scratch, &verifierOut)) return {Failure::Invalid, verifierOut.str()};
  if (optimize) optimise(*scratch, s.targetMachine.get());

  // The linker moves only declarations that something uses; the module keeps
  // every one a text makes, for texts that define or call them later.
  struct declaration {
    std::string name;
    llvm::Function* function;
    llvm::GlobalVariable* variable;
  };
  std::vector<declaration> declarations;
  for (llvm::Function& f : *scratch)
    if (f.isDeclaration() && !f.isIntrinsic() && !module.getNamedValue(f.getName()))
      declarations.push_back({f.getName().str(), &f, nullptr});
  for (llvm::GlobalVariable& g : scratch->globals())
    if (g.isDeclaration() && !module.getNamedValue(g.getName())) declarations.push_back({g.getName().str(), nullptr, &g});
  for (declaration& d : declarations) {
    if (d.function) {
      auto* copy = llvm::Function::Create(d.function->getFunctionType(), llvm::GlobalValue::ExternalLinkage, d.name, &module);
      copy->setCallingConv(d.function->getCallingConv());
      copy->setAttributes(d.function->getAttributes());
    } else {
      new_global(module, d.variable->getValueType(), d.variable->isConstant(), d.name,
                 d.variable->getThreadLocalMode());
    }
  }

  std::string linkErrors;
  s.llvmContext->setDiagnosticHandlerCallBack(
      [](const llvm::DiagnosticInfo* info, void* context) {
        if (info->getSeverity() != llvm::DS_Error) return;
        llvm::raw_string_ostream out(*static_cast<std::string*>(context));
        llvm::DiagnosticPrinterRawOStream printer(out);
        info->print(printer);
        out << "\n";
      },
      &linkErrors);
  bool failed = s.linker->linkInModule(std::move(scratch));
  s.llvmContext->setDiagnosticHandlerCallBack(nullptr, nullptr);
  if (failed) {
    for (declaration& d : declarations)
      if (llvm::GlobalValue* v = module.getNamedValue(d.name); v && v->isDeclaration() && v->use_empty())
        v->eraseFromParent();
    return {Failure::Parse, own_diagnostic(linkErrors.empty() ? "the text cannot join the module" : linkErrors)};
  }

  // A definition brings an erased function back; names that were waiting
  // for a declaration are bound.
  for (const std::string& name : scan.definedFunctions) s.hidden.erase(name);
  s.bindDeclared();

  for (IRTypeDefinition& t : scan.types) {
    t.depth = typeDepths[t.name];
    bool known = false;
    for (const IRTypeDefinition& h : s.typeHeader) known = known || h.name == t.name;
    if (!known) s.typeHeader.push_back(std::move(t));
  }
  return {};
}

}  // namespace tlv::platform
