// The store of analysed bodies: the analyser that decodes a body's forms into
// nodes, the table that finds a unit or a form's node by its pair, pruning at
// the flip, and dropping every analysis when analysed code changes.
// Thread: owner of the interpreter (the flip runs on the owner too).
#include "scheme/analysis.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "scheme/eval.h"

namespace {

// ---- types ----------------------------------------------------------------------

// Node memory of one unit, handed out in blocks and released whole.
class an_arena {
 public:
  an_arena() = default;
  an_arena(const an_arena&) = delete;
  an_arena& operator=(const an_arena&) = delete;
  ~an_arena() {
    for (void* b : blocks_) std::free(b);
  }
  void* take(size_t bytes) {
    bytes = (bytes + 15) & ~size_t{15};
    if (bytes > left_) {
      const size_t size = bytes > BLOCK ? bytes : BLOCK;
      char* b = static_cast<char*>(std::malloc(size));
      if (b == nullptr) throw std::bad_alloc();
      blocks_.push_back(b);
      next_ = b;
      left_ = size;
      total_ += size;
    }
    void* p = next_;
    next_ += bytes;
    left_ -= bytes;
    return p;
  }
  size_t total() const { return total_; }

 private:
  static constexpr size_t BLOCK = 4096;
  std::vector<void*> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
  size_t total_ = 0;
};

struct unit_record : an_unit {
  an_arena memory;
  std::vector<cell*> forms;  // the pairs it entered in the table besides its key
};

// A table entry: a unit's key (node null) or a form of a unit.
struct entry {
  cell* pair;
  an_node* node;
  unit_record* unit;
};

}  // namespace

// Open addressing over a power of two, linear probing, deletion by shifting
// back (no tombstones): an entry always lies between its home slot and the
// first empty one after it.
struct an_store {
  std::vector<entry> table;
  size_t used = 0;
  std::vector<unit_record*> units;
  // Dropped while evaluations ran: released when the last one ends.
  std::vector<unit_record*> dropped;
  size_t bytes = 0;  // node memory of the units kept and dropped
  int nesting = 0;   // units being analysed (a named let's body is one of its own)
};

namespace {

// Node memory the store may hold; past it bodies are left to the steps until
// pruning gives memory back.
constexpr size_t STORE_BYTES = 64u << 20;
// Nodes one unit may have; a larger body is left to the steps.
constexpr int UNIT_NODES = 60000;
// Forms nested deeper than this are left to the steps, and so are named lets
// nested in more units than this (their bodies are units of their own).
constexpr int FORM_DEPTH = 200;
constexpr int UNIT_NESTING = 32;
// The direct height (eval_direct.cpp's nesting bound): a call of height h
// has calls nested h - 1 deep among its operands; a quoted datum counts as a
// call of height 1, as the steps take it.
constexpr int DIRECT_HEIGHT = MAX_DIRECT_DEPTH + 1;
constexpr uint8_t NO_HEIGHT = 255;

// ---- the table ------------------------------------------------------------------

size_t home(const an_store* st, cell* pair) {
  const uint64_t h = (reinterpret_cast<uintptr_t>(pair) >> 5) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> 32) & (st->table.size() - 1);
}

entry* find(an_store* st, cell* pair) {
  if (st->table.empty()) return nullptr;
  const size_t mask = st->table.size() - 1;
  for (size_t i = home(st, pair);; i = (i + 1) & mask) {
    entry& e = st->table[i];
    if (e.pair == pair) return &e;
    if (e.pair == nullptr) return nullptr;
  }
}

void insert(an_store* st, const entry& e);

void grow(an_store* st) {
  std::vector<entry> old;
  old.swap(st->table);
  st->table.assign(old.empty() ? 1024 : old.size() * 2, entry{});
  st->used = 0;
  for (const entry& e : old)
    if (e.pair) insert(st, e);
}

void insert(an_store* st, const entry& e) {
  if ((st->used + 1) * 2 > st->table.size()) grow(st);
  const size_t mask = st->table.size() - 1;
  size_t i = home(st, e.pair);
  while (st->table[i].pair != nullptr) i = (i + 1) & mask;
  st->table[i] = e;
  st->used++;
}

void erase(an_store* st, cell* pair) {
  if (st->table.empty()) return;
  const size_t mask = st->table.size() - 1;
  size_t i = home(st, pair);
  while (st->table[i].pair != pair) {
    if (st->table[i].pair == nullptr) return;
    i = (i + 1) & mask;
  }
  // Shift back the entries after the hole that may not stay past it.
  for (size_t j = (i + 1) & mask; st->table[j].pair != nullptr; j = (j + 1) & mask) {
    const size_t h = home(st, st->table[j].pair);
    const bool between = i <= j ? (h > i && h <= j) : (h > i || h <= j);
    if (between) continue;
    st->table[i] = st->table[j];
    i = j;
  }
  st->table[i] = entry{};
  st->used--;
}

