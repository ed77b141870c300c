// The bridge object: its port and thread, port messages received and sent,
// the shared dictionary and the clock; the native "io:send-port-message"
// and the two Scheme globals that hold the object.
// Thread: opening on main; messages and discovery on the bridge thread;
// sending, the dictionary and the clock on any thread.
#import "ObjCBridge/OBJCBridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AUHost/AUHostClock.h"
#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"
#include "ObjCBridge/BridgeInit.h"
#include "ObjCBridge/ObjCCells.h"
#include "ObjCBridge/ObjCTry.h"
#include "SchemeInterface/AreaRegistry.h"
#include "SchemeInterface/SchemeInterface.h"
#include "scheme/native_args.h"

namespace tlv {

// The bridge thread, and the flag that ends it. Made by openPort:onAddress:.
struct bridge_thread {
  std::thread thread;
  std::atomic<bool> stop{false};
};

}  // namespace tlv

namespace {

// ---- types and constants ---------------------------------------------------------

constexpr int DEFAULT_PORT = 7008;
// Browsing starts this long after the port opened (the instances of a
// machine that start together publish first).
constexpr std::chrono::seconds DISCOVERY_DELAY{20};
// The run loop runs in slices of this many seconds, so the thread sees its stop.
constexpr double SLICE = 0.05;
// What a message may carry: names of 1 to 255 printable ASCII bytes, data
// of at most 16 MiB.
constexpr size_t MAX_NAME = 255;
constexpr size_t MAX_DATA = size_t{16} << 20;
// A send waits at most this long for the connection and the bytes to go out.
constexpr double SEND_WAIT = 2.0;

NSString* const SERVICE_TYPE = @"_talvoroipc._tcp.";

// The port "io:send-port-message" addresses; 0 until the bridge opened
// (then the environment decides at each send). Written once on main.
std::atomic<int> SEND_PORT{0};

// Bridges with an open port, closed when the program ends. Main thread.
std::vector<OBJCBridge*>& open_bridges() {
  static std::vector<OBJCBridge*>* bridges = new std::vector<OBJCBridge*>;
  return *bridges;
}

// ---- helpers ------------------------------------------------------------------------

void error_append(const std::string& text) { CPPBridge::append(CPPBridge::Style::error, text.c_str()); }

void bad_message() { error_append("Bad Message: Bad Scheme Interface\n"); }

bool every_interface(NSString* address) {
  return address == nil || [address length] == 0 || [address isEqualToString:@"0.0.0.0"];
}

// Why the port cannot be bound: the platform's port says nothing, so a
// socket of our own is bound there to find out.
std::string bind_reason(int port, NSString* address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!every_interface(address) && ::inet_pton(AF_INET, [address UTF8String], &a.sin_addr) != 1) {
    ::close(fd);
    return "not an IPv4 address";
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  std::string reason =
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? "the platform refused it" : std::strerror(errno);
  ::close(fd);
  return reason;
}

// A port number from the environment; another value than 1 to 65535 is an
// error line naming the variable, and the fallback.
int environment_port(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*end == '\0' && v >= 1 && v <= 65535) return static_cast<int>(v);
  CPPBridge::error(
      (std::string(name) + "=" + text + " is no port from 1 to 65535; the bridge uses " + std::to_string(fallback))
          .c_str());
  return fallback;
}

int send_port() {
  if (const int p = SEND_PORT.load()) return p;
  return environment_port("TLV_BRIDGE_SEND_PORT", environment_port("TLV_BRIDGE_PORT", DEFAULT_PORT));
}

// A name of 1 to 255 printable ASCII bytes, copied out.
bool name_of(id component, std::string& out) {
  if (![component isKindOfClass:[NSData class]]) return false;
  const size_t n = [component length];
  if (n == 0 || n > MAX_NAME) return false;
  const unsigned char* b = static_cast<const unsigned char*>([component bytes]);
  for (size_t i = 0; i < n; i++)
    if (b[i] < 0x20 || b[i] > 0x7e) return false;
  out.assign(reinterpret_cast<const char*>(b), n);
  return true;
}

bool valid_name(NSString* name) {
  std::string ignored;
  NSData* bytes = [name dataUsingEncoding:NSASCIIStringEncoding];
  return bytes != nil && name_of(bytes, ignored);
}

bool valid_data(id data) { return [data isKindOfClass:[NSData class]] && [data length] <= MAX_DATA; }

