// A capture file as the capture's writer thread fills it: blocks of the
// output's channels at the device rate in, the file's channels at 44100 Hz
// out. File channel k is output channel k; a mono file takes the mean of
// the output channels; channels the output lacks are silent.
// Thread: one thread at a time (the writer thread); write allocates nothing
// for blocks up to the frames given at open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audiofile/AudioFileWriter.h"
#include "platform/audiofile/Resampler.h"

namespace tlv::audiofile {

struct CaptureSettings {
  CaptureKind kind = CaptureKind::Aiff;
  uint32_t fileChannels = 2;  // AIFF: as asked; AAC: always 2
  uint32_t inChannels = 2;    // the output's channels
  uint32_t inRate = 44100;    // Hz, the device's
  uint32_t maxFrames = 512;   // the longest block written at once
};

class CaptureFile {
 public:
  static constexpr uint32_t FILE_RATE = 44100;
  enum class Failure { None, Writer, Conversion };

  // Takes the descriptor, whatever the outcome. False with the reason, and
  // which part refused, when the file cannot be written so.
  bool open(int fd, const CaptureSettings& settings, Failure* failure, std::string* why);
  // `frames` frames of each of the output's channels.
  bool write(const float* const* in, uint32_t frames);
  // The rate converter's tail, then the file finished and closed.
  bool finish();
  const std::string& error() const { return error_; }
  uint64_t framesWritten() const { return written_; }  // frames at the file's rate

 private:
  bool put(uint32_t frames);

  CaptureSettings settings_;
  std::unique_ptr<AudioFileWriter> writer_;
  Resampler resampler_;
  std::vector<std::vector<float>> mapped_, converted_;  // file channels
  std::vector<float*> mappedPointers_, convertedPointers_;
  std::vector<float> silence_;
  uint64_t written_ = 0;
  std::string error_;
};

}  // namespace tlv::audiofile
