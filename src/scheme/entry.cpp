// The evaluation entry points: load a text or a file, call a procedure (at
// the top or on top of a running evaluation), call a global by name. Each
// sets up the registers, the deadline and the exception frame, and cleans up
// so the interpreter is ready for the next request whatever happened.
// Thread: owner of the interpreter.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "AUHost/AUHostClock.h"
#include "scheme/eval.h"
#include "scheme/heap.h"
#include "scheme/scheme_hooks.h"

namespace {

// A run that failed for lack of memory lets go of what it held: its frames
// and registers would otherwise keep its cells alive until the next request,
// and what the embedding program allocates before that would fail too.
void release_registers(scheme* sc) {
  sc->dump = sc->dump_base;
  sc->args = sc->code = sc->value = sc->NIL;
  sc->envir = sc->global_env;
  sc->reusable_env = sc->toplevel_form = nullptr;
}

// Runs the evaluator; an exception from a native or an accessor ends the run
// as a failure with its reason in the error text. Answers false then.
bool run_guarded(scheme* sc, int32_t op, const std::string& what, const char* system_line) {
  std::string reason;
  try {
    Eval_Cycle(sc, op);
    return true;
  } catch (const SchemeNoMemory&) {
    report_no_memory(sc);
    release_registers(sc);
    return false;
  } catch (const IncorrectSchemeOBJ& e) {
    reason = e.reason();
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "unknown exception";
  }
  scheme_logf(scheme_system_log, "%s %s\n%s", system_line, what.c_str(), reason.c_str());
  if (what.empty())
    scheme_log_error(reason.c_str());
  else
    scheme_logf(scheme_log_error, "ERR In Load String %s\n%s\n", reason.c_str(), what.c_str());
  std::string location = std::string(current_function_name(sc)) + "::" +
                         std::to_string(scheme_code_position(sc)) + "::" + reason;
  putstr(sc, location.c_str());
  sc->return_code = -1;
  return false;
}

// What every entry point leaves behind: no deadline, no call names, no
// error position, and no input port into a text that may be gone.
void clean_up(scheme* sc) {
  sc->call_names.clear();
  sc->call_name = sc->NIL;
  sc->error_position = -1;
  sc->deadline = NO_DEADLINE;
  sc->error_hook_running = false;
  sc->dump_base = 0;
  // Held as roots: nothing they reach may outlive the request.
  sc->reusable_env = sc->toplevel_form = nullptr;
}

// Dump stacks past this many frames are given back when a request ends, so
// one deep recursion does not keep its stack for the life of the process.
constexpr int32_t KEEP_DUMP_FRAMES = 1 << 16;

// What a request starts from: no memory failure pending, no registers left
// over from the last one (the next flip must not keep its cells alive), and
// no dump stack grown by it kept.
void begin_request(scheme* sc) {
  sc->no_memory = 0;
  sc->dump = 0;
  sc->dump_base = 0;
  sc->envir = sc->global_env;
  sc->args = sc->code = sc->value = sc->NIL;
  sc->reusable_env = sc->toplevel_form = nullptr;
  if (sc->dump_capacity > KEEP_DUMP_FRAMES) {
    sc->free_fn(sc->dump_frames);
    sc->external_bytes -= static_cast<int64_t>(sc->dump_capacity) * static_cast<int64_t>(sizeof(dump_frame));
    sc->dump_frames = nullptr;
    sc->dump_capacity = 0;
  }
  if (sc->call_names.capacity() > static_cast<size_t>(KEEP_DUMP_FRAMES)) std::vector<cell*>().swap(sc->call_names);
}

void reset_ports_after_load(scheme* sc) {
  if (is_port(sc->load_port)) set_cell_flag(sc->load_port, CELL_ATOM);
  close_load_levels(sc);
  sc->load_index = 0;
  sc->input_port = sc->saved_input_port = sc->load_port = sc->NIL;
}

// The step a call from native code starts with: the application, or the
// error routine's next step for an argument list that comes round to itself
// (every procedure would walk it for ever).
int32_t first_call_step(scheme* sc, cell* arguments) {
  if (!is_circular_list(arguments)) return OP_APPLY;
  sc->args = sc->NIL;
  try {
    _Error_1(sc, "apply: circular argument list:", arguments, 0, 0);
  } catch (const SchemeNoMemory&) {
    report_no_memory(sc);
    return OP_QUIT;  // ends the run at once
  }
  return sc->op;
}

// False (the failure reported) when the load port cannot be made.
bool start_load(scheme* sc, const port& level) {
  begin_request(sc);
  sc->load_index = 0;
  sc->load_ports[0] = level;
  std::memset(sc->load_nesting, 0, sizeof sc->load_nesting);
  sc->nesting = 0;
  sc->return_code = 0;
  sc->interactive = 0;
  try {
    sc->load_port = mk_port(sc, &sc->load_ports[0]);
  } catch (const SchemeNoMemory&) {
    report_no_memory(sc);
    return false;
  }
  sc->input_port = sc->load_port;
  return true;
}

}  // namespace

