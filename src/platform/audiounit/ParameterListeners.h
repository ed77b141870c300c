// Parameter listeners: whoever shows a unit's parameter (an editor window)
// registers for its address (unit, id, scope, element) and is told when
// someone else changes it; a preset restored tells every listener of the
// unit. The registry only compares unit addresses, so a change told after
// its unit went reaches nobody; a listener keeps its unit alive itself.
// Thread: any but the audio render thread. The render thread hands its
// changes to the audio host's queue thread, which tells them here.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "platform/audiounit/AudioUnitTypes.h"

namespace tlv::au {

class Unit;

struct ParameterAddress {
  uint32_t id;
  Scope scope;
  uint32_t element;
};

class ParameterListener {
 public:
  virtual ~ParameterListener() = default;
  // Called with the registry's lock held: answer quickly (note the change,
  // hop elsewhere) and never call the registry back.
  // Thread: whichever tells the change (never the render thread).
  virtual void parameterChanged(const Unit* unit, const ParameterAddress& address, float value) = 0;
  // Any parameter of the unit may have changed (a preset was restored).
  virtual void unitChanged(const Unit* unit) = 0;
};

class ParameterListeners {
 public:
  static ParameterListeners& shared();

  void add(const Unit* unit, const ParameterAddress& address, ParameterListener* listener);
  // Every registration of the listener; once this returns, no call runs on
  // it or ever will.
  void removeAll(ParameterListener* listener);
  // Tells the listeners of the address, all but `except` (the one that made
  // the change).
  void notify(const Unit* unit, const ParameterAddress& address, float value,
              const ParameterListener* except = nullptr);
  void notifyUnit(const Unit* unit);
  size_t registrations() const;

 private:
  using Key = std::tuple<const Unit*, uint32_t, uint32_t, uint32_t>;  // unit, id, scope, element
  mutable std::mutex mutex_;  // held while listeners are told, so removal waits for them
  std::map<Key, std::vector<ParameterListener*>> listeners_;
};

}  // namespace tlv::au