// ---- units ----------------------------------------------------------------------

void release(an_store* st, unit_record* u) {
  st->bytes -= u->memory.total();
  delete u;
}

// Takes a unit's entries out of the table; it is then no longer found.
void forget(an_store* st, unit_record* u) {
  for (cell* f : u->forms) {
    entry* e = find(st, f);
    if (e && e->unit == u) erase(st, f);
  }
  entry* e = find(st, u->key);
  if (e && e->unit == u) erase(st, u->key);
}

void mark(cell* pair) { set_cell_flag(pair, heap_cell_flag(pair) | CELL_ANALYSED); }

class analyser {
 public:
  analyser(scheme* sc, an_store* st, unit_record* unit) : sc_(sc), st_(st), unit_(unit) {}

  // The body's node: one form is its own node, several a sequence. Null when
  // the body is no proper list.
  an_node* body(cell* list, int depth) {
    const int n = list_length(list);
    if (n < 1) return nullptr;
    if (n == 1) {
      mark(list);
      return form(car(list), depth);
    }
    an_node* node = make(AN_BEGIN, list);
    if (!items(node, list, n)) return nullptr;
    for (int i = 0; i < n; i++)
      if ((node->items[i].node = form(car(node->items[i].pair), depth)) == nullptr) return nullptr;
    return node;
  }

  bool failed() const { return failed_; }

 private:
  // A proper list's length, or -1 (circular, improper, or too long).
  int list_length(cell* list) {
    if (is_circular_list(list)) return -1;
    int n = 0;
    cell* x = list;
    for (; is_pair(x); x = cdr(x))
      if (++n > UNIT_NODES) return -1;
    return x == sc_->NIL ? n : -1;
  }

  an_node* make(an_kind kind, cell* form) {
    if (++nodes_ > UNIT_NODES) {
      failed_ = true;
      return nullptr;
    }
    auto* node = static_cast<an_node*>(unit_->memory.take(sizeof(an_node)));
    *node = an_node{};
    node->kind = kind;
    node->form = form;
    node->height = NO_HEIGHT;
    return node;
  }

  // Gives node the n items of a proper list, each with its pair, marking the
  // pairs; the items' nodes are the caller's to fill.
  bool items(an_node* node, cell* list, int n) {
    node->count = static_cast<uint16_t>(n);
    node->items = static_cast<an_item*>(unit_->memory.take(sizeof(an_item) * static_cast<size_t>(n)));
    cell* x = list;
    for (int i = 0; i < n; i++, x = cdr(x)) {
      mark(x);
      node->items[i] = an_item{nullptr, x, nullptr, nullptr};
    }
    return true;
  }

  // A form the steps evaluate, entered in the table so that the steps find
  // its node again when they reach it.
  an_node* enter(an_node* node) {
    if (node == nullptr || node->kind == AN_STEPS || !is_pair(node->form)) return node;
    if (find(st_, node->form) == nullptr) {
      insert(st_, entry{node->form, node, unit_});
      unit_->forms.push_back(node->form);
    }
    return node;
  }

  an_node* steps(cell* x) { return make(AN_STEPS, x); }

  an_node* form(cell* x, int depth) {
    if (failed_) return nullptr;
    if (is_symbol(x)) {
      an_node* node = make(AN_SYMBOL, x);
      if (node) node->direct = true, node->height = 0;
      return node;
    }
    if (!is_pair(x)) {
      an_node* node = make(AN_CONSTANT, x);
      if (node) node->direct = true, node->height = 0;
      return node;
    }
    if (depth > FORM_DEPTH) return steps(x);
    cell* head = car(x);
    an_node* node;
    if (is_symbol(head) && (heap_cell_flag(head) & CELL_SYNTAX))
      node = special_form(x, syntax_opcode(head), depth + 1);
    else if (is_symbol(head))
      node = call(x, depth + 1);
    else
      node = steps(x);
    if (node && node->kind != AN_STEPS) mark(x);
    return enter(node);
  }

