// Port messages: what a peer of the platform's own socket ports sends
// arrives as one call in the named process, or, malformed or for no
// process, is dropped with its line while later messages still arrive;
// "io:send-port-message" with its refusals; the two globals, the clock
// and the dictionary; discovery keeping a service until its last removal;
// and (under ThreadSanitizer) messages arriving while
// two processes send and read the dictionary.
// Thread: the test's; the bridge thread delivers.
#import <Foundation/Foundation.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BridgeObjectFixture.h"
#include "platform/audiounit/AudioUnitTypes.h"

// A service as the browser hands them over: its name, and its host and
// port once resolved; it counts the resolutions asked of it.
@interface FakeService : NSObject {
 @public
  NSString* name_;
  int resolutions;
}
@end
@implementation FakeService
- (id)initWithName:(NSString*)name {
  if ((self = [super init])) name_ = [name copy];
  return self;
}
- (void)dealloc {
  [name_ release];
  [super dealloc];
}
- (NSString*)name { return name_; }
- (NSString*)hostName { return @"peer.local"; }
- (NSInteger)port { return 7010; }
- (void)setDelegate:(id)delegate {}
- (void)resolveWithTimeout:(NSTimeInterval)timeout { resolutions++; }
@end

namespace tlv_test {
namespace {

NSData* ascii(const char* text) { return [NSData dataWithBytes:text length:std::strlen(text)]; }

// A sender as another instance would be: a listening socket port of its
// own as the reply port, and the bridge's port as the remote one.
class PortPeer {
 public:
  PortPeer() {
    std::random_device rd;
    for (int tries = 0; tries < 50 && own_ == nil; tries++)
      own_ = [NSSocketPort portWithNumber:30000 + static_cast<int>(rd() % 20000)
                                   onHost:nil
                             forceAddress:@"127.0.0.1"
                                 listener:YES];
    [own_ retain];
    remote_ = [[NSSocketPort portWithNumber:bridge_port()
                                     onHost:[NSHost hostWithName:@"localhost"]
                               forceAddress:nil
                                   listener:NO] retain];
  }
  ~PortPeer() {
    [own_ release];
    [remote_ release];
  }
  NSPort* port() const { return own_; }
  bool send(NSArray* components) {
    NSPortMessage* m = [[NSPortMessage alloc] initWithSendPort:remote_ receivePort:own_ components:components];
    const BOOL sent = [m sendBeforeDate:[NSDate dateWithTimeIntervalSinceNow:5]];
    [m release];
    return sent;
  }

