// The parameter listener registry.
// Thread: see ParameterListeners.h.
#include "platform/audiounit/ParameterListeners.h"

#include <algorithm>

namespace tlv::au {

// Keeps, for each parameter address, the list of listeners registered there and calls them when a
// value changes. One mutex covers the map and the callbacks alike, so a listener that called back
// in would deadlock on it. Registrations go in by full address, while removal searches by listener
// and the unit-wide notice searches by unit.
ParameterListeners& ParameterListeners::shared() {
  static ParameterListeners* registry = new ParameterListeners;  // outlives every static listener
  return *registry;
}

void ParameterListeners::add(const Unit* unit, const ParameterAddress& a, ParameterListener* listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ParameterListener*>& list = listeners_[Key{unit, a.id, uint32_t(a.scope), a.element}];
  if (std::find(list.begin(), list.end(), listener) == list.end()) list.push_back(listener);
}

void ParameterListeners::removeAll(ParameterListener* listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto i = listeners_.begin(); i != listeners_.end();) {
    std::vector<ParameterListener*>& list = i->second;
    list.erase(std::remove(list.begin(), list.end(), listener), list.end());
    // An entry left without listeners is dropped, so an emptied address doesn't linger in the map;
    // erase hands back the next iterator because the old one is invalid.
    i = list.empty() ? listeners_.erase(i) : std::next(i);
  }
}

void ParameterListeners::notify(const Unit* unit, const ParameterAddress& a, float value,
                                const ParameterListener* except) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto i = listeners_.find(Key{unit, a.id, uint32_t(a.scope), a.element});
  if (i == listeners_.end()) return;
  for (ParameterListener* l : i->second)
    if (l != except) l->parameterChanged(unit, a, value);
}

void ParameterListeners::notifyUnit(const Unit* unit) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ParameterListener*> told;
  // Tuples compare member by member, so the key with three zeros sorts first among the unit's keys
  // and its entries lie side by side from there.
  for (auto i = listeners_.lower_bound(Key{unit, 0, 0, 0}); i != listeners_.end() && std::get<0>(i->first) == unit;
       ++i)
    for (ParameterListener* l : i->second)
      if (std::find(told.begin(), told.end(), l) == told.end()) {
        // A listener registered for five parameters of the unit is told once, not five times.
        told.push_back(l);
        l->unitChanged(unit);
      }
}

size_t ParameterListeners::registrations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& [key, list] : listeners_) n += list.size();
  return n;
}

}  // namespace tlv::au
