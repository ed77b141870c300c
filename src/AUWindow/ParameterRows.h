// What a generic parameter editor shows of a unit, decided without a
// display: a section per scope (global, input, output) that has
// parameters, with how many elements its element field chooses from, and a
// row per parameter (name, range, default, whether it is a switch, unit
// text); and the value a typed text sets.
// Thread: any that may read the unit's parameter descriptions (not the
// audio render thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/audiounit/AudioUnitTypes.h"

namespace tlv::au {
class Unit;
}

namespace tlv::auwindow {

struct ParameterRow {
  uint32_t id;
  std::string name;
  std::string unitText;  // "dB", "Hz", ...; empty for plain numbers
  float minValue, maxValue, defaultValue;
  bool boolean;          // a check box rather than a slider
};

struct ScopeSection {
  au::Scope scope;
  // Elements the rows can show: the most any row's parameter has values
  // for (input and output buses, the sampler's slots); 1 needs no field.
  uint32_t elements;
  std::vector<ParameterRow> rows;  // in the order the unit lists them
};

// A parameter whose values go on past this many elements is shown for the
// first MAX_ELEMENTS only.
constexpr uint32_t MAX_ELEMENTS = 4096;

std::vector<ScopeSection> parameter_sections(au::Unit& unit);

// The short text of a parameter unit number.
std::string unit_text(uint32_t unit);

// The value a typed text sets: a number (surrounding blanks allowed),
// clamped to the row's range; nothing for any other text.
std::optional<float> typed_value(const ParameterRow& row, const std::string& text);

// A value as the value field shows it.
std::string value_text(float value);

const char* scope_name(au::Scope scope);

}  // namespace tlv::auwindow
