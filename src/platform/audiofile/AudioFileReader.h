// Reading an audio file, or a movie's sound track, whole into memory as
// 32-bit float samples at a chosen rate, not interleaved: libsndfile first,
// FFmpeg for what it does not read (and for movies), libswresample for the
// rate and a movie's channel count. With the file's own strings, its
// markers (libsndfile's cues) and its own length.
// Thread: any; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tlv::audiofile {

struct AudioMarker {
  std::string name;
  double position = 0;  // frames, at the file's own rate
  int32_t type = 0;
};

struct LoadedAudio {
  uint32_t channels = 0;
  uint32_t fileChannels = 0;  // the source's own count (a movie's before conversion)
  int64_t fileFrames = 0;  // the file's own length, at its own rate
  uint32_t fileRate = 0;   // Hz
  std::vector<std::pair<std::string, std::string>> strings;  // as the reader names them
  std::vector<AudioMarker> markers;                        // in the file's order
  uint64_t frames = 0;                                     // per channel, at the asked rate
  // channels × frames floats from malloc, channel after channel; the
  // caller owns them (free, or a data object that frees them).
  float* samples = nullptr;
  // The file gave fewer frames than it claims: the rest is silence.
  bool shortRead = false;
  const char* reader = "";  // "libsndfile" or "FFmpeg"
};

// NoSound: the file opens but has no sound track (movies only; an audio
// file without one fails to Open).
enum class LoadFailure { None, Open, NoSound, TooLarge, NoMemory };

// Frames per channel that `fileFrames` at `fileRate` become at `rate`:
// rounded up, so the converted audio always fits.
uint64_t converted_frames(int64_t fileFrames, uint32_t fileRate, uint32_t rate);

// The whole file at `rate`. On failure nothing is allocated; for Open,
// `status` is the last reader's code (FFmpeg's) and `why` its text.
// TooLarge: the samples would not fit 32-bit byte sizes.
LoadFailure load_audio_file(const std::string& path, uint32_t rate, LoadedAudio* out, int* status, std::string* why);

// A movie's sound track whole at `rate` in `channels` channels, through
// FFmpeg: a mono track goes to every channel unchanged, other counts are
// mixed by libswresample. Failures as load_audio_file's, and NoSound.
LoadFailure load_movie_sound(const std::string& path, uint32_t rate, uint32_t channels, LoadedAudio* out, int* status,
                             std::string* why);

}  // namespace tlv::audiofile
