// Audio capture: what the graph plays, into an AIFF or AAC file. Each block
// goes from the render thread into a ring made before the capture starts;
// a writer thread of the capture's own converts and writes it, so the
// render thread never allocates, locks, calls the file service or messages
// an object. A full ring drops the block (counted, and logged by the writer
// thread), except on the offline device, whose render waits for room: an
// offline render drops nothing.
// Thread: start and stop on executer threads (a compare-and-exchange of the
// state lets exactly one caller through); renderBlock on the audio render
// thread; the writer thread of a running capture.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "AUHost/CaptureRing.h"
#include "platform/audiofile/CaptureFile.h"
#include "platform/audiounit/AudioUnitTypes.h"

namespace tlv {

class AudioCapture {
 public:
  static constexpr uint32_t RING_SECONDS = 2;

  AudioCapture() = default;
  ~AudioCapture();
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // The start's first step: false when a capture runs or starts already.
  // Thread: executer.
  bool begin();
  // A begun start that failed its checks: back to idle.
  void abandon();
  // The rest of a begun start: the file made (never over an existing one),
  // its writer and the ring ready, then capture on. False after the error
  // line, idle again. `client`: the output's format (channels, rate);
  // `maxFrames`: the block length.
  bool open(const std::string& path, uint32_t fileChannels, const au::StreamFormat& client, uint32_t maxFrames,
            bool waitForRoom);
  // Ends a running capture at the end of the last block the render thread
  // handed over; true once the file is whole and closed, false when none
  // ran or the file could not be written. `live`: the device renders on
  // its own, so the render thread hands on the end; otherwise (stopped, or
  // offline, where blocks come only when asked) the stop hands it on.
  bool stop(bool live);
  bool capturing() const { return state_.load(std::memory_order_acquire) == Capturing; }
  uint64_t droppedBlocks() const { return dropped_.load(std::memory_order_relaxed); }

  // Thread: audio render. No allocation, no locks, no system calls but the
  // writer's wake; waits for room only with waitForRoom.
  void renderBlock(const au::AudioBufferList& io, uint32_t frames);

 private:
  enum State : uint32_t { Idle, Starting, Capturing, Stopping };
  // Who may push into the ring: Free (the render thread may take it for a
  // block), Render (it has), Taken (the stop has, or no capture runs).
  enum Claim : uint32_t { Free, Render, Taken };

  void writerLoop();
  void takeClaim();
  void handOnEnd();
  void reportDrops(bool final);

  std::atomic<uint32_t> state_{Idle};
  std::atomic<uint32_t> claim_{Taken};
  // Set by start before capture goes on; the render thread clears active_
  // as it hands on the end. stopRequested_: the stop's request; end_: no
  // block follows the ring's last (release, after the last push).
  std::atomic<bool> active_{false}, stopRequested_{false}, end_{false};
  // Pushes and the end: the writer waits on a change.
  std::atomic<uint32_t> wake_{0};
  // Render thread: one add per block (capturing or not); the stop reads it
  // to tell a stalled device. dropped_: blocks a full ring refused.
  std::atomic<uint64_t> blocksSeen_{0}, dropped_{0};
  uint64_t dropsReported_ = 0;  // writer thread
  bool waitForRoom_ = false;    // written by open before capture goes on
  uint32_t blockNs_ = 0;        // nanoseconds of one block
  CaptureRing ring_;
  audiofile::CaptureFile file_;  // the writer thread's while a capture runs
  std::thread writer_;
  std::string path_;
  // The writer thread's outcome, under doneMutex_.
  std::mutex doneMutex_;
  std::condition_variable done_;
  bool finished_ = false, written_ = false;
  std::string writeError_;
};

}  // namespace tlv
