// What an IR text names, found by lexing it: the functions and globals it
// defines or declares, every global name it uses, its type definitions, how
// deep its brackets and chains of definitions nest, and the module-level
// lines the engine ignores.
// The engine builds each text's scratch module from this.
// Thread: any; the caller's context is only read.
#pragma once

#include <cstddef>
#include <map>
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
  std::string text;  // "%name = type ..." as the text wrote it, to the next entity
  int depth = 0;     // as definition_depths counts it
};

// A definition that names others of its kind, which LLVM's parser, verifier
// and linker follow by recursion: a named type (the named types in its
// body), a numbered metadata node (the nodes it holds), an alias (the
// alias it stands for). A chain of them nests as deeply as brackets do.
struct IRDefinition {
  std::string name;  // with its sigil: %t, !3, @a
  size_t at = 0;     // byte offset of the definition in the text
  int nesting = 0;   // the deepest brackets of its body
  // The names of its kind it uses, each with the depth it adds there (the
  // brackets around it, and one for an alias's aliasee).
  std::vector<std::pair<std::string, int>> uses;
};

struct IRTextScan {
  std::set<std::string> definedFunctions;
  std::set<std::string> declaredFunctions;
  std::set<std::string> definedGlobals;   // global variables and aliases with a value
  std::set<std::string> declaredGlobals;  // external global variables
  std::set<std::string> usedNames;        // every @name, wherever it stands
  std::vector<IRTypeDefinition> types;
  std::vector<IRDefinition> definitions;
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

// The depth of each definition: its nesting, or through each name it uses
// the depth added there plus that name's depth (`outside` for names defined
// before the text, 0 for any other); a name met again on its own path (a
// cycle: metadata may have them, types only behind pointers) counts what it
// has reached so far. Walks with a list of its own: a chain may be as long
// as the text.
std::vector<int> definition_depths(const std::vector<IRDefinition>& definitions,
                                   const std::map<std::string, int>& outside);

}  // namespace tlv::platform
