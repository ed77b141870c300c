// Lexes an IR text with the assembly lexer and records what the engine needs
// before LLVM parses it: at the top level (outside braces) what it defines
// and declares, its module-level lines and the definitions that name others
// of their kind; everywhere the global names it uses and how deep its
// brackets nest. And how deep chains of such definitions go.
// Thread: any.
#include "platform/jit/IRTextScan.h"

#include <llvm/AsmParser/LLLexer.h>
#include <llvm/AsmParser/LLToken.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/SourceMgr.h>

#include <algorithm>
#include <cctype>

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
  const char* begin() const { return text_.data(); }
  const std::string& value() const { return lexer_.getStrVal(); }
  int depth() const { return depth_; }

 private:
  const std::string& text_;
  IRTextScan& scan_;
  llvm::SourceMgr sources_;
  llvm::SMDiagnostic diagnostic_;
  llvm::LLLexer lexer_;
  int depth_ = 0;
};

// A token that starts a top-level entity where a type's body could go on.
bool starts_entity(Kind k) {
  switch (k) {
    case llvm::lltok::LocalVar:
    case llvm::lltok::GlobalVar:
    case llvm::lltok::MetadataVar:
    case llvm::lltok::exclaim:
    case llvm::lltok::AttrGrpID:
    case llvm::lltok::ComdatVar:
    case llvm::lltok::SummaryID:
    case llvm::lltok::kw_define:
    case llvm::lltok::kw_declare:
    case llvm::lltok::kw_attributes:
    case llvm::lltok::kw_target:
    case llvm::lltok::kw_source_filename:
    case llvm::lltok::kw_module:
    case llvm::lltok::kw_uselistorder:
    case llvm::lltok::kw_uselistorder_bb: return true;
    default: return false;
  }
}

// "%name = type <body>" from the body's first token (`base` the bracket
// depth before it): the body runs to the next top-level entity, over as
// many lines as it takes. Records its text and the named types it holds
// other than behind a pointer ("%t*").
void type_definition(token_walk& walk, Kind& kind, IRTextScan& scan, const std::string& name, const char* start,
                     int base) {
  IRDefinition definition{"%" + name, static_cast<size_t>(start - walk.begin()), 0, {}};
  std::string held;  // a named type just met: a use unless a '*' follows
  int heldDepth = 0;
  for (bool first = true; !walk.ended(kind); first = false, kind = walk.next()) {
    const int depth = walk.depth() - base;
    if (!first && depth == 0 && starts_entity(kind)) break;
    if (!held.empty() && kind != llvm::lltok::star) definition.uses.emplace_back(held, heldDepth);
    held.clear();
    if (kind == llvm::lltok::LocalVar) {
      held = "%" + walk.value();
      heldDepth = depth;
    }
    definition.nesting = std::max(definition.nesting, depth);
  }
  if (!held.empty()) definition.uses.emplace_back(held, heldDepth);
  scan.types.push_back({name, std::string(start, static_cast<size_t>(walk.at() - start))});
  scan.definitions.push_back(std::move(definition));
}

