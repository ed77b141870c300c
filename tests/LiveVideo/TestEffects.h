// Effect units of the audio-unit layer for the sound channel's tests:
// y = gain x + offset, so the order of a chain shows in its output. Apart
// from the Objective-C++ tests, as the kit's headers name a member `id`.
#pragma once

#include "platform/audiounit/Unit.h"

namespace tlv_test {

extern const tlv::au::ComponentDescription DOUBLE;    // y = 2x
extern const tlv::au::ComponentDescription ADD_ONE;   // y = x + 1
extern const tlv::au::ComponentDescription REFUSING;  // refuses every initialize

// Registers the three components (again: the same three replace them).
void register_test_effects();
// How often the unit (one of these) initialized; whether it refuses from now on.
int initializations(tlv::au::Unit* unit);
void set_refusing(tlv::au::Unit* unit, bool refuses);

}  // namespace tlv_test
