// The native compiler's set-up at start: the engine, the IR library of the
// resources, the user's IR files, and the bindings of run-time and vDSP names.
// Thread: main, before any process starts (the engine's lock is held
// throughout all the same).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/CompiledCodeRuntime.h"
#include "NativeScheme/NativeScheme.h"
#include "NativeScheme/VDSPBindings.h"
#include "platform/jit/JITEngine.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

namespace {

bool read_text(const std::filesystem::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return false;
  text = out.str();
  return true;
}

// Every regular file below the folder whose extension is exactly "ir", as
// paths relative to it, in the order of the walk.
std::vector<std::filesystem::path> user_ir_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  auto options = std::filesystem::directory_options::skip_permission_denied;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, options, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() != ".ir") continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;  // a folder named "x.ir" is no IR file
    files.push_back(it->path().lexically_relative(folder));
  }
  return files;
}

}  // namespace

void NativeScheme::initLLVM(const std::string& resourcePath, const std::string& userLibraryFolder) {
  static std::mutex setup;
  std::lock_guard<std::mutex> once(setup);
  if (engine.load() != nullptr) return;
  platform::JITEngine* jit = nullptr;
  try {
    jit = new platform::JITEngine();  // lives for the rest of the run
  } catch (const std::exception& e) {
    CPPBridge::error((std::string("LLVM: no native compiler: ") + e.what()).c_str());
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(jit->mutex());
  engine.store(jit, std::memory_order_release);
  std::printf("CREATE EE  %p\n", static_cast<void*>(jit));
  std::fflush(stdout);

  std::string library;
  std::filesystem::path libraryPath = std::filesystem::path(resourcePath) / "code.ir";
  if (read_text(libraryPath, library))
    compileText(library, false);
  else
    CPPBridge::error(("LLVM: cannot read the IR library " + libraryPath.string()).c_str());

  scheme_system_log("Loading library ir files");
  const std::filesystem::path folder(userLibraryFolder);
  for (const std::filesystem::path& relative : user_ir_files(folder)) {
    scheme_logf(scheme_system_log, "Load File %s,%s", relative.c_str(), folder.c_str());
    std::string text;
    if (!read_text(folder / relative, text)) {
      scheme_logf(scheme_system_log, "Cannot read %s", (folder / relative).c_str());
      continue;
    }
    CPPBridge::append(CPPBridge::Style::notification, ("Compiling IR... " + relative.string() + "\n").c_str());
    if (compileText(text, OPTIMIZE_COMPILES.load()))
      CPPBridge::append(CPPBridge::Style::notification, "Successfully compiled ir\n");
  }

  for (const CompiledCodeBinding& binding : compiled_code_bindings()) jit->bind(binding.name, binding.address);
  for (const CompiledCodeBinding& binding : vdsp_bindings()) jit->bind(binding.name, binding.address);
}

}  // namespace tlv
