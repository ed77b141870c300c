// Speech channels, the speech thread over espeak-ng, the render thread's
// mix, the two speech tasks and "au:new-speech-channel".
// Thread: see SpeechChannels.h.
#include "AUHost/SpeechChannels.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "AUHost/AUHost.h"
#include "AUHost/FourCharCode.h"
#include "AUHost/TaskPayload.h"
#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeRegistry.h"
#include "platform/audiofile/Resampler.h"
#include "platform/speech/SpeechSynth.h"

namespace tlv {

// One channel. The speech thread writes its utterances' headers and
// samples; the render thread reads them, each ring with one producer and
// one consumer, counters from 0 wrapping (unsigned differences).
struct SpeechChannel {
  static constexpr uint32_t UTTERANCES = 64;      // a power of two
  static constexpr uint32_t SAMPLES = 1u << 18;   // a power of two: 5.9 s at 44100 Hz

  struct Utterance {
    int64_t start;    // the due sample
    uint32_t frames;  // its length, at the host's rate
  };

  // AUHost::speak reads the word at the channel's address and expects the same channel back, which
  // holds only while this member stays first.
  SpeechChannel* self = this;  // first: the record's own address
  speech::Voice voice;         // the speech thread's
  Utterance utterances[UTTERANCES];
  std::atomic<uint32_t> utterancesWritten{0}, utterancesRead{0};
  std::unique_ptr<float[]> samples{new float[SAMPLES]()};
  std::atomic<uint32_t> samplesWritten{0}, samplesRead{0};
  // The render thread's: the utterance sounding, and what of it is left.
  bool playing = false;
  uint32_t remaining = 0;
};

int32_t speech_fixed_16_16(double value) {
  if (std::isnan(value)) return 0;
  const double scaled = value * 65536.0;
  // Both bounds are tested before the cast, because converting a double outside the range of
  // int32_t is undefined. 40000.0 scales to 2621440000 and gives INT32_MAX.
  if (scaled >= 2147483647.0) return INT32_MAX;
  if (scaled <= -2147483648.0) return INT32_MIN;
  return int32_t(scaled);
}

namespace {

// The 16-bit utterance at espeak-ng's rate, as floats at the host's.
bool convert_utterance(const std::vector<int16_t>& pcm, audiofile::Resampler* resampler, std::vector<float>* in,
                       std::vector<float>* out) {
  in->resize(pcm.size());
  // Scales to -1.0 up to just under 1.0: -32768 becomes -1.0 and 16384 becomes 0.5.
  for (size_t i = 0; i < pcm.size(); ++i) (*in)[i] = float(pcm[i]) * (1.0f / 32768.0f);
  // The resampler is kept from one utterance to the next, so it is reset here to keep the end of
  // the last one out of this one.
  if (resampler->channels() != 1 || !resampler->reset()) return false;
  out->resize(resampler->maxOutput(uint32_t(in->size())) + 64);
  const float* from = in->data();
  float* to = out->data();
  const int64_t got = resampler->convert(&from, uint32_t(in->size()), &to, uint32_t(out->size()));
  if (got < 0) return false;
  // flush writes what the resampler still holds straight after the converted samples, in the space
  // that convert left over.
  float* tail = out->data() + got;
  const int64_t more = resampler->flush(&tail, uint32_t(out->size() - size_t(got)));
  if (more < 0) return false;
  // Cut to what was really written, since this size becomes the utterance's frame count and mix
  // waits for that many samples.
  out->resize(size_t(got + more));
  return true;
}

// Hands one utterance to its channel's rings: the header first, then the
// samples as room comes (the render thread frees it as it plays).
void push_utterance(SpeechChannel& c, int64_t due, const std::vector<float>& samples, const std::atomic<bool>& quit) {
  using namespace std::chrono_literals;
  // The difference of the counters is the number of headers not yet taken: 70 written and 6 read
  // is 64, a full ring.
  while (c.utterancesWritten.load(std::memory_order_relaxed) - c.utterancesRead.load(std::memory_order_acquire) >=
         SpeechChannel::UTTERANCES) {
    if (quit.load(std::memory_order_relaxed)) return;
    std::this_thread::sleep_for(5ms);  // waiting for room: the render thread plays the ones before
  }
  const uint32_t u = c.utterancesWritten.load(std::memory_order_relaxed);
  c.utterances[u & (SpeechChannel::UTTERANCES - 1)] = {due, uint32_t(samples.size())};
  // Published before any sample, so that mix can start playing and free room. An utterance of
  // 300000 samples is longer than the ring's 262144 and could never be handed over whole.
  c.utterancesWritten.store(u + 1, std::memory_order_release);
  size_t at = 0;
  while (at < samples.size()) {
    const uint32_t w = c.samplesWritten.load(std::memory_order_relaxed);
    const uint32_t room = SpeechChannel::SAMPLES - (w - c.samplesRead.load(std::memory_order_acquire));
    if (room == 0) {
      // Leaving here gives the channel fewer samples than its header announced; reset, which joins
      // this thread first, then clears the channel.
      if (quit.load(std::memory_order_relaxed)) return;
      std::this_thread::sleep_for(5ms);
      continue;
    }
    const uint32_t n = uint32_t(std::min<size_t>(room, samples.size() - at));
    for (uint32_t i = 0; i < n; ++i) c.samples[(w + i) & (SpeechChannel::SAMPLES - 1)] = samples[at + i];
    // The release makes the copied samples visible before mix can count them as ready.
    c.samplesWritten.store(w + n, std::memory_order_release);
    at += n;
  }
}

}  // namespace

// ---- channels ------------------------------------------------------------------------

SpeechChannels::SpeechChannels() : records_(new std::unique_ptr<SpeechChannel>[MAX_CHANNELS]) {}

SpeechChannels::~SpeechChannels() {
  // Joined before the records go, because the speech thread works on them through the requests'
  // channel pointers.
  stopThread();
  delete[] records_;
}

SpeechChannel* SpeechChannels::create() {
  std::lock_guard<std::mutex> lock(createMutex_);
  const uint32_t n = count_.load(std::memory_order_relaxed);
  if (n == MAX_CHANNELS) return nullptr;
  records_[n] = std::make_unique<SpeechChannel>();
  // Counted only once the record is in its slot, as mix and find walk the slots below count_
  // without taking createMutex_.
  count_.store(n + 1, std::memory_order_release);
  return records_[n].get();
}

// Compares addresses and never reads through p, so a caller may pass a pointer of unknown origin
// to have it checked.
SpeechChannel* SpeechChannels::find(const void* p) const {
  const uint32_t n = count_.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n; ++i)
    if (records_[i].get() == p) return records_[i].get();
  return nullptr;
}

