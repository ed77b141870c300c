// The unit natives: parameters and their descriptions, raw properties,
// bypass, reset, bus counts, presets written and restored as property lists,
// and the listings of the registered components.
// Thread: executer of the calling process; restorePreset on the main thread
// (through the main-thread service object).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AUHost/AUHost.h"
#include "AUHost/FourCharCode.h"
#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeScheme.h"
#include "NativeScheme/NativeSchemeHelper.h"
#include "NativeScheme/PathArguments.h"
#include "platform/audiounit/ComponentRegistry.h"
#include "platform/plist/PropertyList.h"
#include "scheme/heap.h"
#include "scheme/native_args.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

namespace {

// ---- types ---------------------------------------------------------------------------

// The texts of the parameter unit numbers, indexed by ParameterInfo::unit.
constexpr const char* UNIT_TEXTS[] = {
    "kAudioUnitParameterUnit_Generic -  untyped value generally between 0.0 and 1.0 ",
    "kAudioUnitParameterUnit_Indexed -  takes an integer value (good for menu selections) ",
    "kAudioUnitParameterUnit_Boolean -  0.0 means FALSE, non-zero means TRUE ",
    "kAudioUnitParameterUnit_Percent -  usually from 0 -> 100, sometimes -50 -> +50 ",
    "kAudioUnitParameterUnit_Seconds -  absolute or relative time ",
    "kAudioUnitParameterUnit_SampleFrames -  one sample frame equals (1.0/sampleRate) seconds ",
    "kAudioUnitParameterUnit_Phase -  -180 to 180 degrees ",
    "kAudioUnitParameterUnit_Rate -  rate multiplier, for playback speed, etc. (e.g. 2.0 == twice as fast) ",
    "kAudioUnitParameterUnit_Hertz -  absolute frequency/pitch in cycles/second ",
    "kAudioUnitParameterUnit_Cents -  unit of relative pitch ",
    "kAudioUnitParameterUnit_RelativeSemiTones -  useful for coarse detuning ",
    "kAudioUnitParameterUnit_MIDINoteNumber -  absolute pitch as defined in the MIDI spec (exact freq may depend on "
    "tuning table) ",
    "kAudioUnitParameterUnit_MIDIController -  a generic MIDI controller value from 0 -> 127 ",
    "kAudioUnitParameterUnit_Decibels -  logarithmic relative gain ",
    "kAudioUnitParameterUnit_LinearGain -  linear relative gain ",
    "kAudioUnitParameterUnit_Degrees -  -180 to 180 degrees, similar to phase but more general (good for 3D coord "
    "system) ",
    "kAudioUnitParameterUnit_EqualPowerCrossfade -  0 -> 100, crossfade mix two sources according to sqrt(x) and "
    "sqrt(1.0 - x) ",
    "kAudioUnitParameterUnit_MixerFaderCurve1 -  0.0 -> 1.0, pow(x, 3.0) -> linear gain to simulate a reasonable "
    "mixer channel fader response ",
    "kAudioUnitParameterUnit_Pan -  standard left to right mixer pan ",
    "kAudioUnitParameterUnit_Meters -  distance measured in meters ",
    "kAudioUnitParameterUnit_AbsoluteCents -  absolute frequency measurement : if f is freq in hertz then \t"
    " -  absoluteCents = 1200 * log2(f / 440) + 6900\t\t\t\t\t",
    "kAudioUnitParameterUnit_Octaves -  octaves in relative pitch where a value of 1 is equal to 1200 cents",
    "kAudioUnitParameterUnit_BPM -  beats per minute, ie tempo ",
    "kAudioUnitParameterUnit_Beats -  time relative to tempo, ie. 1.0 at 120 BPM would equal 1/2 a second ",
    "kAudioUnitParameterUnit_Milliseconds -  parameter is expressed in milliseconds ",
    "kAudioUnitParameterUnit_Ratio -  for compression, expansion ratio, etc. ",
    "kAudioUnitParameterUnit_CustomUnit -  this is the parameter unit type for parameters that present a custom unit "
    "name ",
};

// Property ids the plug-ins define for themselves; their values are opaque
// here, so their sizes are the plug-in's business.
constexpr uint32_t CUSTOM_PROPERTY_FIRST = 64141, CUSTOM_PROPERTY_LAST = 64242;

// A preset larger than this is no preset of ours (a class-info list holds
// a few bytes per parameter value).
constexpr off_t MAX_PRESET_BYTES = off_t(64) << 20;

constexpr size_t MAX_UNIT_NAME = 1023;  // bytes of a listed unit name

// Builds a list from its last item forward. The list made so far stays
// protected while the next item is made; an item is protected while its pair
// is made.
class tail_list {
 public:
  explicit tail_list(scheme* sc) : sc_(sc), list_(sc->NIL) {}
  ~tail_list() {
    if (list_ != sc_->NIL) gc_unprotect(sc_, list_);
  }
  tail_list(const tail_list&) = delete;
  tail_list& operator=(const tail_list&) = delete;
  void push_front(cell* item) {
    gc_protected keep(sc_, item);
    cell* next = cons(sc_, item, list_);
    gc_protect(sc_, next);
    if (list_ != sc_->NIL) gc_unprotect(sc_, list_);
    list_ = next;
  }
  cell* list() const { return list_; }

