// The built-in units' registration.
// Thread: see BuiltinUnits.h.
#include "platform/units/BuiltinUnits.h"

namespace tlv::au {

void registerBuiltinUnits() {}

}  // namespace tlv::au
