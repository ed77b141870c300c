// Shared pieces of the plug-in host's and units' tests: the test plug-in's
// paths, each unit opened as its class or through its shared object, a
// constant source unit, slice rendering into owned buffers, temporary
// folders and the tools run as processes.
// Thread: the test's own (it is also the render thread).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pluginhost/PluginLoader.h"
#include "platform/pluginhost/PluginUnit.h"

namespace tlv::test {

inline std::string test_plugin(const std::string& file) {
  std::string path = TLV_TEST_PLUGIN_DIR;  // appended in place: g++ 12 misreads a chain of + here
  path += '/';
  path += file;
  return path;
}
inline std::string probe_path() { return test_plugin("libTalvoroTestProbe.so"); }

// Each unit test runs its rows on the unit's class and through its shared
// object.
struct Side {
  const char* why;
  bool shared;
};
inline const Side SIDES[] = {{"static unit", false}, {"shared object", true}};

// lib<className>.so in the test's plug-in folder.
inline std::string plugin_path(const std::string& className) {
  std::string file = "lib";  // appended in place: g++ 12 misreads a chain of + here
  file += className;
  file += ".so";
  return test_plugin(file);
}
template <class T>
std::string plugin_path() {
  return plugin_path(T::CLASS_NAME);
}

// A unit of class T, not yet initialized: the class itself or a PluginUnit
// over lib<T>.so, with bus b's channel counts set where `inputs[b]` or
// `outputs[b]` give one.
template <class T>
std::shared_ptr<au::Unit> open_unit(bool shared, const std::vector<uint32_t>& inputs = {},
                                    const std::vector<uint32_t>& outputs = {}) {
  if (!shared) {
    auto unit = std::make_shared<T>();
    for (const auto& [scope, counts] : {std::pair{au::ScopeInput, inputs}, std::pair{au::ScopeOutput, outputs}})
      for (uint32_t b = 0; b < counts.size(); ++b) {
        const au::StreamFormat f = au::canonicalFormat(unit->sampleRate(), counts[b]);
        EXPECT_EQ(unit->setProperty(au::PropStreamFormat, scope, b, &f, sizeof f), au::NoErr);
      }
    return unit;
  }
  std::string error;
  std::shared_ptr<const au::PluginModule> module = au::PluginLoader::openModule(plugin_path<T>(), &error);
  EXPECT_NE(module, nullptr) << error;
  if (module == nullptr) return nullptr;
  std::shared_ptr<au::PluginUnit> unit = au::PluginUnit::open(module, inputs, outputs, &error);
  EXPECT_NE(unit, nullptr) << error;
  return unit;
}

// A global parameter as a unit describes it.
struct ParameterDescription {
  uint32_t id;
  const char* name;
  uint32_t unit;
  float min, max, infoDefault;
  uint32_t flags;  // beyond readable, writable and named
};

// The unit's info for `d`'s parameter matches it, and the parameter starts
// at `initial`.
inline void expect_parameter(au::Unit& unit, const ParameterDescription& d, float initial) {
  au::ParameterInfo info{};
  ASSERT_EQ(unit.getParameterInfo(au::ScopeGlobal, d.id, info), au::NoErr);
  EXPECT_STREQ(info.name, d.name);
  EXPECT_EQ(info.unit, d.unit);
  EXPECT_EQ(info.minValue, d.min);
  EXPECT_EQ(info.maxValue, d.max);
  EXPECT_EQ(info.defaultValue, d.infoDefault);
  EXPECT_EQ(info.flags, au::ParamIsReadable | au::ParamIsWritable | au::ParamHasName | d.flags);
  float value = -1;
  ASSERT_EQ(unit.getParameter(d.id, au::ScopeGlobal, 0, &value), au::NoErr);
  EXPECT_EQ(value, initial);
}

// A unit of one output bus whose channels hold constants.
class ConstantSource : public au::Unit {
 public:
  explicit ConstantSource(std::vector<float> values)
      : Unit(au::ComponentDescription{au::TypeGenerator, au::fourcc("cnst"), au::fourcc("TEST"), 0, 0}, {},
             {uint32_t(values.size())}),
        values_(std::move(values)) {}

 protected:
  au::Status render(uint32_t*, const au::TimeStamp&, uint32_t, uint32_t frames, au::AudioBufferList& io) override {
    for (uint32_t c = 0; c < io.numberBuffers; ++c)
      for (uint32_t i = 0; i < frames; ++i) static_cast<float*>(io.buffers[c].data)[i] = values_[c];
    return au::NoErr;
  }

 private:
  std::vector<float> values_;
};

inline au::TimeStamp time_at(double sample) {
  au::TimeStamp ts{};
  ts.sampleTime = sample;
  ts.flags = au::TimeStampSampleTimeValid;
  return ts;
}

// One bus's channels for one slice, rendered into buffers of our own.
struct Slice {
  std::vector<std::vector<float>> channels;
  au::Status status = au::NoErr;
};

inline Slice render_slice(au::Unit& unit, uint32_t bus, double at, uint32_t frames) {
  Slice slice;
  slice.channels.assign(unit.outputChannels(bus), std::vector<float>(frames, -7.0f));
  au::AudioBufferListN<au::Unit::MAX_ELEMENTS> list;
  list.numberBuffers = unit.outputChannels(bus);
  for (uint32_t c = 0; c < list.numberBuffers; ++c)
    list.buffers[c] = au::AudioBuffer{1, frames * 4, slice.channels[c].data()};
  uint32_t flags = 0;
  slice.status = unit.renderBus(&flags, time_at(at), bus, frames, list.list());
  return slice;
}

// A fresh folder under the test temporary directory, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tlv-plugins-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    path_ = mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void link(const std::string& target, const std::string& name) const {
    std::filesystem::create_symlink(target, file(name));
  }
  void write(const std::string& name, const std::string& text) const { std::ofstream(file(name)) << text; }

 private:
  std::string path_;
};

// A tool's exit status and what it printed.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

inline std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `tool` with arguments (none may hold a single quote).
inline ToolRun run_tool(const std::string& tool, const std::vector<std::string>& args) {
  TempFolder folder;
  std::string command = "'" + tool + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " >'" + folder.file("out") + "' 2>'" + folder.file("err") + "' </dev/null";
  ToolRun run;
  const int raw = std::system(command.c_str());
  run.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = read_text(folder.file("out"));
  run.err = read_text(folder.file("err"));
  return run;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

}  // namespace tlv::test
