// The log bridge's headless form: the log window is standard output.
// Thread: any; one mutex keeps each append whole on standard output.
#include "CPPBridge/CPPBridge.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "scheme/scheme_hooks.h"

namespace CPPBridge {

namespace {

std::mutex stdout_mutex;

// Headless marks stand for the window's text styles. Error lines made by
// error() already carry ":ERROR: "; raw error appends get it here.
void stdout_sink(Style style, const char* text, size_t n) {
  std::lock_guard<std::mutex> lock(stdout_mutex);
  if (style == Style::error && std::strncmp(text, ":ERROR: ", 8) != 0) std::fputs(":ERROR: ", stdout);
  if (style == Style::notification) std::fputs(":NOTE: ", stdout);
  std::fwrite(text, 1, n, stdout);
  std::fflush(stdout);
}

std::atomic<Sink> sink{stdout_sink};

void emit(Style style, const std::string& text) { sink.load(std::memory_order_acquire)(style, text.data(), text.size()); }

void system_log_to_stderr(const char* text) {
  std::lock_guard<std::mutex> lock(stdout_mutex);
  std::fprintf(stderr, "%s\n", text);
}

void standard_output_line(const char* text) {
  std::lock_guard<std::mutex> lock(stdout_mutex);
  std::printf("%s\n", text);
  std::fflush(stdout);
}

}  // namespace

void log(const char* text) { emit(Style::normal, std::string(text ? text : "") + "\n"); }
void lognbr(const char* text) { emit(Style::normal, text ? text : ""); }
void error(const char* text) { emit(Style::error, ":ERROR: " + std::string(text ? text : "") + "\n"); }
void notification(const char* text) { emit(Style::notification, std::string(text ? text : "") + "\n"); }
void append(Style style, const char* text) {
  if (text != nullptr) emit(style, text);
}

void systemLog(const char* text) { standard_output_line(text ? text : ""); }

void setSink(Sink s) { sink.store(s ? s : stdout_sink, std::memory_order_release); }

// On a copy of the hooks in force: the object hooks the Objective-C bridge
// set stay as they are.
void installSchemeHooks() {
  scheme_hooks hooks = scheme_get_hooks();
  hooks.log = log;
  hooks.error = error;
  hooks.notification = notification;
  hooks.system_log = system_log_to_stderr;
  hooks.standard_output = standard_output_line;
  scheme_set_hooks(hooks);
}

}  // namespace CPPBridge