// [port, process name, procedure name, data] as a message must hold them.
bool message_parts(NSArray* components, std::string& process, std::string& procedure, id& data) {
  if (components == nil || [components count] != 4) return false;
  if (![[components objectAtIndex:0] isKindOfClass:[NSPort class]]) return false;
  if (!name_of([components objectAtIndex:1], process) || !name_of([components objectAtIndex:2], procedure))
    return false;
  data = [components objectAtIndex:3];
  return valid_data(data);
}

// Queues the call of the procedure with the data (the task takes over the
// reference given) in the process, or reports the message as bad and lets
// the reference go.
void deliver(const std::string& process, const std::string& procedure, id retainedData) {
  tlv::SchemeInterface* target = nullptr;
  try {
    target = tlv::SchemeInterface::I(process);
  } catch (const tlv::SchemeInterfaceLookupError&) {
    bad_message();
    [retainedData release];
    return;
  }
  target->createSchemeTask(retainedData, procedure, tlv::CALL_SYMBOL_OBJC);
}

// The bridge thread: the port's run loop in short slices, and the search
// once its delay is over.
void bridge_loop(OBJCBridge* bridge, tlv::bridge_thread* t) {
  GSRegisterCurrentThread();
  NSAutoreleasePool* outer = [[NSAutoreleasePool alloc] init];
  NSRunLoop* loop = [NSRunLoop currentRunLoop];
  [loop addPort:bridge->_port forMode:NSDefaultRunLoopMode];
  const auto searchAt = std::chrono::steady_clock::now() + DISCOVERY_DELAY;
  bool searched = false;
  while (!t->stop.load()) {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    try {
      tlv::objc_try(
          [&] { [loop runMode:NSDefaultRunLoopMode beforeDate:[NSDate dateWithTimeIntervalSinceNow:SLICE]]; });
      if (!searched && std::chrono::steady_clock::now() >= searchAt) {
        searched = true;
        if (tlv::NativeScheme::DISCOVERY.load()) [bridge searchForType:SERVICE_TYPE];
      }
    } catch (const tlv::PlatformException& e) {
      error_append(std::string("The bridge: ") + e.what() + "\n");
    }
    [pool drain];
  }
  [loop removePort:bridge->_port forMode:NSDefaultRunLoopMode];
  [bridge->browser_ stop];
  [outer drain];
  GSUnregisterCurrentThread();
}

void close_open_bridges() {
  for (OBJCBridge* b : open_bridges()) [b closePort];
  open_bridges().clear();
}

// Every process binds the bridge object twice, each cell owning one reference.
void define_bridge_globals(tlv::SchemeInterface* process) {
  id bridge = static_cast<id>(tlv::NativeScheme::BRIDGE.load());
  if (bridge == nil) return;
  scheme* sc = process->getInterpreter();
  process->addGlobal("*talvoro-objc-bridge*", tlv::mk_objc_retained(sc, bridge));
  process->addGlobal("*objc:bridge*", tlv::mk_objc_retained(sc, bridge));
}

}  // namespace

@implementation OBJCBridge

- (id)init {
  if ((self = [super init]) == nil) return nil;
  _dictionary = [[NSMutableDictionary alloc] init];
  [_dictionary setObject:[NSMutableDictionary dictionary] forKey:@"distributed_procs"];
  dictionaryLock_ = new std::mutex;
  finds_ = [[NSMutableDictionary alloc] init];
  resolving_ = [[NSMutableArray alloc] init];
  return self;
}

- (void)dealloc {
  [self closePort];
  [_port release];
  [_dictionary release];
  [finds_ release];
  [resolving_ release];
  [browser_ release];
  [freq release];
  delete dictionaryLock_;
  [super dealloc];
}

- (BOOL)openPort:(int)number onAddress:(NSString*)address {
  if (_port != nil) return YES;
  NSString* force = every_interface(address) ? nil : address;
  NSSocketPort* port = nil;
  try {
    tlv::objc_try([&] { port = [NSSocketPort portWithNumber:number onHost:nil forceAddress:force listener:YES]; });
  } catch (const tlv::PlatformException&) {
    port = nil;
  }
  if (port == nil) {
    CPPBridge::error(("Cannot open the bridge's port " + std::to_string(number) + " on " +
                      (force ? [force UTF8String] : "every interface") + ": " + bind_reason(number, force) +
                      "; this instance neither receives nor sends port messages")
                         .c_str());
    return NO;
  }
  _port = [port retain];
  [_port setDelegate:self];
  thread_ = new tlv::bridge_thread;
  thread_->thread = std::thread(bridge_loop, self, thread_);
  if (open_bridges().empty()) std::atexit(close_open_bridges);
  open_bridges().push_back(self);
  return YES;
}

