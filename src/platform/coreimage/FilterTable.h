// The filters Core Image knows by name: for each its categories, its
// inputs with their kinds and the defaults and ranges the platform
// documents, and how its output's node is made from the inputs.
// Thread: any; the table is made once and never changes.
#pragma once

#include <limits>
#include <vector>

#include "platform/coreimage/FilterNodes.h"

namespace tlv::coreimage {

// What an input holds: an image, a number, a colour (four straight
// components), a vector of numbers or an affine transform.
enum class InputKind { image, number, colour, vector, transform };

constexpr double NONE = std::numeric_limits<double>::quiet_NaN();

struct InputSpec {
  const char* key;
  InputKind kind;
  const char* type;               // the platform's attribute type, or null
  std::vector<double> defaults;   // none for images and transforms (identity)
  double minimum = NONE, sliderMinimum = NONE, sliderMaximum = NONE;
};

// The inputs a filter is set to, as its output reads them: false (or
// null) when the input is not set or holds another kind.
class FilterInputs {
 public:
  virtual ~FilterInputs() = default;
  virtual NodeRef image(const char* key) const = 0;
  virtual bool number(const char* key, double& out) const = 0;
  virtual bool colour(const char* key, drawing::Colour& out) const = 0;
  virtual bool vector(const char* key, std::vector<double>& out) const = 0;
  virtual bool transform(const char* key, drawing::Affine& out) const = 0;
};

struct FilterSpec {
  const char* name;
  const char* displayName;
  std::vector<const char*> categories;
  std::vector<InputSpec> inputs;  // in the order the filter lists its keys
  // The output's node; null when an input it needs is missing or wrong.
  NodeRef (*output)(const FilterInputs& in);
};

// Every filter, by name in the platform's order.
const std::vector<FilterSpec>& filter_specs();
// The filter of that name (exactly), or null.
const FilterSpec* filter_spec(const char* name);

}  // namespace tlv::coreimage
