// The components units are made from, found by (type, subtype, manufacturer):
// the built-in units register at start, plug-ins when their shared object is
// loaded. A zero field of a looked-up description matches anything.
// Thread: any; one mutex guards the table.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audiounit/Unit.h"

namespace tlv::au {

struct Component {
  ComponentDescription description;
  std::string name;
  uint32_t version = 0x00010000;
  // Makes a unit whose elements carry the given channel counts (empty: the
  // unit's own defaults). Null when the unit cannot be made.
  std::function<std::shared_ptr<Unit>(const std::vector<uint32_t>& inputs, const std::vector<uint32_t>& outputs)>
      create;
};

class ComponentRegistry {
 public:
  static ComponentRegistry& shared();

  // A second registration of the same three codes replaces the first.
  void add(Component component);
  bool remove(const ComponentDescription& description);
  // The first component matching the description's non-zero codes.
  bool find(const ComponentDescription& description, Component* found) const;
  std::vector<Component> all() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Component> components_;
};

}  // namespace tlv::au
