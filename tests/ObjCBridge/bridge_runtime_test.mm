// The bridge's start-up on GNUstep: object cells release their objects when
// the collector reuses them, tasks drain their autorelease pools (also when
// they fail), platform exceptions become C++ exceptions and C++ exceptions
// pass through, and no Objective-C++ file catches platform exceptions itself.
#import <Foundation/Foundation.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "BridgeFixture.h"
#include "ObjCBridge/ObjCTry.h"

static std::atomic<int> DEALLOCS{0};

@interface TLVCountedObject : NSObject
@end

@implementation TLVCountedObject
- (void)dealloc {
  DEALLOCS++;
  [super dealloc];
}
@end

namespace tlv_test {
namespace {

// A new counted object in a cell that owns it.
cell* make_counted(scheme* sc, cell*) { return mk_objc(sc, [[TLVCountedObject alloc] init]); }
// A counted object autoreleased and kept by nobody.
cell* make_autoreleased(scheme* sc, cell*) {
  [[[TLVCountedObject alloc] init] autorelease];
  return sc->T;
}
// As above, then the native fails.
cell* autoreleased_then_fail(scheme*, cell*) {
  [[[TLVCountedObject alloc] init] autorelease];
  throw std::runtime_error("failed after autoreleasing");
}

class BridgeRuntimeTest : public BridgeProcessTest {
 protected:
  void SetUp() override {
    BridgeProcessTest::SetUp();
    DEALLOCS = 0;
    startBridgeProcess([](tlv::SchemeInterface& q) {
      q.addForeignFunc("test:counted", make_counted);
      q.addForeignFunc("test:autoreleased", make_autoreleased);
      q.addForeignFunc("test:autoreleased-then-fail", autoreleased_then_fail);
    });
  }
};

TEST_F(BridgeRuntimeTest, CollectedCellsReleaseTheirObjectsAndTasksDrainTheirPools) {
  OutputCapture errors(stderr);
  // The reply leaves inside the task; its pool drains when the task ends.
  auto task_done = [this] {
    while (!p->isIdle()) std::this_thread::sleep_for(std::chrono::microseconds(50));
  };
  check_calls(*c, {{"(test:autoreleased)", "#t", "an autoreleased object"}});
  task_done();
  EXPECT_EQ(DEALLOCS.load(), 1) << "freed when its task's pool drained";
  check_calls(*c, {{"(test:autoreleased-then-fail)", "toplevel::1::failed after autoreleasing*", "a failing task"}});
  task_done();
  EXPECT_EQ(DEALLOCS.load(), 2) << "the pool drains when the task fails too";

  DEALLOCS = 0;
  check_calls(*c, {{"(define kept (test:counted))", "kept", ""},
                   {"(let loop ((i 0)) (if (< i 1000) (begin (test:counted) (loop (+ i 1)))))", "*", "garbage"}});
  // Reuse of the dead cells releases their objects.
  collectUntil(DEALLOCS, 1000);
  EXPECT_EQ(DEALLOCS.load(), 1000) << "every garbage object, and not the kept one";
  c.reset();
  const std::string written = errors.text();
  EXPECT_EQ(written.find("autorelease called without pool"), std::string::npos) << written;
}

TEST(BridgeTrampolineTest, PlatformExceptionsBecomeCppExceptionsAndCppExceptionsPassThrough) {
  tlv_bridge_init();
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  try {
    tlv::objc_try([] { [NSException raise:@"TLVTestException" format:@"raised with %d", 42]; });
    ADD_FAILURE() << "no exception";
  } catch (const tlv::PlatformException& e) {
    EXPECT_EQ(e.name(), "TLVTestException");
    EXPECT_STREQ(e.what(), "raised with 42");
  }
  EXPECT_THROW(tlv::objc_try([] { throw std::logic_error("from C++"); }), std::logic_error);
  int ran = 0;
  tlv::objc_try([&ran] { ran++; });
  EXPECT_EQ(ran, 1);
  [pool drain];
}

// g++ crashes on Objective-C exception handling in Objective-C++: only the
// plain Objective-C trampoline may catch.
TEST(BridgeSourcesTest, NoObjectiveCppFileCatchesPlatformExceptions) {
  const std::regex handler("@try|@catch|@finally|NS_DURING|NS_HANDLER");
  int files = 0;
  for (const char* folder : {TLV_SOURCE_DIR "/src", TLV_SOURCE_DIR "/tests"})
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (entry.path().extension() != ".mm") continue;
      files++;
      std::ifstream in(entry.path());
      std::string line;
      for (int n = 1; std::getline(in, line); n++) {
        if (line.find("const std::regex handler") != std::string::npos) continue;
        EXPECT_FALSE(std::regex_search(line, handler)) << entry.path() << ":" << n << ": " << line;
      }
    }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace tlv_test
