// Making and shutting down an interpreter record, and the record's ports.
// Thread: the owner (the thread that will evaluate in the interpreter).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "AUHost/AUHostClock.h"
#include "scheme/analysis.h"
#include "scheme/eval.h"
#include "scheme/heap.h"
#include "scheme/opcodes.h"
#include "scheme/scheme.h"
#include "scheme/scheme_hooks.h"

namespace {

// Turns raw memory into a running interpreter and takes it down again. Initialisation resets the
// plain fields, gets a first heap segment, makes the special cells, then the symbol table and
// global environment, and fills these with syntax keywords and named opcodes; only then does the
// collector thread start. The allocating entry points wrap that sequence with the caller's
// allocator, which the record remembers for its later releases. Shutdown runs the other way:
// collector first, heap last. The port setters work on an initialised record, since each allocates
// a cell.
constexpr uint32_t OBLIST_BUCKETS = 461;
constexpr uint32_t GLOBAL_BUCKETS = 1000;

// Ties a syntax keyword to the opcode its form starts at. The opcode ends up in the symbol's
// `_size`, so the symbol `if` carries OP_IF0.
struct keyword {
  const char* name;
  int32_t first_state;
};
const keyword SYNTAX_KEYWORDS[] = {
    {"lambda", OP_LAMBDA}, {"quote", OP_QUOTE},   {"define", OP_DEF0}, {"if", OP_IF0},
    {"begin", OP_BEGIN},   {"set!", OP_SET0},     {"let", OP_LET0},    {"let*", OP_LET0AST},
    {"letrec", OP_LET0REC}, {"cond", OP_COND0},   {"delay", OP_DELAY}, {"and", OP_AND0},
    {"or", OP_OR0},        {"cons-stream", OP_C0STREAM}, {"macro", OP_MACRO0}, {"case", OP_CASE0},
};

// Overwrites pointers such as `dump_frames` without releasing them, so the record must own nothing
// yet. Cell registers become null here because no cell exists until the first segment is
// allocated.
void reset_record(scheme* sc, void* (*alloc)(size_t), void (*release)(void*)) {
  sc->alloc_fn = alloc;
  sc->free_fn = release;
  sc->return_code = 0;
  sc->tracing = 0;
  sc->flip_requested = false;
  sc->grey_added = false;
  sc->scan_complete = false;
  sc->flip_seq = 0;
  sc->collector_waiting = sc->parked_idle = false;
  sc->seg_alloc[0] = nullptr;
  sc->seg_cells[0] = nullptr;
  sc->last_seg = -1;
  sc->colour = 2;  // the first cycle: a zeroed cell (colour 0) is free
  sc->cycle_limit = CYCLE_LIMIT;
  sc->sweep_next = sc->sweep_end = nullptr;
  sc->sweep_span = 0;
  sc->sweep_lap = 0;
  sc->skips.clear();
  sc->skip_head = sc->look_skip = 0;
  sc->look_next = sc->look_run = nullptr;
  sc->look_span = 0;
  sc->look_lap = 0;
  sc->look_run_through = 0;
  sc->spans.clear();
  sc->seg_sweep_cells = 0;
  sc->populate_next = sc->populate_end = nullptr;
  sc->grey_stack.clear();
  sc->free_refs_met = 0;
  sc->gc_stop = false;
  sc->verify_heap = false;
  sc->gc_torture = false;
  sc->symbol_count = sc->symbols_since_prune = 0;
  sc->weak_symbols = false;
  sc->flip_due = false;
  sc->flip_reserve = sc->flip_floor = sc->alloc_check = 0;
  sc->cycle_budget_cells = sc->cycle_trace_cells = 0;
  sc->owner_waiting = 0;
  sc->free_after_flip = 0;
  sc->flips = 0;
  sc->white_cells = sc->grey_cells = sc->marked_cells = 0;
  sc->grey_buffer_len = 0;
  sc->free_cells = 0;
  sc->total_cells = 0;
  sc->pending_growth = -1;
  sc->memory_limit = gc_default_memory_limit();
  sc->heap_bytes = sc->external_bytes = sc->external_since_flip = sc->external_live = 0;
  sc->big_owners.clear();
  sc->growth_refused = false;
  sc->last_growth_flip = 0;
  sc->no_memory = 0;
  sc->gensym_counter = 0;
  sc->args = sc->envir = sc->code = sc->value = nullptr;
  sc->call_name = nullptr;
  sc->direct_count = 0;
  sc->reusable_env = nullptr;
  sc->toplevel_form = nullptr;
  sc->small_values = nullptr;
  sc->character_cells = nullptr;
  sc->dump = 0;
  sc->dump_frames = nullptr;
  sc->dump_capacity = 0;
  sc->interactive = 0;
  sc->sink = sc->NIL = sc->T = sc->F = sc->EOF_OBJ = nullptr;
  sc->oblist = sc->global_env = nullptr;
  sc->other_root_frames = 0;
  sc->input_port = sc->output_port = sc->saved_input_port = sc->load_port = nullptr;
  std::memset(sc->load_ports, 0, sizeof sc->load_ports);
  std::memset(sc->load_nesting, 0, sizeof sc->load_nesting);
  sc->load_index = 0;
  sc->nesting = 0;
  sc->string_buffer[0] = '\0';
  sc->last_token = 0;
  sc->print_mode = 0;
  sc->op = 0;
  sc->error_function[0] = '\0';
  sc->error_position = -1;
  sc->process_name[0] = '\0';
  sc->start_time = 0;
  sc->deadline = NO_DEADLINE;
  sc->default_timeout = 0;
  sc->host_data = nullptr;
  sc->dump_base = 0;
  sc->error_hook_running = false;
  sc->error_hook_dump = 0;
  sc->last_op = -1;
  sc->joined_evals = 0;
  sc->error_count = 0;
  sc->analysis = nullptr;
  sc->an_top = nullptr;
  sc->an_generation = 0;
}

// A special cell: an atom whose car and cdr are itself.
cell* mk_special(scheme* sc) {
  // On the first call `sc->NIL` is still null, because that call makes NIL itself; the self links
  // below replace whatever `get_cell` stored. Being an atom, the cell has no traced children, so
  // the collector never follows the loop.
  cell* c = get_cell(sc, sc->NIL, sc->NIL);
  set_cell_flag(c, CELL_ATOM);
  set_car_raw(c, c);
  set_cdr_raw(c, c);
  return c;
}

// Takes `names_mutex` for each insertion, the same lock shutdown holds while clearing the set.
void add_known_name(scheme* sc, const char* name) {
  std::lock_guard<std::mutex> lock(sc->names_mutex);
  sc->known_names.insert(name);
}

// Sets a port register to a new port cell of the given kind; NIL when the
// port record cannot be allocated.
port* set_port(scheme* sc, cell** reg, uint8_t kind) {
  auto* p = static_cast<port*>(sc->alloc_fn(sizeof(port)));
  // Callers test the result before filling in `rep`, so a failed allocation leaves a NIL register
  // and nothing half built.
  if (p == nullptr) {
    *reg = sc->NIL;
    return nullptr;
  }
  std::memset(p, 0, sizeof *p);
  // The port previously in the register is not closed here; its cell merely loses this reference.
  p->kind = kind;
  *reg = mk_port(sc, p);
  return p;
}

// Stores the pointers, not a copy of the text, so the buffer must outlive the port. `start` is
// given twice because the third field begins at the start of the buffer.
void set_string_port(scheme* sc, cell** reg, uint8_t direction, char* start, char* past_the_end) {
  if (port* p = set_port(sc, reg, port_string | direction)) p->rep.string = {start, past_the_end, start};
}

void set_file_port(scheme* sc, cell** reg, uint8_t direction, FILE* file) {
  if (port* p = set_port(sc, reg, port_file | direction)) p->rep.stdio = {file, 0};
}

}  // namespace

