// tlv-auinfo DIR: a line per unit of the plug-in folder DIR (class, name,
// codes, version), then its buses, parameters and custom properties.
// Files that are no plug-in get a line on standard error.
// Thread: main only.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/pluginhost/PluginLoader.h"

namespace {

using namespace tlv::au;

// The first custom property number and one past the last we look for.
constexpr uint32_t CUSTOM_FIRST = 64000, CUSTOM_END = 65536;

// Most significant byte first: 0x61756678 gives "aufx". A byte that is not printable ASCII becomes
// '?', so the text is four characters for every code.
std::string code_text(uint32_t code) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) {
    const char c = char((code >> (24 - 8 * i)) & 0xff);
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned they fail the second.
    s[i] = c >= 32 && c < 127 ? c : '?';
  }
  return s;
}

const char* scope_name(Scope scope) {
  return scope == ScopeGlobal ? "global" : scope == ScopeInput ? "input" : "output";
}

void print_buses(Unit& unit) {
  auto plural = [](uint32_t n) { return n == 1 ? "" : "s"; };
  for (uint32_t b = 0; b < unit.inputCount(); ++b)
    std::printf("  input %u: %u channel%s\n", b, unit.inputChannels(b), plural(unit.inputChannels(b)));
  for (uint32_t b = 0; b < unit.outputCount(); ++b)
    std::printf("  output %u: %u channel%s\n", b, unit.outputChannels(b), plural(unit.outputChannels(b)));
}

void print_parameters(Unit& unit) {
  for (Scope scope : {ScopeGlobal, ScopeInput, ScopeOutput}) {
    uint32_t size = 0;
    bool writable = false;
    // A scope that refuses the list or has no whole id in it prints nothing.
    if (unit.getPropertyInfo(PropParameterList, scope, 0, &size, &writable) != NoErr || size < 4) continue;
    std::vector<uint32_t> ids(size / 4);
    // The size is cut to whole ids: 10 bytes would give 2 ids and a size of 8, so the call is
    // never offered more room than the vector has.
    size = uint32_t(ids.size() * 4);
    if (unit.getProperty(PropParameterList, scope, 0, ids.data(), &size) != NoErr) continue;
    // The get call rewrites size, and the list is fitted to that figure instead of the one asked
    // for earlier.
    ids.resize(size / 4);
    for (uint32_t id : ids) {
      ParameterInfo info{};
      uint32_t n = sizeof info;
      // For this property the element argument carries the parameter's id, not a bus.
      if (unit.getProperty(PropParameterInfo, scope, id, &info, &n) != NoErr) {
        std::printf("  parameter %u %s: no information\n", id, scope_name(scope));
        continue;
      }
      // The name is a fixed array; ending it by hand keeps %s inside it even if the unit filled
      // every byte.
      info.name[sizeof info.name - 1] = '\0';
      std::printf("  parameter %u %s \"%s\": %g to %g, default %g\n", id, scope_name(scope), info.name,
                  double(info.minValue), double(info.maxValue), double(info.defaultValue));
    }
  }
}

void print_custom_properties(Unit& unit) {
  // Custom properties are found by asking for each number in turn, 64000 to 65535. Only the size
  // and writability are asked, in global scope on element 0, so no value is read and a write-only
  // property is listed as well.
  for (uint32_t id = CUSTOM_FIRST; id < CUSTOM_END; ++id) {
    uint32_t size = 0;
    bool writable = false;
    if (unit.getPropertyInfo(id, ScopeGlobal, 0, &size, &writable) != NoErr) continue;
    std::printf("  property %u: size %u, %s\n", id, size, writable ? "writable" : "read-only");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: tlv-auinfo DIR\n  DIR: a folder of plug-ins (lib<Name>.so)\n");
    return 2;
  }
  std::error_code ec;
  // The overload with an error code does not throw: a path that cannot be examined counts as not a
  // folder.
  if (!std::filesystem::is_directory(argv[1], ec)) {
    std::fprintf(stderr, "tlv-auinfo: %s: not a folder\n", argv[1]);
    return 2;
  }
  ComponentRegistry registry;
  PluginLoader loader(registry, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  loader.loadFolders({argv[1]});
  int status = 0;
  for (const auto& module : loader.modules()) {
    const TalvoroDescription& d = module->description;
    // This line comes from the module's own description, before the unit is opened, so a unit that
    // then fails to open still has its line.
    std::printf("%s \"%s\" %s %s %s version 0x%08x\n", d.className, d.name, code_text(d.type).c_str(),
                code_text(d.subtype).c_str(), code_text(d.manufacturer).c_str(), d.version);
    std::string error;
    std::shared_ptr<PluginUnit> unit = PluginUnit::open(module, {}, {}, &error);
    if (unit == nullptr) {
      std::fprintf(stderr, "tlv-auinfo: %s: %s\n", module->path.c_str(), error.c_str());
      // One unit that fails to open does not end the listing; it only turns the exit status to 1.
      // Status 2 is kept for a wrong command line.
      status = 1;
      continue;
    }
    print_buses(*unit);
    print_parameters(*unit);
    print_custom_properties(*unit);
  }
  return status;
}
