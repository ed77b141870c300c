// The embedding hooks and their defaults.
// Thread: any. The hook set is swapped whole under a lock and read by copying
// the pointer to the current set.
#include "scheme/scheme_hooks.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>

namespace {

void default_log(const char* text) { std::printf("%s\n", text); std::fflush(stdout); }
void default_error(const char* text) { std::printf(":ERROR: %s\n", text); std::fflush(stdout); }
void default_system_log(const char* text) { std::fprintf(stderr, "%s\n", text); }
void default_release(void*) {}
size_t default_describe(void* object, char* buf, size_t n) {
  int len = std::snprintf(buf, n, "<object %p>", object);
  return len < 0 ? 0 : static_cast<size_t>(len) < n ? static_cast<size_t>(len) : n - 1;
}

const scheme_hooks DEFAULTS = {default_log,     default_error,   default_log,     default_system_log,
                               default_log,     default_release, default_describe};

// Installed sets stay alive until exit: a thread may still be calling through
// an older one. Only a handful are ever installed.
std::atomic<const scheme_hooks*> current{&DEFAULTS};
std::mutex install_mutex;
std::deque<scheme_hooks> installed;

}  // namespace

void scheme_set_hooks(const scheme_hooks& h) {
  std::lock_guard<std::mutex> lock(install_mutex);
  scheme_hooks* next = &installed.emplace_back(DEFAULTS);
  if (h.log) next->log = h.log;
  if (h.error) next->error = h.error;
  if (h.notification) next->notification = h.notification;
  if (h.system_log) next->system_log = h.system_log;
  if (h.standard_output) next->standard_output = h.standard_output;
  if (h.objc_release) next->objc_release = h.objc_release;
  if (h.objc_describe) next->objc_describe = h.objc_describe;
  current.store(next, std::memory_order_release);
}

const scheme_hooks& scheme_get_hooks() { return *current.load(std::memory_order_acquire); }

void scheme_log(const char* text) { scheme_get_hooks().log(text); }
void scheme_log_error(const char* text) { scheme_get_hooks().error(text); }
void scheme_log_notification(const char* text) { scheme_get_hooks().notification(text); }
void scheme_system_log(const char* text) { scheme_get_hooks().system_log(text); }

void scheme_logf(void (*sink)(const char*), const char* fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  sink(buf);
}

void scheme_stdout(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  scheme_get_hooks().standard_output(buf);
}
