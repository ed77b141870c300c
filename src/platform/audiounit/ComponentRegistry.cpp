// The component table.
#include "platform/audiounit/ComponentRegistry.h"

namespace tlv::au {

namespace {

// Keeps a list of components behind one mutex and compares descriptions in two ways. Adding and
// removing need all three codes equal, so the list holds at most one entry per triple, while a
// lookup lets a zero code stand for anything. Results leave as copies made under the lock.
bool same_codes(const ComponentDescription& a, const ComponentDescription& b) {
  return a.type == b.type && a.subtype == b.subtype && a.manufacturer == b.manufacturer;
}

// Only `wanted` has wildcards: wanted {5, 0, 0} matches have {5, 7, 9}, but a zero in `have` does
// not match a wanted 7.
bool matches(const ComponentDescription& wanted, const ComponentDescription& have) {
  return (wanted.type == 0 || wanted.type == have.type) && (wanted.subtype == 0 || wanted.subtype == have.subtype) &&
         (wanted.manufacturer == 0 || wanted.manufacturer == have.manufacturer);
}

}  // namespace

ComponentRegistry& ComponentRegistry::shared() {
  static ComponentRegistry registry;
  return registry;
}

void ComponentRegistry::add(Component component) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& c : components_) {
    if (same_codes(c.description, component.description)) {
      // The replacement keeps its place in the list, so the order in which wildcard lookups meet
      // components does not change.
      c = std::move(component);
      return;
    }
  }
  components_.push_back(std::move(component));
}

bool ComponentRegistry::remove(const ComponentDescription& description) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = components_.begin(); it != components_.end(); ++it) {
    if (same_codes(it->description, description)) {
      components_.erase(it);
      return true;
    }
  }
  return false;
}

bool ComponentRegistry::find(const ComponentDescription& description, Component* found) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& c : components_) {
    if (matches(description, c.description)) {
      // A null `found` turns the lookup into a plain test for presence.
      if (found != nullptr) *found = c;
      return true;
    }
  }
  return false;
}

std::vector<Component> ComponentRegistry::all() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return components_;
}

}  // namespace tlv::au
