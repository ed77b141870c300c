// The description of a platform object as the value printer and the bridge's
// natives show it, bounded: a collection that holds itself, nests deeper
// than MAX_DESCRIBED_NESTING or holds more than MAX_DESCRIBED_ELEMENTS
// elements in all is written by the bridge, with each collection past the
// depth or met again inside itself as its class and address, instead of by
// the platform's description, whose recursion would exhaust the stack or
// never end.
// Thread: any attached thread.
#pragma once

#include <cstddef>
#include <string>

namespace tlv {

constexpr int MAX_DESCRIBED_NESTING = 256;         // levels of collections, the outermost one included
constexpr size_t MAX_DESCRIBED_ELEMENTS = 100000;  // the platform's description walks at most this many
constexpr size_t MAX_DESCRIPTION_BYTES = 16u << 20;  // what the natives take of a description

// At most `maxBytes` bytes of the description (a longer one ends in
// "..."); "nil" for a null object. Raises PlatformException when the
// object's own description raises.
std::string bounded_description(void* object, size_t maxBytes);

}  // namespace tlv
