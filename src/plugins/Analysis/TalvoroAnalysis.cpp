// The spectrum analyser: building and swapping the analysis, the render,
// and the fetches into data and array objects.
// Thread: see TalvoroAnalysis.h.
#include "TalvoroAnalysis.h"

#include <cmath>
#include <cstring>

#include "ObjectShim.h"
#include "platform/audiounit/ComponentEntryPoint.h"

namespace tlv::plugins {

using namespace au;

namespace {

// Passes the input through to the output while measuring its spectrum, then hands the result to
// fetching threads without locking the render. A size change builds a whole new analysis on the
// setter's thread and posts it in pending_; the next render that finds retired_ empty swaps it in
// and leaves the old one in retired_ for a later setter, initialize or the destructor to delete.
// Spectra travel the other way through two sequence-counted slots, written by publish and copied
// by copySpectrum. initialize must run first, because render only passes audio on while current_
// is null.
const IndexedParameter PARAMETER_TABLE[4] = {
    {"Max Magnitude", UnitLinearGain, 0.0f, 100000.0f, 0.0f},
    {"Min Magnitude", UnitLinearGain, 0.0f, 100000.0f, 0.0f},
    {"Sum of All Magnitudes", UnitLinearGain, 0.0f, 100000.0f, 0.0f},
    {"Size of FFT (must be power of 2)", UnitIndexed, 256.0f, 2048.0f, 2048.0f},
};

bool is_custom(uint32_t id) {
  // A range test, so the custom property ids must stay contiguous between these two.
  return id >= TalvoroAnalysis::PROP_MAGNITUDE_DATA && id <= TalvoroAnalysis::PROP_FREQUENCY_ARRAY;
}

}  // namespace

TalvoroAnalysis::TalvoroAnalysis(const ComponentDescription& description) : GenericUnit(description, {2}, {2}) {
  useIndexedParameters(4, PARAMETER_TABLE);
}

TalvoroAnalysis::~TalvoroAnalysis() {
  // These two atomics hold raw owning pointers, so they need deleting by hand; either may be null.
  delete pending_.load();
  delete retired_.load();
}

bool TalvoroAnalysis::validSize(float value) {
  // Exact comparison also turns away NaN and fractions, so the later cast to uint32_t is exact:
  // 1000 is refused, 1024 passes.
  return value == 256.0f || value == 512.0f || value == 1024.0f || value == 2048.0f;
}

std::unique_ptr<TalvoroAnalysis::Analysis> TalvoroAnalysis::makeAnalysis(uint32_t fftSize) const {
  const uint32_t channels = std::max(inputChannels(0), 1u);
  auto a = std::make_unique<Analysis>();
  a->processor = SpectralProcessor::make(fftSize, fftSize / 2, channels, std::max(maxFramesPerSlice(), 1u));
  if (a->processor == nullptr) return nullptr;
  const uint32_t bins = fftSize / 2;
  a->magnitudes.assign(size_t(channels) * bins, 0.0f);
  a->list.numberBuffers = channels;
  // Each buffer points into magnitudes, channel after channel, so that vector must not be resized
  // afterwards. With size 2048 and two channels, channel 1 starts at float 1024 and each buffer is
  // 4096 bytes.
  for (uint32_t c = 0; c < channels; ++c)
    a->list.buffers[c] = AudioBuffer{1, bins * uint32_t(sizeof(float)), a->magnitudes.data() + size_t(c) * bins};
  return a;
}

Status TalvoroAnalysis::initialize() {
  if (isInitialized()) return NoErr;
  const uint32_t n = fftSize_.load();
  // Built before anything is replaced, so a failure leaves the previous analysis and slots as they
  // were.
  std::unique_ptr<Analysis> a = makeAnalysis(n);
  if (a == nullptr) return ErrFailedInitialization;
  {
    std::lock_guard<std::mutex> hold(setMutex_);
    delete pending_.exchange(nullptr);
    delete retired_.exchange(nullptr);
    current_ = std::move(a);
    activeSize_.store(n);
    for (Slot& s : slots_) s.bins.store(0);
  }
  // Makes the first render publish and set the meters even if processForwards reports no new
  // spectrum yet.
  refresh_ = true;
  // Publishes the all-zero magnitudes, so a fetch before the first render gets the new size's bin
  // count.
  publish(*current_);
  return GenericUnit::initialize();
}

Status TalvoroAnalysis::setParameterAt(uint32_t id, Scope scope, uint32_t element, float value, uint64_t sampleTime) {
  if (scope != ScopeGlobal) return ErrInvalidScope;
  if (id != PARAM_FFT_SIZE) return GenericUnit::setParameterAt(id, scope, element, value, sampleTime);
  if (!validSize(value)) return ErrInvalidPropertyValue;
  const auto n = uint32_t(value);
  // Keeps setters, and initialize, from interleaving their exchanges on pending_ and retired_; the
  // render never takes this lock.
  std::lock_guard<std::mutex> hold(setMutex_);
  fftSize_.store(n);
  setGlobalParameter(PARAM_FFT_SIZE, value);
  // Uninitialized, storing the size is enough: initialize builds from fftSize_.
  if (!isInitialized()) return NoErr;
  std::unique_ptr<Analysis> a = makeAnalysis(n);
  if (a == nullptr) return ErrInvalidPropertyValue;
  // Posted first, then the retired one freed: a render that swapped an
  // earlier posting in meanwhile has taken it, so this one cannot wait
  // behind a retired analysis that no later set would free.
  delete pending_.exchange(a.release());
  delete retired_.exchange(nullptr);
  return NoErr;
}

// ---- render ----------------------------------------------------------------------

void TalvoroAnalysis::publish(const Analysis& analysis) {
  // Writes the slot readers are not being directed to, so a reader is disturbed only if another
  // publish comes round to its slot during the copy.
  const uint32_t next = published_.load(std::memory_order_relaxed) ^ 1u;
  Slot& slot = slots_[next];
  const uint32_t bins = analysis.processor->bins();
  slot.sequence.fetch_add(1, std::memory_order_relaxed);  // odd: being written
  // Keeps the value stores below from becoming visible ahead of the odd sequence number.
  std::atomic_thread_fence(std::memory_order_release);
  slot.bins.store(bins, std::memory_order_relaxed);
  // Magnitudes lie channel after channel, so the first bins values are channel 0's.
  for (uint32_t k = 0; k < bins; ++k) slot.values[k].store(analysis.magnitudes[k], std::memory_order_relaxed);
  slot.sequence.fetch_add(1, std::memory_order_release);  // even: whole
  published_.store(next, std::memory_order_release);
}

Status TalvoroAnalysis::renderOutputs(uint32_t*, const TimeStamp& ts, uint32_t frames, AudioBufferList* const* outputs,
                                      uint32_t) {
  // A posted analysis is taken up here, between slices; the one it replaces
  // is left for a setter to free.
  if (retired_.load(std::memory_order_acquire) == nullptr) {
    if (Analysis* next = pending_.exchange(nullptr, std::memory_order_acq_rel); next != nullptr) {
      // release() empties current_ first, so the reset below deletes nothing on the render thread.
      retired_.store(current_.release(), std::memory_order_release);
      current_.reset(next);
      activeSize_.store(next->processor->fftSize(), std::memory_order_release);
      refresh_ = true;
    }
  }
  AudioBufferList& out = *outputs[0];
  const AudioBufferList* in = pullInputBus(0, ts, frames);
  for (uint32_t c = 0; c < out.numberBuffers; ++c) {
    auto* to = static_cast<float*>(out.buffers[c].data);
    // An output channel with no matching input, or a failed pull, gets silence.
    const bool given = in != nullptr && c < in->numberBuffers && in->buffers[c].data != nullptr;
    if (given)
      std::memcpy(to, in->buffers[c].data, frames * sizeof(float));
    else
      std::memset(to, 0, frames * sizeof(float));
  }
  if (current_ == nullptr) return NoErr;

  Analysis& a = *current_;
  // A list of zero buffers stands in when the pull gave no input.
  AudioBufferListN<1> none;
  none.numberBuffers = 0;
  const bool made = a.processor->processForwards(frames, in != nullptr ? *in : none.list());
  if (!made && !refresh_) return NoErr;  // the meters and the published spectrum still hold
  refresh_ = false;
  float minimum = 0, maximum = 0;
  // Writes through the list into a.magnitudes, which the sum and publish then read.
  a.processor->getMagnitude(a.list.list(), &minimum, &maximum);
  float sum = 0;
  for (uint32_t k = 0; k < a.processor->bins(); ++k) sum += std::fabs(a.magnitudes[k]);
  publish(a);
  setGlobalParameter(PARAM_MAX, maximum);
  setGlobalParameter(PARAM_MIN, minimum);
  setGlobalParameter(PARAM_SUM, sum);
  return NoErr;
}

// ---- properties ----------------------------------------------------------------

// A whole spectrum from the last published slot: the copy is retried when
// the render wrote that slot meanwhile.
uint32_t TalvoroAnalysis::copySpectrum(float* into) const {
  for (;;) {
    const Slot& slot = slots_[published_.load(std::memory_order_acquire)];
    const uint32_t before = slot.sequence.load(std::memory_order_acquire);
    if ((before & 1u) != 0) continue;
    // Clamped because callers supply room for MAX_BINS floats.
    const uint32_t bins = std::min(slot.bins.load(std::memory_order_relaxed), MAX_BINS);
    for (uint32_t k = 0; k < bins; ++k) into[k] = slot.values[k].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // An unchanged even number means no write overlapped the copy; otherwise the loop starts
    // again.
    if (slot.sequence.load(std::memory_order_relaxed) == before) return bins;
  }
}

uint32_t TalvoroAnalysis::activeBins() const {
  // While initialized this follows the analysis in use, not the one requested: after a change from
  // 2048 to 512 it stays 1024 until a render swaps, then becomes 256.
  return (isInitialized() ? activeSize_.load(std::memory_order_acquire) : fftSize_.load()) / 2;
}

Status TalvoroAnalysis::getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable) {
  if (!is_custom(id)) return GenericUnit::getPropertyInfo(id, scope, element, size, writable);
  if (size != nullptr) *size = 4;
  if (writable != nullptr) *writable = true;
  return NoErr;
}