// "@name = [linkage ...] global|constant|alias|ifunc ..." after the '=':
// answers whether it is an alias or an ifunc.
bool global_definition(token_walk& walk, Kind& kind, IRTextScan& scan, const std::string& name) {
  bool external = false;
  for (kind = walk.next(); !walk.ended(kind); kind = walk.next()) {
    if (kind == llvm::lltok::kw_external || kind == llvm::lltok::kw_extern_weak) external = true;
    if (kind == llvm::lltok::kw_global || kind == llvm::lltok::kw_constant || kind == llvm::lltok::kw_alias ||
        kind == llvm::lltok::kw_ifunc)
      break;
  }
  (external ? scan.declaredGlobals : scan.definedGlobals).insert(name);
  return kind == llvm::lltok::kw_alias || kind == llvm::lltok::kw_ifunc;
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
  // The metadata node or alias whose uses the tokens are now, or -1.
  long open = -1;
  const auto opened = [&scan, &open](char sigil) {
    return open >= 0 && scan.definitions[static_cast<size_t>(open)].name[0] == sigil;
  };
  const auto add_use = [&scan, &open](std::string name, int added) {
    scan.definitions[static_cast<size_t>(open)].uses.emplace_back(std::move(name), added);
  };
  Kind kind = walk.next();
  while (!walk.ended(kind)) {
    if (open >= 0) {
      IRDefinition& d = scan.definitions[static_cast<size_t>(open)];
      d.nesting = std::max(d.nesting, walk.depth());
    }
    if (kind == llvm::lltok::lbrace) {
      depth++;
    } else if (kind == llvm::lltok::rbrace) {
      depth--;
    } else if (kind == llvm::lltok::exclaim) {
      // "!N = ..." defines a node at the top level; "!N" elsewhere uses one.
      const size_t at = walk.offset();
      kind = walk.next();
      if (kind != llvm::lltok::APSInt) continue;
      const char* past = walk.at();
      while (past < text.data() + text.size() && std::isdigit(static_cast<unsigned char>(*past))) past++;
      std::string name = "!" + std::string(walk.at(), past);
      const int there = walk.depth();
      kind = walk.next();
      if (depth == 0 && kind == llvm::lltok::equal) {
        open = static_cast<long>(scan.definitions.size());
        scan.definitions.push_back({std::move(name), at, 0, {}});
        kind = walk.next();
      } else if (opened('!')) {
        add_use(std::move(name), there);
      }
      continue;
    } else if (kind == llvm::lltok::GlobalVar) {
      scan.usedNames.insert(walk.value());
      if (depth == 0) {
        std::string name = walk.value();
        const size_t at = walk.offset();
        const int there = walk.depth();
        kind = walk.next();
        if (kind == llvm::lltok::equal) {
          open = -1;
          if (global_definition(walk, kind, scan, name)) {
            open = static_cast<long>(scan.definitions.size());
            scan.definitions.push_back({"@" + name, at, 0, {}});
          }
        } else if (opened('@')) {
          add_use("@" + name, there + 1);  // each alias is a level of its own
        }
        continue;
      }
    } else if (depth == 0 && (kind == llvm::lltok::kw_target || kind == llvm::lltok::kw_source_filename)) {
      open = -1;
      module_line(walk, kind, scan);
      continue;
    } else if (depth == 0 && (kind == llvm::lltok::kw_define || kind == llvm::lltok::kw_declare)) {
      open = -1;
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
      open = -1;
      std::string name = walk.value();
      const char* start = walk.at();
      kind = walk.next();
      if (kind != llvm::lltok::equal) continue;
      kind = walk.next();
      if (kind != llvm::lltok::kw_type) continue;
      const int base = walk.depth();
      kind = walk.next();
      type_definition(walk, kind, scan, name, start, base);
      continue;
    } else if (depth == 0 && kind == llvm::lltok::MetadataVar) {
      // "!name = ..." is named metadata; "!DIFoo(...)" a node's body.
      kind = walk.next();
      if (kind == llvm::lltok::equal) open = -1;
      continue;
    } else if (depth == 0 && starts_entity(kind)) {
      open = -1;  // attribute groups, comdats ...
    }
    kind = walk.next();
  }
  return scan;
}

std::vector<int> definition_depths(const std::vector<IRDefinition>& definitions,
                                   const std::map<std::string, int>& outside) {
  static constexpr long long MOST = 1 << 30;  // far past any limit, and no overflow
  const size_t n = definitions.size();
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < n; i++) index[definitions[i].name] = i;
  enum : char { fresh, walking, done };
  std::vector<char> state(n, fresh);
  std::vector<int> depths(n, 0);
  const auto deepen = [&depths](size_t i, long long by) {
    depths[i] = static_cast<int>(std::min(MOST, std::max<long long>(depths[i], by)));
  };
  struct step {
    size_t definition;
    size_t nextUse;
  };
  std::vector<step> path;
  for (size_t root = 0; root < n; root++) {
    if (state[root] != fresh) continue;
    state[root] = walking;
    depths[root] = definitions[root].nesting;
    path.push_back({root, 0});
    while (!path.empty()) {
      const size_t i = path.back().definition;
      if (path.back().nextUse < definitions[i].uses.size()) {
        const auto& [name, added] = definitions[i].uses[path.back().nextUse++];
        auto found = index.find(name);
        if (found == index.end()) {
          auto before = outside.find(name);
          deepen(i, static_cast<long long>(added) + (before == outside.end() ? 0 : before->second));
        } else if (state[found->second] == fresh) {
          const size_t j = found->second;
          state[j] = walking;
          depths[j] = definitions[j].nesting;
          path.push_back({j, 0});
        } else {
          // Done, or on the path (a cycle), which counts what it has so far.
          deepen(i, static_cast<long long>(added) + (state[found->second] == done ? depths[found->second] : 0));
        }
        continue;
      }
      state[i] = done;
      path.pop_back();
      if (!path.empty()) {
        const size_t parent = path.back().definition;
        deepen(parent, static_cast<long long>(definitions[parent].uses[path.back().nextUse - 1].second) + depths[i]);
      }
    }
  }
  return depths;
}

}  // namespace tlv::platform
