// Reading movies: a file's video stream decoded to 8-bit A,R,G,B frames at
// any time, its duration and frame rate, over FFmpeg. Frames asked for in
// playing order decode only what follows the last one; going back, or past
// a key frame, seeks to the key frame at or before the time first.
// Thread: any, one at a time per reader (its owner locks around it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tlv::movie {

// A decoded picture in bytes A,R,G,B, rows from the top.
struct Picture {
  const uint8_t* data = nullptr;
  int width = 0, height = 0;
  size_t bytesPerRow = 0;
};

class MovieReader {
 public:
  // The work requests have made so far: packets handed to the decoder and
  // seeks; tests and benchmarks read them.
  struct Counts {
    uint64_t decodes = 0, seeks = 0;
  };
  enum class Frame { ok, noVideo, none };

  // A reader of the file, or null with FFmpeg's error code in `error`.
  static std::unique_ptr<MovieReader> open(const std::string& path, int* error);
  ~MovieReader();
  MovieReader(const MovieReader&) = delete;
  MovieReader& operator=(const MovieReader&) = delete;

  // Seconds: the container's duration, else the longest stream's.
  double duration() const;
  // Frames per second of the video stream; none without video or when no
  // rate can be known (no frames, or a duration of 0).
  std::optional<double> fps() const;
  bool hasVideo() const;
  // The file the reader was opened on (its sound track is read from there).
  const std::string& path() const;
  // The frame shown at `seconds` (the last one starting at or before it),
  // held by the reader until the next request. `none` when no frame came out.
  Frame frameAt(double seconds, Picture* out);
  const Counts& counts() const { return counts_; }

 private:
  struct State;
  explicit MovieReader(std::unique_ptr<State> state);
  bool decodeUpTo(int64_t target, bool* got);
  bool convertHeld(Picture* out);

  std::unique_ptr<State> s_;
  Counts counts_;
};

}  // namespace tlv::movie