Status TalvoroAnalysis::getProperty(uint32_t id, Scope scope, uint32_t element, void* data, uint32_t* ioSize) {
  if (!is_custom(id)) return GenericUnit::getProperty(id, scope, element, data, ioSize);
  // data is itself the object to fill, and ioSize is left untouched.
  return fill(id, data);
}

Status TalvoroAnalysis::fill(uint32_t id, void* object) {
  std::vector<float> values(MAX_BINS, 0.0f);
  uint32_t bins = 0;
  if (id == PROP_MAGNITUDE_DATA || id == PROP_MAGNITUDE_ARRAY) {
    bins = isInitialized() ? copySpectrum(values.data()) : 0;
    if (bins == 0) bins = activeBins();  // before any render: zeros
  } else {
    bins = activeBins();
    const double rate = sampleRate();
    // Bin k's frequency is k × rate / FFT size, with 2 × bins as the size. At 44100 Hz and 1024
    // bins, bin 1 is about 21.5 Hz and the last stays just below half the rate.
    for (uint32_t k = 0; k < bins; ++k) values[k] = float(double(k) * rate / double(2 * bins));
  }
  if (id == PROP_MAGNITUDE_DATA || id == PROP_FREQUENCY_DATA) {
    void* bytes = nullptr;
    uint32_t length = 0;
    if (tlv_shim_data_bytes(object, &bytes, &length) != TLV_SHIM_OK) return ErrInvalidPropertyValue;
    // Checked before copying, so a short object is left unwritten; 1024 bins need 4096 bytes. In a
    // longer one the bytes beyond stay as they were.
    if (length < bins * sizeof(float)) return ErrInvalidPropertyValue;
    std::memcpy(bytes, values.data(), bins * sizeof(float));
    return NoErr;
  }
  uint32_t count = 0;
  // Only the status matters: an object whose count cannot be read is refused before any element is
  // put.
  if (tlv_shim_array_count(object, &count) != TLV_SHIM_OK) return ErrInvalidPropertyValue;
  for (uint32_t k = 0; k < bins; ++k)
    if (tlv_shim_array_put_float(object, k, values[k]) != TLV_SHIM_OK) return ErrInvalidPropertyValue;
  return NoErr;
}

}  // namespace tlv::plugins

// C linkage and default visibility export the entry point under its unmangled name, so it can be
// looked up by that name.
extern "C" __attribute__((visibility("default"))) OSStatus TalvoroAnalysisEntry(TalvoroCall* call, void** storage) {
  return tlv::au::ComponentEntryPoint<tlv::plugins::TalvoroAnalysis>::dispatch(call, storage);
}
