// Working arrays, number reading and selection lists of the vector natives.
// Thread: executer of the calling process.
#include "NumericNatives/NumericSupport.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "CPPBridge/CPPBridge.h"

namespace tlv::numeric {

// Turns Scheme cells into plain arrays and index lists for the numeric natives, and reports what
// it refuses. A selection goes through read_selection, which fills a Selection without allocating,
// then slice_in_range, then pick, which writes the indices into the thread's Scratch. pick checks
// nothing itself, so it must come last. A thread gets the same arrays on each call, so a pointer
// from pick lasts only until the next pick there.
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

void report(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  CPPBridge::error(text);
}

bool truncated_integer(cell* c, int64_t* out) {
  if (!is_number(c)) return false;
  const num n = nvalue(c);
  if (n.num_type != NUM_REAL) {
    *out = num_ivalue(n);
    return true;
  }
  // Truncating before the range test turns 2.9 into 2 and -2.9 into -2, so the cast below meets a
  // whole value it can hold.
  const double t = std::trunc(n.value.rvalue);
  // -2^63 converts exactly; 2^63 and beyond (and NaN) do not.
  if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return false;
  *out = static_cast<int64_t>(t);
  return true;
}

bool read_numbers(const char* who, const char* what, cell* v, int64_t n, std::vector<double>& into) {
  into.resize(static_cast<size_t>(n));
  cell** slots = vector_array(v);
  double* to = into.data();
  for (int64_t i = 0; i < n; i++) {
    if (!number_value(cell_load(slots[i]), &to[i])) {
      report("%s: element %lld of %s is not a number", who, static_cast<long long>(i), what);
      return false;
    }
  }
  return true;
}

namespace {

// A slice value: an integer number, or a character standing for its code.
bool slice_integer(cell* c, int64_t* out) {
  if (!(is_number(c) || is_character(c)) || !is_integer(c)) return false;
  *out = integer_value(c);
  return true;
}

bool read_mask(const char* who, cell* mask, int64_t n, Selection* sel) {
  cell** slots = vector_array(mask);
  int64_t count = 0;
  for (int64_t k = 0; k < length(mask); k++) {
    double v;
    if (!number_value(cell_load(slots[k]), &v)) {
      report("%s: element %lld of the mask is not a number", who, static_cast<long long>(k));
      return false;
    }
    if (v == 0.0) continue;
    // Zeros beyond A's end are accepted, since they were skipped above: for n = 3 the mask 1 0 1 0
    // passes, while 1 0 0 1 is refused at 3.
    if (k >= n) {
      report("Mask true values must not exceed the range of Vector A (true at %lld, length %lld)",
             static_cast<long long>(k), static_cast<long long>(n));
      return false;
    }
    count++;
  }
  sel->kind = Selection::MASK;
  sel->mask = mask;
  sel->count = count;
  return true;
}

}  // namespace

bool read_selection(const char* who, cell* list, int64_t n, Selection* sel) {
  cell* first = pair_car(list);
  if (is_vector(first)) return read_mask(who, first, n, sel);
  cell* rest = pair_cdr(list);
  cell* size = pair_car(rest);
  cell* stride = pair_car(pair_cdr(rest));
  if (!slice_integer(first, &sel->start) || !slice_integer(size, &sel->size) || !slice_integer(stride, &sel->stride)) {
    report("Bad vector slice! - non integer value detected");
    return false;
  }
  if (sel->start < 0 || sel->size < 0 || sel->stride < 1) {
    report("Bad vector slice! - start and size must not be negative, stride must be 1 or more");
    return false;
  }
  sel->kind = Selection::SLICE;
  sel->count = sel->size;
  return true;
}

bool slice_in_range(const Selection& sel, int64_t n) {
  if (sel.kind != Selection::SLICE) return true;
  // 128 bits keep the product from overflowing when size and stride are both large. Start 1, size
  // 3, stride 2 ends at 1 + 2·2 = 5, so n must be 6 or more.
  const __int128 last = static_cast<__int128>(sel.start) + static_cast<__int128>(sel.size - 1) * sel.stride;
  if (last >= n) {
    report("Total slice range must not exceed the range of Vector A");
    return false;
  }
  return true;
}

const int64_t* pick(const Selection& sel) {
  std::vector<int64_t>& picks = scratch().picks;
  picks.resize(static_cast<size_t>(sel.count));
  if (sel.kind == Selection::SLICE) {
    for (int64_t j = 0; j < sel.count; j++) picks[static_cast<size_t>(j)] = sel.start + j * sel.stride;
  } else if (sel.kind == Selection::MASK) {
    cell** slots = vector_array(sel.mask);
    int64_t j = 0;
    // The loop ends at the last true element without testing the mask's length, so the mask must
    // not have changed since read_mask counted it. Mask 0 1 1 with count 2 gives 1, 2.
    for (int64_t k = 0; j < sel.count; k++)
      if (rvalue(cell_load(slots[k])) != 0.0) picks[static_cast<size_t>(j++)] = k;
  }
  return picks.data();
}

}  // namespace tlv::numeric
