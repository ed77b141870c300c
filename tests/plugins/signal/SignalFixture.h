// Shared pieces of the signal units' tests: each unit opened as the static
// class or through its shared object with the channel counts a test asks for,
// constant and failing sources, and slices rendered into buffers of our own.
// Thread: the test's own (it is also the render thread).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PluginFixture.h"

namespace tlv::test {

// A source whose every render fails.
class FailingSource : public au::Unit {
 public:
  explicit FailingSource(uint32_t channels)
      : Unit(au::ComponentDescription{au::TypeGenerator, au::fourcc("fail"), au::fourcc("TEST"), 0, 0}, {},
             {channels}) {}

 protected:
  au::Status render(uint32_t*, const au::TimeStamp&, uint32_t, uint32_t, au::AudioBufferList&) override {
    return au::ErrCannotDoInCurrentContext;
  }
};

// A unit with an optional source on each input bus; the sources live as
// long as the rig. `make` opens the unit (static or shared).
struct SignalRig {
  template <class T>
  static SignalRig of(bool shared, const std::vector<uint32_t>& inputs = {},
                      const std::vector<uint32_t>& outputs = {}) {
    SignalRig rig;
    rig.unit = open_unit<T>(shared, inputs, outputs);
    return rig;
  }
  // Bus `bus` reads constants `values` (one per channel).
  void feed(uint32_t bus, std::vector<float> values) {
    owned.push_back(std::make_unique<ConstantSource>(std::move(values)));
    attach(bus);
  }
  // Bus `bus` has a source whose renders fail.
  void feedFailing(uint32_t bus, uint32_t channels) {
    owned.push_back(std::make_unique<FailingSource>(channels));
    attach(bus);
  }
  ~SignalRig() {
    if (unit != nullptr)
      for (uint32_t b = 0; b < unit->inputCount(); ++b) unit->setInputSource(b, nullptr);
  }
  SignalRig() = default;
  SignalRig(SignalRig&&) = default;

  std::shared_ptr<au::Unit> unit;
  std::vector<std::unique_ptr<au::Unit>> owned;
  std::vector<std::unique_ptr<au::InputSource>> sources;

 private:
  void attach(uint32_t bus) {
    EXPECT_EQ(owned.back()->initialize(), au::NoErr);
    sources.push_back(std::make_unique<au::InputSource>());
    sources.back()->unit = owned.back().get();
    unit->setInputSource(bus, sources.back().get());
  }
};

}  // namespace tlv::test