 private:
  scheme* sc_;
  cell* list_;
};

// ---- helpers -------------------------------------------------------------------------

// Node numbers arrive as Scheme integers; anything past 32 bits names no node.
int32_t node_argument(cell* args, int n) {
  const int64_t v = integer_argument(args, n);
  return v < INT32_MIN || v > INT32_MAX ? -1 : int32_t(v);
}

// Ids, scopes, elements and sizes are 32-bit unsigned: a value outside
// 0..4294967295 would name another one once cut, so it is refused with an
// error line naming the native and the argument.
std::optional<uint32_t> u32_argument(cell* args, int n, const char* native, const char* what) {
  const int64_t v = integer_argument(args, n);
  if (v >= 0 && v <= int64_t(UINT32_MAX)) return uint32_t(v);
  char line[160];
  std::snprintf(line, sizeof line, "%s: the %s must be an integer from 0 to 4294967295", native, what);
  CPPBridge::error(line);
  return std::nullopt;
}

// The node, property id, scope and element of the property natives.
struct PropertyAddress {
  std::shared_ptr<au::Unit> unit;
  uint32_t id = 0, element = 0;
  au::Scope scope = au::ScopeGlobal;
};

// False after an error line (no node, or an argument out of range).
bool property_address(cell* args, const char* native, PropertyAddress* a) {
  a->unit = AUHost::unitForNative(node_argument(args, 0));
  if (!a->unit) return false;
  const std::optional<uint32_t> id = u32_argument(args, 1, native, "property id");
  if (!id) return false;
  const std::optional<uint32_t> scope = u32_argument(args, 2, native, "scope");
  if (!scope) return false;
  const std::optional<uint32_t> element = u32_argument(args, 3, native, "element");
  if (!element) return false;
  a->id = *id, a->scope = au::Scope(*scope), a->element = *element;
  return true;
}

// The memory a property native reads or writes: a C pointer cell or an
// object cell (its object pointer). False when the cell is neither.
bool data_pointer(cell* c, void** out) {
  if (is_cptr(c)) {
    *out = cptr_value(c);
    return true;
  }
  if (is_objc(c)) {
    *out = objc_value(c);
    return true;
  }
  return false;
}

const char* unit_text(uint32_t unit, char* buffer, size_t n) {
  if (unit < std::size(UNIT_TEXTS)) return UNIT_TEXTS[unit];
  std::snprintf(buffer, n, "unknown unit %d", int(unit));
  return buffer;
}

// "Error getting AudioUnit property: <status>" to the system log and the
// error line that tells how to find the size.
void report_get_property(au::Status s) {
  scheme_logf(scheme_system_log, "Error getting AudioUnit property: %d", s);
  CPPBridge::error(
      "Error getting AudioUnit property:  make sure you give an accurate size argument. you can find the size by "
      "calling au:get-property-info");
}

// The description of parameter `id`: the unit tells its size first; a size
// of 0 means it has none.
bool parameter_info(au::Unit& unit, au::Scope scope, uint32_t id, au::ParameterInfo* info) {
  uint32_t size = 0;
  if (unit.getPropertyInfo(au::PropParameterInfo, scope, id, &size, nullptr) != au::NoErr || size == 0) return false;
  size = sizeof *info;
  return unit.getProperty(au::PropParameterInfo, scope, id, info, &size) == au::NoErr;
}

// The group of a parameter: the unit's clump name when it has a clump, else
// "default" (also when the unit gives no name).
std::string group_name(au::Unit& unit, au::Scope scope, uint32_t id, const au::ParameterInfo& info) {
  if ((info.flags & au::ParamHasClump) == 0) return "default";
  char buffer[256] = {};
  std::memcpy(buffer, &info.clumpId, sizeof info.clumpId);
  uint32_t size = sizeof buffer - 1;  // the last byte stays NUL
  if (unit.getProperty(au::PropParameterClumpName, scope, id, buffer, &size) != au::NoErr || size == 0)
    return "default";
  return std::string(buffer, strnlen(buffer, std::min<size_t>(size, sizeof buffer - 1)));
}

// The part of a component name after "Maker: ", cut at MAX_UNIT_NAME bytes
// and never inside a UTF-8 sequence.
std::string unit_name(const std::string& component) {
  const size_t colon = component.find(": ");
  std::string name = colon == std::string::npos ? component : component.substr(colon + 2);
  if (name.size() > MAX_UNIT_NAME) {
    size_t end = MAX_UNIT_NAME;
    while (end > 0 && (uint8_t(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
  }
  return name;
}

// The registered components of one type, in registry order; nothing after
// an error line when the text is no four-character code.
std::optional<std::vector<au::Component>> components_of_type(cell* args, const char* native) {
  const std::string text = string_value(argument(args, 0));
  uint32_t type = 0;
  if (!fourcc_from_text(text, &type)) {
    CPPBridge::error((std::string(native) + ": \"" + text + "\" is no four-character type code").c_str());
    return std::nullopt;
  }
  std::vector<au::Component> found;
  for (au::Component& c : au::ComponentRegistry::shared().all())
    if (c.description.type == type) found.push_back(std::move(c));
  return found;
}

// Writes `text` to `path` through a new file beside it that is renamed over
// the path once complete, so the path holds either its old content or all
// of the new. 0, or the errno of the step that failed (the new file is
// removed then).
int write_whole_file(const std::string& path, const std::string& text) {
  static std::atomic<uint32_t> serial{0};
  std::string temp;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 16; ++tries) {
    temp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1));
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;
  int failure = 0;
  for (size_t done = 0; done < text.size() && failure == 0;) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0)
      done += size_t(n);
    else if (n < 0 && errno != EINTR)
      failure = errno;
  }
  if (failure == 0 && fsync(fd) != 0) failure = errno;
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && rename(temp.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) unlink(temp.c_str());
  return failure;
}

