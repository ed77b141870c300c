// What an IR text names, found by lexing it: the functions and globals it
// defines or declares, every global name it uses, its type definitions, how
// deep its brackets nest, and the module-level lines the engine ignores.
// The engine builds each text's scratch module from this.
// Thread: any; the caller's context is only read.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace llvm {
class LLVMContext;
}

namespace tlv::platform {

// The deepest nesting of brackets ({ [ ( < and !{, all counted together) a
// text may have. LLVM's parser recurses once per level, and its verifier,
// linker and code generator follow: a level of constant expression or
// function type costs about 1.4 KB of stack from parsing to machine code, a
// level of struct, array or metadata about 0.4 KB (LLVM's library is not
// instrumented, so the same under AddressSanitizer). At this depth that is
// at most 1.4 MB, well within what the executer's 8 MB stack has left
// beneath the interpreter's share, while no text a person or a generator
// writes comes near it.
constexpr int IR_NESTING_LIMIT = 1000;

struct IRTypeDefinition {
  std::string name;  // without the %
  std::string text;  // "%name = type ..." as the text wrote it
};

struct IRTextScan {
  std::set<std::string> definedFunctions;
  std::set<std::string> declaredFunctions;
  std::set<std::string> definedGlobals;   // global variables and aliases with a value
  std::set<std::string> declaredGlobals;  // external global variables
  std::set<std::string> usedNames;        // every @name, wherever it stands
  std::vector<IRTypeDefinition> types;
  // Byte ranges [first, second) of the text's "target datalayout",
  // "target triple" and "source_filename" lines: the module keeps its own
  // layout and triple, and LLVM takes these lines only ahead of every
  // other entity, where the engine's header of named types stands.
  std::vector<std::pair<size_t, size_t>> moduleLines;
  // Where the brackets first nest deeper than IR_NESTING_LIMIT, as a byte
  // offset into the text; npos when they never do. The scan stops there.
  size_t tooDeepAt = std::string_view::npos;

  // The text gives this name a definition or a declaration of its own.
  bool names(const std::string& name) const {
    return definedFunctions.count(name) || declaredFunctions.count(name) || definedGlobals.count(name) ||
           declaredGlobals.count(name);
  }
  bool definesType(const std::string& name) const {
    for (const IRTypeDefinition& t : types)
      if (t.name == name) return true;
    return false;
  }
};

// Lexes the text; a lexical error ends the scan early (the parser reports it).
IRTextScan scan_ir_text(std::string_view text, llvm::LLVMContext& context);

}  // namespace tlv::platform
