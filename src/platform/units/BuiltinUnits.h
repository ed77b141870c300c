// The catalogue of units we supply: registers each one's component, so
// scripts open them by (type, subtype, manufacturer).
// Thread: main, at start-up, before any node is made.
#pragma once

namespace tlv::au {

// Idempotent: a second call registers the same components again.
void registerBuiltinUnits();

}  // namespace tlv::au