  an_node* special_form(cell* x, int32_t op, int depth) {
    cell* rest = cdr(x);
    const int n = list_length(rest);
    switch (op) {
      case OP_QUOTE: {
        if (n != 1) return steps(x);
        an_node* node = make(AN_QUOTE, x);
        if (!node) return nullptr;
        mark(rest);
        node->value = car(rest);
        node->direct = true;
        node->height = 1;
        return node;
      }
      case OP_LAMBDA: {
        an_node* node = make(AN_LAMBDA, x);
        if (!node) return nullptr;
        node->value = rest;
        node->direct = true;  // never as an operand: no height
        return node;
      }
      case OP_IF0: return n == 2 || n == 3 ? if_form(x, rest, n, depth) : steps(x);
      case OP_BEGIN: {
        if (n < 1) return steps(x);
        an_node* node = make(AN_BEGIN, x);
        if (!node || !items(node, rest, n)) return nullptr;
        for (int i = 0; i < n; i++)
          if (!(node->items[i].node = form(car(node->items[i].pair), depth))) return nullptr;
        return node;
      }
      case OP_LET0:
        if (n >= 1 && is_symbol(car(rest))) return n >= 3 ? named_let(x, rest, depth) : steps(x);
        return n >= 2 ? let_form(x, rest, AN_LET, depth) : steps(x);
      case OP_LET0AST: return n >= 2 ? let_form(x, rest, AN_LET_STAR, depth) : steps(x);
      case OP_COND0: return n >= 1 ? cond_form(x, rest, n, depth) : steps(x);
      case OP_AND0:
      case OP_OR0: {
        if (n < 1) return steps(x);
        an_node* node = make(op == OP_AND0 ? AN_AND : AN_OR, x);
        if (!node || !items(node, rest, n)) return nullptr;
        for (int i = 0; i < n; i++)
          if (!(node->items[i].node = form(car(node->items[i].pair), depth))) return nullptr;
        return node;
      }
      case OP_SET0: {
        if (n != 2 || !is_symbol(car(rest))) return steps(x);
        an_node* node = make(AN_SET, x);
        if (!node) return nullptr;
        mark(rest);
        mark(cdr(rest));
        node->value = car(rest);
        node->sub[0] = form(car(cdr(rest)), depth);
        return node->sub[0] ? node : nullptr;
      }
      default: return steps(x);
    }
  }

  an_node* if_form(cell* x, cell* rest, int n, int depth) {
    an_node* node = make(AN_IF, x);
    if (!node) return nullptr;
    mark(rest);
    cell* branches = cdr(rest);
    mark(branches);
    node->value = branches;
    node->sub[0] = form(car(rest), depth);
    node->sub[1] = form(car(branches), depth);
    if (n == 3) {
      mark(cdr(branches));
      node->sub[2] = form(car(cdr(branches)), depth);
    } else {
      node->sub[2] = form(sc_->NIL, depth);
    }
    return node->sub[0] && node->sub[1] && node->sub[2] ? node : nullptr;
  }

  // Bindings ((name init) ...): each a proper list of a name and one init.
  bool bindings(an_node* node, cell* list, int depth) {
    const int n = list_length(list);
    if (n < 0) return false;
    for (cell* b = list; is_pair(b); b = cdr(b))
      if (list_length(car(b)) != 2 || !is_symbol(car(car(b)))) return false;
    items(node, list, n);
    for (int i = 0; i < n; i++) {
      an_item& it = node->items[i];
      cell* binding = car(it.pair);
      mark(binding);
      mark(cdr(binding));
      it.name = car(binding);
      if (!(it.node = form(car(cdr(binding)), depth))) return false;
    }
    return true;
  }

  an_node* let_form(cell* x, cell* rest, an_kind kind, int depth) {
    if (kind == AN_LET_STAR && car(rest) == sc_->NIL) return steps(x);
    an_node* node = make(kind, x);
    if (!node) return nullptr;
    mark(rest);
    node->value = kind == AN_LET ? rest : cdr(rest);
    if (!bindings(node, car(rest), depth)) return failed_ ? nullptr : steps(x);
    if (kind == AN_LET_STAR && node->count == 0) return steps(x);
    node->sub[0] = body(cdr(rest), depth);
    if (!node->sub[0]) return failed_ ? nullptr : steps(x);
    return node;
  }

  // The loop's body is a unit of its own: the loop's closure runs it.
  an_node* named_let(cell* x, cell* rest, int depth) {
    an_node* node = make(AN_NAMED_LET, x);
    if (!node) return nullptr;
    mark(rest);
    mark(cdr(rest));
    node->value = rest;
    node->unit = an_unit_of(sc_, cdr(cdr(rest)));
    if (node->unit == nullptr || node->unit->body == nullptr) return steps(x);
    if (!bindings(node, car(cdr(rest)), depth)) return failed_ ? nullptr : steps(x);
    node->sub[0] = node->unit->body;
    return node;
  }

  an_node* cond_form(cell* x, cell* rest, int n, int depth) {
    for (cell* c = rest; is_pair(c); c = cdr(c)) {
      cell* clause = car(c);
      if (list_length(clause) < 1) return steps(x);
      if (is_pair(cdr(clause)) && car(cdr(clause)) == sc_->FEED_TO) return steps(x);
    }
    an_node* node = make(AN_COND, x);
    if (!node || !items(node, rest, n)) return nullptr;
    for (int i = 0; i < n; i++) {
      an_item& it = node->items[i];
      cell* clause = car(it.pair);
      mark(clause);
      if (!(it.node = form(car(clause), depth))) return nullptr;
      if (cdr(clause) != sc_->NIL && !(it.body = body(cdr(clause), depth))) return nullptr;
    }
    return node;
  }

