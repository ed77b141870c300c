// Descriptions of platform objects that the platform's own description
// would recurse through without end or past the stack: collections holding
// themselves, chains of 100 000, shared elements met 2^40 times; and the
// last release of such chains, which the platform makes by recursion too.
// Thread: the test's main thread.
#import <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

#include "ObjCBridge/BoundedDescription.h"
#include "ObjCBridge/BridgeInit.h"
#include "scheme/scheme_hooks.h"

static std::atomic<int> BOTTOM_DEALLOCS{0};

// The innermost element of a chain: says when the chain has gone whole.
@interface TLVChainBottom : NSObject
@end

@implementation TLVChainBottom
- (void)dealloc {
  BOTTOM_DEALLOCS++;
  [super dealloc];
}
- (NSString*)description {
  return @"bottom";
}
@end

namespace {

std::string at(id o) {
  char text[256];
  std::snprintf(text, sizeof text, "<%s: %p>", [NSStringFromClass([o class]) UTF8String], static_cast<void*>(o));
  return text;
}

// `levels` collections, each holding the next, the innermost holding a
// TLVChainBottom; answered with one reference, the chain's only one.
id chain(int levels, const std::function<id(id inner)>& wrap) {
  id x = [[TLVChainBottom alloc] init];
  for (int i = 0; i < levels; i++) {
    id y = wrap(x);
    [x release];
    x = y;
  }
  return x;
}
id in_array(id inner) { return [[NSMutableArray alloc] initWithObjects:inner, nil]; }
id in_dictionary(id inner) { return [[NSDictionary alloc] initWithObjectsAndKeys:inner, @"k", nil]; }
id in_set(id inner) { return [[NSSet alloc] initWithObjects:inner, nil]; }

class BoundedDescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tlv_bridge_init();
    pool_ = [[NSAutoreleasePool alloc] init];
  }
  void TearDown() override { [pool_ drain]; }
  NSAutoreleasePool* pool_ = nil;
};

TEST_F(BoundedDescriptionTest, CollectionsThatHoldThemselvesShowTheirClassAndAddressThere) {
  NSMutableArray* a = [NSMutableArray array];
  [a addObject:@"x y"];
  [a addObject:a];
  NSMutableDictionary* d = [NSMutableDictionary dictionary];
  [d setObject:d forKey:@"me"];
  [d setObject:[NSNumber numberWithInt:5] forKey:@"five"];
  NSMutableArray* outer = [NSMutableArray arrayWithObject:[NSMutableSet setWithObject:a]];
  struct row {
    id object;
    std::string text;
    const char* why;
  };
  const row rows[] = {
      {a, "(\"x y\", " + at(a) + ")", "an array holding itself, after an element quoted as the platform quotes it"},
      {d, "{five = 5; me = " + at(d) + "; }", "a dictionary holding itself, its keys in order"},
      {outer, "(((\"x y\", " + at(a) + ")))", "the cycle deeper down: only the collection met again is cut"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(tlv::bounded_description(r.object, 4096), r.text);
  }
  [a removeObject:a];  // the cycles go, or the pool never frees them
  [d removeObjectForKey:@"me"];
}

TEST_F(BoundedDescriptionTest, WithinTheBoundsTheTextIsThePlatformsOwn) {
  id deepest = [chain(tlv::MAX_DESCRIBED_NESTING, in_array) autorelease];
  NSMutableArray* flat = [NSMutableArray array];
  for (int i = 0; i < 1000; i++) [flat addObject:[NSNumber numberWithInt:i]];
  NSDictionary* mixed = [NSDictionary dictionaryWithObjectsAndKeys:flat, @"flat", @"a b", @"s", nil];
  for (id o : {deepest, static_cast<id>(flat), static_cast<id>(mixed), static_cast<id>(@"plain text")}) {
    const std::string own = [[o description] UTF8String];
    EXPECT_EQ(tlv::bounded_description(o, own.size() + 10), own);
  }
  EXPECT_EQ(tlv::bounded_description(nil, 10), "nil");
  EXPECT_EQ(tlv::bounded_description(flat, 10), "(0, 1, ...") << "a longer text is cut to the size asked";
}

TEST_F(BoundedDescriptionTest, DeepAndWideCollectionsAreWrittenWithinTheBounds) {
  id deep = [chain(100000, in_array) autorelease];
  const std::string text = tlv::bounded_description(deep, 1 << 20);
  const std::string levels(tlv::MAX_DESCRIBED_NESTING, '(');
  EXPECT_EQ(text.substr(0, levels.size() + 1), levels + "<") << "the 257th level is its class and address";
  EXPECT_EQ(text.substr(text.size() - levels.size()), std::string(levels.size(), ')'));

  // 40 levels, each holding the next twice: 2^40 elements to the platform.
  id shared = [[[TLVChainBottom alloc] init] autorelease];
  for (int i = 0; i < 40; i++) shared = [NSArray arrayWithObjects:shared, shared, nil];
  const std::string wide = tlv::bounded_description(shared, 4096);
  EXPECT_EQ(wide.size(), 4096u);
  EXPECT_EQ(wide.substr(0, 45), std::string(40, '(') + "botto");
  EXPECT_EQ(wide.substr(wide.size() - 3), "...") << wide.substr(0, 200);
}

// Through the release hook, as the collector releases an object cell's
// reference: each chain goes whole, and a chain someone else still holds
// does not go.
TEST_F(BoundedDescriptionTest, TheLastReleaseOfADeepChainFreesItWithoutRecursion) {
  struct row {
    id (*wrap)(id);
    const char* why;
  };
  const row rows[] = {
      {in_array, "mutable arrays"},
      {in_dictionary, "dictionaries: the values"},
      {in_set, "sets"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    BOTTOM_DEALLOCS = 0;
    id c = chain(300000, r.wrap);
    id held = [c retain];
    scheme_get_hooks().objc_release(c);
    EXPECT_EQ(BOTTOM_DEALLOCS.load(), 0) << "still held";
    scheme_get_hooks().objc_release(held);
    EXPECT_EQ(BOTTOM_DEALLOCS.load(), 1);
  }
}

}  // namespace