// ---- requests and the speech thread ---------------------------------------------------

void SpeechChannels::speak(SpeechChannel* channel, std::string text, int64_t due) {
  // The last two values only fill the struct; speechLoop does not read them for a text.
  post(Request{channel, true, std::move(text), due, Setting::Rate, 0});
}

void SpeechChannels::set(SpeechChannel* channel, Setting setting, double value) {
  post(Request{channel, false, {}, 0, setting, value});
}

void SpeechChannels::post(Request request) {
  std::lock_guard<std::mutex> lock(requestsMutex_);
  // The thread starts with the first request, and again with the first one after a reset, since a
  // joined thread is no longer joinable. The quit flags are cleared before it can look at them.
  if (!thread_.joinable()) {
    quit_ = false;
    quitting_.store(false);
    thread_ = std::thread(&SpeechChannels::speechLoop, this);
  }
  requests_.push_back(std::move(request));
  requestsReady_.notify_one();
}

// Takes one request at a time in posting order, so a setting affects the texts posted after it and
// none before. Synthesis, conversion and the wait for ring room happen outside requestsMutex_, so
// posting is not held up by them. The wait in push_utterance does hold back requests for the other
// channels.
void SpeechChannels::speechLoop() {
  speech::SpeechSynth& synth = speech::SpeechSynth::shared();
  std::string why;
  const bool open = synth.open(&why);
  // The loop goes on without a synthesiser: settings are still taken, and each text is reported
  // with status -1 below.
  if (!open) CPPBridge::error(("Speech is not available: " + why).c_str());
  audiofile::Resampler resampler;
  uint32_t resamplerRate = 0;
  std::vector<int16_t> pcm;
  std::vector<float> in, out;
  for (;;) {
    Request r;
    {
      std::unique_lock<std::mutex> lock(requestsMutex_);
      requestsReady_.wait(lock, [&] { return quit_ || !requests_.empty(); });
      if (quit_) return;
      r = std::move(requests_.front());
      requests_.pop_front();
    }
    // Only this thread touches a voice, so no lock is needed.
    speech::Voice& v = r.channel->voice;
    if (!r.isText) {
      switch (r.setting) {
        case Setting::Rate: v.rate = std::clamp(int(std::lround(r.value)), 80, 450); break;
        // Volume arrives as a factor and is kept as a percentage: 0.5 becomes 50, and 1.7 is held
        // at 100.
        case Setting::Volume: v.volume = std::clamp(int(std::lround(r.value * 100.0)), 0, 100); break;
        case Setting::Pitch: v.pitch = std::clamp(int(std::lround(r.value)), 0, 100); break;
        case Setting::Range: v.range = std::clamp(int(std::lround(r.value)), 0, 100); break;
      }
      continue;
    }
    const int status = open ? synth.speak(r.text, v, &pcm) : -1;
    if (status != 0) {
      char line[64];
      std::snprintf(line, sizeof line, "Error Speaking Text %d\n", status);
      CPPBridge::error(line);
      continue;
    }
    // Read again for each text, so that a changed host rate reopens the resampler.
    const uint32_t rate = uint32_t(AUHostClock::SAMPLERATE.load());
    if (rate != resamplerRate) {
      if (!resampler.open(1, synth.rate(), rate, &why)) {
        CPPBridge::error(("Speech: " + why).c_str());
        continue;
      }
      // Noted only after a successful open, so a failed one is tried again with the next text.
      resamplerRate = rate;
    }
    if (!convert_utterance(pcm, &resampler, &in, &out)) {
      CPPBridge::error("Speech: the rate conversion failed");
      continue;
    }
    push_utterance(*r.channel, r.due, out, quitting_);
  }
}

