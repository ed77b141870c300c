// What the vector and matrix natives share: per-thread working arrays, reading
// vectors of numbers into doubles, selection lists (slices and masks) and
// writing results into a target vector, in place when cells are recycled.
// Thread: executer of the calling process; the working arrays are per thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "scheme/scheme.h"

namespace tlv::numeric {

// ---- types -------------------------------------------------------------------

// Working arrays of one thread. They only grow: a call resizes what it uses
// and leaves the capacity for the next call, so steady use allocates nothing.
struct Scratch {
  std::vector<double> a;       // the first operand's values
  std::vector<double> b;       // the second operand's values
  std::vector<double> out;     // a result apart from the operands
  std::vector<int64_t> picks;  // indices a selection picks, in order
  std::vector<uint8_t> flags;  // a 0/1 mask
};
Scratch& scratch();

// A selection list read and checked against the length of A: which indices
// it picks, in order, lands in Scratch::picks once all checks have passed
// (`pick`), so that a rejected call allocates nothing for it.
struct Selection {
  enum Kind { NONE, SLICE, MASK } kind = NONE;
  int64_t start = 0, size = 0, stride = 1;  // a slice
  int64_t count = 0;                        // indices picked (slice: size; mask: its true positions)
  cell* mask = nullptr;                     // the mask vector
};

// ---- helpers -----------------------------------------------------------------

// An error line through the log bridge, formatted like printf.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The value of a number cell; false for any other cell. Reals are read
// straight, integers and rationals through their kind.
inline bool number_value(cell* c, double* out) {
  if (!is_number(c)) return false;
  const num n = nvalue(c);
  *out = n.num_type == NUM_REAL ? n.value.rvalue : num_rvalue(n);
  return true;
}

// The integer a number stands for, truncated toward zero; false for a
// non-number, NaN, the infinities and reals outside the 64-bit range.
bool truncated_integer(cell* c, int64_t* out);

// The first `n` elements of the vector `v` as doubles into `into`; on an
// element that is not a number, reports "<who>: element <i> of <what> is not
// a number" and answers false.
bool read_numbers(const char* who, const char* what, cell* v, int64_t n, std::vector<double>& into);

// Reads the selection list `list` (a non-empty list) over a vector A of
// length `n`: a list whose first element is a vector is a mask, any other a
// slice (start size stride) of integers. Checks the slice's integers and
// signs, and that the mask holds numbers and no true position at or beyond
// `n`; the slice's range against `n` is checked by `slice_in_range`, which
// callers run in their own order of checks. Answers false after a report.
bool read_selection(const char* who, cell* list, int64_t n, Selection* sel);
// The last index of a slice below `n`; reports "Total slice range must not
// exceed the range of Vector A" otherwise.
bool slice_in_range(const Selection& sel, int64_t n);
// Fills Scratch::picks with the selection's indices and answers them.
const int64_t* pick(const Selection& sel);

// The vector length of a cell known to be a vector.
inline int64_t length(cell* v) { return static_cast<int64_t>(v->_size); }

// ---- writing results ---------------------------------------------------------

// With cells recycled, the number cell in a target slot is changed in place
// only when it is not a literal of the code (the reader marks its number cells
// immutable, and `(vector 1 2 3)` holds those very cells); any other slot (the
// shared empty list of `(make-vector n)`, characters, literals, an integer held
// in the reference itself, which is immutable) gets a new real.
inline bool recyclable(cell* slot) { return is_number(slot) && !is_immutable(slot); }

inline bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// Writes value_of(i) for i = 0 … n−1 into elements 0 … n−1 of `target`,
// whose length the caller has checked: new reals, or, with `recycle`, the
// recyclable cells changed in place into reals. One cell held by several
// slots would keep only the last value written; a second pass gives every
// slot whose cell no longer shows its value a new real, so that each slot
// ends with its own value. A recycled cell that is also bound to a variable,
// or held by another vector, changes there too: recycling is for vectors
// whose number cells nothing else holds.
template <class ValueOf>
void write_reals(scheme* sc, cell* target, int64_t n, bool recycle, ValueOf value_of) {
  cell** slots = vector_array(target);
  if (!recycle) {
    for (int64_t i = 0; i < n; i++) set_vector_elem(sc, target, i, mk_real(sc, value_of(i)));
    return;
  }
  bool recycled = false;
  for (int64_t i = 0; i < n; i++) {
    cell* slot = cell_load(slots[i]);
    const double v = value_of(i);
    if (recyclable(slot)) {
      set_num_kind(slot, NUM_REAL);
      slot->_object._number.rvalue = v;
      recycled = true;
    } else {
      set_vector_elem(sc, target, i, mk_real(sc, v));
    }
  }
  if (!recycled) return;
  for (int64_t i = 0; i < n; i++) {
    const double v = value_of(i);
    if (!same_bits(cell_load(slots[i])->_object._number.rvalue, v))
      set_vector_elem(sc, target, i, mk_real(sc, v));
  }
}

}  // namespace tlv::numeric
