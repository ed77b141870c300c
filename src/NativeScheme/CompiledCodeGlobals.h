// Named values shared by compiled code: the process-wide dictionary of
// pointers (getg/setg), symbol-value tables, and the global bindings of the
// calling process's interpreter.
// Thread: as stated at each declaration.
#pragma once

#include <cstdint>

#include "scheme/cell.h"

extern "C" {

// ---- the shared dictionary -----------------------------------------------------
//
// TLVCDICT: one table of name -> pointer for every process and thread. Entries
// are never removed; a name's value is replaced by each setg.

// The value last set under name; null for a name never set (or null).
// Thread: any, the audio render thread included. Lock-free, no allocation.
void* tlvc_getg(const char* name);
// Sets (or replaces) the value of name; answers 1 (0 for a null name).
// Thread: any; writers are serialised by one mutex, readers never wait.
int32_t tlvc_setg(const char* name, void* value);

// ---- symbol-value tables ---------------------------------------------------------
//
// An ordered table of name copies -> pointers, never destroyed. `table` is the
// address of the variable holding the table. Each call writes one line to
// standard output. Thread: one at a time per table.

void* llvm_init_sym_table();
// Enters name with value unless it is there already: the first value stays.
void llvm_set_sym_value(void** table, const char* name, void* value);
// The value of name; a missing name is entered with null first.
void* llvm_get_sym_value(void** table, const char* name);

// ---- the global bindings of the process (P: see CompiledCodeRuntime.h) ----------

// The value bound to name in the first frame of the global environment; else
// the empty list, with a line to standard output and an error line.
cell* llvm_find_slot(const char* name);
// Changes that binding's value (through the write barrier) and answers #t;
// else the empty list with an error line. Never makes a binding.
cell* llvm_set_slot(const char* name, cell* value);

}  // extern "C"
