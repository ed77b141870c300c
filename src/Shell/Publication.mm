// Publication of processes over avahi.
// Thread: main.
#import "Shell/Publication.h"

#include <string>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeScheme.h"
#include "ObjCBridge/AvahiProbe.h"

namespace tlv::shell {

bool avahi_available() { return avahi_client_available(); }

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
  // The bridge reports a failed publication.
  [service setDelegate:static_cast<id>(NativeScheme::BRIDGE.load())];
  [service publish];
  [services addObject:service];
  [service release];
  return true;
}

}  // namespace tlv::shell
