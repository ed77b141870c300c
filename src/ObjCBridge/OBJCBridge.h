// The bridge object: the one OBJCBridge of the run (tlv::NativeScheme::BRIDGE,
// Scheme's "*objc:bridge*" and "*talvoro-objc-bridge*"). It serves port
// messages on its socket port, sends them for "io:send-port-message",
// browses for the processes instances publish, and holds the dictionary
// Scheme code reads; it is the target of the platform controls' actions
// and has the class methods that call Scheme from the platform, start TCP
// servers and parse number lists into buffers.
// Thread: made on main before any process starts; its port, browser and
// resolvers are served on the bridge thread; the rest on any thread, as
// each method says.
#pragma once

#import <Foundation/Foundation.h>

#include <mutex>

namespace tlv {
struct bridge_thread;  // the bridge thread and its stop flag (OBJCBridge.mm)
}

@interface OBJCBridge : NSObject {
 @public
  // The listening socket port, also the reply port of every message this
  // instance sends; nil while no port could be opened. Set once by
  // openPort:onAddress: before the bridge thread starts, then only read.
  NSSocketPort* _port;
  // "distributed_procs": service name to resolved NSNetService, changed on
  // the bridge thread; the audio hand-over's "%@-left-audio" and
  // "%@-right-audio" data while its function runs. Both under dictionaryLock_.
  NSMutableDictionary* _dictionary;
  std::mutex* dictionaryLock_;
  // The test tone's frequency, set through key-value coding; nil (silence) until then.
  NSNumber* freq;
  tlv::bridge_thread* thread_;  // null while no port is open
  // Discovery, on the bridge thread only: the browser, each name's finds
  // not yet removed, and the services being resolved (retained here).
  NSNetServiceBrowser* browser_;
  NSMutableDictionary* finds_;
  NSMutableArray* resolving_;
}

// Opens the socket port on the port number, on that address (nil or
// "0.0.0.0": every interface), and starts the bridge thread, which serves
// messages at once and starts browsing DISCOVERY_DELAY seconds later when
// "discovery" is on. A port that cannot be opened is an error line with the
// port and the reason; the bridge then stays without one. Once.
// Thread: main, before any process starts.
- (BOOL)openPort:(int)number onAddress:(NSString*)address;
// Ends the bridge thread (the program is ending). Thread: main.
- (void)closePort;

// A message arrived (the port's delegate method); handed to callSchemeInterface:.
// Thread: bridge.
- (void)handlePortMessage:(NSPortMessage*)message;
// A message of four components, [port, process name, procedure name, data]
// with names of 1 to 255 printable ASCII bytes and data of at most 16 MiB,
// becomes a call of that procedure with the data in that process;
// anything else, or an unknown process, is "Bad Message: Bad Scheme
// Interface" and dropped. Thread: bridge.
- (void)callSchemeInterface:(NSPortMessage*)message;
// Sends one message to the remote port, waiting at most 2 seconds; YES
// once it went out (to this instance's own port: once it was queued).
// Failures are the "Error sending Port Message: ..." lines.
// Thread: any attached thread.
- (BOOL)sendPortMessage:(NSPort*)remote toProcess:(NSString*)process toFunction:(NSString*)function withData:(id)data;

// A copy of the dictionary, its "distributed_procs" copied too, as it is
// now. Thread: any.
- (NSDictionary*)dictionary;
// The low 32 bits of the sample clock, as a signed number. Thread: any.
- (int)now;
@end

// Service discovery (BridgeDiscovery.mm). Thread: bridge.
@interface OBJCBridge (Discovery) <NSNetServiceBrowserDelegate, NSNetServiceDelegate>
// Browses for the type in "local."; with no avahi daemon to answer, the
// error line "Error Searching for Bonjour Services: ..." instead.
- (void)searchForType:(NSString*)type;
@end

// Calls into Scheme and control actions (BridgeActions.mm).
@interface OBJCBridge (Actions)
// The action methods: "(objc:action TAG VALUE)" or
// "(objc:text-did-change TEXT)" queued in "primary process". Thread: the
// sender's (main).
- (void)objectAction:(id)sender;
- (void)itemAction:(id)sender;
- (void)stringAction:(id)sender;
- (void)boolAction:(id)sender;
- (void)integerAction:(id)sender;
- (void)floatAction:(id)sender;
- (void)doubleAction:(id)sender;
- (void)textDidChange:(NSNotification*)notification;
// "(NAME ARG ...)" to the process (nil: "primary process"): numbers as
// their description, other objects as string literals of theirs. NO with
// "Bad Process Name" when no process has the name. Thread: any.
+ (BOOL)callSchemeFunction:(NSString*)name withArgs:(NSArray*)args inProcess:(NSString*)process;
+ (BOOL)callSchemeFunction:(NSString*)name withArgs:(NSArray*)args;
+ (BOOL)callSchemeFunction:(NSString*)name;
- (BOOL)callScheme:(NSString*)name withArgs:(NSArray*)args inProcess:(NSString*)process;
- (BOOL)callScheme:(NSString*)name withArgs:(NSArray*)args;
- (BOOL)callScheme:(NSString*)name;
// Wraps buffers 0 and 1 of the audio buffer list in the dictionary as
// "NAME-left-audio" and "NAME-right-audio" and calls the global procedure
// NAME with no arguments, at once, on top of the running evaluation; the
// entries go when it returns. Refused off that process's own executer.
- (void)callSchemeAudio:(void*)bufferList withFunction:(NSString*)name inProcess:(NSString*)process;
// A sine of `freq` Hz at a quarter of full scale into buffers 0 and 1, at
// most FRAMES samples and no more than each buffer holds.
- (void)audioTestCode:(void*)bufferList;
// Movies do not exist yet: an error line.
- (void)loadQTMovie:(NSString*)path intoQTMovieView:(id)view;
- (void)loadQTMovie:(NSArray*)viewAndPath;
- (double)getQTMovieTime:(id)movie;
@end

// Number lists into buffers (BridgeParsers.mm): each component read as
// intValue or floatValue reads it. Anything that would read past an input
// is nil and an error line. Thread: any.
@interface OBJCBridge (Parsers)
+ (NSData*)intArrayFromString:(NSString*)text withSeparator:(NSString*)separator;
+ (NSData*)uintArrayFromString:(NSString*)text withSeparator:(NSString*)separator;
+ (NSData*)floatArrayFromString:(NSString*)text withSeparator:(NSString*)separator;
+ (NSData*)normalizedArrayFrom:(NSString*)values
               usingIndexArray:(NSString*)indices
          withIndexArrayOffset:(int)offset
          withIndexArrayStride:(int)stride
                 withSeparator:(NSString*)separator
                 andDimensions:(int)dimensions;
+ (NSData*)makeIndexArrayFromCountArray:(NSString*)counts withSeparator:(NSString*)separator;
+ (NSData*)splitFloatArrayIntoMultiDimensionalArray:(NSData*)floats dimensions:(NSData*)lengths;
@end

// TCP servers and connections (TCPNatives.mm).
@interface OBJCBridge (TCP)
// Listens on the port (an NSNumber) where the calling process's evaluation
// port listens; each connection calls the function with its descriptor in
// the process. NO with the error line naming port and reason when it
// cannot listen. Thread: any.
+ (BOOL)createTCPListener:(NSNumber*)port withProcess:(NSString*)process withFunction:(NSString*)function;
// A file handle on a socket connected to the host's port, or the string "ERROR".
+ (id)getRawFDFromHost:(NSString*)host andPort:(int)port;
@end