// The whole of a regular file of at most MAX_PRESET_BYTES; false otherwise.
bool read_preset_file(const std::string& path, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= MAX_PRESET_BYTES;
  if (ok) {
    text->resize(size_t(st.st_size));
    size_t done = 0;
    while (ok && done < text->size()) {
      const ssize_t n = read(fd, text->data() + done, text->size() - done);
      if (n > 0)
        done += size_t(n);
      else if (n == 0 || errno != EINTR)
        ok = false;
    }
  }
  close(fd);
  return ok;
}

}  // namespace

// ---- parameters ----------------------------------------------------------------------

cell* AUHost::getAUParam(scheme* sc, cell* args) {
  std::shared_ptr<au::Unit> unit = unitForNative(node_argument(args, 0));
  if (!unit) return sc->F;
  const std::optional<uint32_t> id = u32_argument(args, 1, "au:get-param", "parameter id");
  if (!id) return sc->F;
  const std::optional<uint32_t> scope = u32_argument(args, 2, "au:get-param", "scope");
  if (!scope) return sc->F;
  const std::optional<uint32_t> element = u32_argument(args, 3, "au:get-param", "element");
  if (!element) return sc->F;
  float value = 0;
  if (au::Status s = unit->getParameter(*id, au::Scope(*scope), *element, &value); s != au::NoErr) {
    char line[64];
    std::snprintf(line, sizeof line, "Error getting AudioUnit param: %d", s);
    CPPBridge::error(line);
    return sc->F;
  }
  return mk_real(sc, double(value));
}

