// The object runtime and GNUstep keep class tables and caches for the whole
// run; LeakSanitizer would report them at exit. The tests count their own
// objects by their deallocations instead.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libobjc.so\nleak:libgnustep-base.so\nleak:libgnustep-gui.so\n";
}
