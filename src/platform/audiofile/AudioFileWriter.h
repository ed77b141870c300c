// Writers of audio capture files, one back end per file: 16-bit big-endian
// AIFF through libsndfile, AAC through FFmpeg's own encoder in ADTS or in
// MPEG-4. Each writes into a descriptor it is handed and owns from then on
// (closed by finish, or by destruction when finish never came).
// Thread: one thread at a time per writer (the capture's writer thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tlv::audiofile {

// The file kind a capture path asks for, by its extension compared exactly:
// "aac" ADTS, "m4a" MPEG-4, anything else (".AAC" too) AIFF.
enum class CaptureKind { Aiff, Adts, M4a };
CaptureKind capture_kind_for(const std::string& path);
const char* capture_kind_name(CaptureKind kind);

class AudioFileWriter {
 public:
  virtual ~AudioFileWriter() = default;
  // `frames` frames of each of the file's channels at the file's rate, not
  // interleaved. False (error() says why) when the file refused them.
  virtual bool write(const float* const* channels, uint32_t frames) = 0;
  // Writes what is held, finishes the file (sizes, trailer) and closes it.
  virtual bool finish() = 0;
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

// AIFF, 16-bit signed big-endian PCM, samples beyond ±1 clipped. Null, with
// the reason, when libsndfile refuses the descriptor (it is closed then).
std::unique_ptr<AudioFileWriter> open_aiff_writer(int fd, uint32_t channels, uint32_t rate, uint32_t maxFrames,
                                                  std::string* why);
// AAC at the encoder's default bit rate, in ADTS or MPEG-4 ('M4A ').
std::unique_ptr<AudioFileWriter> open_aac_writer(int fd, CaptureKind kind, uint32_t channels, uint32_t rate,
                                                 std::string* why);

}  // namespace tlv::audiofile
