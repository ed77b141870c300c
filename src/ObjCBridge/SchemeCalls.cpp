// Calls into Scheme from the platform: texts and their roads to a process.
// Thread: any.
#include "ObjCBridge/SchemeCalls.h"

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeScheme.h"
#include "NativeScheme/ShellServices.h"
#include "SchemeInterface/SchemeInterface.h"

namespace tlv {

namespace {

const char* const LABEL = "IPC CALL";

SchemeInterface* process_named(const std::string& name) {
  try {
    return SchemeInterface::I(name);
  } catch (const SchemeInterfaceLookupError&) {
    CPPBridge::error("Bad Process Name");
    return nullptr;
  }
}

}  // namespace

std::string scheme_string_literal(std::string_view bytes) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (unsigned char b : bytes) {
    if (b == '"' || b == '\\') {
      out += '\\';
      out += char(b);
    } else if (b >= 0x20 && b < 0x7f) {
      out += char(b);
    } else {
      const char escaped[4] = {'\\', 'x', HEX[b >> 4], HEX[b & 15]};
      out.append(escaped, 4);
    }
  }
  return out + '"';
}

std::string scheme_call_text(const std::string& function, const std::vector<scheme_call_argument>& arguments) {
  std::string text = "(" + function;
  for (const scheme_call_argument& a : arguments) text += " " + (a.number ? a.text : scheme_string_literal(a.text));
  return text + ")";
}

// As MIDI input does: the REPL connection first, so that the reply comes
// back like an editor's; the process's own FIFO when there is none.
bool scheme_call_in_process(const std::string& process, const std::string& text) {
  SchemeInterface* p = process_named(process);
  if (p == nullptr) return false;
  if (ShellServices* shell = NativeScheme::SHELL.load()) {
    const int index = shell->indexOfRepl(process);
    if (index >= 0 && shell->writeStringToRepl(text, index)) return true;
  }
  return p->createSchemeTask(new std::string(text), LABEL, EVAL_SILENT);
}

bool scheme_queue_action(const std::string& text) {
  SchemeInterface* p = process_named("primary process");
  return p != nullptr && p->createSchemeTask(new std::string(text), LABEL, EVAL_REPLY);
}

}  // namespace tlv
