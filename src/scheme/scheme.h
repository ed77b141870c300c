// One interpreter instance: the `scheme` record with its heap, collector,
// symbol table, registers, ports and deadline, and the embedding interface
// that every other subsystem uses to make cells, bind names and evaluate.
// Thread: the owner (its process's executer thread), unless a declaration says
// otherwise; the collector thread shares only the fields marked for it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "scheme/cell.h"
#include "scheme/cell_stack.h"
#include "scheme/port.h"
#include "scheme/protected_set.h"

constexpr uint64_t NO_DEADLINE = ~uint64_t{0};
constexpr int LOAD_LEVELS = 64;
constexpr size_t STRING_BUFFER_SIZE = 256000;

// One saved continuation point of the evaluator.
struct dump_frame {
  int32_t op;
  cell* args;
  cell* envir;
  cell* code;
};

// A dump stack saved by a continuation, owned by a CELL_FRAMES cell.
// The owner fills it frame by frame and raises `count` (a release store) after
// each whole frame; the collector reads `count` with acquire and traces only
// that many frames.
struct dump_block {
  int64_t count;
  dump_frame frames[1];  // `count` frames follow
};
// The bytes of a dump_block of `count` frames.
inline size_t dump_block_bytes(int64_t count) {
  return sizeof(dump_block) + static_cast<size_t>(count > 0 ? count - 1 : 0) * sizeof(dump_frame);
}

// A block of cells the heap grew by. A block the heap no longer needs
// shrinks: it is no allocation span, its cells that come free are detached
// (heap.cpp) instead of being handed out again, and the block is released
// once all of them are.
struct heap_block {
  void* raw;             // as allocated
  cell* first;           // its first cell
  int64_t cells;
  int64_t detached;      // free cells taken out of the heap while it shrinks
  int32_t shrink_flips;  // flips left for it to empty; 0: not shrinking
};

// Cells [first, end) that allocation sweeps through in address order.
struct heap_span {
  cell* first;
  cell* end;
};

// A run of cells [from, to) of span `span`, `lap` laps of the sweep cursor
// on, that holds no free cell up to and with cycle `through` (heap.cpp,
// look_ahead).
struct sweep_skip {
  cell* from;
  cell* to;
  size_t span;
  uint64_t lap;
  uint32_t through;
};

struct an_store;
struct an_root;
struct an_unit;
// A unit of analysed code found lately (analysis.h).
struct an_recent_unit {
  cell* key;
  an_unit* unit;
};
constexpr int AN_RECENT_UNITS = 64;

struct CharPtrLess {
  bool operator()(const char* a, const char* b) const;
};

struct scheme {
  void* (*alloc_fn)(size_t);
  void (*free_fn)(void*);
  int32_t return_code;
  int32_t tracing;

