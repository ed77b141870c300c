// Speech into the graph. Scheme makes channels with "au:new-speech-channel":
// each a record whose first word holds its own address, so that one pointer
// serves both forms the speech tasks take (a pointer to the channel
// reference, and the reference itself); at most 64, alive until exit. The
// speech tasks run on the queue thread and hand their texts and settings,
// in task order, to one speech thread that owns espeak-ng: it synthesises
// each text with its channel's settings and resamples it into the
// channel's ring, from which the post-render pass adds it into the block
// from its due sample on.
// Thread: create on executers; speak, set and find on the queue thread; the
// speech thread; mix on the audio render thread; reset on the main thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/audiounit/AudioUnitTypes.h"

namespace tlv {

struct SpeechChannel;

// A setting's value as the speech service takes it, 16.16 fixed point:
// truncated, saturating at both ends of the 32-bit range, NaN as 0 (1.5 is
// 98304).
int32_t speech_fixed_16_16(double value);

class SpeechChannels {
 public:
  static constexpr uint32_t MAX_CHANNELS = 64;
  // What a setting changes, from its selector.
  enum class Setting { Rate, Volume, Pitch, Range };

  SpeechChannels();
  ~SpeechChannels();
  SpeechChannels(const SpeechChannels&) = delete;
  SpeechChannels& operator=(const SpeechChannels&) = delete;

  // A new channel's record, or null when 64 exist. Thread: executer.
  SpeechChannel* create();
  // The live channel whose record lies at `p`; null for any other address.
  // Thread: any.
  SpeechChannel* find(const void* p) const;
  // Requests for the speech thread, taken in the order they come: the text
  // sounds from sample `due` on (at once when that has passed).
  // Thread: the queue thread.
  void speak(SpeechChannel* channel, std::string text, int64_t due);
  void set(SpeechChannel* channel, Setting setting, double value);
  // Adds what is due of every channel into the block, whose first sample is
  // `blockStart`, on each of its buffers. Thread: audio render. No
  // allocation, no locks.
  void mix(au::AudioBufferList& io, uint32_t frames, uint64_t blockStart);
  // Ends the speech thread and empties the channels; the channels stay.
  // Thread: main, with the device stopped.
  void reset();

 private:
  struct Request {
    SpeechChannel* channel;
    bool isText;
    std::string text;
    int64_t due;
    Setting setting;
    double value;
  };
  void post(Request request);
  void speechLoop();
  void stopThread();

  std::unique_ptr<SpeechChannel>* records_;  // MAX_CHANNELS slots, filled in order
  // Records made so far: a record is complete before count_ counts it
  // (release); the render thread and find read count_ with acquire.
  std::atomic<uint32_t> count_{0};
  std::mutex createMutex_;  // between creators
  // The speech thread's requests, under requestsMutex_.
  std::mutex requestsMutex_;
  std::condition_variable requestsReady_;
  std::deque<Request> requests_;
  bool quit_ = false;
  std::atomic<bool> quitting_{false};  // quit_ for the speech thread's waits for room
  std::thread thread_;
};

}  // namespace tlv
