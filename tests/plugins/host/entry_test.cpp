// The plug-in entry: what the shared object exports, the description, and
// calls the entry must refuse with a status (on the static unit's entry and
// the shared object's alike); exceptions stay inside.
#include <dlfcn.h>

#include <cstdio>
#include <functional>
#include <stdexcept>

#include "PluginFixture.h"
#include "TestProbeUnit.h"
#include "platform/audiounit/ComponentEntryPoint.h"

// Drives the plug-in entry with hand-built call records to pin down the contract a host relies on.
// One helper opens the probe's shared object and hands out either that entry or the statically
// linked one, so the description and refusal tests run the same checks on both. An instance lives
// in the caller's storage pointer from open to close, so a refusal row starts with null storage,
// opens it if the row asks, and closes it afterwards. The throwing and versioned units skip the
// shared object and go straight through the entry template's dispatch.
extern "C" OSStatus TalvoroTestProbeEntry(TalvoroCall* call, void** storage);

namespace tlv::test {
namespace {

using namespace au;

// Value-initializing the record matters: rows that leave an argument out, such as describe without
// a record, count on it reading as null or zero.
TalvoroCall make_call(uint32_t selector) {
  TalvoroCall c{};
  // The caller states how large its record is, and the entry must judge by this number. The
  // short-record rows lower it to provoke ErrParam.
  c.size = sizeof c;
  c.selector = selector;
  return c;
}

// The probe's entry, from the static library or from the shared object.
struct EntrySide {
  const char* why;
  bool shared;
};
const EntrySide SIDES[] = {{"static unit", false}, {"shared object", true}};

class Entries {
 public:
  Entries() {
    // RTLD_LOCAL keeps the object's symbols out of later global lookups. That matters because the
    // program already links a function of the same name.
    handle_ = dlopen(probe_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    // The handle check comes first because a null handle means RTLD_DEFAULT on glibc, and dlsym
    // would then search the program itself. After a failed open the pointer stays null and the
    // tests' ASSERT_NE reports it.
    if (handle_ != nullptr) shared_ = reinterpret_cast<TalvoroEntryFn>(dlsym(handle_, "TalvoroTestProbeEntry"));
  }
  ~Entries() {
    // Pointers from get(true) dangle after this, so a test keeps its Entries alive for as long as
    // it calls the entry.
    if (handle_ != nullptr) dlclose(handle_);
  }
  TalvoroEntryFn get(bool shared) const { return shared ? shared_ : &TalvoroTestProbeEntry; }

 private:
  void* handle_ = nullptr;
  TalvoroEntryFn shared_ = nullptr;
};

TEST(PluginEntry, SharedObjectExportsOnlyItsEntry) {
  // -D reads the dynamic symbol table and --defined-only drops the imports, which leaves what the
  // object offers to others.
  const ToolRun nm = run_tool(TLV_NM, {"-D", "--defined-only", probe_path()});
  ASSERT_EQ(nm.status, 0) << nm.err;
  std::vector<std::string> names;
  for (const std::string& line : lines_of(nm.out)) {
    std::istringstream fields(line);
    std::string address, kind, name;
    // A defined symbol prints as address, kind and name. A line with fewer fields leaves name
    // empty and is not counted.
    fields >> address >> kind >> name;
    if (!name.empty()) names.push_back(name);
  }
  // Comparing the whole list makes one extra visible symbol fail the test, not just a missing
  // entry.
  EXPECT_EQ(names, std::vector<std::string>{"TalvoroTestProbeEntry"}) << nm.out;
}

TEST(PluginEntry, DescribeGivesCodesNamesVersionAndAbi) {
  Entries entries;
  for (const EntrySide& side : SIDES) {
    SCOPED_TRACE(side.why);
    TalvoroEntryFn entry = entries.get(side.shared);
    ASSERT_NE(entry, nullptr);
    TalvoroDescription d;
    // The filler makes a field the entry forgets to write show up as 0x5a bytes instead of passing
    // as a plausible zero.
    std::memset(&d, 0x5a, sizeof d);
    TalvoroCall c = make_call(TALVORO_SELECT_DESCRIBE);
    c.args.describe = &d;
    // Null storage is fine here: describe needs no open instance.
    ASSERT_EQ(entry(&c, nullptr), NoErr);
    EXPECT_EQ(d.abi, uint32_t(TALVORO_ENTRY_ABI));
    EXPECT_EQ(d.type, fourcc("aufx"));
    EXPECT_EQ(d.subtype, fourcc("tprb"));
    EXPECT_EQ(d.manufacturer, fourcc("TLVO"));
    EXPECT_EQ(d.version, 0x00010000u);
    EXPECT_STREQ(d.className, "TalvoroTestProbe");
    EXPECT_STREQ(d.name, "Talvoro: Test Probe");
  }
}

// Each row makes one call on a freshly opened instance (or none).
struct RefusedCall {
  const char* why;
  bool open;
  // Takes the address of the storage pointer, so a row can pass it on, or pass null in its place.
  std::function<Status(TalvoroEntryFn, void**)> call;
  Status expected;
};

// Takes the record by value so a row can hand over a temporary from make_call; the copy has an
// address for the length of the call.
Status call_with(TalvoroEntryFn entry, void** storage, TalvoroCall c) { return entry(&c, storage); }

const RefusedCall REFUSED[] = {
    {"no call record", true, [](TalvoroEntryFn e, void** s) { return e(nullptr, s); }, ErrParam},
    {"a record shorter than its header", true,
     [](TalvoroEntryFn e, void** s) {
       TalvoroCall c = make_call(TALVORO_SELECT_INITIALIZE);
       // The record is whole in memory but claims 4 bytes, so the refusal has to come from the
       // stated size.
       c.size = 4;
       return e(&c, s);
     },
     ErrParam},
    {"a record without room for its arguments", true,
     [](TalvoroEntryFn e, void** s) {
       TalvoroCall c = make_call(TALVORO_SELECT_GET_PROPERTY);
       // Room for the header and nothing after it, while a property get needs its arguments.
       c.size = offsetof(TalvoroCall, args);
       return e(&c, s);
     },
     ErrParam},
    {"describe without a record to fill", false,
     [](TalvoroEntryFn e, void** s) { return call_with(e, s, make_call(TALVORO_SELECT_DESCRIBE)); }, ErrParam},
    {"a call before open", false,
     [](TalvoroEntryFn e, void** s) { return call_with(e, s, make_call(TALVORO_SELECT_INITIALIZE)); },
     ErrUninitialized},
    {"open without storage", false,
     [](TalvoroEntryFn e, void**) { return call_with(e, nullptr, make_call(TALVORO_SELECT_OPEN)); }, ErrParam},
    {"a second open of the same storage", true,
     [](TalvoroEntryFn e, void** s) { return call_with(e, s, make_call(TALVORO_SELECT_OPEN)); },
     ErrCannotDoInCurrentContext},
    {"a selector of a later ABI", true, [](TalvoroEntryFn e, void** s) { return call_with(e, s, make_call(999)); },
     ErrCannotDoInCurrentContext},
    {"get parameter without a place for the value", true,
     [](TalvoroEntryFn e, void** s) {
       TalvoroCall c = make_call(TALVORO_SELECT_GET_PARAMETER);
       c.args.parameter.id = 0;
       return e(&c, s);
     },
     ErrParam},
    {"render without a time stamp", true,
     [](TalvoroEntryFn e, void** s) {
       AudioBufferListN<2> list;
       TalvoroCall c = make_call(TALVORO_SELECT_RENDER);
       // The buffer list and the 16 frames are valid, which leaves the null pointers as the reason
       // for the refusal.
       c.args.render = TalvoroRenderArgs{nullptr, nullptr, 0, 16, &list};
       return e(&c, s);
     },
     ErrParam},
    {"start note without parameters", true,
     [](TalvoroEntryFn e, void** s) { return call_with(e, s, make_call(TALVORO_SELECT_START_NOTE)); }, ErrParam},
    {"sysex with a length and no bytes", true,
     [](TalvoroEntryFn e, void** s) {
       TalvoroCall c = make_call(TALVORO_SELECT_SYSEX);
       c.args.midi.length = 3;
       return e(&c, s);
     },
     ErrParam},
    {"an input callback for a bus the unit lacks", true,
     [](TalvoroEntryFn e, void** s) {
       TalvoroCall c = make_call(TALVORO_SELECT_SET_INPUT_CALLBACK);
       // The probe has one input, bus 0, so 1 is the first bus out of range.
       c.args.input.bus = 1;
       return e(&c, s);
     },
     ErrInvalidElement},
    {"an input callback while initialized", true,
     [](TalvoroEntryFn e, void** s) {
       // The unit must really be initialized for the refusal to mean anything; if that step fails,
       // its own status is returned.
       if (Status st = call_with(e, s, make_call(TALVORO_SELECT_INITIALIZE)); st != NoErr) return st;
       TalvoroCall c = make_call(TALVORO_SELECT_SET_INPUT_CALLBACK);
       return e(&c, s);
     },
     ErrCannotDoInCurrentContext},
};

TEST(PluginEntry, RefusesBadCallsWithAStatus) {
  Entries entries;
  for (const EntrySide& side : SIDES) {
    for (const RefusedCall& row : REFUSED) {
      SCOPED_TRACE(std::string(side.why) + ": " + row.why);
      TalvoroEntryFn entry = entries.get(side.shared);
      ASSERT_NE(entry, nullptr);
      // Starts null for each row, since an open on storage that already holds an instance is
      // refused.
      void* storage = nullptr;
      if (row.open) {
        ASSERT_EQ(call_with(entry, &storage, make_call(TALVORO_SELECT_OPEN)), NoErr);
      }
      EXPECT_EQ(row.call(entry, &storage), row.expected);
      // Close must succeed after any of the refusals, and also in rows that never opened, where
      // storage is still null.
      EXPECT_EQ(call_with(entry, &storage, make_call(TALVORO_SELECT_CLOSE)), NoErr);
      EXPECT_EQ(storage, nullptr);
    }
  }
}

// A unit whose construction or initialization throws.
template <bool THROW_IN_CONSTRUCTOR>
class ThrowingUnit : public Unit {
 public:
  // The entry template takes the description and both names from these static members of the unit
  // type.
  static constexpr ComponentDescription DESCRIPTION{TALVORO_TYPE_EFFECT, fourcc("thrw"), TALVORO_MANUFACTURER, 0, 0};
  static constexpr const char* CLASS_NAME = "TalvoroThrowing";
  static constexpr const char* NAME = "Talvoro: Throwing";
  ThrowingUnit() : Unit(DESCRIPTION, {}, {1}) {
    // The flag is a template argument, so one instantiation fails at open and the other gets as
    // far as initialize.
    if (THROW_IN_CONSTRUCTOR) throw std::bad_alloc();
  }
  Status initialize() override { throw std::runtime_error("initialize failed"); }

