// The generic editor's rows without a display, for units of the catalogue
// and the plug-ins: which sections and rows, how many elements each
// section's field chooses from, and what a typed text sets; and the
// parameter listeners each view registers with.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AUWindow/ParameterRows.h"
#include "platform/audiounit/ComponentRegistry.h"
#include "platform/audiounit/ParameterListeners.h"
#include "platform/audiounit/Unit.h"
#include "platform/pluginhost/PluginLoader.h"
#include "platform/units/BuiltinUnits.h"

namespace {

using namespace tlv;
using au::fourcc;

// Each code is taken as an array of five chars, four characters and the terminating zero, so a
// literal of any other length does not compile. The result is null when the registry finds no such
// component or its create gives no unit, which is why callers assert on it first.
std::shared_ptr<au::Unit> make_unit(const char (&type)[5], const char (&subtype)[5], const char (&maker)[5]) {
  // A function-local static is initialised on the first call only, so the shared registry is
  // filled once per process and before the first lookup, however many units the tests make.
  static const bool loaded = [] {
    au::registerBuiltinUnits();
    au::PluginLoader(au::ComponentRegistry::shared(), [](const std::string&) {}).loadDefaultFolders();
    return true;
  }();
  (void)loaded;
  au::Component c;
  if (!au::ComponentRegistry::shared().find({fourcc(type), fourcc(subtype), fourcc(maker), 0, 0}, &c)) return nullptr;
  std::shared_ptr<au::Unit> unit = c.create({}, {});
  if (unit) unit->initialize();
  return unit;
}

std::vector<std::string> names(const auwindow::ScopeSection& s) {
  std::vector<std::string> out;
  for (const auto& r : s.rows) out.push_back(r.name);
  return out;
}

TEST(ParameterRows, EachUnitShowsItsScopesRowsAndElements) {
  struct section {
    au::Scope scope;
    uint32_t elements;
    std::vector<std::string> rows;
  };
  struct row {
    std::shared_ptr<au::Unit> unit;
    std::vector<section> sections;
    const char* why;
  };
  // The four units are made while this table is built, before any row is checked. One that could
  // not be made stays null here and fails in the loop below, under its own reason.
  const row rows[] = {
      {make_unit("aufx", "tcst", "TLVO"),
       {{au::ScopeGlobal, 1, {"One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine", "Ten"}}},
       "the custom effect: ten global parameters, one value each"},
      {make_unit("aumx", "smxr", "appl"),
       {{au::ScopeInput, 16, {"Volume", "Pan"}}, {au::ScopeOutput, 1, {"Master Volume"}}},
       "the mixer: volume and pan per input, chosen by the element field, and its master"},
      {make_unit("aumu", "tsmp", "TLVO"),
       {{au::ScopeGlobal,
         127,
         {"sample start time in samples", "sample loop start location", "sample loop end location",
          "sample loop on/off", "sample attack duration in samples", "sample release duration in samples",
          "volume"}}},
       "the sampler: its slot parameters, one value per slot"},
      {make_unit("aufx", "tnoi", "TLVO"), {}, "noise has no parameters: no section"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    ASSERT_NE(r.unit, nullptr);
    const std::vector<auwindow::ScopeSection> got = auwindow::parameter_sections(*r.unit);
    // The sizes must match before the loop, which indexes both lists with the same i. For the
    // noise unit both are empty and the loop body never runs.
    ASSERT_EQ(got.size(), r.sections.size());
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].scope, r.sections[i].scope);
      EXPECT_EQ(got[i].elements, r.sections[i].elements);
      // Whole lists are compared, so a missing, extra or reordered row fails, not just a wrong
      // name.
      EXPECT_EQ(names(got[i]), r.sections[i].rows);
    }
  }
}

TEST(ParameterRows, SwitchesAndUnitsOfTheSamplerRows) {
  std::shared_ptr<au::Unit> sampler = make_unit("aumu", "tsmp", "TLVO");
  ASSERT_NE(sampler, nullptr);
  const auto sections = auwindow::parameter_sections(*sampler);
  ASSERT_EQ(sections.size(), 1u);
  // The indices below follow the row order checked in the previous test: 3 is the loop switch, 6
  // is the volume.
  const auto& rows = sections[0].rows;
  EXPECT_TRUE(rows[3].boolean) << "loop on/off is a check box";
  EXPECT_FALSE(rows[0].boolean);
  EXPECT_EQ(rows[0].unitText, "samples");
  EXPECT_EQ(rows[6].unitText, "gain");
  EXPECT_EQ(rows[6].maxValue, 1.0f);
}

