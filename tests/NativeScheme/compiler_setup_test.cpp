// The native compiler's set-up over a user library folder of the test's own:
// which files load, what is logged, that a broken file does not stop the
// next, that run-time names a file declares get bound, and that a second
// set-up does nothing. One set-up per program, so one test.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "AUHost/AUHostClock.h"
#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeScheme.h"
#include "platform/jit/JITEngine.h"
#include "scheme/scheme_hooks.h"

namespace {

std::mutex lines_mutex;
std::vector<std::string> lines;  // log bridge appends and system log lines, in order

void capture(const char* text) {
  std::lock_guard<std::mutex> lock(lines_mutex);
  lines.emplace_back(text);
}
void capture_append(CPPBridge::Style, const char* text, size_t n) { capture(std::string(text, n).c_str()); }

bool logged(const std::string& part) {
  std::lock_guard<std::mutex> lock(lines_mutex);
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(CompilerSetupTest, LoadsTheUserLibraryAndBindsWhatItDeclares) {
  CPPBridge::installSchemeHooks();
  scheme_hooks hooks = scheme_get_hooks();
  hooks.system_log = capture;
  scheme_set_hooks(hooks);
  CPPBridge::setSink(capture_append);

  char pattern[] = "/tmp/tlv-irlib-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path folder(pattern);
  write(folder / "a" / "x.ir", "define i64 @from_a(i64 %x) { %y = add i64 %x, 2 ret i64 %y }");
  write(folder / "b.ir", "define i64 @broken(i64 %x) { ret i64 %nope }");
  write(folder / "c.ir", "declare i64 @llvm_now() define i64 @clock_now() { %t = call i64 @llvm_now() ret i64 %t }");
  write(folder / "x.IR", "define i64 @upper() { ret i64 1 }");
  write(folder / "x.ir.txt", "define i64 @suffixed() { ret i64 1 }");
  std::filesystem::create_directories(folder / "folder.ir");

  tlv::NativeScheme& native = tlv::NativeScheme::SINGLETON;
  native.initLLVM(TLV_RESOURCES_DIR, folder.string());
  tlv::platform::JITEngine* engine = native.engine.load();
  ASSERT_NE(engine, nullptr);

  EXPECT_TRUE(logged("Loading library ir files"));
  EXPECT_TRUE(logged("Load File a/x.ir," + folder.string()));
  EXPECT_TRUE(logged("Compiling IR... a/x.ir\n"));
  EXPECT_TRUE(logged("Successfully compiled ir\n"));
  EXPECT_TRUE(logged("use of undefined value '%nope'")) << "the broken file is reported";
  EXPECT_FALSE(logged("x.IR")) << "the extension is exactly ir";
  EXPECT_FALSE(logged("x.ir.txt"));
  EXPECT_FALSE(logged("folder.ir,"));
  EXPECT_TRUE(engine->holds("from_a"));
  EXPECT_TRUE(engine->holds("clock_now")) << "a broken file does not stop the next";
  EXPECT_FALSE(engine->holds("broken"));
  EXPECT_FALSE(engine->holds("upper"));
  EXPECT_FALSE(engine->holds("suffixed"));

  std::string error;
  auto from_a = reinterpret_cast<int64_t (*)(int64_t)>(engine->address("from_a", error));
  ASSERT_NE(from_a, nullptr) << error;
  EXPECT_EQ(from_a(40), 42);
  tlv::AUHostClock::TIME.store(123456);
  auto clock_now = reinterpret_cast<int64_t (*)()>(engine->address("clock_now", error));
  ASSERT_NE(clock_now, nullptr) << error;
  EXPECT_EQ(clock_now(), 123456) << "the run-time name the file declared is bound";

  size_t functions = engine->functionCount();
  write(folder / "later.ir", "define i64 @later() { ret i64 1 }");
  native.initLLVM(TLV_RESOURCES_DIR, folder.string());
  EXPECT_EQ(native.engine.load(), engine) << "a second set-up does nothing";
  EXPECT_EQ(engine->functionCount(), functions);
  EXPECT_FALSE(engine->holds("later"));

  CPPBridge::setSink(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace
