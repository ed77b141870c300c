// Shared pieces of the record, analysis and timer tests: each unit opened as
// the static class or through its shared object, the Objective-C objects the
// units take (made and read through the object shim), a constant source on
// the input, and slices rendered into buffers made beforehand, so a render
// can be counted on its own.
// Thread: the test's own (it is also the render thread), unless a test says.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ObjectShim.h"
#include "PluginFixture.h"
#include "RenderThreadCounter.h"

namespace tlv::test {

// An object of our own, released at the end of the scope.
class Object {
 public:
  explicit Object(void* object) : object_(object) {}
  ~Object() { tlv_shim_release(object_); }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  void* get() const { return object_; }
  void* release() { return std::exchange(object_, nullptr); }

 private:
  void* object_;
};

inline Object new_data(uint32_t length) { return Object(tlv_shim_new_data(length)); }
inline Object new_array() { return Object(tlv_shim_new_array()); }

inline float* data_floats(const Object& data) {
  void* bytes = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(tlv_shim_data_bytes(data.get(), &bytes, &length), TLV_SHIM_OK);
  return static_cast<float*>(bytes);
}

inline uint32_t count_of(void* collection) {
  uint32_t count = 0;
  EXPECT_EQ(tlv_shim_collection_count(collection, &count), TLV_SHIM_OK);
  return count;
}

// Two channels that count the host's frames: frame t of the left channel
// holds t, of the right -t (exact in Float32 below 2^24).
class RampSource : public au::Unit {
 public:
  RampSource()
      : Unit(au::ComponentDescription{au::TypeGenerator, au::fourcc("ramp"), au::fourcc("TEST"), 0, 0}, {}, {2}) {}

 protected:
  au::Status render(uint32_t*, const au::TimeStamp& ts, uint32_t, uint32_t frames, au::AudioBufferList& io) override {
    for (uint32_t c = 0; c < io.numberBuffers; ++c)
      for (uint32_t i = 0; i < frames; ++i)
        static_cast<float*>(io.buffers[c].data)[i] = float(ts.sampleTime + i) * (c == 0 ? 1.0f : -1.0f);
    return au::NoErr;
  }
};
inline float ramp(uint32_t channel, double frame) { return float(frame) * (channel == 0 ? 1.0f : -1.0f); }

// `channels` channels of a sine of `amplitude` at `hertz` (44100 Hz), the
// same on each, from the host's frame 0.
class SineSource : public au::Unit {
 public:
  SineSource(uint32_t channels, double hertz, float amplitude)
      : Unit(au::ComponentDescription{au::TypeGenerator, au::fourcc("sine"), au::fourcc("TEST"), 0, 0}, {},
             {channels}),
        hertz_(hertz),
        amplitude_(amplitude) {}

 protected:
  au::Status render(uint32_t*, const au::TimeStamp& ts, uint32_t, uint32_t frames, au::AudioBufferList& io) override {
    for (uint32_t i = 0; i < frames; ++i) {
      const double t = (ts.sampleTime + i) / 44100.0;
      const auto v = float(amplitude_ * std::sin(2 * M_PI * hertz_ * t));
      for (uint32_t c = 0; c < io.numberBuffers; ++c) static_cast<float*>(io.buffers[c].data)[i] = v;
    }
    return au::NoErr;
  }

 private:
  double hertz_;
  float amplitude_;
};

// A unit with a source on its input: constant `values` (none when empty),
// or the ramp.
template <class T>
struct Rig {
  explicit Rig(bool shared, std::vector<float> values = {}, bool ramp = false)
      : Rig(shared,
            ramp ? std::unique_ptr<au::Unit>(std::make_unique<RampSource>())
                 : std::make_unique<ConstantSource>(values.empty() ? std::vector<float>{0.0f} : values),
            ramp ? 2 : uint32_t(values.size())) {}
  // `channels` of `input` on the input; none when 0.
  Rig(bool shared, std::unique_ptr<au::Unit> from, uint32_t channels) : input(std::move(from)), unit(open_unit<T>(shared)) {
    source.unit = input.get();
    if (unit != nullptr && channels != 0) {
      const au::StreamFormat f = au::canonicalFormat(unit->sampleRate(), channels);
      EXPECT_EQ(unit->setProperty(au::PropStreamFormat, au::ScopeInput, 0, &f, sizeof f), au::NoErr);
      unit->setInputSource(0, &source);
    }
    input->initialize();
  }
  ~Rig() {
    if (unit != nullptr) unit->setInputSource(0, nullptr);
  }
  std::unique_ptr<au::Unit> input;
  au::InputSource source;
  std::shared_ptr<au::Unit> unit;
};

// Output buffers of bus 0, made before the renders that fill them.
struct Outputs {
  Outputs(const au::Unit& unit, uint32_t frames)
      : frames(frames), channels(unit.outputChannels(0), std::vector<float>(frames, -7.0f)) {}
  // One slice at `at`; the calls a render must not make are counted in
  // *forbidden when given.
  au::Status render(au::Unit& unit, double at, uint64_t* forbidden = nullptr) {
    au::AudioBufferListN<au::Unit::MAX_ELEMENTS> list;
    list.numberBuffers = uint32_t(channels.size());
    for (uint32_t c = 0; c < list.numberBuffers; ++c)
      list.buffers[c] = au::AudioBuffer{1, frames * 4, channels[c].data()};
    const au::TimeStamp ts = time_at(at);
    uint32_t flags = 0;
    RenderThreadMark mark;
    const au::Status status = unit.renderBus(&flags, ts, 0, frames, list.list());
    if (forbidden != nullptr) *forbidden += mark.counts().total();
    lastFlags = flags;
    return status;
  }
  uint32_t frames;
  std::vector<std::vector<float>> channels;
  uint32_t lastFlags = 0;
};

}  // namespace tlv::test
