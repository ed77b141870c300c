// Lexes an IR text with the assembly lexer and records, at the top level
// (outside braces), what it defines and declares and its module-level
// lines, and everywhere the global names it uses and how deep it nests.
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

bool opens(Kind k) {
  return k == llvm::lltok::lbrace || k == llvm::lltok::lsquare || k == llvm::lltok::lparen || k == llvm::lltok::less;
}
bool closes(Kind k) {
  return k == llvm::lltok::rbrace || k == llvm::lltok::rsquare || k == llvm::lltok::rparen ||
         k == llvm::lltok::greater;
}

// The lexer over the text, counting bracket depth at every token. Once the
// depth passes the limit it answers Eof: nothing past that point matters,
// as the text is refused.
class token_walk {
 public:
  token_walk(const std::string& text, IRTextScan& scan, llvm::LLVMContext& context)
      : text_(text), scan_(scan), lexer_(text_, sources_, diagnostic_, context) {
    // The lexer reports its errors through the source manager, which must
    // hold the text's buffer to place them.
    sources_.AddNewSourceBuffer(llvm::MemoryBuffer::getMemBuffer(text_, "<string>", false), llvm::SMLoc());
  }

  Kind next() {
    if (scan_.tooDeepAt != std::string_view::npos) return llvm::lltok::Eof;
    Kind k = lexer_.Lex();
    if (opens(k) && ++depth_ > IR_NESTING_LIMIT) {
      scan_.tooDeepAt = offset();
      return llvm::lltok::Eof;
    }
    // Closers past the openers are the parser's error, not less depth.
    if (closes(k) && depth_ > 0) depth_--;
    return k;
  }

  bool ended(Kind k) const { return k == llvm::lltok::Eof || k == llvm::lltok::Error; }
  const char* at() const { return lexer_.getLoc().getPointer(); }
  size_t offset() const { return static_cast<size_t>(at() - text_.data()); }
  const char* end() const { return text_.data() + text_.size(); }
  const std::string& value() const { return lexer_.getStrVal(); }

 private:
  const std::string& text_;
  IRTextScan& scan_;
  llvm::SourceMgr sources_;
  llvm::SMDiagnostic diagnostic_;
  llvm::LLLexer lexer_;
  int depth_ = 0;
};

// The end of a type definition whose body starts at the walk's token: a
// braced body ends at its closing brace (or the '>' of a packed one), any
// other at the end of its line.
const char* type_definition_end(token_walk& walk, Kind& kind) {
  const char* start = walk.at();
  bool packed = kind == llvm::lltok::less;
  if (packed) kind = walk.next();
  if (kind != llvm::lltok::lbrace) {
    const char* end = start;
    while (end < walk.end() && *end != '\n') end++;
    return end;
  }
  int depth = 0;
  do {
    if (kind == llvm::lltok::lbrace) depth++;
    if (kind == llvm::lltok::rbrace) depth--;
    if (depth == 0) break;
    kind = walk.next();
  } while (!walk.ended(kind));
  const char* end = walk.at() + 1;
  if (packed) {
    kind = walk.next();
    if (kind == llvm::lltok::greater) end = walk.at() + 1;
  }
  return end;
}

// "@name = [linkage ...] global|constant|alias|ifunc ..." after the name.
void global_definition(token_walk& walk, Kind& kind, IRTextScan& scan) {
  std::string name = walk.value();
  kind = walk.next();
  if (kind != llvm::lltok::equal) return;
  bool external = false;
  for (kind = walk.next(); !walk.ended(kind); kind = walk.next()) {
    if (kind == llvm::lltok::kw_external || kind == llvm::lltok::kw_extern_weak) external = true;
    if (kind == llvm::lltok::kw_global || kind == llvm::lltok::kw_constant || kind == llvm::lltok::kw_alias ||
        kind == llvm::lltok::kw_ifunc)
      break;
  }
  (external ? scan.declaredGlobals : scan.definedGlobals).insert(name);
}

// "target datalayout|triple = "..."" or "source_filename = "..."": its
// range runs from the keyword to the next token.
void module_line(token_walk& walk, Kind& kind, IRTextScan& scan) {
  const size_t start = walk.offset();
  const bool target = kind == llvm::lltok::kw_target;
  kind = walk.next();
  if (target) {
    if (kind != llvm::lltok::kw_datalayout && kind != llvm::lltok::kw_triple) return;
    kind = walk.next();
  }
  if (kind != llvm::lltok::equal) return;
  kind = walk.next();
  if (kind != llvm::lltok::StringConstant) return;
  kind = walk.next();
  scan.moduleLines.emplace_back(start, walk.offset());
}

}  // namespace

IRTextScan scan_ir_text(std::string_view view, llvm::LLVMContext& context) {
  IRTextScan scan;
  const std::string text(view);  // the lexer reads the NUL past the end
  token_walk walk(text, scan, context);

  int depth = 0;  // of braces: 0 is the top level
  Kind kind = walk.next();
  while (!walk.ended(kind)) {
    if (kind == llvm::lltok::lbrace) {
      depth++;
    } else if (kind == llvm::lltok::rbrace) {
      depth--;
    } else if (kind == llvm::lltok::GlobalVar) {
      scan.usedNames.insert(walk.value());
      if (depth == 0) {
        global_definition(walk, kind, scan);
        continue;
      }
    } else if (depth == 0 && (kind == llvm::lltok::kw_target || kind == llvm::lltok::kw_source_filename)) {
      module_line(walk, kind, scan);
      continue;
    } else if (depth == 0 && (kind == llvm::lltok::kw_define || kind == llvm::lltok::kw_declare)) {
      bool define = kind == llvm::lltok::kw_define;
      for (kind = walk.next(); !walk.ended(kind); kind = walk.next()) {
        if (kind == llvm::lltok::lbrace) break;  // no name: the parser reports it
        if (kind == llvm::lltok::GlobalVar) {
          scan.usedNames.insert(walk.value());
          (define ? scan.definedFunctions : scan.declaredFunctions).insert(walk.value());
          break;
        }
      }
      if (kind == llvm::lltok::lbrace) continue;
    } else if (depth == 0 && kind == llvm::lltok::LocalVar) {
      std::string name = walk.value();
      const char* start = walk.at();
      kind = walk.next();
      if (kind != llvm::lltok::equal) continue;
      kind = walk.next();
      if (kind != llvm::lltok::kw_type) continue;
      kind = walk.next();
      const char* end = type_definition_end(walk, kind);
      scan.types.push_back({name, std::string(start, static_cast<size_t>(end - start))});
      if (kind == llvm::lltok::rbrace || kind == llvm::lltok::greater) kind = walk.next();
      continue;
    }
    kind = walk.next();
  }
  return scan;
}

}  // namespace tlv::platform