  // ---- collector (see heap.h for the cell states and the colour rule) ----
  // The fields come in groups by who writes them, each group on cache lines
  // of its own, so that neither thread's writes evict what the other reads
  // at every step.
  //
  // "treadmill": guards greying (a white cell's colour), the grey stack and
  // the white/grey counts. The collector holds it while scanning and yields
  // it every 100 cells; the owner takes it for the write barrier's slow path
  // and root greying. Allocation takes no lock.
  alignas(64) std::mutex gc_mutex;
  // The owner is waiting for gc_mutex: the collector, which would take it
  // again at once after each of its yields, lets the owner in first. The
  // owner adds one before it locks and takes it away once it holds it.
  std::atomic<int32_t> owner_waiting;
  // "treadmill guard": the flip handshake. flip_requested, scan_complete and
  // flip_seq change only under it (the collector also polls flip_requested
  // while scanning); gc_wake wakes either side.
  std::mutex gc_guard;
  std::condition_variable gc_wake;
  std::atomic<bool> flip_requested;
  // The owner greyed cells outside a flip (the barrier's buffer): set under
  // gc_guard with a wake-up, cleared by the idle collector as it wakes.
  std::atomic<bool> grey_added;
  bool scan_complete;
  uint64_t flip_seq;
  // The collector sleeps in its idle wait, holding no cell and scanning
  // nothing until it wakes; a flip then needs no hand-over: the owner sets
  // parked_idle, and the collector does not leave its sleep until the flip
  // has ended. Both under gc_guard.
  bool collector_waiting;
  bool parked_idle;
  // Allocation state: the owner writes it at every allocation. Owner only.
  alignas(64) cell* sweep_next;  // the sweep cursor: the next cell to look at
  cell* sweep_end;               // the end of the cursor's span, or the next skip's first cell in it
  size_t sweep_span;             // the cursor's span, an index into spans
  uint64_t sweep_lap;            // the cursor's laps through the spans
  // On a large heap the owner looks ahead of the cursor in steps and notes
  // the long runs of cells that hold no free cell (live cells lie in runs:
  // a live set made in one go fills blocks), so the cursor jumps over them
  // instead of walking past millions of live cells in one allocation
  // (heap.cpp, look_ahead). The skips from skip_head on are in sweep order,
  // all at or ahead of the cursor and at most a lap ahead of it; the look-
  // ahead's place (look_next null: none yet; it starts again at the cursor
  // at every flip) lies before skip look_skip and after the ones before it,
  // and look_run is the start of the run it is in (null: none), which holds
  // no free cell up to cycle look_run_through. Owner only.
  std::vector<sweep_skip> skips;
  size_t skip_head;
  size_t look_skip;
  cell* look_next;
  size_t look_span;
  uint64_t look_lap;
  cell* look_run;
  uint32_t look_run_through;
  int64_t free_cells;
  // A cycle flips with this many cells still free (heap.cpp, begin_cycle),
  // or, while its collector still scans then, at most as late as
  // flip_floor, the owner scanning beside it as it goes (heap.cpp,
  // pace_cycle), which moves flip_reserve down in steps.
  int64_t flip_reserve;
  int64_t flip_floor;
  // The fast path of allocation ends at this many free cells, never below
  // flip_reserve: every PACE_STEP_CELLS cells the owner looks whether the
  // cycle's scan keeps up with its allocation (heap.cpp, pace_cycle).
  int64_t alloc_check;
  // The cycle's budget and the cells the last cycle traced: the scan is due
  // to have traced that share of them that the cycle has handed out of its
  // budget. Written at a flip.
  int64_t cycle_budget_cells;
  int64_t cycle_trace_cells;
  // The next allocation flips (memory pressure, or the torture mode).
  bool flip_due;
  // Written at a flip only (owner), read by both threads.
  alignas(64) uint32_t colour;  // the current cycle's number (heap.h); the collector reads it under gc_mutex
  uint32_t cycle_limit;         // the flip renumbers the cycles when `colour` reaches it
  void* seg_alloc[1];
  cell* seg_cells[1];
  int32_t last_seg;
  std::vector<heap_block> growth_blocks;  // in the order they were made; released when empty or at deinit
  std::vector<heap_span> spans;           // allocation spans in sweep order, rebuilt at a flip; owner only
  int64_t seg_sweep_cells;                // the segment's cells in its span: INITIAL_FREE_CELLS, more as cycles need its tail
  // The newest growth block's pages not yet brought in: the collector
  // faults them in ahead of the sweep, between its scan steps, so the
  // allocating thread does not clear fresh pages (heap.cpp,
  // populate_step). The flip sets them (collector parked), the collector
  // moves populate_next on outside flips.
  char* populate_next;
  char* populate_end;
  std::atomic<bool> gc_stop;
  std::thread gc_thread;
  bool verify_heap;       // run the heap verifier at every flip
  bool gc_torture;        // flip at every allocation (tests: shakes out unprotected cells)
  int64_t flips;          // completed flips
  int64_t free_after_flip;  // free_cells when the last flip ended: the cycle has handed out the difference
  // Greying's state, under gc_mutex: written by the collector as it scans.
  alignas(64) cell_stack grey_stack;
  int64_t free_refs_met;  // free cells the collector was asked to grey
  int64_t white_cells;
  int64_t grey_cells;
  int64_t marked_cells;   // greyed since the last flip
  // White cells the write barrier met, greyed in one batch under gc_mutex when
  // the buffer fills and always before a flip or a verification. Owner only.
  alignas(64) cell* grey_buffer[256];
  int32_t grey_buffer_len;