TEST(ParameterRows, ATypedTextSetsANumberClampedToTheRange) {
  const auwindow::ParameterRow pan{1, "Pan", "pan", -1.0f, 1.0f, 0.0f, false};
  struct row {
    const char* text;
    // An empty optional keeps "sets nothing" apart from a typed zero.
    std::optional<float> value;
    const char* why;
  };
  const row rows[] = {
      {"0.5", 0.5f, "a number"},
      {" -0.25 ", -0.25f, "blanks around it"},
      {"7", 1.0f, "above the range: its maximum"},
      {"-1e9", -1.0f, "below: its minimum"},
      {"inf", 1.0f, "infinity is above the range too"},
      {"", std::nullopt, "nothing typed sets nothing"},
      {"0.5x", std::nullopt, "trailing text is no number"},
      {"nan", std::nullopt, "not a number"},
      {"abc", std::nullopt, "letters"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // Exact comparison works because 0.5, -0.25 and the limits -1 and 1 have exact float values.
    EXPECT_EQ(auwindow::typed_value(pan, r.text), r.value);
  }
  EXPECT_EQ(auwindow::value_text(0.5f), "0.5");
}

// Keeps changes in order of arrival and counts whole-unit notices apart from them. The scope is
// not recorded, so the test tells a wrong scope by its value instead.
class Recorder final : public au::ParameterListener {
 public:
  void parameterChanged(const au::Unit*, const au::ParameterAddress& a, float v) override {
    changes.push_back({a.id, a.element, v});
  }
  void unitChanged(const au::Unit*) override { units++; }
  struct change {
    uint32_t id, element;
    float value;
    bool operator==(const change&) const = default;
  };
  std::vector<change> changes;
  int units = 0;
};

TEST(ParameterListeners, AChangeReachesTheListenersOfItsAddressButItsMaker) {
  au::ParameterListeners& registry = au::ParameterListeners::shared();
  // The registry is shared by the whole process, so the end of the test compares with this count
  // and not with zero.
  const size_t before = registry.registrations();
  // Nothing here is a real unit: the pointers serve as distinct keys, and reading through them
  // would be invalid.
  int a = 0, b = 0;  // two units, by address only
  const auto* ua = reinterpret_cast<const au::Unit*>(&a);
  const auto* ub = reinterpret_cast<const au::Unit*>(&b);
  Recorder view, other;
  registry.add(ua, {0, au::ScopeGlobal, 0}, &view);
  registry.add(ua, {0, au::ScopeGlobal, 3}, &view);
  registry.add(ua, {0, au::ScopeGlobal, 0}, &other);
  registry.add(ua, {0, au::ScopeGlobal, 0}, &other);  // twice: told once

  registry.notify(ua, {0, au::ScopeGlobal, 0}, 0.5f);
  registry.notify(ua, {0, au::ScopeGlobal, 3}, 0.25f);
  // No expected list holds 9, so a notice that ignored the scope or the unit would show up at
  // once.
  registry.notify(ua, {0, au::ScopeInput, 0}, 9.0f);   // another scope
  registry.notify(ub, {0, au::ScopeGlobal, 0}, 9.0f);   // another unit
  // The last argument names the listener to leave out: view gets no 0.75, while other, at the same
  // address, still does.
  registry.notify(ua, {0, au::ScopeGlobal, 0}, 0.75f, &view);  // the view's own change
  EXPECT_EQ(view.changes, (std::vector<Recorder::change>{{0, 0, 0.5f}, {0, 3, 0.25f}}));
  EXPECT_EQ(other.changes, (std::vector<Recorder::change>{{0, 0, 0.5f}, {0, 0, 0.75f}}));

  // view is registered at two addresses of this unit, yet its count must rise by one only.
  registry.notifyUnit(ua);
  EXPECT_EQ(view.units, 1) << "a preset tells each listener of the unit once";
  EXPECT_EQ(other.units, 1);
  registry.notifyUnit(ub);
  EXPECT_EQ(view.units, 1);

  // One call drops both of view's addresses. The registry outlives this test and was given
  // pointers to local objects, so both recorders must be removed before they go out of scope.
  registry.removeAll(&view);
  registry.notify(ua, {0, au::ScopeGlobal, 3}, 1.0f);
  EXPECT_EQ(view.changes.size(), 2u) << "removed: told nothing more";
  registry.removeAll(&other);
  EXPECT_EQ(registry.registrations(), before);
}

}  // namespace