 protected:
  Status render(uint32_t*, const TimeStamp&, uint32_t, uint32_t, AudioBufferList&) override { return NoErr; }
};

// A unit that names its own version.
class VersionedUnit : public ThrowingUnit<false> {
 public:
  static constexpr uint32_t VERSION = 0x00020003;
};

TEST(PluginEntry, DescribeTakesTheUnitsOwnVersion) {
  TalvoroDescription d{};
  TalvoroCall c = make_call(TALVORO_SELECT_DESCRIBE);
  c.args.describe = &d;
  ASSERT_EQ(ComponentEntryPoint<VersionedUnit>::dispatch(&c, nullptr), NoErr);
  // VERSION comes from the derived class while the class name is inherited, so the description
  // mixes both.
  EXPECT_EQ(d.version, 0x00020003u);
  EXPECT_STREQ(d.className, "TalvoroThrowing");
}

TEST(PluginEntry, ExceptionsBecomeAStatus) {
  void* storage = nullptr;
  TalvoroCall open = make_call(TALVORO_SELECT_OPEN);
  EXPECT_EQ((ComponentEntryPoint<ThrowingUnit<true>>::dispatch(&open, &storage)), ErrCannotDoInCurrentContext);
  // A failed open must leave nothing behind, and the open below reuses this same storage.
  EXPECT_EQ(storage, nullptr);

  using Entry = ComponentEntryPoint<ThrowingUnit<false>>;
  ASSERT_EQ(Entry::dispatch(&open, &storage), NoErr);
  TalvoroCall init = make_call(TALVORO_SELECT_INITIALIZE);
  EXPECT_EQ(Entry::dispatch(&init, &storage), ErrCannotDoInCurrentContext);
  TalvoroCall close = make_call(TALVORO_SELECT_CLOSE);
  // The instance survives a failed initialize, so it still has to be closed.
  EXPECT_EQ(Entry::dispatch(&close, &storage), NoErr);
}

}  // namespace
}  // namespace tlv::test
