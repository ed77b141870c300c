// What an IR text names, found by lexing it: the functions and globals it
// defines or declares, every global name it uses, and its type definitions.
// The engine builds each text's scratch module from this.
// Thread: any; the caller's context is only read.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace llvm {
class LLVMContext;
}

namespace tlv::platform {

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