cell* AUHost::getAUParamIDs(scheme* sc, cell* args) {
  std::shared_ptr<au::Unit> unit = unitForNative(node_argument(args, 0));
  if (!unit) return sc->F;
  const std::optional<uint32_t> scope = u32_argument(args, 1, "au:get-param-ids", "scope");
  if (!scope) return sc->F;
  uint32_t size = 0;
  if (unit->getPropertyInfo(au::PropParameterList, au::Scope(*scope), 0, &size, nullptr) != au::NoErr || size == 0)
    return sc->NIL;
  std::vector<uint32_t> ids((size + 3) / 4);
  uint32_t got = uint32_t(ids.size() * 4);
  if (unit->getProperty(au::PropParameterList, au::Scope(*scope), 0, ids.data(), &got) != au::NoErr)
    return sc->NIL;
  const int32_t n = int32_t(std::min<size_t>(got / 4, ids.size()));
  scheme_logf(scheme_system_log, "Paramlist lenght: %d", n);
  cell* vector = mk_vector(sc, n);
  gc_protected keep(sc, vector);
  for (int32_t i = 0; i < n; ++i) set_vector_elem(sc, vector, i, mk_integer(sc, ids[size_t(i)]));
  return vector;
}

cell* AUHost::getAUParamInfo(scheme* sc, cell* args) {
  std::shared_ptr<au::Unit> unit = unitForNative(node_argument(args, 0));
  if (!unit) return sc->F;
  const std::optional<uint32_t> scopeArg = u32_argument(args, 1, "au:get-param-info", "scope");
  if (!scopeArg) return sc->F;
  const std::optional<uint32_t> id = u32_argument(args, 2, "au:get-param-info", "parameter id");
  if (!id) return sc->F;
  const au::Scope scope = au::Scope(*scopeArg);
  au::ParameterInfo info{};
  if (!parameter_info(*unit, scope, *id, &info)) {
    CPPBridge::error("Error retrieving AU info details");
    return sc->NIL;
  }
  const std::string name =
      group_name(*unit, scope, *id, info) + ":" + std::string(info.name, strnlen(info.name, sizeof info.name));
  char unknown[32];
  tail_list list(sc);
  list.push_front(mk_string(sc, unit_text(info.unit, unknown, sizeof unknown)));
  list.push_front(mk_real(sc, double(info.defaultValue)));
  list.push_front(mk_real(sc, double(info.maxValue)));
  list.push_front(mk_real(sc, double(info.minValue)));
  list.push_front(mk_string(sc, name.c_str()));
  return list.list();
}

cell* AUHost::getBypassAU(scheme* sc, cell* args) {
  std::shared_ptr<au::Unit> unit = unitForNative(node_argument(args, 0));
  if (!unit) return sc->F;
  uint32_t bypass = 0, size = sizeof bypass;
  const au::Status s = unit->getProperty(au::PropBypassEffect, au::ScopeGlobal, 0, &bypass, &size);
  return s == au::NoErr && bypass != 0 ? sc->T : sc->F;
}

// ---- properties ------------------------------------------------------------------------

