// Reading the arguments of a native by position: a missing argument or one
// of the wrong kind raises IncorrectSchemeOBJ, which ends the native call
// with an interpreter error.
// Thread: the interpreter's.
#pragma once

#include <cstdint>

#include "scheme/cell.h"

namespace tlv {

// The n-th argument (from 0).
inline cell* argument(cell* args, int n) {
  for (int i = 0; i < n; i++) args = pair_cdr(args);
  return pair_car(args);
}

inline bool has_argument(cell* args, int n) {
  for (int i = 0; i < n; i++) {
    if (!is_pair(args)) return false;
    args = cdr(args);
  }
  return is_pair(args);
}

inline double real_argument(cell* args, int n) {
  cell* c = argument(args, n);
  if (!is_number(c)) raise_incorrect_scheme_obj("Attempting to return a number from a non-number obj");
  return rvalue(c);
}

inline int64_t integer_argument(cell* args, int n) {
  cell* c = argument(args, n);
  if (!is_number(c)) raise_incorrect_scheme_obj("Attempting to return a number from a non-number obj");
  return ivalue(c);
}

}  // namespace tlv
