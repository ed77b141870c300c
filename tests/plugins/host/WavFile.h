// WAV files read back for the tools' tests: what tlv-aurender wrote, through
// libsndfile (the program links PkgConfig::SNDFILE).
// Thread: the test's own.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tlv::test {

struct Wav {
  int channels = 0;
  int rate = 0;    // frames per second
  int format = 0;  // libsndfile's SF_FORMAT_* bits
  std::vector<float> frames;  // interleaved
  float at(int64_t frame, int channel) const { return frames[size_t(frame) * channels + channel]; }
  int64_t length() const { return channels != 0 ? int64_t(frames.size()) / channels : 0; }
};

// The file at `path`; no channels and no frames when it cannot be opened.
inline Wav read_wav(const std::string& path) {
  Wav wav;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return wav;
  wav.channels = info.channels;
  wav.rate = info.samplerate;
  wav.format = info.format;
  wav.frames.resize(size_t(info.frames) * info.channels);
  sf_readf_float(f, wav.frames.data(), info.frames);
  sf_close(f);
  return wav;
}

}  // namespace tlv::test
