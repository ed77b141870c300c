// Parameter descriptions and values of a unit.
// Thread: see Parameters.h.
#include "platform/audiounit/Parameters.h"

#include <cstring>

namespace tlv::au {

// Holds a unit's parameter values in two atomic arrays and answers reads, writes and property
// requests from them. Defined values lie end to end in one array, each definition's start kept in
// a parallel list; indexed values sit in the other, numbered by id. Lookups try the indexed ids
// first and turn to the definitions only when that reports ErrInvalidParameter. Each definition
// added reallocates the defined array, so addresses handed out for render code hold only once
// defining is over.
void Parameters::define(const ParameterDefinition& d) {
  const size_t total = valueCount_ + d.elements;
  std::unique_ptr<std::atomic<float>[]> grown(new std::atomic<float>[total]);
  // Atomics can be neither copied nor moved, so the values are carried over one by one.
  for (size_t i = 0; i < valueCount_; ++i) grown[i].store(values_[i].load());
  for (size_t i = valueCount_; i < total; ++i) grown[i].store(d.defaultValue);
  first_.push_back(valueCount_);
  definitions_.push_back(d);
  values_ = std::move(grown);
  valueCount_ = total;
}

void Parameters::useIndexed(uint32_t count, const float* defaults) {
  // The old array is freed here, so an address of an indexed value obtained earlier no longer
  // holds; a count of 0 leaves no array at all.
  indexed_.reset(count != 0 ? new std::atomic<float>[count] : nullptr);
  for (uint32_t i = 0; i < count; ++i) indexed_[i].store(defaults != nullptr ? defaults[i] : 0.0f);
  indexedCount_ = count;
}

Status Parameters::indexedAddress(uint32_t id, Scope scope, uint32_t element) const {
  // A definition with the same global id takes precedence over the indexed one, so the id then
  // counts as not indexed.
  if (scope != ScopeGlobal || id >= indexedCount_ || find(id, scope) != nullptr) return ErrInvalidParameter;
  return element == 0 ? NoErr : ErrInvalidElement;
}

const ParameterDefinition* Parameters::find(uint32_t id, Scope scope) const {
  for (const auto& d : definitions_)
    if (d.id == id && d.scope == scope) return &d;
  return nullptr;
}

size_t Parameters::indexOf(const ParameterDefinition* d, uint32_t element) const {
  // The pointer must come from find, as its distance from the start is the definition's position.
  // With definitions of 1, 2 and 4 elements the starts are 0, 1 and 3, so element 2 of the third
  // is value 5.
  return first_[size_t(d - definitions_.data())] + element;
}

const std::atomic<float>* Parameters::value(uint32_t id, Scope scope, uint32_t element) const {
  // Only ErrInvalidParameter falls through to the definitions; an indexed id with a nonzero
  // element ends here with null.
  if (Status s = indexedAddress(id, scope, element); s != ErrInvalidParameter) return s == NoErr ? &indexed_[id] : nullptr;
  const ParameterDefinition* d = find(id, scope);
  if (d == nullptr || element >= d->elements) return nullptr;
  return &values_[indexOf(d, element)];
}

Status Parameters::get(uint32_t id, Scope scope, uint32_t element, float* out) const {
  if (Status s = indexedAddress(id, scope, element); s != ErrInvalidParameter) {
    if (s != NoErr) return s;
    if (out == nullptr) return ErrParam;
    *out = indexed(id);
    return NoErr;
  }
  const ParameterDefinition* d = find(id, scope);
  if (d == nullptr) return ErrInvalidParameter;
  if (element >= d->elements) return ErrInvalidElement;
  if (out == nullptr) return ErrParam;
  *out = values_[indexOf(d, element)].load(std::memory_order_relaxed);
  return NoErr;
}

Status Parameters::check(uint32_t id, Scope scope, uint32_t element, float v) const {
  if (Status s = indexedAddress(id, scope, element); s != ErrInvalidParameter) return s;
  const ParameterDefinition* d = find(id, scope);
  if (d == nullptr) return ErrInvalidParameter;
  if (element >= d->elements) return ErrInvalidElement;
  // Written as a negated in-range test so that NaN, which fails both comparisons, is refused too.
  if (!(v >= d->minValue && v <= d->maxValue)) return ErrInvalidPropertyValue;
  return NoErr;
}

Status Parameters::set(uint32_t id, Scope scope, uint32_t element, float v) {
  if (Status s = check(id, scope, element, v); s != NoErr) return s;
  // The check has passed, so an address that isn't indexed must be a defined one, and the find
  // below can't return null.
  if (indexedAddress(id, scope, element) == NoErr) {
    setIndexed(id, v);
    return NoErr;
  }
  values_[indexOf(find(id, scope), element)].store(v, std::memory_order_relaxed);
  return NoErr;
}

void Parameters::resetAll() {
  for (size_t i = 0; i < definitions_.size(); ++i)
    for (uint32_t e = 0; e < definitions_[i].elements; ++e)
      values_[first_[i] + e].store(definitions_[i].defaultValue, std::memory_order_relaxed);
}

// ---- properties ----------------------------------------------------------------

namespace {

// Indexed ids (global scope) first, then the defined ones, in definition order.
uint32_t ids_in(const std::vector<ParameterDefinition>& defs, uint32_t indexed, Scope scope, uint32_t* out) {
  // The count comes out the same with or without an output array, so callers size the list with a
  // null one first.
  uint32_t n = 0;
  if (scope == ScopeGlobal)
    for (uint32_t id = 0; id < indexed; ++id) {
      // An id both indexed and defined is listed once, among the definitions: four indexed ids
      // with global id 2 also defined give 0, 1, 3, 2.
      bool defined = false;
      for (const auto& d : defs) defined = defined || (d.id == id && d.scope == scope);
      if (defined) continue;
      if (out != nullptr) out[n] = id;
      ++n;
    }
  for (const auto& d : defs)
    if (d.scope == scope) {
      if (out != nullptr) out[n] = d.id;
      ++n;
    }
  return n;
}

ParameterInfo info_of(const ParameterDefinition& d) {
  ParameterInfo info{};
  // The struct starts zeroed and the last byte is never written, so a name cut short still ends in
  // NUL.
  std::strncpy(info.name, d.name, sizeof info.name - 1);
  info.clumpId = d.clumpId;
  info.unit = d.unit;
  info.minValue = d.minValue;
  info.maxValue = d.maxValue;
  info.defaultValue = d.defaultValue;
  info.flags = ParamIsReadable | ParamIsWritable | ParamHasName | (d.clumpId != 0 ? uint32_t(ParamHasClump) : 0u);
  return info;
}

}  // namespace

Status Parameters::info(uint32_t id, Scope scope, ParameterInfo& out) const {
  const ParameterDefinition* d = find(id, scope);
  if (d == nullptr) return ErrInvalidParameter;
  out = info_of(*d);
  return NoErr;
}

Status Parameters::getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size) const {
  uint32_t n = 0;
  switch (id) {
    case PropParameterList: n = ids_in(definitions_, indexedCount_, scope, nullptr) * uint32_t(sizeof(uint32_t)); break;
    case PropParameterInfo:
      // For this property the element argument carries the parameter's id.
      if (find(element, scope) == nullptr) return ErrInvalidParameter;
      n = sizeof(ParameterInfo);
      break;
    // A fixed size to offer; getProperty reports the length actually written, NUL included.
    case PropParameterClumpName: n = 64; break;
    default: return ErrInvalidProperty;
  }
  if (size != nullptr) *size = n;
  return NoErr;
}

