// A client made and freed at once, on a poll loop of its own.
// Thread: any.
#include "ObjCBridge/AvahiProbe.h"

#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>

namespace tlv {

bool avahi_client_available(std::string* reason) {
  AvahiSimplePoll* poll = avahi_simple_poll_new();
  if (poll == nullptr) {
    if (reason) *reason = "no poll loop for an avahi client";
    return false;
  }
  int error = 0;
  AvahiClient* client = avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0), nullptr, nullptr, &error);
  const bool made = client != nullptr;
  if (made) avahi_client_free(client);
  if (!made && reason) *reason = avahi_strerror(error);
  avahi_simple_poll_free(poll);
  return made;
}

}  // namespace tlv