// Answers 1 on success and 0 when memory ran out. After a 0 the record may still hold a heap and a
// collector thread, so the caller has to pass it to `scheme_deinit`.
int scheme_init_custom_alloc(scheme* sc, void* (*alloc)(size_t), void (*release)(void*)) {
  reset_record(sc, alloc, release);
  an_init(sc);
  if (alloc_cellseg(sc, 1) != 1) {
    sc->no_memory = 1;
    return 0;
  }
  // NIL comes first because `new_cell` writes `sc->NIL` into the annotation of each later cell.
  sc->NIL = mk_special(sc);
  sc->sink = mk_special(sc);
  sc->T = mk_special(sc);
  sc->F = mk_special(sc);
  sc->EOF_OBJ = mk_special(sc);
  // The registers are roots, so they get a real cell before the larger allocations below.
  sc->input_port = sc->output_port = sc->saved_input_port = sc->load_port = sc->NIL;
  sc->code = sc->args = sc->value = sc->call_name = sc->NIL;
  mk_small_values(sc);

  // The symbol table has to exist before the first `mk_symbol`.
  sc->oblist = mk_vector(sc, OBLIST_BUCKETS);
  cell* frame = mk_vector(sc, GLOBAL_BUCKETS);
  // Until this call `frame` is held only by a local variable, which is no root, so no other
  // allocation may come between the two.
  sc->envir = sc->global_env = mk_environment(sc, frame, sc->NIL);

  // With `else` bound to true, a final `else` clause passes its test like any other true
  // expression.
  scheme_define(sc, sc->envir, mk_symbol(sc, "else"), sc->T);
  for (const keyword& k : SYNTAX_KEYWORDS) {
    cell* sym = mk_symbol(sc, k.name);
    // The flag is added to the existing bits so that the cell stays a symbol.
    set_cell_flag(sym, cell_flag(sym) | CELL_SYNTAX);
    sym->_size = static_cast<uint32_t>(k.first_state);
  }
  // Opcodes without a name are internal steps and get no global binding.
  for (int32_t op = 0; op < OP_MAXDEFINED; op++)
    if (OPCODE_NAMES[op].name) scheme_define(sc, sc->envir, mk_symbol(sc, OPCODE_NAMES[op].name), mk_proc(sc, op));

  // `lambda` and `quote` were interned above, so these registers hold the very symbols that carry
  // the syntax flag. Symbols held by the record's registers also survive the pruning of a weak
  // cycle.
  sc->LAMBDA = mk_symbol(sc, "lambda");
  sc->QUOTE = mk_symbol(sc, "quote");
  sc->QQUOTE = mk_symbol(sc, "quasiquote");
  sc->UNQUOTE = mk_symbol(sc, "unquote");
  sc->UNQUOTESP = mk_symbol(sc, "unquote-splicing");
  sc->FEED_TO = mk_symbol(sc, "=>");
  sc->COLON_HOOK = mk_symbol(sc, "*colon-hook*");
  sc->LIVECODING_ERROR_HOOK = mk_symbol(sc, "*livecoding-error-hook*");
  sc->ERROR_HOOK = mk_symbol(sc, "*error-hook*");
  sc->SHARP_HOOK = mk_symbol(sc, "*sharp-hook*");

  for (const keyword& k : SYNTAX_KEYWORDS) add_known_name(sc, k.name);
  for (int32_t op = 0; op < OP_MAXDEFINED; op++)
    if (OPCODE_NAMES[op].name) add_known_name(sc, OPCODE_NAMES[op].name);

  // Greys the roots before the collector starts, so its first scan has somewhere to begin. No
  // allocation is pending, hence NIL for both extra roots.
  treadmill_mark_roots(sc, sc->NIL, sc->NIL);
  scheme_stdout("First Round Ready to Rock");
  gc_start(sc);

  sc->deadline = NO_DEADLINE;
  uint32_t rate = static_cast<uint32_t>(tlv::AUHostClock::SAMPLERATE.load());
  // Sixty seconds counted in samples: a rate of 44100 gives 2646000. The product passes through a
  // signed 32-bit value, so it stays a plain count only below 2^31, that is for rates up to
  // 35791394.
  sc->default_timeout = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(60u * rate)));
  sc->call_name = sc->NIL;
  // `no_memory` is read last because any allocation since the segment was made may have set it.
  return sc->no_memory ? 0 : 1;
}

