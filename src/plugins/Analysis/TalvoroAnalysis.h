// The spectrum analyser: passes its input through, analyses it with a
// short-time Fourier transform, publishes the largest, smallest and summed
// magnitude as parameters 0..2, and fills data or array objects from Scheme
// with channel 0's magnitudes or the bins' centre frequencies.
// Thread: properties and parameters on any non-real-time thread; render on
// the audio render thread (no allocation, no lock, no object call).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audiounit/ComponentEntry.h"
#include "platform/audiounit/GenericUnit.h"
#include "platform/audiounit/SpectralProcessor.h"

namespace tlv::plugins {

class TalvoroAnalysis : public au::GenericUnit {
 public:
  static constexpr au::ComponentDescription DESCRIPTION{TALVORO_TYPE_EFFECT, TALVORO_SUBTYPE_ANALYSIS,
                                                        TALVORO_MANUFACTURER, 0, 0};
  static constexpr const char* CLASS_NAME = "TalvoroAnalysis";
  static constexpr const char* NAME = "Talvoro: Analysis";
  static constexpr uint32_t VERSION = 0x00010000;
  static constexpr uint32_t PROP_MAGNITUDE_DATA = 64143;
  static constexpr uint32_t PROP_MAGNITUDE_ARRAY = 64144;
  static constexpr uint32_t PROP_FREQUENCY_DATA = 64145;
  static constexpr uint32_t PROP_FREQUENCY_ARRAY = 64146;
  static constexpr uint32_t PARAM_MAX = 0, PARAM_MIN = 1, PARAM_SUM = 2, PARAM_FFT_SIZE = 3;
  static constexpr uint32_t MAX_FFT_SIZE = 2048;
  static constexpr uint32_t MAX_BINS = MAX_FFT_SIZE / 2;

  explicit TalvoroAnalysis(const au::ComponentDescription& description = DESCRIPTION);
  ~TalvoroAnalysis() override;

  const char* name() const override { return NAME; }
  uint32_t version() const override { return VERSION; }

  // Builds the analysis for the input's channel count and the maximum frames
  // per slice, then the generic unit's initialization.
  au::Status initialize() override;

  // Global scope only (ErrInvalidScope). Parameter 3, the FFT size, takes
  // 256, 512, 1024 or 2048 (else ErrInvalidPropertyValue): on an
  // initialized unit the new analysis is built here and the render takes it
  // up at the start of its next slice.
  au::Status setParameterAt(uint32_t id, au::Scope scope, uint32_t element, float value,
                            uint64_t sampleTime) override;

  // 64143..64146: size 4, writable, any scope. Gets fill the object given as
  // the data pointer with the last spectrum's N/2 values of channel 0 or the
  // bins' frequencies: a mutable data of at least N/2 x 4 bytes (64143,
  // 64145) or a mutable array, set at index i or appended (64144, 64146). A
  // wrong or short object: ErrInvalidPropertyValue, nothing written.
  au::Status getPropertyInfo(uint32_t id, au::Scope scope, uint32_t element, uint32_t* size,
                             bool* writable) override;
  au::Status getProperty(uint32_t id, au::Scope scope, uint32_t element, void* data, uint32_t* ioSize) override;

 protected:
  // Thread: audio render.
  au::Status renderOutputs(uint32_t* flags, const au::TimeStamp& ts, uint32_t frames,
                           au::AudioBufferList* const* outputs, uint32_t busCount) override;

 private:
  // One analysis: the processor and the list its magnitudes go into. Made
  // and freed off the render thread; the render only uses it.
  struct Analysis {
    std::unique_ptr<au::SpectralProcessor> processor;
    std::vector<float> magnitudes;  // channels x bins
    au::AudioBufferListN<au::Unit::MAX_ELEMENTS> list;
  };
  // Channel 0's last spectrum as a fetch copies it: two slots, each behind a
  // sequence count that is odd while the render writes it; `published_`
  // names the slot last written whole.
  struct Slot {
    std::atomic<uint32_t> sequence{0};
    std::atomic<uint32_t> bins{0};
    std::atomic<float> values[MAX_BINS];
  };

  static bool validSize(float value);
  std::unique_ptr<Analysis> makeAnalysis(uint32_t fftSize) const;
  void publish(const Analysis& analysis);  // Thread: audio render.
  uint32_t copySpectrum(float* into) const;
  uint32_t activeBins() const;
  au::Status fill(uint32_t id, void* object);

  std::atomic<uint32_t> fftSize_{MAX_FFT_SIZE};  // the size asked for

  // The analysis the render uses (render thread only once initialized), the
  // one a set posted for it, and the one it let go of, which the next set
  // or the destructor frees. The render swaps only while `retired_` is
  // empty, so it never frees.
  std::unique_ptr<Analysis> current_;
  std::atomic<Analysis*> pending_{nullptr};
  std::atomic<Analysis*> retired_{nullptr};
  std::atomic<uint32_t> activeSize_{MAX_FFT_SIZE};  // the current analysis's N
  std::mutex setMutex_;                             // setters only

  Slot slots_[2];
  std::atomic<uint32_t> published_{0};

  // The meters (parameters 0..2) and the slots change only with the
  // spectrum: a slice refreshes them when its frames complete a spectrum,
  // or when this is set because the analysis is new (its empty spectrum is
  // then shown). Set by initialize and by the render's swap; read and
  // cleared by the render.
  bool refresh_ = true;
};

}  // namespace tlv::plugins
