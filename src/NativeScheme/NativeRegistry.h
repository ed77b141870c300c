// The native registry's table: numbered rows of Scheme names and natives,
// which each subsystem adds from its own source file, and which every process
// registers in the order of their numbers.
// Thread: rows are added while the program loads, before `main`; the table is
// read by any thread afterwards.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include "scheme/scheme.h"

namespace tlv {

struct NativeRow {
  int number;        // registration order, 1 to 360
  const char* name;  // Scheme name
  foreign_func native;
};

// A subsystem's rows. Define one at namespace scope with external "C" linkage
// in the file that holds the natives, and name it to the linker in that
// subsystem's CMakeLists (a library member nothing else names is not linked):
//   extern "C" const tlv::NativeRows tlv_native_rows_clock{{349, "clock:set-offset", ...}};
//   target_link_options(lib INTERFACE "LINKER:--undefined=tlv_native_rows_clock")
class NativeRows {
 public:
  NativeRows(std::initializer_list<NativeRow> rows);
};

// Every row added so far, in the order of their numbers.
std::vector<NativeRow> native_rows();

// Natives an area adds beyond the table's rows, registered after all of
// them, in the order they were added. Defined and named to the linker as
// the rows are.
class NativeExtras {
 public:
  NativeExtras(std::initializer_list<std::pair<const char*, foreign_func>> natives);
};

std::vector<std::pair<const char*, foreign_func>> native_extras();

}  // namespace tlv