int scheme_init(scheme* sc) { return scheme_init_custom_alloc(sc, std::malloc, std::free); }

scheme* scheme_init_new_custom_alloc(void* (*alloc)(size_t), void (*release)(void*)) {
  void* mem = alloc(sizeof(scheme));
  if (mem == nullptr) return nullptr;
  // Constructed in place because the memory comes from the caller's allocator; that is why the
  // failure path calls the destructor by hand and then `release`, in that order.
  scheme* sc = new (mem) scheme();
  if (!scheme_init_custom_alloc(sc, alloc, release)) {
    scheme_deinit(sc);
    sc->~scheme();
    release(mem);
    return nullptr;
  }
  return sc;
}

scheme* scheme_init_new() { return scheme_init_new_custom_alloc(std::malloc, std::free); }

// Empties the record but does not free it, so it also suits a record living in the caller's own
// storage.
void scheme_deinit(scheme* sc) {
  // The collector must be gone before the roots are overwritten and the heap blocks released, as
  // it reads both.
  gc_stop_thread(sc);
  an_deinit(sc);
  sc->oblist = sc->global_env = sc->NIL;
  if (sc->dump_frames) sc->free_fn(sc->dump_frames);
  sc->dump_frames = nullptr;
  sc->dump = 0;
  sc->dump_capacity = 0;
  sc->envir = sc->code = sc->args = sc->value = sc->NIL;
  sc->input_port = sc->saved_input_port = sc->load_port = sc->output_port = sc->NIL;
  sc->call_names.clear();
  sc->protected_cells.clear();
  sc->value_names.clear();
  {
    std::lock_guard<std::mutex> lock(sc->names_mutex);
    sc->known_names.clear();
    sc->function_arguments.clear();
  }
  // Comes last because finalizing cells still needs the record and its `free_fn`. Afterwards NIL
  // and the registers name released cells, so the interpreter can no longer be used.
  gc_release_heap(sc);
}

// For records made by the `scheme_init_new` functions, whose memory came from the matching
// allocator. Null is accepted and ignored.
void scheme_free(scheme* sc) {
  if (sc == nullptr) return;
  // Copied out first, because the record's fields are gone once its destructor has run.
  void (*release)(void*) = sc->free_fn;
  scheme_deinit(sc);
  sc->~scheme();
  release(sc);
}

// The pointer is only stored; shutdown neither reads nor frees it.
void scheme_set_external_data(scheme* sc, void* data) { sc->host_data = data; }

// The text runs from `start` up to, but not including, `past_the_end`.
void scheme_set_input_port_string(scheme* sc, char* start, char* past_the_end) {
  set_string_port(sc, &sc->input_port, port_input, start, past_the_end);
}

void scheme_set_input_port_file(scheme* sc, FILE* file) { set_file_port(sc, &sc->input_port, port_input, file); }

void scheme_set_output_port_string(scheme* sc, char* start, char* past_the_end) {
  set_string_port(sc, &sc->output_port, port_output, start, past_the_end);
}

void scheme_set_output_port_file(scheme* sc, FILE* file) { set_file_port(sc, &sc->output_port, port_output, file); }
