// Lexes an IR text with the assembly lexer and records, at the top level
// (outside braces), what it defines and declares, and everywhere the global
// names it uses.
// Thread: any.
#include "platform/jit/IRTextScan.h"

#include <llvm/AsmParser/LLLexer.h>
#include <llvm/AsmParser/LLToken.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/SourceMgr.h>

namespace tlv::platform {

namespace {

using llvm::lltok::Kind;

// The end of a type definition whose body starts at the lexer's token: a
// braced body ends at its closing brace (or the '>' of a packed one), any
// other at the end of its line.
const char* type_definition_end(llvm::LLLexer& lexer, Kind& kind, const char* text_end) {
  const char* start = lexer.getLoc().getPointer();
  bool packed = kind == llvm::lltok::less;
  if (packed) kind = lexer.Lex();
  if (kind != llvm::lltok::lbrace) {
    const char* end = start;
    while (end < text_end && *end != '\n') end++;
    return end;
  }
  int depth = 0;
  do {
    if (kind == llvm::lltok::lbrace) depth++;
    if (kind == llvm::lltok::rbrace) depth--;
    if (depth == 0) break;
    kind = lexer.Lex();
  } while (kind != llvm::lltok::Eof && kind != llvm::lltok::Error);
  const char* end = lexer.getLoc().getPointer() + 1;
  if (packed) {
    kind = lexer.Lex();
    if (kind == llvm::lltok::greater) end = lexer.getLoc().getPointer() + 1;
    return end;
  }
  return end;
}

}  // namespace

IRTextScan scan_ir_text(std::string_view text, llvm::LLVMContext& context) {
  IRTextScan scan;
  llvm::SourceMgr sources;
  llvm::SMDiagnostic diagnostic;
  llvm::StringRef buffer(text.data(), text.size());
  llvm::LLLexer lexer(buffer, sources, diagnostic, context);
  const char* text_end = text.data() + text.size();

  int depth = 0;
  Kind kind = lexer.Lex();
  while (kind != llvm::lltok::Eof && kind != llvm::lltok::Error) {
    if (kind == llvm::lltok::lbrace) {
      depth++;
    } else if (kind == llvm::lltok::rbrace) {
      depth--;
    } else if (kind == llvm::lltok::GlobalVar) {
      scan.usedNames.insert(lexer.getStrVal());
      if (depth == 0) {
        std::string name = lexer.getStrVal();
        kind = lexer.Lex();
        if (kind != llvm::lltok::equal) continue;
        // "@name = [linkage ...] global|constant|alias|ifunc ..."
        bool external = false;
        for (kind = lexer.Lex(); kind != llvm::lltok::Eof && kind != llvm::lltok::Error; kind = lexer.Lex()) {
          if (kind == llvm::lltok::kw_external || kind == llvm::lltok::kw_extern_weak) external = true;
          if (kind == llvm::lltok::kw_global || kind == llvm::lltok::kw_constant ||
              kind == llvm::lltok::kw_alias || kind == llvm::lltok::kw_ifunc)
            break;
        }
        (external ? scan.declaredGlobals : scan.definedGlobals).insert(name);
        continue;
      }
    } else if (depth == 0 && (kind == llvm::lltok::kw_define || kind == llvm::lltok::kw_declare)) {
      bool define = kind == llvm::lltok::kw_define;
      for (kind = lexer.Lex(); kind != llvm::lltok::Eof && kind != llvm::lltok::Error; kind = lexer.Lex()) {
        if (kind == llvm::lltok::lbrace) break;  // no name: the parser reports it
        if (kind == llvm::lltok::GlobalVar) {
          scan.usedNames.insert(lexer.getStrVal());
          (define ? scan.definedFunctions : scan.declaredFunctions).insert(lexer.getStrVal());
          break;
        }
      }
      if (kind == llvm::lltok::lbrace) continue;
    } else if (depth == 0 && kind == llvm::lltok::LocalVar) {
      std::string name = lexer.getStrVal();
      const char* start = lexer.getLoc().getPointer();
      kind = lexer.Lex();
      if (kind != llvm::lltok::equal) continue;
      kind = lexer.Lex();
      if (kind != llvm::lltok::kw_type) continue;
      kind = lexer.Lex();
      const char* end = type_definition_end(lexer, kind, text_end);
      scan.types.push_back({name, std::string(start, static_cast<size_t>(end - start))});
      if (kind == llvm::lltok::rbrace || kind == llvm::lltok::greater) kind = lexer.Lex();
      continue;
    }
    kind = lexer.Lex();
  }
  return scan;
}

}  // namespace tlv::platform