- (void)closePort {
  if (thread_ == nullptr) return;
  thread_->stop.store(true);
  thread_->thread.join();
  delete thread_;
  thread_ = nullptr;
}

- (void)handlePortMessage:(NSPortMessage*)message {
  [self callSchemeInterface:message];
}

- (void)callSchemeInterface:(NSPortMessage*)message {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  std::string process, procedure;
  id data = nil;
  if (message_parts([message components], process, procedure, data))
    deliver(process, procedure, [data retain]);
  else
    bad_message();
  [pool drain];
}

- (BOOL)sendPortMessage:(NSPort*)remote toProcess:(NSString*)process toFunction:(NSString*)function withData:(id)data {
  if (remote == nil) {
    error_append("Error sending Port Message: client port is nil\n");
    return NO;
  }
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  BOOL sent = NO;
  if (_port == nil || !valid_name(process) || !valid_name(function) || !valid_data(data)) {
    error_append("Error sending Port Message: bad message\n");
  } else if (remote == _port) {
    // To this instance itself: the platform would send it on whichever
    // connection a peer last opened to this port, to that peer. It goes
    // straight to the process instead, as a copy, as the wire would bring it.
    deliver([process UTF8String], [function UTF8String], [data copy]);
    sent = YES;
  } else {
    NSArray* components = [NSArray arrayWithObjects:_port, [process dataUsingEncoding:NSASCIIStringEncoding],
                                                    [function dataUsingEncoding:NSASCIIStringEncoding], data, nil];
    NSPortMessage* message = [[NSPortMessage alloc] initWithSendPort:remote receivePort:_port components:components];
    try {
      tlv::objc_try([&] { sent = [message sendBeforeDate:[NSDate dateWithTimeIntervalSinceNow:SEND_WAIT]]; });
    } catch (const tlv::PlatformException&) {
      sent = NO;
    }
    [message release];
    if (!sent) error_append("Error sending Port Message: problem sending message\n");
  }
  [pool drain];
  return sent;
}

- (NSDictionary*)dictionary {
  std::lock_guard<std::mutex> lock(*dictionaryLock_);
  NSMutableDictionary* copy = [[_dictionary mutableCopy] autorelease];
  [copy setObject:[[[_dictionary objectForKey:@"distributed_procs"] copy] autorelease] forKey:@"distributed_procs"];
  return copy;
}

- (int)now {
  return static_cast<int32_t>(static_cast<uint32_t>(tlv::AUHostClock::now()));
}

@end

// ---- entry points ----------------------------------------------------------------------

extern "C" bool tlv_bridge_open(const char* address) {
  OBJCBridge* bridge = static_cast<OBJCBridge*>(tlv::NativeScheme::BRIDGE.load());
  if (bridge == nil) return false;
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  const int port = environment_port("TLV_BRIDGE_PORT", DEFAULT_PORT);
  SEND_PORT.store(environment_port("TLV_BRIDGE_SEND_PORT", port));
  const bool opened = [bridge openPort:port onAddress:address ? [NSString stringWithUTF8String:address] : nil];
  [pool drain];
  return opened;
}

namespace tlv {

// (host [process] procedure data): with three arguments the process is
// "primary process".
cell* NativeScheme::sendPortMessage(scheme* sc, cell* args) {
  const bool named = has_argument(args, 3);
  const std::string host = string_value(argument(args, 0));
  NSString* process = named ? nsstring_of(argument(args, 1)) : @"primary process";
  NSString* function = nsstring_of(argument(args, named ? 2 : 1));
  id data = objc_object(argument(args, named ? 3 : 2));
  OBJCBridge* bridge = static_cast<OBJCBridge*>(BRIDGE.load());
  NSHost* target = [NSHost hostWithName:[NSString stringWithUTF8String:host.c_str()]];
  NSSocketPort* remote = nil;
  if (bridge != nil && target != nil)
    objc_try([&] { remote = [NSSocketPort portWithNumber:send_port() onHost:target forceAddress:nil listener:NO]; });
  if (remote == nil) {
    CPPBridge::error("Error retreiving port from nameserver");
    return sc->F;
  }
  return [bridge sendPortMessage:remote toProcess:process toFunction:function withData:data] ? sc->T : sc->F;
}

extern "C" const NativeRows tlv_native_rows_port_messages{
    {298, "io:send-port-message", NativeScheme::sendPortMessage},
};

extern "C" const AreaRegistry tlv_area_objc_bridge{4, &define_bridge_globals};

}  // namespace tlv
