// The generic editor's rows: the unit's parameter lists and descriptions,
// the element counts found by asking for values, typed values.
// Thread: see ParameterRows.h.
#include "AUWindow/ParameterRows.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/audiounit/Unit.h"

namespace tlv::auwindow {

namespace {

// The position in this table is the unit number itself, so an entry added or removed in the middle
// shifts the text of every unit after it. It holds 27 entries, numbers 0 to 26; an empty text
// keeps the place of a unit shown without one.
constexpr const char* UNIT_TEXTS[] = {
    "",         "",          "",      "%",       "s",      "samples", "°",     "rate",   "Hz",
    "cents",    "semitones", "note",  "cc",      "dB",     "gain",    "°",     "xfade",  "fader",
    "pan",      "m",         "cents", "octaves", "BPM",    "beats",   "ms",    "ratio",  "",
};
constexpr uint32_t UNIT_BOOLEAN = 2;

bool has_value(au::Unit& unit, uint32_t id, au::Scope scope, uint32_t element) {
  float v;
  return unit.getParameter(id, scope, element, &v) == au::NoErr;
}

// The values a parameter has, elements 0 .. n-1 (taken to have no gaps):
// doubling until one is refused, then halving between the last two.
uint32_t element_count(au::Unit& unit, uint32_t id, au::Scope scope) {
  // Element 0 is not asked about, so a listed parameter counts as having one element even if its
  // value can't be read.
  if (!has_value(unit, id, scope, 1)) return 1;
  // From here good has answered and bad is the limit still to be tested or already refused. With
  // six elements, 2 and 4 answer and 8 is refused; halving then refuses 6 and accepts 5, giving 5
  // + 1 = 6.
  uint32_t good = 1, bad = 2;
  while (bad < MAX_ELEMENTS && has_value(unit, id, scope, bad)) good = bad, bad *= 2;
  // Doubling can arrive at 4096 with 2048 as the last element that answered. The highest permitted
  // index, 4095, is then asked directly: an answer gives the capped count, a refusal makes it the
  // upper bound for halving.
  if (bad >= MAX_ELEMENTS) {
    if (has_value(unit, id, scope, MAX_ELEMENTS - 1)) return MAX_ELEMENTS;
    bad = MAX_ELEMENTS - 1;
  }
  while (bad - good > 1) {
    const uint32_t mid = good + (bad - good) / 2;
    (has_value(unit, id, scope, mid) ? good : bad) = mid;
  }
  return good + 1;
}

std::vector<uint32_t> parameter_ids(au::Unit& unit, au::Scope scope) {
  uint32_t size = 0;
  if (unit.getPropertyInfo(au::PropParameterList, scope, 0, &size, nullptr) != au::NoErr || size == 0) return {};
  std::vector<uint32_t> ids(size / sizeof(uint32_t));
  // Both sizes are in bytes. The second call reports what it wrote, and the resize below drops
  // entries left unfilled if the list came back shorter.
  uint32_t got = uint32_t(ids.size() * sizeof(uint32_t));
  if (unit.getProperty(au::PropParameterList, scope, 0, ids.data(), &got) != au::NoErr) return {};
  ids.resize(got / sizeof(uint32_t));
  return ids;
}

std::optional<ParameterRow> row_of(au::Unit& unit, au::Scope scope, uint32_t id) {
  au::ParameterInfo info{};
  uint32_t size = sizeof info;
  // For this property the parameter's id travels in the element argument; it does not select a bus
  // or slot.
  if (unit.getProperty(au::PropParameterInfo, scope, id, &info, &size) != au::NoErr) return std::nullopt;
  ParameterRow row;
  row.id = id;
  // The bounded length copes with a name that fills its array without a terminating zero.
  row.name.assign(info.name, strnlen(info.name, sizeof info.name));
  row.unitText = unit_text(info.unit);
  row.minValue = info.minValue;
  // Keeps minimum <= maximum, which std::clamp in typed_value requires. A description of 0 to -1
  // becomes 0 to 0.
  row.maxValue = std::max(info.maxValue, info.minValue);
  row.defaultValue = info.defaultValue;
  row.boolean = info.unit == UNIT_BOOLEAN;
  return row;
}

}  // namespace

std::string unit_text(uint32_t unit) { return unit < std::size(UNIT_TEXTS) ? UNIT_TEXTS[unit] : ""; }

const char* scope_name(au::Scope scope) {
  switch (scope) {
    case au::ScopeGlobal: return "Global";
    case au::ScopeInput: return "Input";
    case au::ScopeOutput: return "Output";
  }
  return "";
}

std::vector<ScopeSection> parameter_sections(au::Unit& unit) {
  std::vector<ScopeSection> sections;
  for (au::Scope scope : {au::ScopeGlobal, au::ScopeInput, au::ScopeOutput}) {
    ScopeSection section{scope, 1, {}};
    for (uint32_t id : parameter_ids(unit, scope)) {
      std::optional<ParameterRow> row = row_of(unit, scope, id);
      // A parameter that can't be described is dropped before its elements are counted, so it
      // can't widen the section's element choice.
      if (!row) continue;
      section.rows.push_back(*row);
      section.elements = std::max(section.elements, element_count(unit, id, scope));
    }
    if (!section.rows.empty()) sections.push_back(std::move(section));
  }
  return sections;
}

std::optional<float> typed_value(const ParameterRow& row, const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(begin, &end);
  // NaN has to be refused here because clamping would let it through. An infinite or overflowing
  // number is accepted and ends at a limit of the range.
  if (end == begin || std::isnan(v)) return std::nullopt;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return std::nullopt;
  // Clamping as double comes before narrowing, so a huge number never reaches the float
  // conversion.
  return float(std::clamp(v, double(row.minValue), double(row.maxValue)));
}

std::string value_text(float value) {
  char text[32];
  // Six significant digits are kept, so 1234567 shows as 1.23457e+06 and typing the shown text
  // back may set a slightly different value.
  std::snprintf(text, sizeof text, "%g", double(value));
  return text;
}

}  // namespace tlv::auwindow
