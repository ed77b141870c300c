// Property lists: the value tree (booleans, integers, reals, strings, data,
// arrays, dictionaries) that unit presets are made of, and its XML form
// (the DOCTYPE "-//Apple//DTD PLIST 1.0//EN" text that other property-list
// tools read).
// Thread: any; values are plain data.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace tlv::plist {

class Value;
using Data = std::vector<uint8_t>;
using Array = std::vector<Value>;
using Dict = std::map<std::string, Value>;  // keys in byte order, as written

class Value {
 public:
  Value() : v_(std::string()) {}
  explicit Value(bool b) : v_(b) {}
  explicit Value(int64_t i) : v_(i) {}
  explicit Value(double d) : v_(d) {}
  explicit Value(std::string s) : v_(std::move(s)) {}
  explicit Value(const char* s) : v_(std::string(s)) {}
  explicit Value(Data d) : v_(std::move(d)) {}
  explicit Value(Array a) : v_(std::move(a)) {}
  explicit Value(Dict d) : v_(std::move(d)) {}

  // Null when the value is of another kind.
  const bool* boolean() const { return std::get_if<bool>(&v_); }
  const int64_t* integer() const { return std::get_if<int64_t>(&v_); }
  const double* real() const { return std::get_if<double>(&v_); }
  const std::string* string() const { return std::get_if<std::string>(&v_); }
  const Data* data() const { return std::get_if<Data>(&v_); }
  const Array* array() const { return std::get_if<Array>(&v_); }
  const Dict* dict() const { return std::get_if<Dict>(&v_); }

  bool operator==(const Value& other) const { return v_ == other.v_; }

 private:
  std::variant<bool, int64_t, double, std::string, Data, Array, Dict> v_;
};

// The XML document of a value: declaration, DOCTYPE, <plist version="1.0">.
std::string writeXML(const Value& value);
// Parses such a document. False with a reason ("line N: ...") when the text
// is no property list; `out` is then left as it was.
bool parseXML(const std::string& text, Value* out, std::string* error);

}  // namespace tlv::plist