  // ---- names ----
  int64_t symbol_count;         // symbols in the table (owner)
  int64_t symbols_since_prune;  // symbols added since the last pruning cycle began (owner)
  // The cycle now being traced treats the table as weak, and the flip that
  // ends it prunes the table (heap.h). Written at a flip; the collector reads
  // it under gc_mutex.
  bool weak_symbols;
  // Guards known_names and function_arguments: the owner writes them under
  // it, and readers on other threads (the editor, on the main thread) read
  // them under it.
  std::mutex names_mutex;
  std::set<std::string> known_names;
  std::map<std::string, std::string> function_arguments;  // a procedure's name to its printed argument list
  // value -> the symbol it was defined under; weak in its values (entries of
  // reclaimed values are dropped at each flip).
  std::map<cell*, cell*> value_names;
  protected_set protected_cells;
  // Values made by evaluation within one step (eval_direct.cpp) that nothing
  // else reaches until they are used: roots, greyed at every flip, as many
  // as direct_count. Owner only.
  cell* direct_values[64];
  int32_t direct_count;
  // The environment that the last closure call made, while the `envir`
  // register is the only reference to it: a self tail call may then bind its
  // new values there instead of in a new environment (eval_apply.cpp). Every
  // way a reference to it could arise clears it first: a frame pushed, a
  // closure, promise, macro or environment made, a procedure applied other
  // than directly, a return, an error. A root, so no other cell ever takes
  // its address while it is held. Owner only.
  cell* reusable_env;
  // The form read at the top level that is being evaluated, kept until the
  // next one: the annotations that give error positions point into it, and
  // they are no references. A root. Owner only.
  cell* toplevel_form;
  // The cells that every character 0-255 shares (mk_character): the
  // elements of one vector cell, a root, made at initialisation; null until
  // then. `character_cells` points into its element array. Owner only.
  cell* small_values;
  cell** character_cells;

  // ---- evaluator registers ----
  cell* args;
  cell* envir;
  cell* code;
  int64_t dump;
  cell* call_name;
  std::vector<cell*> call_names;  // a stack: push_back, pop_back
  int32_t interactive;

  // ---- special cells ----
  cell* sink;
  cell* NIL;
  cell* T;
  cell* F;
  cell* EOF_OBJ;

  cell* oblist;
  cell* global_env;
  // Hashed frames made after the global one (environments made from none):
  // while there are none, every environment ends in the global one.
  int64_t other_root_frames;

  cell* LAMBDA;
  cell* QUOTE;
  cell* QQUOTE;
  cell* UNQUOTE;
  cell* UNQUOTESP;
  cell* FEED_TO;
  cell* COLON_HOOK;
  cell* ERROR_HOOK;
  cell* LIVECODING_ERROR_HOOK;
  cell* SHARP_HOOK;

  int64_t total_cells;
  int64_t pending_growth;

  // ---- memory budget (owner only) ----
  // Bytes the interpreter may hold in cell blocks, in the texts and element
  // arrays its cells own and in its dump stack; an allocation past it fails
  // the request with "No memory!" (SchemeNoMemory) and the process goes on.
  int64_t memory_limit;
  int64_t heap_bytes;           // cell blocks
  int64_t external_bytes;       // texts and element arrays of cells not yet finalized, and the dump stack
  int64_t external_since_flip;  // bytes of texts and arrays made since the last flip
  int64_t external_live;        // bytes the big owners held after the last flip
  // Cells owning at least EAGER_FREE_BYTES: a flip that finds one unreachable
  // releases what it owns at once instead of when the cell is reused, so
  // large temporaries never pile up among the free cells.
  std::vector<cell*> big_owners;
  bool growth_refused;          // the last growth could not be made in full
  int64_t last_growth_flip;     // `flips` when the heap last grew; it shrinks only some flips later

  cell* input_port;
  cell* output_port;
  cell* saved_input_port;
  cell* load_port;
  port load_ports[LOAD_LEVELS];
  int32_t load_nesting[LOAD_LEVELS];
  int32_t load_index;
  int32_t nesting;

  uint8_t no_memory;
  char string_buffer[STRING_BUFFER_SIZE];
  int32_t last_token;
  int32_t print_mode;
  cell* value;
  int32_t op;
  char error_function[256];
  int32_t error_position;
  char process_name[256];
  uint64_t start_time;
  uint64_t deadline;
  uint64_t default_timeout;
  void* host_data;
  int32_t gensym_counter;
  dump_frame* dump_frames;
  int32_t dump_capacity;

