// Property-list XML writing and parsing.
// Thread: any.
#include "platform/plist/PropertyList.h"

namespace tlv::plist {

std::string writeXML(const Value&) { return std::string(); }

bool parseXML(const std::string&, Value*, std::string* error) {
  if (error != nullptr) *error = "line 1: not written yet";
  return false;
}

}  // namespace tlv::plist