cell* AUHost::setAUProperty(scheme* sc, cell* args) {
  PropertyAddress a;
  if (!property_address(args, "au:set-property", &a)) return sc->F;
  void* data = nullptr;
  if (!data_pointer(argument(args, 4), &data)) {
    CPPBridge::error("Data sent to set au property must be either a cptr or objc object\n");
    return sc->F;
  }
  const std::optional<uint32_t> size = u32_argument(args, 5, "au:set-property", "size");
  if (!size) return sc->F;
  if (a.unit->setProperty(a.id, a.scope, a.element, data, *size) != au::NoErr) {
    CPPBridge::error("Error setting AudioUnit property");
    return sc->F;
  }
  return sc->T;
}

// A unit writes as much as it thinks the property takes; outside the custom
// range it is asked for that size first, and a caller's buffer smaller than
// it is refused before the unit can write past its end.
cell* AUHost::getAUProperty(scheme* sc, cell* args) {
  PropertyAddress a;
  if (!property_address(args, "au:get-property", &a)) return sc->F;
  void* data = nullptr;
  if (!data_pointer(argument(args, 4), &data)) {
    CPPBridge::error("Data passed to get au property must be either a cptr or objc object");
    return sc->F;
  }
  const std::optional<uint32_t> size = u32_argument(args, 5, "au:get-property", "size");
  if (!size) return sc->F;
  const bool custom = a.id >= CUSTOM_PROPERTY_FIRST && a.id <= CUSTOM_PROPERTY_LAST;
  uint32_t needed = 0;
  if (!custom && a.unit->getPropertyInfo(a.id, a.scope, a.element, &needed, nullptr) == au::NoErr && *size < needed) {
    report_get_property(au::ErrParam);
    return sc->F;
  }
  uint32_t ioSize = *size;
  if (au::Status s = a.unit->getProperty(a.id, a.scope, a.element, data, &ioSize); s != au::NoErr) {
    report_get_property(s);
    return sc->F;
  }
  return mk_integer(sc, ioSize);
}

cell* AUHost::getAUPropertyInfo(scheme* sc, cell* args) {
  PropertyAddress a;
  if (!property_address(args, "au:get-property-info", &a)) return sc->F;
  uint32_t size = 0;
  if (a.unit->getPropertyInfo(a.id, a.scope, a.element, &size, nullptr) != au::NoErr) {
    scheme_system_log("Error getting AudioUnit property info");
    CPPBridge::error("Error getting AudioUnit property info");
    return mk_integer(sc, 0);
  }
  return mk_integer(sc, size);
}

cell* AUHost::AUReset(scheme* sc, cell* args) {
  std::shared_ptr<au::Unit> unit = unitForNative(node_argument(args, 0));
  if (!unit) return sc->F;
  unit->reset(au::ScopeGlobal, 0);
  return sc->T;
}

cell* AUHost::hasCustomUI(scheme* sc, cell* args) {
  std::shared_ptr<au::Unit> unit = unitForNative(node_argument(args, 0));
  if (!unit) return sc->F;
  uint32_t size = 0;
  const bool has = unit->getPropertyInfo(au::PropCocoaUI, au::ScopeGlobal, 0, &size, nullptr) == au::NoErr ||
                   unit->getPropertyInfo(au::PropGetUIComponentList, au::ScopeGlobal, 0, &size, nullptr) == au::NoErr;
  return has ? sc->T : sc->F;
}

namespace {

// The element count of one scope; 0 when the unit cannot tell.
cell* bus_count(scheme* sc, cell* args, au::Scope scope) {
  std::shared_ptr<au::Unit> unit = AUHost::unitForNative(node_argument(args, 0));
  if (!unit) return sc->F;
  uint32_t n = 0, size = sizeof n;
  if (unit->getProperty(au::PropElementCount, scope, 0, &n, &size) != au::NoErr) n = 0;
  return mk_integer(sc, n);
}

}  // namespace

cell* AUHost::getNumberInputBusses(scheme* sc, cell* args) { return bus_count(sc, args, au::ScopeInput); }

cell* AUHost::getNumberOutputBusses(scheme* sc, cell* args) { return bus_count(sc, args, au::ScopeOutput); }