  an_node* call(cell* x, int depth) {
    cell* args = cdr(x);
    const int n = list_length(args);
    if (n < 0) return steps(x);  // the steps report a circular list
    an_node* node = make(AN_CALL, x);
    if (!node || !items(node, args, n)) return nullptr;
    node->value = car(x);
    int height = 0;
    bool operands = n <= DIRECT_ARGUMENTS;
    for (int i = 0; i < n; i++) {
      an_node* a = node->items[i].node = form(car(node->items[i].pair), depth);
      if (!a) return nullptr;
      if (!a->direct || a->height == NO_HEIGHT || a->stores) operands = false;
      else if (a->height > height) height = a->height;
    }
    // A candidate for a value found within a step: the operator is now a
    // primitive that takes its values (the steps check it every time).
    if (operands && height + 1 <= DIRECT_HEIGHT) {
      cell* slot = find_slot_in_env(sc_, sc_->global_env, node->value, 1);
      if (slot != sc_->NIL && is_proc(cdr(slot))) {
        const auto op = static_cast<int32_t>(cdr(slot)->_object._number.ivalue);
        if (ev_direct_of(cdr(slot)) != nullptr && op != OP_SET_CARX && op != OP_SET_CDRX) {
          node->direct = true;
          node->height = static_cast<uint8_t>(height + 1);
          node->stores = ev_direct_stores(op);
        }
      }
    }
    return node;
  }

  scheme* sc_;
  an_store* st_;
  unit_record* unit_;
  int nodes_ = 0;
  bool failed_ = false;
};

// The units found lately are no longer all there.
void forget_recent(scheme* sc) { std::memset(sc->an_recent, 0, sizeof sc->an_recent); }

}  // namespace

// ---- entry points -----------------------------------------------------------------

void an_init(scheme* sc) {
  sc->analysis = new an_store;
  forget_recent(sc);
}

void an_deinit(scheme* sc) {
  an_store* st = sc->analysis;
  if (st == nullptr) return;
  for (unit_record* u : st->units) delete u;
  for (unit_record* u : st->dropped) delete u;
  delete st;
  sc->analysis = nullptr;
}

an_unit* an_unit_of_slow(scheme* sc, cell* body) {
  an_store* st = sc->analysis;
  an_recent_unit& recent = an_recent_of(sc, body);
  if (entry* e = find(st, body)) {
    if (e->node != nullptr) return nullptr;  // a form, not a body
    recent = {body, e->unit};
    return e->unit;
  }
  if (st->bytes > STORE_BYTES || st->nesting >= UNIT_NESTING) return nullptr;
  auto* u = new unit_record;
  u->key = body;
  u->body = nullptr;
  // Entered first, so that a named let in it that runs this very body finds
  // it instead of analysing it again.
  insert(st, entry{body, nullptr, u});
  st->units.push_back(u);
  analyser a(sc, st, u);
  st->nesting++;
  an_node* node = a.body(body, 0);
  st->nesting--;
  if (node) mark(body);
  u->body = a.failed() ? nullptr : node;
  st->bytes += u->memory.total();
  recent = {body, u};
  return u;
}

an_node* an_form_node(scheme* sc, cell* form, an_unit** unit) {
  entry* e = find(sc->analysis, form);
  if (e == nullptr || e->node == nullptr) return nullptr;
  *unit = e->unit;
  return e->node;
}

void an_invalidate_slow(scheme* sc) {
  an_store* st = sc->analysis;
  sc->an_generation++;
  forget_recent(sc);
  std::fill(st->table.begin(), st->table.end(), entry{});
  st->used = 0;
  for (unit_record* u : st->units) {
    if (sc->an_top != nullptr)
      st->dropped.push_back(u);
    else
      release(st, u);
  }
  st->units.clear();
}

void an_release_dropped(scheme* sc) {
  an_store* st = sc->analysis;
  for (unit_record* u : st->dropped) release(st, u);
  st->dropped.clear();
}

void an_prune_locked(scheme* sc) {
  an_store* st = sc->analysis;
  if (st == nullptr) return;
  forget_recent(sc);
  size_t kept = 0;
  for (unit_record* u : st->units) {
    if (cell_load(u->key->_colour) == sc->colour) {
      st->units[kept++] = u;
    } else {
      forget(st, u);
      release(st, u);
    }
  }
  st->units.resize(kept);
  if (sc->an_top == nullptr) an_release_dropped(sc);
}
