// The value printer as processes use it (replies, print natives, error and
// logging texts) and the print natives. The printed forms are the core's
// (print_value), which bounds cycles and depth.
// Thread: executer of the interpreter's process.
#include <ostream>

#include "CPPBridge/CPPBridge.h"
#include "SchemeInterface/SchemeInterface.h"
#include "scheme/eval.h"

namespace tlv {

namespace {

// The argument list printed as a list, less its parentheses.
std::string arguments_text(scheme* sc, cell* args, bool full, bool quotes) {
  if (args == sc->NIL) return "";  // printed NIL
  std::string text;
  SchemeInterface::printSchemeCell(sc, text, args, full, quotes);
  if (text.size() < 2) return "";
  return text.substr(1, text.size() - 2);
}

}  // namespace

void SchemeInterface::printSchemeCell(scheme* sc, std::string& out, cell* c, bool full, bool quotes) {
  print_value(sc, out, c, full, quotes);
}

void SchemeInterface::printSchemeCell(scheme* sc, std::ostream& out, cell* c, bool full, bool quotes) {
  std::string text;
  print_value(sc, text, c, full, quotes);
  out << text;
}

cell* SchemeInterface::print(scheme* sc, cell* args) {
  CPPBridge::log(arguments_text(sc, args, false, true).c_str());
  return sc->T;
}

cell* SchemeInterface::printFull(scheme* sc, cell* args) {
  CPPBridge::log(arguments_text(sc, args, true, true).c_str());
  return sc->T;
}

cell* SchemeInterface::printFullNoQuotes(scheme* sc, cell* args) {
  CPPBridge::log(arguments_text(sc, args, true, false).c_str());
  return sc->T;
}

cell* SchemeInterface::printError(scheme* sc, cell* args) {
  CPPBridge::error(arguments_text(sc, args, true, true).c_str());
  return sc->T;
}

cell* SchemeInterface::printNotification(scheme* sc, cell* args) {
  CPPBridge::notification(arguments_text(sc, args, false, true).c_str());
  return sc->T;
}

cell* SchemeInterface::sexprToString(scheme* sc, cell* args) {
  std::string text = arguments_text(sc, args, true, true);
  return mk_counted_string(sc, text.data(), static_cast<int32_t>(text.size()));
}

// One frame per line group, innermost last, in the continuation's frame form.
cell* SchemeInterface::dumpStack(scheme* sc, cell* args) {
  std::string text = "DUMP STACK: " + std::to_string(sc->dump) + " frame(s)";
  for (int64_t i = 0; i < sc->dump; i++) {
    const dump_frame& f = sc->dump_frames[i];
    text += "\n\nFRAME(" + std::to_string(i) + ")--------------------------\nOPCODE: " + std::to_string(f.op);
    text += "\nARGS: " + value_text(sc, f.args, false, true);
    text += "\nCODE: " + value_text(sc, f.code, false, true);
    text += "\nENVIR: " + value_text(sc, f.envir, false, true);
  }
  CPPBridge::log(text.c_str());
  return sc->NIL;
}

}  // namespace tlv
