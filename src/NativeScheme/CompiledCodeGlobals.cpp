// The shared dictionary of compiled code, symbol-value tables, and the
// global bindings of the calling process.
// Thread: the dictionary on any thread (readers lock-free); the tables on one
// thread at a time each; the bindings on the executer of the calling process.
#include "NativeScheme/CompiledCodeGlobals.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/CompiledCodeRuntime.h"
#include "scheme/eval.h"
#include "scheme/heap.h"

namespace tlv {

namespace {

// ---- types ------------------------------------------------------------------

// One open-addressing table of the dictionary, linear probing. A slot is
// empty until its key is published; a published key never changes, and a
// slot's value is only ever replaced. The writer stores the value before the
// key (release), so a reader that sees a key (acquire) sees a value for it.
// The table is never more than half full, so every probe ends at an empty slot.
// Tables are never destroyed, not even at exit: a render thread may still be
// reading one while the program ends.
struct dictionary_table {
  struct slot {
    std::atomic<const char*> key{nullptr};  // a copy never freed; writer: release store once
    std::atomic<void*> value{nullptr};      // writer: release stores; readers: acquire loads
  };
  dictionary_table(size_t capacity, const dictionary_table* replaced)
      : mask(capacity - 1), slots(new slot[capacity]), older(replaced) {}
  const size_t mask;  // capacity - 1, the capacity a power of two
  slot* const slots;
  const dictionary_table* const older;  // the table this one replaced, kept for its readers
  size_t used = 0;                      // under the writers' mutex
};

// The dictionary: the newest table, the one readers use. Readers load it once
// (acquire) and probe that table. A writer that would fill it past half
// copies it into one twice the size and publishes that; the old table stays
// for readers still probing it, so nothing a reader holds is ever freed.
std::atomic<dictionary_table*> TLVCDICT{nullptr};
std::mutex DICTIONARY_WRITERS;

constexpr size_t FIRST_CAPACITY = 64;

using sym_table = std::map<std::string, void*>;

// ---- helpers ----------------------------------------------------------------

// FNV-1a over the name's bytes.
size_t name_hash(const char* name) {
  uint64_t h = 14695981039346656037ull;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++) h = (h ^ *p) * 1099511628211ull;
  return static_cast<size_t>(h);
}

// The slot holding name, or the empty slot where it would go. A reader must
// not take the value of an empty slot: a writer may fill it with another name
// at any moment.
dictionary_table::slot& probe(dictionary_table& t, const char* name, const char** key) {
  for (size_t i = name_hash(name) & t.mask;; i = (i + 1) & t.mask) {
    *key = t.slots[i].key.load(std::memory_order_acquire);
    if (*key == nullptr || std::strcmp(*key, name) == 0) return t.slots[i];
  }
}

// A copy of t, twice its capacity, with the same key copies. Under the mutex.
dictionary_table* grown(const dictionary_table& t) {
  auto* bigger = new dictionary_table((t.mask + 1) * 2, &t);
  for (size_t i = 0; i <= t.mask; i++) {
    const char* key = t.slots[i].key.load(std::memory_order_relaxed);
    if (key == nullptr) continue;
    const char* empty;
    dictionary_table::slot& s = probe(*bigger, key, &empty);
    s.value.store(t.slots[i].value.load(std::memory_order_relaxed), std::memory_order_relaxed);
    s.key.store(key, std::memory_order_relaxed);
    bigger->used++;
  }
  return bigger;
}

// The table to write to, made or grown so one more entry keeps it at most
// half full. Under the mutex.
dictionary_table& table_for_insert() {
  dictionary_table* t = TLVCDICT.load(std::memory_order_relaxed);
  if (t == nullptr) {
    t = new dictionary_table(FIRST_CAPACITY, nullptr);
    TLVCDICT.store(t, std::memory_order_release);
  } else if ((t->used + 1) * 2 > t->mask + 1) {
    t = grown(*t);
    TLVCDICT.store(t, std::memory_order_release);
  }
  return *t;
}

sym_table* table_of(void** table) { return table ? static_cast<sym_table*>(*table) : nullptr; }

// The binding of name in the first frame of the global environment, or NIL.
cell* global_slot(scheme* sc, const char* name) {
  return find_slot_in_frame(sc, sc->global_env, mk_symbol(sc, name ? name : ""));
}

}  // namespace

}  // namespace tlv