void SpeechChannels::stopThread() {
  {
    std::lock_guard<std::mutex> lock(requestsMutex_);
    quit_ = true;
    // quit_ ends the wait for requests; this flag ends the sleeps in push_utterance, which does
    // not hold the mutex.
    quitting_.store(true);
    requests_.clear();
    requestsReady_.notify_all();
  }
  // Joined after the lock is released, because the thread needs requestsMutex_ to see quit_.
  if (thread_.joinable()) thread_.join();
}

void SpeechChannels::reset() {
  // The thread must be gone first, or it could write more samples while the counters are being
  // levelled.
  stopThread();
  const uint32_t n = count_.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n; ++i) {
    SpeechChannel& c = *records_[i];
    // Moving the read counters up to the written ones empties both rings. The voice is left alone,
    // so a channel keeps its settings.
    c.utterancesRead.store(c.utterancesWritten.load());
    c.samplesRead.store(c.samplesWritten.load());
    c.playing = false;
    c.remaining = 0;
  }
}

// ---- the render thread ----------------------------------------------------------------

void SpeechChannels::mix(au::AudioBufferList& io, uint32_t frames, uint64_t blockStart) {
  const uint32_t n = count_.load(std::memory_order_acquire);
  // Signed, so that a due time before the block, even a negative one, compares as past.
  const int64_t end = int64_t(blockStart) + int64_t(frames);
  for (uint32_t k = 0; k < n; ++k) {
    SpeechChannel& c = *records_[k];
    uint32_t at = 0;  // frame of the block
    while (at < frames) {
      if (!c.playing) {
        const uint32_t u = c.utterancesRead.load(std::memory_order_relaxed);
        if (u == c.utterancesWritten.load(std::memory_order_acquire)) break;
        const SpeechChannel::Utterance& next = c.utterances[u & (SpeechChannel::UTTERANCES - 1)];
        // Not due within this block. Its header stays unread, and utterances queued behind it wait
        // too, even with earlier due times.
        if (next.start >= end) break;
        // With a block from 1000, a start of 1100 gives frame 100, while a start of 900 sounds at
        // once. The maximum keeps an utterance from overlapping the one that ended earlier in this
        // block.
        at = std::max<uint32_t>(at, next.start > int64_t(blockStart) ? uint32_t(next.start - int64_t(blockStart)) : 0);
        c.playing = true;
        // Copied before the release below, which lets the speech thread overwrite the header that
        // next refers to.
        c.remaining = next.frames;
        c.utterancesRead.store(u + 1, std::memory_order_release);
      }
      const uint32_t r = c.samplesRead.load(std::memory_order_relaxed);
      const uint32_t ready = c.samplesWritten.load(std::memory_order_acquire) - r;
      // Bounded by the room in the block, the rest of the utterance and the samples made so far;
      // 512, 300 and 200 give 200.
      const uint32_t take = std::min({frames - at, c.remaining, ready});
      for (uint32_t b = 0; b < io.numberBuffers; ++b) {
        auto* to = static_cast<float*>(io.buffers[b].data);
        if (to == nullptr) continue;
        // Added to what the graph rendered, with the same mono samples going to each buffer.
        for (uint32_t i = 0; i < take; ++i) to[at + i] += c.samples[(r + i) & (SpeechChannel::SAMPLES - 1)];
      }
      // Given back only after every buffer has read them, since the speech thread may then reuse
      // the space.
      c.samplesRead.store(r + take, std::memory_order_release);
      at += take;
      c.remaining -= take;
      // Reached at once for an utterance of no frames. The loop then looks for the next one, which
      // may begin in this same block.
      if (c.remaining == 0) {
        c.playing = false;
        continue;
      }
      break;  // the samples not made yet: the rest follows in later blocks
    }
  }
}