// The clump-name request carries the clump id in its first four bytes and
// gets the name back as a NUL-terminated text in the same buffer.
Status Parameters::getProperty(uint32_t id, Scope scope, uint32_t element, void* data, uint32_t* ioSize) const {
  if (data == nullptr || ioSize == nullptr) return ErrParam;
  switch (id) {
    case PropParameterList: {
      const uint32_t n = ids_in(definitions_, indexedCount_, scope, nullptr);
      // A buffer too small for the whole list is refused rather than filled in part.
      if (*ioSize < n * sizeof(uint32_t)) return ErrParam;
      std::vector<uint32_t> ids(n);
      ids_in(definitions_, indexedCount_, scope, ids.data());
      // An empty vector may give a null pointer, which memcpy must not be passed even for zero
      // bytes.
      if (n != 0) std::memcpy(data, ids.data(), n * sizeof(uint32_t));
      *ioSize = n * uint32_t(sizeof(uint32_t));
      return NoErr;
    }
    case PropParameterInfo: {
      const ParameterDefinition* d = find(element, scope);
      if (d == nullptr) return ErrInvalidParameter;
      if (*ioSize < sizeof(ParameterInfo)) return ErrParam;
      const ParameterInfo info = info_of(*d);
      std::memcpy(data, &info, sizeof info);
      *ioSize = sizeof info;
      return NoErr;
    }
    case PropParameterClumpName: {
      if (*ioSize < sizeof(uint32_t)) return ErrParam;
      uint32_t clump;
      // Read out before the search, since the name later overwrites these same bytes.
      std::memcpy(&clump, data, sizeof clump);
      for (const auto& d : definitions_) {
        // The first definition in the clump supplies the name. Clump 0 means no clump, so asking
        // for it matches nothing and ends in ErrInvalidPropertyValue.
        if (d.clumpId != clump || clump == 0) continue;
        const size_t len = std::strlen(d.clumpName);
        if (*ioSize < len + 1) return ErrParam;
        std::memcpy(data, d.clumpName, len + 1);
        *ioSize = uint32_t(len + 1);
        return NoErr;
      }
      return ErrInvalidPropertyValue;
    }
    default: return ErrInvalidProperty;
  }
}

}  // namespace tlv::au
