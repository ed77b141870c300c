// A unit's parameters: their descriptions (the parameter list and info
// properties answer from them) and their values, one per element of the
// scope they live in; and indexed values, ids 0 .. count-1 of the global
// scope's element 0, whose descriptions the unit gives itself (see
// Unit::getParameterInfo). Values are atomics: any thread reads the last one
// applied; the render thread applies timed changes at their sample.
// Thread: define only before the unit is shared; get/set on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audiounit/AudioUnitTypes.h"

namespace tlv::au {

struct ParameterDefinition {
  uint32_t id;
  Scope scope;
  uint32_t elements;  // values kept: one per element 0 .. elements-1
  const char* name;   // at most 51 bytes
  uint32_t unit;      // the parameter unit number (0 generic, 13 decibels, 18 pan, ...)
  float minValue, maxValue, defaultValue;
  uint32_t clumpId = 0;        // 0: none
  const char* clumpName = "";  // the group's name when clumpId is not 0
};

class Parameters {
 public:
  void define(const ParameterDefinition& definition);
  // `count` indexed values, each starting at defaults[i] (0 without
  // defaults). They take any value a host sets: their range is only
  // information for editors. Replaces earlier indexed values.
  void useIndexed(uint32_t count, const float* defaults = nullptr);
  uint32_t indexedCount() const { return indexedCount_; }
  // Indexed value `id`; the caller checks id < indexedCount(). Thread: any.
  float indexed(uint32_t id) const { return indexed_[id].load(std::memory_order_relaxed); }
  void setIndexed(uint32_t id, float v) { indexed_[id].store(v, std::memory_order_relaxed); }

  // Answers PropParameterList, PropParameterInfo and PropParameterClumpName;
  // ErrInvalidProperty for any other id, so units can ask this first.
  Status getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size) const;
  Status getProperty(uint32_t id, Scope scope, uint32_t element, void* data, uint32_t* ioSize) const;

  // The description of a defined parameter; ErrInvalidParameter for any
  // other (indexed values have none here).
  Status info(uint32_t id, Scope scope, ParameterInfo& out) const;

  Status get(uint32_t id, Scope scope, uint32_t element, float* value) const;
  // Checks the address and range: ErrInvalidParameter, ErrInvalidElement,
  // ErrInvalidPropertyValue (outside min..max) — and stores nothing then.
  Status check(uint32_t id, Scope scope, uint32_t element, float value) const;
  Status set(uint32_t id, Scope scope, uint32_t element, float value);
  // Every defined value back to its default (indexed values stay).
  void resetAll();

  // The value's address for render code that reads it each block.
  // Null when the address names no value. Thread: any.
  const std::atomic<float>* value(uint32_t id, Scope scope, uint32_t element) const;
  const std::vector<ParameterDefinition>& definitions() const { return definitions_; }

 private:
  const ParameterDefinition* find(uint32_t id, Scope scope) const;
  size_t indexOf(const ParameterDefinition* d, uint32_t element) const;

  std::vector<ParameterDefinition> definitions_;
  std::vector<size_t> first_;  // first value of each definition
  std::unique_ptr<std::atomic<float>[]> values_;
  size_t valueCount_ = 0;
  std::unique_ptr<std::atomic<float>[]> indexed_;
  uint32_t indexedCount_ = 0;
  // Whether (id, scope, element) names an indexed value: ErrInvalidElement
  // for an indexed id of another element, NoErr when it does, and
  // ErrInvalidParameter when it is no indexed id at all.
  Status indexedAddress(uint32_t id, Scope scope, uint32_t element) const;
};

}  // namespace tlv::au