// ---- presets -----------------------------------------------------------------------------

cell* AUHost::savePreset(scheme* sc, cell* args) {
  std::shared_ptr<au::Unit> unit = unitForNative(node_argument(args, 0));
  if (!unit) return sc->F;
  const std::optional<std::string> path = plain_path_argument(args, 1, "au:save-preset");
  if (!path) return sc->F;
  char line[4200];
  plist::Value info;
  if (au::Status s = unit->getClassInfo(&info); s != au::NoErr) {
    std::snprintf(line, sizeof line, "Error writing out %s: %d, %s\n", path->c_str(), s, au::statusText(s));
    CPPBridge::error(line);
    return sc->F;
  }
  if (int e = write_whole_file(*path, plist::writeXML(info)); e != 0) {
    std::snprintf(line, sizeof line, "There was an error writing out %s: %d, %s\n", path->c_str(), e,
                  std::strerror(e));
    CPPBridge::error(line);
    return sc->F;
  }
  std::snprintf(line, sizeof line, "Successfully wrote %s\n", path->c_str());
  CPPBridge::notification(line);
  return sc->T;
}

// The load runs later on the main thread and says nothing of how it went.
cell* AUHost::loadPreset(scheme* sc, cell* args) {
  const int32_t node = node_argument(args, 0);
  if (!unitForNative(node)) return sc->F;
  std::optional<std::string> path = plain_path_argument(args, 1, "au:load-preset");
  if (!path) return sc->F;
  NativeScheme::HELPER.performLoadPreset(PresetRequest{node, std::move(*path)});
  return sc->T;
}

bool AUHost::restorePreset(int32_t node, const std::string& path) {
  std::shared_ptr<au::Unit> unit = singleton.nodeUnit(node);
  std::string text, why;
  plist::Value info;
  return unit && read_preset_file(path, &text) && plist::parseXML(text, &info, &why) &&
         unit->setClassInfo(info) == au::NoErr;
}

// ---- component listings ------------------------------------------------------------------

cell* AUHost::getAUNodeVector(scheme* sc, cell* args) {
  const std::optional<std::vector<au::Component>> found = components_of_type(args, "au:get-node-vector");
  if (!found) return sc->F;
  cell* vector = mk_vector(sc, int32_t(found->size()));
  gc_protected keepVector(sc, vector);
  for (size_t i = 0; i < found->size(); ++i) {
    const au::Component& c = (*found)[i];
    cell* entry = mk_vector(sc, 4);
    gc_protected keepEntry(sc, entry);
    set_vector_elem(sc, entry, 0, mk_string(sc, unit_name(c.name).c_str()));
    set_vector_elem(sc, entry, 1, mk_string(sc, fourcc_text(c.description.type).c_str()));
    set_vector_elem(sc, entry, 2, mk_string(sc, fourcc_text(c.description.subtype).c_str()));
    set_vector_elem(sc, entry, 3, mk_string(sc, fourcc_text(c.description.manufacturer).c_str()));
    set_vector_elem(sc, vector, int64_t(i), entry);
  }
  return vector;
}

cell* AUHost::getAUNodeStrings(scheme* sc, cell* args) {
  const std::optional<std::vector<au::Component>> found = components_of_type(args, "au:get-node-strings");
  if (!found) return sc->F;
  std::string text = "\n";
  for (const au::Component& c : *found) {
    const au::ComponentDescription& d = c.description;
    text += c.name;
    if (c.name.size() < 30) text.append(30 - c.name.size(), ' ');
    text += "type='" + fourcc_text(d.type) + "' subtype='" + fourcc_text(d.subtype) + "' manufacturer='" +
            fourcc_text(d.manufacturer) + "'\n";
    std::printf("TYPE: %u  SUBTYPE: %u  MANU: %u\n", d.type, d.subtype, d.manufacturer);
  }
  std::fflush(stdout);
  return mk_counted_string(sc, text.data(), int32_t(text.size()));
}

}  // namespace tlv