  // A run ends when a value is returned with no frame above dump_base: 0 for
  // the entry points, the depth at the call for a nested call.
  int64_t dump_base;
  // While an error hook runs (its value not yet returned below
  // error_hook_dump), its own errors go to the "error" primitive.
  bool error_hook_running;
  int64_t error_hook_dump;
  // ---- analysed code (analysis.h) ----
  an_store* analysis;
  an_recent_unit an_recent[AN_RECENT_UNITS];
  // The innermost analysed evaluation under way, or null: a chain on the C
  // stack whose roots the flip greys. Owner only.
  an_root* an_top;
  // Changes whenever nodes in use must be left: analysed code changed, or
  // tracing began. Owner only.
  uint32_t an_generation;

  int32_t last_op;  // opcode of the previous step, for operation logging
  int32_t joined_evals;  // arguments begun evaluating within the current step (op_e1args)
  int64_t error_count;  // errors reported, so a step can tell one was raised inside a call
};

// Raised when an allocation cannot be made within the memory limit (or the
// system has no more memory); the entry points end the request with
// "No memory!" and the interpreter stays usable.
class SchemeNoMemory : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "No memory!"; }
};

// ---- evaluation entry points ----

void scheme_load_string(scheme* sc, const char* text, uint64_t start_time, uint64_t deadline);
void scheme_load_file(scheme* sc, FILE* file);
void scheme_call(scheme* sc, cell* procedure, cell* arguments, uint64_t start_time, uint64_t deadline);
void scheme_call_without_stack_reset(scheme* sc, cell* procedure, cell* arguments);
void scheme_apply0(scheme* sc, const char* name);

// Operation logging: every evaluator step becomes a notification line. Set by
// the process layer; read by every interpreter without a lock.
extern std::atomic<bool> SCHEME_OPS_LOGGING;

// ---- creation and shutdown ----

scheme* scheme_init_new();
scheme* scheme_init_new_custom_alloc(void* (*alloc)(size_t), void (*release)(void*));
int scheme_init(scheme* sc);
int scheme_init_custom_alloc(scheme* sc, void* (*alloc)(size_t), void (*release)(void*));
// Ends the collector thread, then releases the heap and everything live cells
// own. The record itself belongs to its owner (scheme_free for scheme_init_new).
void scheme_deinit(scheme* sc);
// Deinitialises and releases a record made by scheme_init_new.
void scheme_free(scheme* sc);
void scheme_set_external_data(scheme* sc, void* data);

// ---- ports of the record ----

void scheme_set_input_port_string(scheme* sc, char* start, char* past_the_end);
void scheme_set_input_port_file(scheme* sc, FILE* file);
void scheme_set_output_port_string(scheme* sc, char* start, char* past_the_end);
void scheme_set_output_port_file(scheme* sc, FILE* file);

// ---- constructors ----

