// Finding plug-ins: every lib<Stem>.so of the plug-in folders is opened,
// its entry <Stem>Entry looked up and described, and its unit registered
// as a component whose instances are PluginUnits. Bad files are skipped
// with a log line.
// Thread: one non-real-time thread at a time (start-up, tools, tests).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audiounit/ComponentRegistry.h"
#include "platform/pluginhost/PluginUnit.h"

namespace tlv::au {

class PluginLoader {
 public:
  using LogSink = std::function<void(const std::string& line)>;

  // `log` gets one line per skipped file (default: standard error).
  explicit PluginLoader(ComponentRegistry& registry = ComponentRegistry::shared(), LogSink log = {});

  // The folders of $TLV_PLUGIN_PATH (colon-separated), then the installed
  // plug-in folder, then the build's.
  static std::vector<std::string> defaultFolders();

  // Loads the lib*.so files of each folder, in name order; a missing folder
  // is passed over. The first file of a stem wins: a later one of the same
  // stem is skipped. Returns the number of units registered.
  size_t loadFolders(const std::vector<std::string>& folders);
  size_t loadDefaultFolders() { return loadFolders(defaultFolders()); }
  // One file; false (and a log line) when it is skipped.
  bool loadFile(const std::string& path);

  // Opens a shared object and checks its entry without registering it.
  // Null with *error set (the text of the log line) when it does not fit.
  static std::shared_ptr<const PluginModule> openModule(const std::string& path, std::string* error);

  const std::vector<std::shared_ptr<const PluginModule>>& modules() const { return modules_; }

 private:
  ComponentRegistry& registry_;
  LogSink log_;
  std::vector<std::shared_ptr<const PluginModule>> modules_;
};

}  // namespace tlv::au