// ---- the speech tasks and the native ------------------------------------------------------

// The channel pointer points to memory holding the channel reference.
void AUHost::speak(TaskI* task) {
  Payload p;
  if (!p.read(task, 2) || !is_cptr(p.items[0]) || !is_string(p.items[1])) {
    reportError("*au:speak-string*: the payload must be (channel-pointer text)");
    return finish_task(task);
  }
  const void* pointer = cptr_value(p.items[0]);
  SpeechChannel* channel = speech_.find(pointer);
  // The first search has shown that the pointer is a record's address, so its first word can be
  // read here; that word must lead to the same channel.
  if (channel == nullptr || speech_.find(*static_cast<void* const*>(pointer)) != channel) {
    reportError("*au:speak-string*: that is no speech channel (au:new-speech-channel makes one)");
    return finish_task(task);
  }
  speech_.speak(channel, string_value(p.items[1]), task->time);
  finish_task(task);
}

// The channel pointer is the channel reference itself.
void AUHost::setSpeechData(TaskI* task) {
  Payload p;
  double value = 0;
  if (!p.read(task, 3) || !is_cptr(p.items[0]) || !is_string(p.items[1]) || !p.real(2, &value)) {
    reportError("*au:set-speech-info*: the payload must be (channel-pointer selector-text value)");
    return finish_task(task);
  }
  SpeechChannel* channel = speech_.find(cptr_value(p.items[0]));
  if (channel == nullptr) {
    reportError("*au:set-speech-info*: that is no speech channel (au:new-speech-channel makes one)");
    return finish_task(task);
  }
  uint32_t selector = 0;
  const bool known = fourcc_from_text(string_value(p.items[1]), &selector);
  // Passing through 16.16 gives the value its precision and range: 1.5 is unchanged, 0.1 becomes
  // 6553/65536.
  const double v = speech_fixed_16_16(value) / 65536.0;
  if (known && selector == au::fourcc("rate")) {
    speech_.set(channel, SpeechChannels::Setting::Rate, v);
  } else if (known && selector == au::fourcc("volm")) {
    speech_.set(channel, SpeechChannels::Setting::Volume, v);
  } else if (known && selector == au::fourcc("pbas")) {
    speech_.set(channel, SpeechChannels::Setting::Pitch, v);
  } else if (known && selector == au::fourcc("pmod")) {
    speech_.set(channel, SpeechChannels::Setting::Range, v);
  } else {
    reportError("*au:set-speech-info*: the selector must be 'rate', 'volm', 'pbas' or 'pmod'");
  }
  finish_task(task);
}

cell* AUHost::newSpeechChannel(scheme* sc, cell*) {
  SpeechChannel* channel = singleton.speech_.create();
  if (channel == nullptr) {
    CPPBridge::error("au:new-speech-channel: there are 64 speech channels already");
    return sc->F;
  }
  // The table keeps ownership; Scheme gets a bare pointer, which stays valid because records are
  // not moved or removed while the table lives.
  return mk_cptr(sc, channel);
}

// A const at namespace scope has internal linkage by default; extern makes this one visible to
// other files.
extern "C" const NativeExtras tlv_native_extras_speech{{"au:new-speech-channel", AUHost::newSpeechChannel}};

}  // namespace tlv
