// The plug-in loader: folder scanning, dlopen and the entry's checks, and
// the registration of each unit.
// Thread: see PluginLoader.h.
#include "platform/pluginhost/PluginLoader.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace tlv::au {

namespace {

namespace fs = std::filesystem;

// "libTalvoroSampler.so" -> "TalvoroSampler"; empty when the name has
// another form.
std::string stem_of(const std::string& path) {
  // The size test comes first so that both compares stay in range. It also turns away "lib.so",
  // whose stem would be empty: 6 characters are too few, while the 7 of "libA.so" give "A".
  const std::string file = fs::path(path).filename().string();
  const std::string prefix = "lib", suffix = ".so";
  if (file.size() <= prefix.size() + suffix.size() || file.compare(0, prefix.size(), prefix) != 0 ||
      file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
    return {};
  return file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
}

// Splits at colons and drops empty parts, so "/a::/b" gives "/a" and "/b". A null text, which
// getenv returns for an unset variable, gives no folders. The loop ends because the last part
// moves start to size + 1.
std::vector<std::string> split_path(const char* text) {
  std::vector<std::string> folders;
  if (text == nullptr) return folders;
  std::string s(text);
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(':', start);
    if (end == std::string::npos) end = s.size();
    if (end > start) folders.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

// The array is taken by reference so that sizeof gives the full 64 bytes and not the size of a
// pointer.
bool terminated(const char (&text)[64]) { return std::memchr(text, '\0', sizeof text) != nullptr; }

}  // namespace

PluginLoader::PluginLoader(ComponentRegistry& registry, LogSink log) : registry_(registry), log_(std::move(log)) {
  // loadFile calls the sink without testing it, and calling an empty std::function throws.
  if (!log_) log_ = [](const std::string& line) { std::cerr << line << '\n'; };
}

// The order is a precedence: loadFile keeps the first file of a stem, so a plug-in from the
// environment variable's folders wins over an installed one of the same stem.
std::vector<std::string> PluginLoader::defaultFolders() {
  std::vector<std::string> folders = split_path(std::getenv("TLV_PLUGIN_PATH"));
  folders.push_back(TLV_INSTALLED_PLUGIN_DIR);
  folders.push_back(TLV_BUILD_PLUGIN_DIR);
  return folders;
}

std::shared_ptr<const PluginModule> PluginLoader::openModule(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) -> std::shared_ptr<const PluginModule> {
    if (error != nullptr) *error = "plug-in " + path + " skipped: " + why;
    return nullptr;
  };
  // Until the return this is the only owner, so a failure after the dlopen closes the handle
  // through ~PluginModule.
  auto module = std::make_shared<PluginModule>();
  module->path = path;
  module->stem = stem_of(path);
  if (module->stem.empty()) return fail("its name is not lib<Name>.so");
  // A loaded plug-in stays mapped after its last dlclose: one that brings
  // the object runtime with it cannot unload that runtime, whose classes
  // and thread hooks would then point into unmapped memory.
  module->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (module->handle == nullptr) {
    const char* why = dlerror();
    return fail(why != nullptr ? why : "it does not load");
  }
  // The symbol follows the file name: libTalvoroSampler.so must export TalvoroSamplerEntry, so a
  // renamed file no longer loads.
  const std::string symbol = module->stem + "Entry";
  module->entry = reinterpret_cast<TalvoroEntryFn>(dlsym(module->handle, symbol.c_str()));
  if (module->entry == nullptr) return fail("no entry " + symbol);
  // Describing needs no instance, which is why the entry gets a null storage pointer here.
  TalvoroCall call;
  std::memset(&call, 0, sizeof call);
  call.size = sizeof call;
  call.selector = TALVORO_SELECT_DESCRIBE;
  TalvoroDescription description;
  std::memset(&description, 0, sizeof description);
  call.args.describe = &description;
  if (Status s = module->entry(&call, nullptr); s != NoErr)
    return fail(symbol + " did not describe its unit (status " + std::to_string(s) + ")");
  if (description.abi != TALVORO_ENTRY_ABI)
    return fail(symbol + " speaks entry ABI " + std::to_string(description.abi) + ", this host " +
                std::to_string(int(TALVORO_ENTRY_ABI)));
  if (!terminated(description.className) || !terminated(description.name))
    return fail(symbol + " described its unit with unterminated names");
  module->description = description;
  return module;
}

bool PluginLoader::loadFile(const std::string& path) {
  const std::string stem = stem_of(path);
  for (const auto& m : modules_) {
    // Tested before openModule, so the code of a duplicate is never loaded. A file without a stem
    // matches nothing here and gets its reason from openModule.
    if (!stem.empty() && m->stem == stem) {
      log_("plug-in " + path + " skipped: " + stem + " is already loaded from " + m->path);
      return false;
    }
  }
  std::string error;
  std::shared_ptr<const PluginModule> module = openModule(path, &error);
  if (module == nullptr) {
    log_(error);
    return false;
  }
  // The factory captures its own share of the module, so the handle stays open for as long as the
  // factory exists, even without this loader. For the same reason the local pointer may be moved
  // into modules_ only after this call.
  registry_.add(Component{module->componentDescription(), module->description.name, module->description.version,
                          [module](const std::vector<uint32_t>& inputs,
                                   const std::vector<uint32_t>& outputs) -> std::shared_ptr<Unit> {
                            return PluginUnit::open(module, inputs, outputs);
                          }});
  modules_.push_back(std::move(module));
  return true;
}

size_t PluginLoader::loadFolders(const std::vector<std::string>& folders) {
  size_t loaded = 0;
  for (const std::string& folder : folders) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      // Wider than the lib<Name>.so rule on purpose of reporting: "foo.so" passes here and then
      // gets its log line from loadFile, while other files are passed over silently.
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0 && !entry.is_directory(ec))
        files.push_back(entry.path().string());
    }
    // A directory is listed in no fixed order; sorting makes the order of registration the same on
    // every run.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) loaded += loadFile(file) ? 1 : 0;
  }
  return loaded;
}

}  // namespace tlv::au
