// The list of area registries.
// Thread: additions while the program loads; reads from any thread after.
#include "SchemeInterface/AreaRegistry.h"

#include <algorithm>
#include <utility>

namespace tlv {

namespace {

// Function-local, so registries added by static objects of other files find
// it made.
std::vector<std::pair<int, AreaInit>>& list() {
  static std::vector<std::pair<int, AreaInit>> registries;
  return registries;
}

}  // namespace

AreaRegistry::AreaRegistry(int rank, AreaInit init) { list().emplace_back(rank, init); }

std::vector<AreaInit> area_registries() {
  std::vector<std::pair<int, AreaInit>> ranked = list();
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<AreaInit> inits;
  for (const auto& [rank, init] : ranked) inits.push_back(init);
  return inits;
}

}  // namespace tlv
