// Log natives: a text for the developer log, and emptying or saving the log
// window, which only a run with a window has.
// Thread: executer of the calling process.
#include <string>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"
#include "NativeScheme/PathArguments.h"
#include "scheme/native_args.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

namespace {

// The log window, or an error line naming the native when there is none.
CPPBridge::LogWindow* log_window(const char* native) {
  CPPBridge::LogWindow* view = NativeScheme::LOGVIEW.load();
  if (view == nullptr) CPPBridge::error((std::string(native) + ": there is no log window in this run").c_str());
  return view;
}

}  // namespace

// The text is the message itself, never a format.
cell* NativeScheme::log(scheme* sc, cell* args) {
  scheme_system_log(string_value(argument(args, 0)));
  return sc->T;
}

cell* NativeScheme::clearLogView(scheme* sc, cell*) {
  scheme_logf(scheme_system_log, "clear log view  %p", static_cast<void*>(LOGVIEW.load()));
  CPPBridge::LogWindow* view = log_window("sys:clear-log-view");
  if (view == nullptr) return sc->F;
  view->clear();
  return sc->T;
}

cell* NativeScheme::writeLogToFile(scheme* sc, cell* args) {
  const std::optional<std::string> path = plain_path_argument(args, 0, "sys:write-log-view");
  if (!path) return sc->F;
  scheme_logf(scheme_system_log, "write log view  %p", static_cast<void*>(LOGVIEW.load()));
  CPPBridge::LogWindow* view = log_window("sys:write-log-view");
  if (view == nullptr) return sc->F;
  view->writeToFile(*path);
  return sc->T;
}

extern "C" const NativeRows tlv_native_rows_log{
    {3, "io:log", NativeScheme::log},
    {11, "sys:clear-log-view", NativeScheme::clearLogView},
    {12, "sys:write-log-view", NativeScheme::writeLogToFile},
};

}  // namespace tlv