 private:
  NSSocketPort* own_ = nil;
  NSSocketPort* remote_ = nil;
};

class PortMessageTest : public BridgeObjectTest {
 protected:
  void SetUp() override {
    BridgeObjectTest::SetUp();
    ASSERT_EQ(eval("(define pm #f)"), "pm");
    ASSERT_EQ(eval("(define (pm-test d) (set! pm (objc:call d \"length\")))"), "pm-test");
  }
};

TEST_F(PortMessageTest, MalformedMessagesAreDroppedAndTheNextGoodOneArrives) {
  PortPeer peer;
  ASSERT_NE(peer.port(), nil);
  NSData* four = [NSData dataWithBytes:"\1\2\3\4" length:4];
  NSMutableData* big = [NSMutableData dataWithLength:(size_t{17} << 20)];
  const std::string long_name(256, 'p');
  struct row {
    std::function<NSArray*()> components;
    int length;  // what pm becomes when it arrives; 0: dropped with the line
    const char* why;
  };
  const std::vector<row> rows = {
      {[&] { return [NSArray arrayWithObjects:peer.port(), ascii("primary process"), ascii("pm-test"), four, nil]; }, 4,
       "a good message"},
      {[&] { return [NSArray arrayWithObjects:peer.port(), ascii("primary process"), ascii("pm-test"), nil]; }, 0,
       "three components"},
      {[&] { return [NSArray arrayWithObjects:ascii("x"), ascii("primary process"), ascii("pm-test"), four, nil]; }, 0,
       "no port first"},
      {[&] { return [NSArray arrayWithObjects:peer.port(), peer.port(), ascii("pm-test"), four, nil]; }, 0,
       "a port for the process name"},
      {[&] {
         return [NSArray arrayWithObjects:peer.port(), ascii("primary process"), ascii("pm-test"), peer.port(), nil];
       },
       0, "a port for the data"},
      {[&] {
         return [NSArray arrayWithObjects:peer.port(), ascii("prim\xC3\xA4ry process"), ascii("pm-test"), four, nil];
       },
       0, "a name that is not ASCII"},
      {[&] { return [NSArray arrayWithObjects:peer.port(), ascii("primary process"), ascii(""), four, nil]; }, 0,
       "an empty procedure name"},
      {[&] {
         return [NSArray arrayWithObjects:peer.port(), ascii("primary process"), ascii(long_name.c_str()), four, nil];
       },
       0, "a name of 256 bytes"},
      {[&] { return [NSArray arrayWithObjects:peer.port(), ascii("primary process"), ascii("pm-test"), big, nil]; }, 0,
       "17 MiB of data"},
      {[&] { return [NSArray arrayWithObjects:peer.port(), ascii("nobody"), ascii("pm-test"), four, nil]; }, 0,
       "a process that does not exist"},
      {[&] {
         return [NSArray arrayWithObjects:peer.port(), ascii("primary process"), ascii("pm-test"),
                                          [NSData dataWithBytes:"abcdefg" length:7], nil];
       },
       7, "a good message after them all"},
  };
  size_t dropped = log_count("Bad Message: Bad Scheme Interface");
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    ASSERT_TRUE(peer.send(r.components()));
    if (r.length > 0) {
      EXPECT_EQ(eval_until(*c, "pm", std::to_string(r.length)), std::to_string(r.length));
    } else {
      EXPECT_TRUE(log_count_reaches("Bad Message: Bad Scheme Interface", ++dropped));
    }
  }
  EXPECT_EQ(log_count("Bad Message: Bad Scheme Interface"), dropped) << "each dropped once";
}

TEST_F(PortMessageTest, TheNativeSendsToTheBridgeOrSaysWhyNot) {
  struct row {
    std::string request;
    std::string reply;
    std::string line;  // a line the log gains, or "" for none
    const char* why;
  };
  const std::vector<row> rows = {
      {"(io:send-port-message \"localhost\" \"pm-test\" (objc:data:vector->uint8 #(1 2 3 4)))", "#t", "",
       "three arguments: \"primary process\""},
      {"(io:send-port-message \"localhost\" \"primary process\" \"pm-test\" (objc:string->nsdata \"hello\"))", "#t", "",
       "the process named"},
      {"(io:send-port-message \"no-such-host.invalid\" \"pm-test\" (objc:string->nsdata \"x\"))", "#f",
       "Error retreiving port from nameserver", "a host that does not resolve"},
      {"(io:send-port-message \"localhost\" \"pm-t\xC3\xA9st\" (objc:string->nsdata \"x\"))", "#f",
       "Error sending Port Message: bad message", "a name that is not ASCII"},
      {"(io:send-port-message \"localhost\" \"pm-test\" (objc:string->nsstring \"x\"))", "#f",
       "Error sending Port Message: bad message", "a string for the data"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const size_t before = r.line.empty() ? 0 : log_count(r.line);
    EXPECT_EQ(eval(r.request), r.reply) << r.request;
    if (!r.line.empty()) {
      EXPECT_EQ(log_count(r.line), before + 1) << r.request;
    }
  }
  EXPECT_EQ(eval_until(*c, "pm", "5"), "5") << "both good messages arrived, in order";
  EXPECT_EQ(eval("(+ 1 2)"), "3");
}

TEST_F(PortMessageTest, TheGlobalsTheClockAndTheDictionary) {
  tlv::AUHostClock::TIME.store((uint64_t{1} << 31) + 5);
  EXPECT_EQ(eval("(objc:get-address *objc:bridge*)"), eval("(objc:get-address *talvoro-objc-bridge*)"))
      << "both globals hold the one object";
  check({
      {"(objc:iskind? \"OBJCBridge\" *objc:bridge*)", "#t", "the bridge object"},
      {"(eq? *objc:bridge* *talvoro-objc-bridge*)", "#f", "in two cells"},
      {"(objc:call *objc:bridge* \"now\")", "-2147483643", "the low 32 bits, signed: past 2^31 it wraps"},
      {"(objc:call (objc:call (objc:call *objc:bridge* \"dictionary\") \"objectForKey:\" \"distributed_procs\") "
       "\"count\")",
       "0", "nothing found without discovery"},
      {"(sys:run-applescript \"return 1\")", "#f", "no AppleScript here"},
  });
}

// A service is found once for each interface and protocol it is seen on and
// removed as often: it is resolved at its first find and leaves
// "distributed_procs" only at its last removal; one removed while it
// resolved is not kept.
TEST_F(PortMessageTest, DiscoveryKeepsAServiceUntilItsLastRemoval) {
  OBJCBridge* bridge = the_bridge();
  FakeService* ipv4 = [[[FakeService alloc] initWithName:@"peer:1:vm"] autorelease];
  FakeService* ipv6 = [[[FakeService alloc] initWithName:@"peer:1:vm"] autorelease];
  FakeService* late = [[[FakeService alloc] initWithName:@"late:2:vm"] autorelease];
  auto kept = [&](NSString* name) {
    return [[[bridge dictionary] objectForKey:@"distributed_procs"] objectForKey:name] != nil;
  };
  const std::string found = "Found process:\"peer:1:vm\" hostname:peer.local port:7010";
  const size_t removals = log_count("being removed");
  id service = ipv4;  // the delegate methods take NSNetService
  [bridge netServiceBrowser:nil didFindService:service moreComing:YES];
  service = ipv6;
  [bridge netServiceBrowser:nil didFindService:service moreComing:NO];
  EXPECT_EQ(ipv4->resolutions + ipv6->resolutions, 1) << "resolved at its first find only";
  service = ipv4;
  [bridge netServiceDidResolveAddress:service];
  EXPECT_TRUE(kept(@"peer:1:vm"));
  EXPECT_EQ(log_count(found), 1u);
  service = ipv6;
  [bridge netServiceBrowser:nil didRemoveService:service moreComing:NO];
  EXPECT_TRUE(kept(@"peer:1:vm")) << "still seen on the other protocol";
  EXPECT_EQ(log_count("being removed"), removals);
  service = ipv4;
  [bridge netServiceBrowser:nil didRemoveService:service moreComing:NO];
  EXPECT_FALSE(kept(@"peer:1:vm")) << "gone at the last removal";
  EXPECT_EQ(log_count("being removed"), removals + 1);
  [bridge netServiceBrowser:nil didRemoveService:service moreComing:NO];
  EXPECT_EQ(log_count("being removed"), removals + 1) << "a removal more than its finds changes nothing";

  service = late;
  [bridge netServiceBrowser:nil didFindService:service moreComing:NO];
  [bridge netServiceBrowser:nil didRemoveService:service moreComing:NO];
  [bridge netServiceDidResolveAddress:service];
  EXPECT_FALSE(kept(@"late:2:vm")) << "removed before its address came";
  EXPECT_EQ(log_count("Found process:\"late:2:vm\""), 0u);
}

// Two processes send to each other through the bridge, one of them
// handing its audio buffers over (which changes the dictionary), and read
// the dictionary, while the bridge thread delivers a peer's messages and
// another thread reads the dictionary too.
// Two buffers for the audio hand-over, for (test:buffer-list).
float LEFT[4], RIGHT[4];
tlv::au::AudioBufferListN<2> BUFFERS = [] {
  tlv::au::AudioBufferListN<2> b;
  b.buffers[0] = {1, sizeof LEFT, LEFT};
  b.buffers[1] = {1, sizeof RIGHT, RIGHT};
  return b;
}();
cell* buffer_list(scheme* sc, cell*) { return mk_cptr(sc, &BUFFERS); }

TEST_F(PortMessageTest, MessagesArriveWhileProcessesSendAndReadTheDictionary) {
  tlv::SchemeInterface* other = startProcess(
      "second process", false, [](tlv::SchemeInterface& p) { p.addForeignFunc("test:buffer-list", buffer_list); });
  ASSERT_NE(other, nullptr);
  auto c2 = client(other);
  constexpr int EACH = 40;
  const std::string counter =
      "(define got 0) (define (count-up d) (set! got (+ got 1))) (define (audio-f) #t) (define (hand-over) #f)";
  ASSERT_EQ(eval(counter), "hand-over");
  ASSERT_EQ(c2->eval(counter).value_or(""), "hand-over");
  // The second process's sends also put its buffers into the dictionary and take them out again.
  ASSERT_EQ(c2->eval("(define (hand-over) (objc:call *objc:bridge* \"callSchemeAudio:withFunction:inProcess:\" "
                     "(test:buffer-list) \"audio-f\" \"second process\"))")
                .value_or(""),
            "hand-over");
  const std::string loop =
      "(let loop ((i 0)) (if (< i " + std::to_string(EACH) +
      ") (begin (io:send-port-message \"localhost\" \"%s\" \"count-up\" (objc:string->nsdata \"x\")) "
      "(objc:call (objc:call *objc:bridge* \"dictionary\") \"count\") (hand-over) (loop (+ i 1))) i))";
  auto loop_for = [&](const char* target) {
    std::string l = loop;
    l.replace(l.find("%s"), 2, target);
    return l;
  };
  std::thread second([&] {
    EXPECT_EQ(c2->eval(loop_for("primary process"), std::chrono::seconds(60)).value_or(""), std::to_string(EACH));
  });
  PortPeer peer;
  ASSERT_NE(peer.port(), nil);
  std::thread sender([&] {
    GSRegisterCurrentThread();
    for (int i = 0; i < EACH; i++) {
      NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
      EXPECT_TRUE(peer.send(
          [NSArray arrayWithObjects:peer.port(), ascii("primary process"), ascii("count-up"), ascii("x"), nil]));
      [pool drain];
    }
  });
  std::thread reader([&] {
    GSRegisterCurrentThread();
    for (int i = 0; i < 200; i++) {
      NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
      EXPECT_NE([the_bridge() dictionary], nil);
      [pool drain];
    }
  });
  EXPECT_EQ(c->eval(loop_for("second process"), std::chrono::seconds(60)).value_or(""), std::to_string(EACH));
  second.join();
  sender.join();
  reader.join();
  EXPECT_EQ(eval_until(*c, "got", std::to_string(2 * EACH), std::chrono::seconds(30)), std::to_string(2 * EACH));
  EXPECT_EQ(eval_until(*c2, "got", std::to_string(EACH), std::chrono::seconds(30)), std::to_string(EACH));
}

}  // namespace
}  // namespace tlv_test
