// Service discovery: each process published on the local network as
// "_talvoroipc._tcp." in "local.", named "process:pid:host". GNUstep's net
// services abort the program when no avahi daemon answers, so an avahi
// client is made first and its failure is an error line instead.
// Thread: main.
#pragma once

#import <Foundation/Foundation.h>

namespace tlv::shell {

// Publishes the process; the service joins `services` for the run. False
// (with an error line) when no avahi client can be made.
bool publish_process(NSMutableArray* services, NSString* processName, int port);
// "%@:%d:%@" of the process name, the process identifier and the host name.
NSString* service_name(NSString* processName);
// Whether an avahi client can be made now.
bool avahi_available();

}  // namespace tlv::shell
