// Publication of processes over avahi.
// Thread: main.
#import "Shell/Publication.h"

#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>

#include <string>

#include "CPPBridge/CPPBridge.h"

namespace tlv::shell {

bool avahi_available() {
  AvahiSimplePoll* poll = avahi_simple_poll_new();
  if (poll == nullptr) return false;
  int error = 0;
  AvahiClient* client = avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0), nullptr, nullptr, &error);
  const bool made = client != nullptr;
  if (client) avahi_client_free(client);
  avahi_simple_poll_free(poll);
  return made;
}

NSString* service_name(NSString* processName) {
  NSProcessInfo* info = [NSProcessInfo processInfo];
  return [NSString stringWithFormat:@"%@:%d:%@", processName, [info processIdentifier], [info hostName]];
}

bool publish_process(NSMutableArray* services, NSString* processName, int port) {
  if (!avahi_available()) {
    CPPBridge::error(("Cannot publish " + std::string([processName UTF8String]) +
                      ": no avahi daemon answers, so service discovery is not available")
                         .c_str());
    return false;
  }
  NSNetService* service = [[NSNetService alloc] initWithDomain:@"local."
                                                          type:@"_talvoroipc._tcp."
                                                          name:service_name(processName)
                                                          port:port];
  [service publish];
  [services addObject:service];
  [service release];
  return true;
}

}  // namespace tlv::shell
