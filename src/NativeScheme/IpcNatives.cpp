// Inter-process natives: new processes, connections to other applications'
// processes, and Scheme text sent to a process by name through the shell's
// REPL connections, the same clients the editor uses.
// Thread: executer of the calling process; "ipc:new-process" waits for the
// main thread.
#include <optional>
#include <string>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/IpcSourceForm.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"
#include "NativeScheme/ShellServices.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {

constexpr int FIRST_PORT = 1025;
constexpr int LAST_PORT = 64999;

ShellServices* shell(const char* native) {
  ShellServices* s = NativeScheme::SHELL.load();
  if (s == nullptr) CPPBridge::error((std::string(native) + ": there is no application shell in this run").c_str());
  return s;
}

// Sends the text to the REPL connection of the process named so; an unknown
// name is an error line naming the native and the name, and nothing is sent.
cell* send_to(scheme* sc, const char* native, const std::string& process, const std::string& text) {
  ShellServices* s = shell(native);
  if (s == nullptr) return sc->F;
  const int index = s->indexOfRepl(process);
  if (index < 0 || !s->writeStringToRepl(text, index)) {
    CPPBridge::error((std::string(native) + ": no process named \"" + process + "\"").c_str());
    return sc->F;
  }
  return sc->T;
}

}  // namespace

cell* NativeScheme::createProcess(scheme* sc, cell* args) {
  const std::string name = string_value(argument(args, 0));
  const int32_t port = static_cast<int32_t>(integer_argument(args, 1));
  // The shell makes no process on 1024, so the native does not answer #t for it.
  if (port < FIRST_PORT || port > LAST_PORT) {
    CPPBridge::append(CPPBridge::Style::error, "Port number must be between 1024 and 65000");
    return sc->F;
  }
  ShellServices* s = shell("ipc:new-process");
  if (s == nullptr) return sc->F;
  return s->newProcess(name, port) ? sc->T : sc->F;
}

cell* NativeScheme::connectToProcess(scheme* sc, cell* args) {
  const std::string name = string_value(argument(args, 0));
  const std::string host = string_value(argument(args, 1));
  const int32_t port = static_cast<int32_t>(integer_argument(args, 2));
  ShellServices* s = shell("ipc:connect-to-process");
  if (s == nullptr) return sc->F;
  s->connectToProcess(name, host, port);
  return sc->T;
}

cell* NativeScheme::ipcEvalString(scheme* sc, cell* args) {
  const std::string process = string_value(argument(args, 0));
  return send_to(sc, "ipc:eval-string", process, string_value(argument(args, 1)));
}

cell* NativeScheme::ipcLoad(scheme* sc, cell* args) {
  const std::string process = string_value(argument(args, 0));
  const std::string path = string_value(argument(args, 1));
  return send_to(sc, "ipc:load", process, "(load " + ipc_string_literal(path) + ")");
}

cell* NativeScheme::ipcDefine(scheme* sc, cell* args) {
  const std::string process = string_value(argument(args, 0));
  const std::string name = symname(argument(args, 1));
  const std::optional<std::string> value = ipc_source_form(sc, argument(args, 2));
  if (!value) {
    CPPBridge::append(CPPBridge::Style::error, IPC_UNSUPPORTED_TYPE);
    return sc->F;
  }
  return send_to(sc, "ipc:define", process, "(define " + name + *value + ")");
}

cell* NativeScheme::ipcCall(scheme* sc, cell* args) {
  const std::string process = string_value(argument(args, 0));
  std::string text = "(" + std::string(symname(argument(args, 1)));
  for (cell* a = cdr(cdr(args)); is_pair(a); a = cdr(a)) {
    const std::optional<std::string> form = ipc_source_form(sc, car(a));
    if (!form) {
      CPPBridge::append(CPPBridge::Style::error, IPC_UNSUPPORTED_TYPE);
      return sc->F;
    }
    text += *form;
  }
  return send_to(sc, "ipc:call-async", process, text + ")");
}

extern "C" const NativeRows tlv_native_rows_ipc{
    {122, "ipc:call-async", NativeScheme::ipcCall},
    {123, "ipc:new-process", NativeScheme::createProcess},
    {124, "ipc:connect-to-process", NativeScheme::connectToProcess},
    {125, "ipc:define", NativeScheme::ipcDefine},
    {126, "ipc:load", NativeScheme::ipcLoad},
    {127, "ipc:eval-string", NativeScheme::ipcEvalString},
};

}  // namespace tlv
