// Shared pieces of the custom plug-ins' tests: each unit opened as the
// static class or through its shared object, property sets of function
// addresses, a constant source on the input, and slices rendered into
// buffers of our own.
// Thread: the test's own (it is also the render thread), unless a test says.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PluginFixture.h"
#include "TalvoroCustom.h"
#include "TalvoroCustomMU.h"
#include "custom_dsp.h"

namespace tlv::test {

using plugins::TalvoroCustom;
using plugins::TalvoroCustomMU;

constexpr uint32_t PROP_STATE = 64191, PROP_USER = 64192, PROP_SAMPLE = 64193, PROP_BUFFER = 64194;

// A function's address as the property's data pointer (any non-zero size).
template <class F>
au::Status set_function(au::Unit& unit, uint32_t id, F* fn) {
  return unit.setProperty(id, au::ScopeGlobal, 0, reinterpret_cast<const void*>(fn), 4);
}

// The custom effect with a constant source of `values` on its input (none
// when empty).
struct EffectRig {
  explicit EffectRig(bool shared, std::vector<float> values = {}, const std::vector<uint32_t>& inputs = {},
                     const std::vector<uint32_t>& outputs = {})
      : constant(values.empty() ? std::vector<float>{0.0f} : values),
        unit(open_unit<TalvoroCustom>(shared, inputs, outputs)) {
    source.unit = &constant;
    if (unit != nullptr && !values.empty()) unit->setInputSource(0, &source);
    constant.initialize();
  }
  ~EffectRig() {
    if (unit != nullptr) unit->setInputSource(0, nullptr);
  }
  ConstantSource constant;
  au::InputSource source;
  std::shared_ptr<au::Unit> unit;
};

// `count` slices of `frames` from sample `start`, channel by channel.
inline std::vector<std::vector<float>> render_run(au::Unit& unit, uint32_t frames, uint32_t count,
                                                  double start = 0) {
  std::vector<std::vector<float>> out(unit.outputChannels(0));
  for (uint32_t k = 0; k < count; ++k) {
    const Slice s = render_slice(unit, 0, start + double(k) * frames, frames);
    EXPECT_EQ(s.status, au::NoErr);
    for (size_t c = 0; c < out.size() && c < s.channels.size(); ++c)
      out[c].insert(out[c].end(), s.channels[c].begin(), s.channels[c].end());
  }
  return out;
}

// ---- calls whose status the property tables check ----

// Reads custom property `id` in the global scope.
inline au::Status read_custom_property(au::Unit& unit, uint32_t id) {
  uint32_t v = 0, size = 4;
  return unit.getProperty(id, au::ScopeGlobal, 0, &v, &size);
}

inline au::Status read_parameter_info(au::Unit& unit, au::Scope scope, uint32_t element) {
  au::ParameterInfo info{};
  uint32_t size = sizeof info;
  return unit.getProperty(au::PropParameterInfo, scope, element, &info, &size);
}

// Reads parameter 0 of element 0 in `scope`.
inline au::Status read_parameter(au::Unit& unit, au::Scope scope) {
  float v = 0;
  return unit.getParameter(0, scope, 0, &v);
}

inline au::Status value_strings_info(au::Unit& unit, uint32_t element) {
  uint32_t size = 0;
  bool writable = false;
  return unit.getPropertyInfo(au::PropParameterValueStrings, au::ScopeGlobal, element, &size, &writable);
}

// Initializes the unit, then sets a mono output format.
inline au::Status set_format_once_initialized(au::Unit& unit) {
  if (au::Status s = unit.initialize(); s != au::NoErr) return s;
  const au::StreamFormat f = au::canonicalFormat(44100, 1);
  return unit.setProperty(au::PropStreamFormat, au::ScopeOutput, 0, &f, sizeof f);
}

}  // namespace tlv::test