cell* _cons(scheme* sc, cell* a, cell* b, int immutable);
inline cell* cons(scheme* sc, cell* a, cell* b) { return _cons(sc, a, b, 0); }
inline cell* immutable_cons(scheme* sc, cell* a, cell* b) { return _cons(sc, a, b, 1); }
// An integer within the fixnum range is held in the reference (cell.h); the
// characters 0-255 are made once, each a cell that every value of it shares
// (immutable, like a literal). Other values get a new cell. The fresh forms
// always give a new cell: for literals the reader makes, which carry their
// source position, and for cells that will be changed in place.
constexpr int64_t SHARED_CHARACTERS = 256;
cell* mk_fresh_integer(scheme* sc, int64_t n);
cell* mk_fresh_character(scheme* sc, int c);
// A shared cell comes without annotation, as a new one would: an earlier
// use's annotation must not give the position of an error about this one.
inline cell* shared_value(scheme* sc, cell* c) {
  c->_debugger = sc->NIL;
  return c;
}
inline cell* mk_integer(scheme* sc, int64_t n) { return fits_fixnum(n) ? fixnum_of(n) : mk_fresh_integer(sc, n); }
inline cell* mk_character(scheme* sc, int c) {
  if (static_cast<unsigned>(c) < SHARED_CHARACTERS && sc->character_cells) return shared_value(sc, sc->character_cells[c]);
  return mk_fresh_character(sc, c);
}
// Makes the shared cells; called once by initialisation.
void mk_small_values(scheme* sc);
cell* mk_real(scheme* sc, double d);
cell* mk_rational(scheme* sc, int64_t n, int64_t d);
cell* mk_number(scheme* sc, num n);
cell* mk_string(scheme* sc, const char* text);
cell* mk_counted_string(scheme* sc, const char* text, int32_t n);
cell* mk_vector(scheme* sc, int32_t n);
cell* mk_closure(scheme* sc, cell* code, cell* env);
cell* mk_promise(scheme* sc, cell* code, cell* env);
cell* mk_macro(scheme* sc, cell* code, cell* env);
// A cell owning a saved dump stack, and a continuation holding one.
cell* mk_frames(scheme* sc, dump_block* block);
cell* mk_continuation_cell(scheme* sc, cell* frames);
cell* mk_foreign_func(scheme* sc, foreign_func f);
cell* mk_cptr(scheme* sc, void* p);
cell* mk_objc(scheme* sc, void* object);
cell* mk_proc(scheme* sc, int32_t opcode);
cell* mk_port(scheme* sc, port* p);
// A string port keeps the string whose text it reads or writes alive.
void set_port_string(scheme* sc, cell* port_cell, cell* s);
cell* mk_environment(scheme* sc, cell* frame, cell* enclosing);
cell* mk_symbol(scheme* sc, const char* name);
cell* oblist_add_by_name(scheme* sc, const char* name);
cell* oblist_find_by_name(scheme* sc, const char* name);
cell* gensym(scheme* sc);

// ---- bindings, mutators, lists ----

void scheme_define(scheme* sc, cell* env, cell* symbol, cell* value);
// The binding (symbol . value) of a symbol in the innermost frame, or NIL.
cell* find_slot_in_frame(scheme* sc, cell* env, cell* symbol);
void set_car(scheme* sc, cell* pair, cell* value);
void set_cdr(scheme* sc, cell* pair, cell* value);
void set_vector_elem(scheme* sc, cell* vector, int64_t index, cell* value);
void fill_vector(scheme* sc, cell* vector, cell* value);
cell* list_ref(scheme* sc, int64_t n, cell* list);
cell* reverse(scheme* sc, cell* list);
cell* reverse_in_place(scheme* sc, cell* term, cell* list);
// reverse_in_place for a list a frame collected, ending in NIL: the pairs a
// saved stack holds (CELL_CAPTURED) are copied, the others reversed in place.
// May allocate; the list must be reachable until it answers.
cell* reverse_frame_list(scheme* sc, cell* list);
cell* append(scheme* sc, cell* a, cell* b);
// Bucket of a name in a hashed frame of n buckets.
uint32_t hash_fn(const char* name, uint32_t n);
uint32_t name_hash(const char* name);
// Bucket of a symbol in a hashed frame of n buckets (its name's hash is kept
// with the name).
inline uint32_t symbol_bucket(cell* symbol, uint32_t n) { return n ? car(symbol)->_size % n : 0; }

// ---- numbers ----

num num_div(num a, num b);
int num_eq(num a, num b);
int num_lt(num a, num b);
int num_gt(num a, num b);
int num_le(num a, num b);
int num_ge(num a, num b);
int64_t gcd(int64_t a, int64_t b);
int eqv(cell* a, cell* b);

// ---- atoms: reading and printing ----

cell* mk_atom(scheme* sc, const char* text);
cell* mk_sharp_const(scheme* sc, const char* text);
void atom2str(scheme* sc, cell* c, int mode, const char** out_text, int* out_length);
void putstr(scheme* sc, const char* text);
void putcharacter(scheme* sc, int c);

// ---- errors ----

// The one error routine: reports the message with its irritant (null: none)
// and source position, writes the location text to the output port and sets
// up the error hook or the "error" primitive as the next step; answers the
// cell the evaluator returns from the failing step.
cell* _Error_1(scheme* sc, const char* message, cell* irritant, int32_t position, int32_t code);
// Source position of the code register: the `_size` of its `_debugger` cell.
int32_t scheme_code_position(scheme* sc);
