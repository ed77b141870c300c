// Service discovery: the browser's and the resolvers' delegate methods.
// A service is found once for each interface and protocol it is seen on,
// and removed as often: its name's finds are counted, it is resolved at the
// first and leaves "distributed_procs" at the last removal.
// Thread: bridge (the browser and the resolvers run on its run loop).
#import "ObjCBridge/OBJCBridge.h"

#include <string>

#include "CPPBridge/CPPBridge.h"
#include "ObjCBridge/AvahiProbe.h"

namespace {

constexpr NSTimeInterval RESOLVE_WAIT = 30.0;

void notify(NSString* text) { CPPBridge::append(CPPBridge::Style::notification, [text UTF8String]); }
void error_line(NSString* text) { CPPBridge::append(CPPBridge::Style::error, [text UTF8String]); }

// The services found by name, the one table discovery changes.
NSMutableDictionary* procs(OBJCBridge* bridge) { return [bridge->_dictionary objectForKey:@"distributed_procs"]; }

}  // namespace

@implementation OBJCBridge (Discovery)

- (void)searchForType:(NSString*)type {
  std::string reason;
  if (!tlv::avahi_client_available(&reason)) {
    NSDictionary* error = [NSDictionary
        dictionaryWithObjectsAndKeys:[NSNumber numberWithInt:NSNetServicesUnknownError], NSNetServicesErrorCode,
                                     [NSString stringWithUTF8String:reason.c_str()], @"avahi", nil];
    error_line([NSString stringWithFormat:@"Error Searching for Bonjour Services: \n%@\n", error]);
    return;
  }
  if (browser_ != nil) return;
  browser_ = [[NSNetServiceBrowser alloc] init];
  [browser_ setDelegate:self];
  [browser_ searchForServicesOfType:type inDomain:@"local."];
}

- (void)netServiceBrowserWillSearch:(NSNetServiceBrowser*)browser {
  notify(@"Starting Search for Bonjour Services\n");
}

- (void)netServiceBrowser:(NSNetServiceBrowser*)browser didNotSearch:(NSDictionary*)error {
  error_line([NSString stringWithFormat:@"Error Searching for Bonjour Services: \n%@\n", error]);
}

- (void)netServiceBrowserDidStopSearch:(NSNetServiceBrowser*)browser {
  if (browser == browser_) {
    [browser_ autorelease];
    browser_ = nil;
  }
  notify(@"Stopped Search for Bonjour Services\n");
}

- (void)netServiceBrowser:(NSNetServiceBrowser*)browser didFindDomain:(NSString*)domain moreComing:(BOOL)more {
  notify([NSString stringWithFormat:@"Found the Bonjour domain %@\n", domain]);
}

- (void)netServiceBrowser:(NSNetServiceBrowser*)browser didRemoveDomain:(NSString*)domain moreComing:(BOOL)more {
  notify([NSString stringWithFormat:@"Bounjour domain %@ being removed\n", domain]);
}

- (void)netServiceBrowser:(NSNetServiceBrowser*)browser didFindService:(NSNetService*)service moreComing:(BOOL)more {
  NSLog(@"Found Service:%@", service);
  NSString* name = [service name];
  if (name == nil) return;
  const int finds = [[finds_ objectForKey:name] intValue] + 1;
  [finds_ setObject:[NSNumber numberWithInt:finds] forKey:name];
  if (finds > 1) return;
  [resolving_ addObject:service];
  [service setDelegate:self];
  [service resolveWithTimeout:RESOLVE_WAIT];
}

- (void)netServiceBrowser:(NSNetServiceBrowser*)browser didRemoveService:(NSNetService*)service moreComing:(BOOL)more {
  NSString* name = [service name];
  const int finds = [[finds_ objectForKey:name] intValue] - 1;
  if (name == nil || finds < 0) return;
  if (finds > 0) {
    [finds_ setObject:[NSNumber numberWithInt:finds] forKey:name];
    return;
  }
  [finds_ removeObjectForKey:name];
  notify([NSString stringWithFormat:@"Bounjour service %@ being removed\n", service]);
  std::lock_guard<std::mutex> lock(*dictionaryLock_);
  [procs(self) removeObjectForKey:name];
}

- (void)netServiceWillResolve:(NSNetService*)service {
  NSLog(@"Attempting to resolve address for %@.", [service name]);
}

// A service removed while it resolved is not recorded.
- (void)netServiceDidResolveAddress:(NSNetService*)service {
  NSString* name = [service name];
  if ([finds_ objectForKey:name] != nil) {
    notify([NSString stringWithFormat:@"Found process:\"%@\" hostname:%@ port:%d\n", name, [service hostName],
                                      static_cast<int>([service port])]);
    std::lock_guard<std::mutex> lock(*dictionaryLock_);
    [procs(self) setObject:service forKey:name];
  }
  [service setDelegate:nil];
  [resolving_ removeObjectIdenticalTo:service];
}

- (void)netService:(NSNetService*)service didNotResolve:(NSDictionary*)error {
  error_line([NSString stringWithFormat:@"Error Resolving Bonjour Service: \n%@\n", error]);
  [service setDelegate:nil];
  [resolving_ removeObjectIdenticalTo:service];
}

- (void)netService:(NSNetService*)service didNotPublish:(NSDictionary*)error {
  error_line([NSString stringWithFormat:@"Error Publishing for Bonjour Service: \n%@\n", error]);
}

@end

// Named to the linker: nothing else refers to this category of the static library.
extern "C" const char tlv_objcbridge_discovery = 0;
