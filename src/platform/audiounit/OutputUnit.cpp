// The output unit: device set-up, the IO properties and the per-block cycle.
// Thread: see OutputUnit.h.
#include "platform/audiounit/OutputUnit.h"

#include <time.h>

#include <algorithm>
#include <cstring>

#include "platform/audiodriver/PeriodClock.h"
#include "platform/audiounit/ComponentRegistry.h"

namespace tlv::au {

namespace {


template <typename T>
Status read_u32(T value, void* data, uint32_t* ioSize) {
  // A buffer below four bytes is refused with *ioSize unchanged; on success *ioSize becomes the
  // bytes written.
  if (data == nullptr || ioSize == nullptr || *ioSize < sizeof(uint32_t)) return ErrParam;
  uint32_t v = uint32_t(value);
  std::memcpy(data, &v, sizeof v);
  *ioSize = sizeof v;
  return NoErr;
}

}  // namespace

const ComponentDescription OutputUnit::DESCRIPTION{TypeOutput, SubtypeHALOutput, ManufacturerSystem, 0, 0};

// The kind is captured by value because the factory runs later, whenever a node is made. Each unit
// gets a driver of its own, and the requested channel counts are ignored.
void OutputUnit::registerComponent(const std::string& driverKind) {
  ComponentRegistry::shared().add(Component{
      DESCRIPTION, "Talvoro: Output", 0x00010000,
      [driverKind](const std::vector<uint32_t>&, const std::vector<uint32_t>&) -> std::shared_ptr<Unit> {
        return std::make_shared<OutputUnit>(audio::makeAudioDriver(driverKind));
      }});
}

OutputUnit::OutputUnit(std::unique_ptr<audio::AudioDriver> driver)
    : IOUnit(DESCRIPTION, {2, 0}, {2, 0}), driver_(std::move(driver)) {
  // Element 1 starts with no channels and takes the default device's input count, on both scopes
  // because bus 1 passes the device's input through. If the device isn't listed it stays at 0.
  device_ = driver_->defaultOutput();
  for (const auto& d : driver_->devices()) {
    if (d.id != device_) continue;
    setChannels(ScopeInput, 1, d.inputChannels);
    setChannels(ScopeOutput, 1, d.inputChannels);
  }
}

OutputUnit::~OutputUnit() {
  // The driver's callback holds this unit's address, so the device is stopped and closed before
  // any member goes away.
  driver_->stop();
  driver_->close();
}

Status OutputUnit::initialize() {
  const uint32_t frames = maxFramesPerSlice();
  // Element 1 carries the device's input and element 0 what the graph sends to it, so the device's
  // output count comes from input element 0.
  const uint32_t inputs = enableInput_ != 0 ? inputChannels(1) : 0;
  const uint32_t outputs = std::max(inputChannels(0), 1u);
  Status s = driver_->open(device_, uint32_t(sampleRate()), frames, inputs, outputs,
                           [this](const float* const* in, float* const* out, uint32_t n) { devicePeriod(in, out, n); });
  // A failed open leaves the unit uninitialized, with its rate and channel counts as they were.
  if (s != NoErr) return s;
  // The driver may grant another rate or input count than asked for, so the unit takes over what
  // it got before the re-blocker is sized from it.
  const uint32_t granted = driver_->inputChannels();
  setSampleRate(double(driver_->grantedRate()));
  setChannels(ScopeInput, 1, granted);
  setChannels(ScopeOutput, 1, granted);
  // Turns device periods of any length into blocks of exactly `frames`. Made before
  // Unit::initialize lets start through, because devicePeriod uses it unchecked.
  reblocker_ = std::make_unique<audio::Reblocker>(
      frames, granted, outputs, [this](const float* const* in, float* const* out) { renderCycle(in, out); });
  return Unit::initialize();
}

void OutputUnit::uninitialize() {
  // The device stops before the unit's own state is torn down. The re-blocker stays until the next
  // initialize replaces it.
  driver_->stop();
  driver_->close();
  Unit::uninitialize();
}

Status OutputUnit::start() { return isInitialized() ? driver_->start() : ErrUninitialized; }
Status OutputUnit::stop() { return driver_->stop(); }
bool OutputUnit::isRunning() const { return driver_->isRunning(); }

// The period's stamp is taken as it begins (its time, and its JACK frame
// where the period is a JACK cycle) and published once the re-blocker has
// rendered what it needs, when the sample going out first is known.
void OutputUnit::devicePeriod(const float* const* in, float* const* out, uint32_t n) {
  audio::PeriodStamp stamp;
  // Read before rendering, so the stamp marks the start of the period and not the time the blocks
  // took.
  stamp.ns = audio::monotonic_ns();
  stamp.onServerFrames = driver_->periodsAreJackCycles() && audio::PeriodClock::serverFrame(&stamp.serverFrame);
  reblocker_->process(in, out, n);
  // Until a first block has been rendered, lastBlockStart_ names no sample, so nothing is
  // published.
  if (blocks_.load(std::memory_order_relaxed) == 0) return;
  // The end of the last block, less what is still waiting, is the end of this period's output; n
  // back from there is its first sample. With 512-frame blocks, n = 128, a block starting at 1024
  // and 384 frames pending: 1024 + 512 - 384 - 128 = 1024. The next period has 256 pending and
  // gives 1152.
  stamp.sample = lastBlockStart_ + reblocker_->frames() - reblocker_->pendingOutput() - n;
  stamp.rate = uint32_t(sampleRate());
  stamp.frames = n;
  audio::PeriodClock::publish(stamp);
}

void OutputUnit::renderCycle(const float* const* in, float* const* out) {
  // The epoch is odd from here to endCycle, which tells the graph that sources it has replaced may
  // still be in use.
  beginCycle();
  const uint32_t frames = maxFramesPerSlice();
  const uint32_t channels = std::max(inputChannels(0), 1u);
  TimeStamp ts{};
  const uint64_t skipped = driver_->skippedFrames.load(std::memory_order_relaxed);
  // The driver's count is a running total, so only its growth since the last block is passed on:
  // 100 seen and 612 now means 512 skipped. Without a timeline, after three 512-frame blocks and
  // 512 skipped frames in all, this block starts at 2048.
  ts.sampleTime = blockTime(frames, blocks_.load(std::memory_order_relaxed), skipped - skippedSeen_);
  skippedSeen_ = skipped;
  // Goes through int64_t because a timeline may answer a negative time, which can't be converted
  // directly to unsigned.
  lastBlockStart_ = uint64_t(int64_t(ts.sampleTime));
  ts.hostTime = audio::monotonic_ns();
  ts.rateScalar = 1.0;
  ts.flags = TimeStampSampleTimeValid | TimeStampHostTimeValid;
  // Lent for this cycle only: bus 1 reads it if the graph pulls the input during renderBus, and it
  // is cleared afterwards because the pointers belong to the period.
  deviceInput_ = in;
  RenderBufferList<MAX_ELEMENTS> list;
  list.numberBuffers = channels;
  for (uint32_t c = 0; c < channels; ++c) list.buffers[c] = AudioBuffer{1, frames * uint32_t(sizeof(float)), out[c]};
  uint32_t flags = 0;
  // Pulls the graph through bus 0 straight into the re-blocker's output buffers.
  renderBus(&flags, ts, 0, frames, list.list());
  deviceInput_ = nullptr;
  // Counted after rendering, so blockTime sees the blocks before this one and the first starts at
  // 0.
  blocks_.fetch_add(1, std::memory_order_release);
  endCycle();
}

// Bus 0: what the graph feeds input element 0. Bus 1: the device's input.
Status OutputUnit::render(uint32_t* flags, const TimeStamp& ts, uint32_t bus, uint32_t frames, AudioBufferList& io) {
  if (bus == 0) {
    // With output disabled the graph isn't pulled at all through this bus; the device gets
    // silence.
    if (enableOutput_ == 0) {
      for (uint32_t c = 0; c < io.numberBuffers; ++c) std::memset(io.buffers[c].data, 0, frames * sizeof(float));
      return NoErr;
    }
    return pullInput(0, flags, ts, frames, io);
  }
  for (uint32_t c = 0; c < io.numberBuffers; ++c) {
    // Outside a cycle, or for a channel without data, the bus gives silence. The buffer count must
    // stay within the granted inputs, since the index isn't checked.
    const float* from = deviceInput_ != nullptr ? deviceInput_[c] : nullptr;
    if (from != nullptr)
      std::memcpy(io.buffers[c].data, from, frames * sizeof(float));
    else
      std::memset(io.buffers[c].data, 0, frames * sizeof(float));
  }
  return NoErr;
}

Status OutputUnit::getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable) {
  if (id == PropCurrentDevice || id == PropEnableIO) {
    if (size != nullptr) *size = sizeof(uint32_t);
    if (writable != nullptr) *writable = true;
    return NoErr;
  }
  return Unit::getPropertyInfo(id, scope, element, size, writable);
}

