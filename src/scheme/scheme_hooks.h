// What the interpreter core needs from the program that embeds it: log lines,
// the system log, and the release and description of the objects that object
// cells hold. The embedding program sets them once at start; until then the
// defaults print to standard output so nothing said early is lost.
// Thread: any; the hooks themselves must be callable from any thread.
#pragma once

#include <cstddef>

struct scheme_hooks {
  void (*log)(const char* text);           // a normal log line
  void (*error)(const char* text);         // an error line
  void (*notification)(const char* text);  // a notification line
  void (*system_log)(const char* text);    // developer diagnostics
  void (*standard_output)(const char* text);  // the core's own lines to standard output
  // Releases the one reference an object cell owns.
  void (*objc_release)(void* object);
  // Writes a printable description of the object into buf (at most n bytes,
  // NUL included); answers the length written.
  size_t (*objc_describe)(void* object, char* buf, size_t n);
};

// Installs a set of hooks; a null member keeps the default for that hook.
void scheme_set_hooks(const scheme_hooks& hooks);
// The hooks in force.
const scheme_hooks& scheme_get_hooks();

void scheme_log(const char* text);
void scheme_log_error(const char* text);
void scheme_log_notification(const char* text);
void scheme_system_log(const char* text);
// The core's diagnostic lines for standard output ("ALLOCATE MEMORY" and the
// like), one line each, newline added.
void scheme_stdout(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formatted forms of the above, cut to 4096 bytes.
void scheme_logf(void (*sink)(const char*), const char* fmt, ...) __attribute__((format(printf, 2, 3)));
