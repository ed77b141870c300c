// Writing a movie over FFmpeg's mov muxer: one picture and 2048 stereo
// frames of sound per movie frame, on the sample clock (the video's time
// base is one sample, each frame 2048 long). Compressed: MPEG-4 video
// ('mp4v') at a fixed quantiser and AAC at 128 kb/s; otherwise the
// Animation codec ('rle ', the A,R,G,B pixels as they are) and 32-bit float
// PCM ('fl32'). The file is written to a temporary file made beside the
// path and moved onto it only once whole, never over an existing file: the
// path holds a playable movie or nothing.
// Thread: one thread at a time (the capture's movie thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tlv::movie {

struct MovieSettings {
  int width = 0, height = 0;              // the movie's pictures
  int sourceWidth = 0, sourceHeight = 0;  // the pictures given, scaled to the movie's
  bool compressed = true;
  int quality = 1;  // 0 low, 1 normal, 2 high
  bool audio = true;
  int sampleRate = 44100;
};

class MovieWriter {
 public:
  static constexpr int FRAME = 2048;  // samples of sound, and of the clock, per frame

  MovieWriter();
  ~MovieWriter();  // an unfinished movie's temporary file is removed
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  // The temporary file, the encoders and the stream headers; false with
  // the reason (nothing left behind).
  bool open(const std::string& path, const MovieSettings& settings, std::string* why);
  // The next frame: a picture of the source size in bytes A,R,G,B (rows
  // of `bytesPerRow`, top first), or null to let the previous picture last
  // one frame longer; FRAME interleaved left/right floats, or null for
  // silence. A picture that fails to encode lengthens the previous one.
  // False when the file can no longer be written.
  bool addFrame(const uint8_t* argb, size_t bytesPerRow, const float* sound);
  // Ends the streams and the file and moves it onto the path; false with
  // the reason, the temporary file removed.
  bool finish(std::string* why);
  uint64_t frames() const;
  uint64_t pictureFailures() const;

  struct State;  // FFmpeg's objects, private to MovieWriter.cpp

 private:
  bool openFile(const std::string& path, const MovieSettings& settings, std::string* why);
  std::unique_ptr<State> s_;
};

}  // namespace tlv::movie
