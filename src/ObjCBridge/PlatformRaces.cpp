// The object runtime and GNUstep are not built for ThreadSanitizer: the
// locks they take inside their own class set-up look like inversions, and
// their memory accesses are not seen. What they do through the intercepted
// calls is left out; our own code's accesses around them are still checked.
// Only builds with ThreadSanitizer read this.
// Thread: read once by the sanitizer at start.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libobjc.so\ncalled_from_lib:libgnustep-base.so\ncalled_from_lib:libgnustep-gui.so\n"
         "deadlock:libobjc.so\ndeadlock:libgnustep-base.so\n";
}