void scheme_load_string(scheme* sc, const char* text, uint64_t start_time, uint64_t deadline) {
  port level{};
  level.kind = port_string | port_input;
  char* start = const_cast<char*>(text);
  level.rep.string = {start, start + std::strlen(text), start};
  sc->start_time = start_time;
  sc->deadline = deadline;
  bool ok = start_load(sc, level) && run_guarded(sc, OP_T0LVL, text, "ERROR IN SCHEME LOAD STRING");
  if (ok && sc->return_code == 0 && sc->nesting != 0) sc->return_code = 1;
  reset_ports_after_load(sc);
  clean_up(sc);
}

void scheme_load_file(scheme* sc, FILE* file) {
  port level{};
  level.kind = port_file | port_input;
  level.rep.stdio = {file, 0};
  bool ok = start_load(sc, level);
  sc->interactive = file == stdin ? 1 : 0;
  uint64_t rate = static_cast<uint64_t>(static_cast<int64_t>(
      static_cast<int32_t>(60u * static_cast<uint32_t>(tlv::AUHostClock::SAMPLERATE.load()))));
  sc->deadline = tlv::AUHostClock::now() + rate;
  ok = ok && run_guarded(sc, OP_T0LVL, "", "ERROR IN SCHEME LOAD FILE");
  if (ok && sc->return_code == 0 && sc->nesting != 0) sc->return_code = 1;
  reset_ports_after_load(sc);
  sc->interactive = 0;
  clean_up(sc);
}

void scheme_call(scheme* sc, cell* procedure, cell* arguments, uint64_t start_time, uint64_t deadline) {
  begin_request(sc);
  sc->args = arguments;
  sc->code = procedure;
  sc->start_time = start_time;
  sc->deadline = deadline;
  sc->interactive = 0;
  sc->return_code = 0;
  run_guarded(sc, first_call_step(sc, arguments), "", "ERROR IN SCHEME CALL");
  clean_up(sc);
}

// The call runs on top of the dump stack in use and returns when the
// procedure does; the outer evaluation then goes on with its own registers.
void scheme_call_without_stack_reset(scheme* sc, cell* procedure, cell* arguments) {
  int64_t saved_base = sc->dump_base;
  int32_t saved_op = sc->op;
  cell* saved[] = {sc->args, sc->envir, sc->code};
  for (cell* c : saved) gc_protect(sc, c);
  sc->dump_base = sc->dump;
  sc->args = arguments;
  sc->code = procedure;
  sc->interactive = 0;
  sc->return_code = 0;
  run_guarded(sc, first_call_step(sc, arguments), "", "ERROR IN SCHEME CALL");
  sc->dump = sc->dump_base;
  sc->dump_base = saved_base;
  sc->op = saved_op;
  sc->args = saved[0];
  sc->envir = saved[1];
  sc->code = saved[2];
  for (cell* c : saved) gc_unprotect(sc, c);
}

void scheme_apply0(scheme* sc, const char* name) {
  begin_request(sc);
  sc->interactive = 0;
  sc->return_code = 0;
  try {
    cell* sym = mk_symbol(sc, name);
    sc->code = cons(sc, sym, sc->NIL);
  } catch (const SchemeNoMemory&) {
    report_no_memory(sc);
    clean_up(sc);
    return;
  }
  run_guarded(sc, OP_EVAL, "", "ERROR IN SCHEME APPLY");
  clean_up(sc);
}