Status OutputUnit::getProperty(uint32_t id, Scope scope, uint32_t element, void* data, uint32_t* ioSize) {
  switch (id) {
    case PropCurrentDevice: return read_u32(device_, data, ioSize);
    case PropEnableIO:
      // Only two switches exist: input on element 1 and output on element 0. Other pairs answer
      // ErrInvalidElement.
      if (scope == ScopeInput && element == 1) return read_u32(enableInput_, data, ioSize);
      if (scope == ScopeOutput && element == 0) return read_u32(enableOutput_, data, ioSize);
      return ErrInvalidElement;
    default: return Unit::getProperty(id, scope, element, data, ioSize);
  }
}

Status OutputUnit::setProperty(uint32_t id, Scope scope, uint32_t element, const void* data, uint32_t size) {
  if (id != PropCurrentDevice && id != PropEnableIO) return Unit::setProperty(id, scope, element, data, size);
  if (data == nullptr || size < sizeof(uint32_t)) return ErrParam;
  // initialize opens the driver with these values, so they can change only while the unit is
  // uninitialized.
  if (isInitialized()) return ErrCannotDoInCurrentContext;
  uint32_t v;
  std::memcpy(&v, data, sizeof v);
  if (id == PropCurrentDevice) {
    // Only a device the driver lists now is accepted; an unknown id leaves the current device and
    // channel counts alone.
    for (const auto& d : driver_->devices()) {
      if (d.id != v) continue;
      device_ = v;
      setChannels(ScopeInput, 1, d.inputChannels);
      setChannels(ScopeOutput, 1, d.inputChannels);
      return NoErr;
    }
    return ErrInvalidPropertyValue;
  }
  if (scope == ScopeInput && element == 1) {
    // Any nonzero value is stored as 1. Switching input off takes effect at initialize, which then
    // asks the driver for no input channels.
    enableInput_ = v != 0;
    return NoErr;
  }
  if (scope == ScopeOutput && element == 0) {
    enableOutput_ = v != 0;
    return NoErr;
  }
  return ErrInvalidElement;
}

}  // namespace tlv::au
