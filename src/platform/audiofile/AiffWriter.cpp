// The AIFF capture writer over libsndfile: float samples in, 16-bit out,
// with libsndfile's clipping on (without it, samples beyond ±1 wrap round).
// Thread: see AudioFileWriter.h.
#include <sndfile.h>
#include <unistd.h>

#include <vector>

#include "platform/audiofile/AudioFileWriter.h"

namespace tlv::audiofile {

namespace {

// Interleaves planar float blocks in a scratch buffer and hands them to libsndfile, which converts
// them and writes to the descriptor. The opening function makes the handle, and the writer then
// owns both handle and descriptor. finish ends both, after which write and finish return false;
// the destructor ends whatever is left.
class AiffWriter : public AudioFileWriter {
 public:
  AiffWriter(SNDFILE* file, int fd, uint32_t channels, uint32_t maxFrames)
      : file_(file), fd_(fd), channels_(channels), interleaved_(size_t(channels) * maxFrames) {}
  ~AiffWriter() override {
    if (file_ != nullptr) sf_close(file_);
    if (fd_ >= 0) ::close(fd_);
  }

  bool write(const float* const* channels, uint32_t frames) override {
    if (file_ == nullptr) return false;
    // Already large enough for blocks up to maxFrames; only a longer block allocates.
    if (interleaved_.size() < size_t(frames) * channels_) interleaved_.resize(size_t(frames) * channels_);
    float* to = interleaved_.data();
    // Frame by frame: two channels become L0 R0 L1 R1.
    for (uint32_t i = 0; i < frames; ++i)
      for (uint32_t c = 0; c < channels_; ++c) *to++ = channels[c][i];
    if (sf_writef_float(file_, interleaved_.data(), frames) == sf_count_t(frames)) return true;
    error_ = std::string("libsndfile: ") + sf_strerror(file_);
    return false;
  }

  bool finish() override {
    if (file_ == nullptr) return false;
    const int s = sf_close(file_);  // rewrites the header's sizes
    file_ = nullptr;
    const int closed = ::close(fd_);
    fd_ = -1;
    // The handle is gone by now, so the text comes from the returned code.
    if (s != 0) error_ = std::string("libsndfile: ") + sf_error_number(s);
    else if (closed != 0) error_ = "closing the file failed";
    return s == 0 && closed == 0;
  }

 private:
  SNDFILE* file_;
  int fd_;  // closed after libsndfile has let go of it
  uint32_t channels_;
  std::vector<float> interleaved_;
};

}  // namespace

std::unique_ptr<AudioFileWriter> open_aiff_writer(int fd, uint32_t channels, uint32_t rate, uint32_t maxFrames,
                                                  std::string* why) {
  SF_INFO info{};
  info.samplerate = int(rate);
  info.channels = int(channels);
  info.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG;
  // SF_FALSE makes sf_close leave the descriptor open, so this code closes it on each path.
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (file == nullptr) {
    // With no handle, sf_strerror(nullptr) gives the reason the open failed.
    if (why != nullptr) *why = std::string("libsndfile: ") + sf_strerror(nullptr);
    ::close(fd);
    return nullptr;
  }
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return std::make_unique<AiffWriter>(file, fd, channels, maxFrames);
}

}  // namespace tlv::audiofile
