// The list of area registries.
// Thread: additions while the program loads; reads from any thread after.
#include "SchemeInterface/AreaRegistry.h"

#include <algorithm>

namespace tlv {

namespace {

struct area {
  int rank;
  AreaInit init;
  AreaForget forget;
};

// Function-local, so registries added by static objects of other files find
// it made.
std::vector<area>& list() {
  static std::vector<area> registries;
  return registries;
}

std::vector<area> ranked() {
  std::vector<area> areas = list();
  std::stable_sort(areas.begin(), areas.end(), [](const area& a, const area& b) { return a.rank < b.rank; });
  return areas;
}

}  // namespace

AreaRegistry::AreaRegistry(int rank, AreaInit init, AreaForget forget) { list().push_back({rank, init, forget}); }

std::vector<AreaInit> area_registries() {
  std::vector<AreaInit> inits;
  for (const area& a : ranked()) inits.push_back(a.init);
  return inits;
}

std::vector<AreaForget> area_forgets() {
  std::vector<AreaForget> forgets;
  for (const area& a : ranked())
    if (a.forget != nullptr) forgets.insert(forgets.begin(), a.forget);
  return forgets;
}

}  // namespace tlv
