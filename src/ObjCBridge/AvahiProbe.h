// Whether an avahi daemon answers now. The platform's net services abort
// the whole program when they reach for a daemon that is not there, so
// publishing and browsing ask this first.
// Thread: any.
#pragma once

#include <string>

namespace tlv {

// True when an avahi client can be made; otherwise false with avahi's
// reason ("Daemon not running").
bool avahi_client_available(std::string* reason = nullptr);

}  // namespace tlv