// ---- entry points: the shared dictionary ----------------------------------------

void* tlvc_getg(const char* name) {
  tlv::dictionary_table* t = tlv::TLVCDICT.load(std::memory_order_acquire);
  if (t == nullptr || name == nullptr) return nullptr;
  const char* key;
  tlv::dictionary_table::slot& s = tlv::probe(*t, name, &key);
  return key ? s.value.load(std::memory_order_acquire) : nullptr;
}

int32_t tlvc_setg(const char* name, void* value) {
  if (name == nullptr) return 0;
  std::lock_guard<std::mutex> lock(tlv::DICTIONARY_WRITERS);
  tlv::dictionary_table* current = tlv::TLVCDICT.load(std::memory_order_relaxed);
  const char* key = nullptr;
  if (current != nullptr) {
    tlv::dictionary_table::slot& s = tlv::probe(*current, name, &key);
    if (key != nullptr) {
      s.value.store(value, std::memory_order_release);
      return 1;
    }
  }
  tlv::dictionary_table& t = tlv::table_for_insert();
  tlv::dictionary_table::slot& s = tlv::probe(t, name, &key);
  s.value.store(value, std::memory_order_release);
  s.key.store(strdup(name), std::memory_order_release);
  t.used++;
  return 1;
}

// ---- entry points: symbol-value tables -------------------------------------------

void* llvm_init_sym_table() {
  std::printf("INITIALIZING THE SYM_TABLE FOR LLVM ------------------------------------------------\n");
  std::fflush(stdout);
  return new tlv::sym_table();
}

void llvm_set_sym_value(void** table, const char* name, void* value) {
  std::printf("SETTING VALUE %p  IN SYM: %s\n", value, name ? name : "");
  std::fflush(stdout);
  tlv::sym_table* t = tlv::table_of(table);
  if (t == nullptr) {
    CPPBridge::error("llvm_set_sym_value: no symbol table");
    return;
  }
  t->emplace(name ? name : "", value);
}

void* llvm_get_sym_value(void** table, const char* name) {
  tlv::sym_table* t = tlv::table_of(table);
  void* value = nullptr;
  if (t != nullptr) value = t->emplace(name ? name : "", nullptr).first->second;
  std::printf("GETTING VALUE %p  FROM SYM: %s\n", value, name ? name : "");
  std::fflush(stdout);
  if (t == nullptr) CPPBridge::error("llvm_get_sym_value: no symbol table");
  return value;
}

// ---- entry points: the global bindings -------------------------------------------

cell* llvm_find_slot(const char* name) {
  scheme* sc = tlv::compiled_code_interpreter();
  if (sc == nullptr) return tlv::compiled_code_inert_cell();
  cell* slot = tlv::global_slot(sc, name);
  if (slot != sc->NIL) return cdr(slot);
  std::printf("Failed to find slot: %s\n", name ? name : "");
  std::fflush(stdout);
  CPPBridge::error(("Error: scheme slot does not exist -> " + std::string(name ? name : "")).c_str());
  return sc->NIL;
}

// The binding's value changes as set! changes it: through the write barrier.
cell* llvm_set_slot(const char* name, cell* value) {
  scheme* sc = tlv::compiled_code_interpreter();
  if (sc == nullptr) return tlv::compiled_code_inert_cell();
  tlv::compiled_code_check_storable(value);
  // Interning may allocate: the value is kept across it.
  gc_protected keep(sc, value);
  cell* slot = tlv::global_slot(sc, name);
  if (slot == sc->NIL) {
    CPPBridge::error("Error: scheme slot does not exist");
    return sc->NIL;
  }
  insert_treadmill(sc, value);
  set_cdr_raw(slot, value);
  return sc->T;
}
