// The native compiler's set-up over a user library folder of the test's own:
// which files load, what is logged, that a broken file (a lexical error and
// nesting too deep among them) does not stop the next, that run-time names
// a file declares get bound, and that a second set-up does nothing; and that
// the run-time and vDSP groups are bound for compiled code.
// One set-up per program: the first test's folder is the one loaded.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "AUHost/AUHostClock.h"
#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/CompiledCodeRuntime.h"
#include "NativeScheme/NativeScheme.h"
#include "NativeScheme/VDSPBindings.h"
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
  write(folder / "d.ir", "define i64 @userf() { ret i64 \"oops }");  // a lexical error: an endless string
  write(folder / "e.ir", "define i64 @deep() { ret i64 0 }\n@g = global " + std::string(50000, '[') + "\n");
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
  EXPECT_TRUE(logged("Compiling IR... d.ir\n"));
  EXPECT_TRUE(logged("Talvoro: <string>:1:31: error:")) << "the lexical error is reported where it stands";
  EXPECT_TRUE(logged("Talvoro: <string>:2:1013: error: brackets nested more than 1000 deep"));
  EXPECT_FALSE(engine->holds("userf"));
  EXPECT_FALSE(engine->holds("deep"));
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

// With code.ir alone every name of the run-time group, and the zone calls,
// reach their functions from compiled code.
TEST(CompilerSetupTest, BindsTheRunTimeGroupForCompiledCode) {
  char pattern[] = "/tmp/tlv-irlib-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  tlv::NativeScheme& native = tlv::NativeScheme::SINGLETON;
  native.initLLVM(TLV_RESOURCES_DIR, pattern);  // nothing when a test above set up first
  std::filesystem::remove_all(pattern);
  tlv::platform::JITEngine* engine = native.engine.load();
  ASSERT_NE(engine, nullptr);
  size_t names = 0;
  for (const auto* table : {&tlv::compiled_code_bindings(), &tlv::compiled_code_interpreter_bindings()})
    for (const tlv::CompiledCodeBinding& b : *table) {
      SCOPED_TRACE(b.name);
      std::string error;
      EXPECT_EQ(engine->address(b.name, error), b.address) << error;
      names++;
    }
  EXPECT_EQ(names, 82u) << "the run-time group's 76 names and six zone calls";
}

// code.ir declares the vDSP names in the table's order, the set-up binds each
// to its function, and compiled code calls them: eight stack doubles filled
// with 0.5 by vDSP_vfillD sum by vDSP_sveD to 4.0.
TEST(CompilerSetupTest, BindsTheVDSPGroupForCompiledCode) {
  char pattern[] = "/tmp/tlv-irlib-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  tlv::NativeScheme& native = tlv::NativeScheme::SINGLETON;
  native.initLLVM(TLV_RESOURCES_DIR, pattern);  // nothing when the test above set up first
  std::filesystem::remove_all(pattern);
  tlv::platform::JITEngine* engine = native.engine.load();
  ASSERT_NE(engine, nullptr);

  std::ifstream file(std::string(TLV_RESOURCES_DIR) + "/code.ir");
  std::vector<std::string> declared;
  for (std::string line; std::getline(file, line);)
    if (line.rfind("declare void @vDSP_", 0) == 0) declared.push_back(line.substr(14, line.find('(') - 14));
  std::vector<std::string> bound;
  std::set<void*> addresses;
  for (const tlv::CompiledCodeBinding& b : tlv::vdsp_bindings()) {
    SCOPED_TRACE(b.name);
    bound.push_back(b.name);
    addresses.insert(b.address);
    std::string error;
    EXPECT_EQ(engine->address(b.name, error), b.address) << error;
  }
  EXPECT_EQ(bound.size(), 100u) << "47 base names with their double twins and 6 without";
  EXPECT_EQ(addresses.size(), bound.size()) << "no two names share a function";
  EXPECT_EQ(bound, declared);

  struct row {
    const char* name;
    const char* type;  // as the module prints it; empty: not declared
  };
  const row rows[] = {
      {"vDSP_vaddD", "void (ptr, i64, ptr, i64, ptr, i64, i64)"},
      {"vDSP_vclipc", "void (ptr, i64, ptr, ptr, ptr, i64, i64, ptr, ptr)"},
      {"vDSP_hann_windowD", "void (ptr, i64, i32)"},
      {"vDSP_vsort", "void (ptr, i64, i32)"},
      {"vDSP_imgfirD", "void (ptr, i64, i64, ptr, ptr, i64, i64)"},
      {"vDSP_vfilli", "void (ptr, ptr, i64, i64)"},
      {"vDSP_vfilliD", ""},    // the integer forms have no double twin
      {"vDSP_fft_zip", ""},    // no parameter list fixed: not declared, not bound
      {"vDSP_vsorti", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto signature = engine->signature(r.name);
    EXPECT_EQ(signature ? signature->printed : "", r.type);
  }

  const char* sum8 =
      "define double @vdsp_sum8() {\n"
      "  %buf = alloca [8 x double]\n"
      "  %first = getelementptr [8 x double], ptr %buf, i64 0, i64 0\n"
      "  %half = alloca double\n"
      "  store double 0.5, ptr %half\n"
      "  call void @vDSP_vfillD(ptr %half, ptr %first, i64 1, i64 8)\n"
      "  %sum = alloca double\n"
      "  call void @vDSP_sveD(ptr %first, i64 1, ptr %sum, i64 8)\n"
      "  %r = load double, ptr %sum\n"
      "  ret double %r\n"
      "}\n";
  ASSERT_TRUE(native.compileText(sum8, false));
  std::string error;
  auto call = reinterpret_cast<double (*)()>(engine->address("vdsp_sum8", error));
  ASSERT_NE(call, nullptr) << error;
  EXPECT_EQ(call(), 4.0);
}

}  // namespace
