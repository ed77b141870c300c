// The timer: the shared data's hand-over and the counting render.
// Thread: see TalvoroTimer.h.
#include "TalvoroTimer.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "ObjectShim.h"
#include "platform/audiounit/ComponentEntryPoint.h"

namespace tlv::plugins {

using namespace au;

namespace {

const IndexedParameter PARAMETER_TABLE[1] = {
    {"Input Channel to Read From", UnitIndexed, 1.0f, 200.0f, 1.0f},
};

// A float in memory that Scheme reads on its own threads: one aligned store.
void publish(float* at, float value) { std::atomic_ref<float>(*at).store(value, std::memory_order_relaxed); }

constexpr float WHOLE_LIMIT = 16777216.0f;  // 2^24: every whole count up to it is a float
constexpr double INVERSE_SCALE = 1.0 / TalvoroTimer::SCALE;

float level_of(float count) { return float(double(count) / TalvoroTimer::SCALE); }

// A whole count within +-2^24: each step of 1.0f from it is exact up to 2^24.
bool whole(float count) {
  return count >= -WHOLE_LIMIT && count <= WHOLE_LIMIT && count == float(int32_t(count));
}

// The next `frames` steps of the count (see `counter_`) from `count`, their
// levels into `into`; returns the last count. From a whole count the steps
// up to 2^24 are count + k + 1 exactly, each from its index so the loop
// vectorises; for those counts the multiply by INVERSE_SCALE rounds to the
// quotient's float bit for bit (an exhaustive comparison over every whole
// count within +-2^24 shows it). A count that a step leaves alone fills the
// rest; any other count takes its steps one by one.
float count_into(float* into, uint32_t frames, float count) {
  uint32_t k = 0;
  if (whole(count)) {
    const auto exact = uint32_t(std::min(double(frames), double(WHOLE_LIMIT) - double(count)));
    const double base = count;
    for (; k < exact; ++k) into[k] = float((base + double(int32_t(k + 1))) * INVERSE_SCALE);
    count += float(exact);
  }
  if (k < frames && count + 1.0f == count) {
    std::fill(into + k, into + frames, level_of(count));
    return count;
  }
  for (; k < frames; ++k) {
    count += 1.0f;
    into[k] = level_of(count);
  }
  return count;
}

}  // namespace

TalvoroTimer::TalvoroTimer(const ComponentDescription& description) : GenericUnit(description, {2}, {2}) {
  useIndexedParameters(1, PARAMETER_TABLE);
}

TalvoroTimer::~TalvoroTimer() {
  Shared* s = current_.load();
  if (s != nullptr) {
    tlv_shim_release(s->object);
    delete s;
  }
}

Status TalvoroTimer::getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable) {
  if (id != PROP_SHARED_DATA) return GenericUnit::getPropertyInfo(id, scope, element, size, writable);
  if (size != nullptr) *size = 4;
  if (writable != nullptr) *writable = true;
  return NoErr;
}

Status TalvoroTimer::getProperty(uint32_t id, Scope scope, uint32_t element, void* data, uint32_t* ioSize) {
  if (id == PROP_SHARED_DATA) return ErrInvalidProperty;
  return GenericUnit::getProperty(id, scope, element, data, ioSize);
}

// The new record is published with one store; the old object is released
// only once the render has let go of it, so the render never writes into a
// collected object.
Status TalvoroTimer::setProperty(uint32_t id, Scope scope, uint32_t element, const void* data, uint32_t size) {
  if (id != PROP_SHARED_DATA) return GenericUnit::setProperty(id, scope, element, data, size);
  void* object = const_cast<void*>(data);
  void* bytes = nullptr;
  uint32_t length = 0;
  if (tlv_shim_data_bytes(object, &bytes, &length) != TLV_SHIM_OK || length < 8) return ErrInvalidPropertyValue;
  if (tlv_shim_retain_data(object) != TLV_SHIM_OK) return ErrInvalidPropertyValue;
  std::lock_guard<std::mutex> hold(setMutex_);
  float* floats = static_cast<float*>(bytes);
  auto* s = new Shared{object, floats, float(double(floats[0]) / SCALE), floats[1], ++generations_};
  Shared* old = current_.exchange(s);
  if (old != nullptr) {
    while (inUse_.load() == old) std::this_thread::yield();
    tlv_shim_release(old->object);
    delete old;
  }
  return NoErr;
}

TalvoroTimer::Shared* TalvoroTimer::acquireShared() {
  Shared* s = current_.load();
  for (;;) {
    inUse_.store(s);
    Shared* again = current_.load();
    if (again == s) return s;
    s = again;
  }
}

// One write of a line formatted on the stack: no stdio lock, no allocation.
void TalvoroTimer::reportChannel(uint32_t channel) {
  char line[48] = "ERROR: No Channel ";
  size_t n = sizeof("ERROR: No Channel ") - 1;
  char digits[12];
  size_t d = 0;
  do {
    digits[d++] = char('0' + channel % 10);
    channel /= 10;
  } while (channel != 0);
  while (d != 0) line[n++] = digits[--d];
  line[n++] = '\n';
  ssize_t ignored = ::write(STDOUT_FILENO, line, n);
  (void)ignored;
}

Status TalvoroTimer::renderOutputs(uint32_t*, const TimeStamp& ts, uint32_t frames, AudioBufferList* const* outputs,
                                   uint32_t) {
  Shared* shared = acquireShared();
  if (shared != nullptr && shared->generation != seenGeneration_) {
    seenGeneration_ = shared->generation;
    value_ = shared->value;
    counter_ = shared->counter;
  }

  const auto channel = uint32_t(globalParameter(PARAM_CHANNEL));
  if (const AudioBufferList* in = pullInputBus(0, ts, frames); in != nullptr) {
    if (channel >= 1 && channel - 1 < in->numberBuffers && in->buffers[channel - 1].data != nullptr && frames != 0) {
      value_ = static_cast<const float*>(in->buffers[channel - 1].data)[frames - 1];
    } else {
      reportChannel(channel);
      value_ = 0.0f;
    }
    if (shared != nullptr) publish(&shared->bytes[0], float(double(value_) * SCALE));
  }

  AudioBufferList& out = *outputs[0];
  if (out.numberBuffers == 0) {
    for (uint32_t i = 0; i < frames; ++i) counter_ += 1.0f;
  } else {
    auto* first = static_cast<float*>(out.buffers[0].data);
    counter_ = count_into(first, frames, counter_);
    for (uint32_t c = 1; c < out.numberBuffers; ++c) std::memcpy(out.buffers[c].data, first, frames * sizeof(float));
  }
  if (shared != nullptr) publish(&shared->bytes[1], counter_);
  inUse_.store(nullptr);
  return NoErr;
}

}  // namespace tlv::plugins

extern "C" __attribute__((visibility("default"))) OSStatus TalvoroTimerEntry(TalvoroCall* call, void** storage) {
  return tlv::au::ComponentEntryPoint<tlv::plugins::TalvoroTimer>::dispatch(call, storage);
}
