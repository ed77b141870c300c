// What the process's own files share and nobody else needs.
// Thread: as stated at each declaration.
#pragma once

namespace tlv {

class SchemeInterface;
struct SchemeTask;

namespace process_internal {

// Counts a task out of its producer's share, if it has one, once.
// Thread: whichever takes the task off the FIFO or drops it.
void leave_share(SchemeTask& t);

// The process whose executer is the calling thread, or null.
extern thread_local SchemeInterface* EXECUTING;

// Puts the error-marking hook in front of the interpreter's error hook in
// force, once. Thread: any.
void ensureErrorMarkHook();

// The library files every process loads from its resources, in order.
inline constexpr const char* LIBRARY_FILES[] = {
    "talvoro.scm", "comlist.scm",    "sort.scm",   "mbe.scm",   "au.scm",     "graphics.scm", "openglconst.scm",
    "auvisualui.scm", "vdspveclib.scm", "spaces.scm", "match.scm", "llvmir.scm", "llvmti.scm"};

}  // namespace process_internal

}  // namespace tlv
