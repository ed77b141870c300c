// The object runtime and GNUstep keep class tables and caches for the whole
// run; LeakSanitizer would report them at exit of every program that links
// GNUstep. Fontconfig's configuration and the font patterns pango and cairo
// match through it are kept the same way once text is laid out. Mesa's
// software driver keeps a buffer of a multisampled context after the
// context and its surface are destroyed. Only builds with LeakSanitizer
// read this.
// Thread: read once by the sanitizer at start.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libobjc.so\nleak:libgnustep-base.so\nleak:libgnustep-gui.so\nleak:libfontconfig.so\n"
         "leak:swrast_dri.so\n";
}
