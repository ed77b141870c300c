// The native registry's table of rows.
// Thread: additions while the program loads; reads from any thread after.
#include "NativeScheme/NativeRegistry.h"

#include <algorithm>

namespace tlv {

namespace {

// Function-local, so rows added by static objects of other files find it made.
std::vector<NativeRow>& table() {
  static std::vector<NativeRow> rows;
  return rows;
}

std::vector<std::pair<const char*, foreign_func>>& extras() {
  static std::vector<std::pair<const char*, foreign_func>> natives;
  return natives;
}

}  // namespace

NativeRows::NativeRows(std::initializer_list<NativeRow> rows) {
  table().insert(table().end(), rows.begin(), rows.end());
}

std::vector<NativeRow> native_rows() {
  std::vector<NativeRow> rows = table();
  std::stable_sort(rows.begin(), rows.end(), [](const NativeRow& a, const NativeRow& b) { return a.number < b.number; });
  return rows;
}

NativeExtras::NativeExtras(std::initializer_list<std::pair<const char*, foreign_func>> natives) {
  extras().insert(extras().end(), natives.begin(), natives.end());
}

std::vector<std::pair<const char*, foreign_func>> native_extras() { return extras(); }

}  // namespace tlv
