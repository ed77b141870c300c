// A capture file: channel map, rate conversion and the writer of its kind.
// Thread: see CaptureFile.h.
#include "platform/audiofile/CaptureFile.h"

#include <unistd.h>

#include <algorithm>

namespace tlv::audiofile {

// Chooses a file kind from a path's extension, then runs captured blocks through a channel map, a
// rate conversion where needed, and the writer for that kind. open sets up the resampler, the
// writer and buffers sized for maxFrames; write needs a successful open, and finish flushes the
// resampler before the writer ends the file. written_ counts frames the writer accepted, at the
// file's rate. A dot before the last slash belongs to a folder, so "/a.m4a/take" gives AIFF.
CaptureKind capture_kind_for(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return CaptureKind::Aiff;
  const std::string extension = path.substr(dot + 1);
  if (extension == "aac") return CaptureKind::Adts;
  if (extension == "m4a") return CaptureKind::M4a;
  return CaptureKind::Aiff;
}

const char* capture_kind_name(CaptureKind kind) {
  switch (kind) {
    case CaptureKind::Adts: return "AAC (ADTS)";
    case CaptureKind::M4a: return "AAC (MPEG-4)";
    default: return "AIFF";
  }
}

// Takes over fd whatever the outcome: a resampler failure closes it here, and a writer's opening
// function closes it on its own failure.
bool CaptureFile::open(int fd, const CaptureSettings& settings, Failure* failure, std::string* why) {
  settings_ = settings;
  written_ = 0;
  error_.clear();
  std::string reason;
  if (!resampler_.open(settings.fileChannels, settings.inRate, FILE_RATE, &reason)) {
    ::close(fd);
    if (failure != nullptr) *failure = Failure::Conversion;
    if (why != nullptr) *why = reason;
    return false;
  }
  writer_ = settings.kind == CaptureKind::Aiff
                ? open_aiff_writer(fd, settings.fileChannels, FILE_RATE, settings.maxFrames, &reason)
                : open_aac_writer(fd, settings.kind, settings.fileChannels, FILE_RATE, &reason);
  if (!writer_) {
    if (failure != nullptr) *failure = Failure::Writer;
    if (why != nullptr) *why = reason;
    return false;
  }
  const uint32_t out = std::max(resampler_.maxOutput(settings.maxFrames), settings.maxFrames);
  mapped_.assign(settings.fileChannels, std::vector<float>(settings.maxFrames, 0.0f));
  converted_.assign(settings.fileChannels, std::vector<float>(out, 0.0f));
  mappedPointers_.clear();
  convertedPointers_.clear();
  // Pointers are taken only once the buffers have their final size, as resizing could move them.
  for (auto& c : mapped_) mappedPointers_.push_back(c.data());
  for (auto& c : converted_) convertedPointers_.push_back(c.data());
  silence_.assign(settings.maxFrames, 0.0f);
  if (failure != nullptr) *failure = Failure::None;
  return true;
}

bool CaptureFile::write(const float* const* in, uint32_t frames) {
  if (!writer_) return false;
  // The buffers hold maxFrames, so frames beyond that are dropped.
  frames = std::min(frames, settings_.maxFrames);
  const uint32_t fileChannels = settings_.fileChannels, inChannels = settings_.inChannels;
  // The map works on pointers where it can: a file channel that is an
  // output channel as it stands is read where it lies.
  const float* sources[64];
  const float* const* from = sources;
  // Several inputs into a mono file are averaged, which cannot exceed the loudest input: 0.6 and
  // 0.2 give 0.4.
  if (fileChannels == 1 && inChannels > 1) {
    float* mean = mappedPointers_[0];
    const float scale = 1.0f / float(inChannels);
    for (uint32_t i = 0; i < frames; ++i) {
      float sum = 0.0f;
      for (uint32_t c = 0; c < inChannels; ++c) sum += in[c][i];
      mean[i] = sum * scale;
    }
    from = mappedPointers_.data();
  } else if (fileChannels <= 64) {
    // Extra inputs are left out and missing ones are silent: two inputs into four file channels
    // leave the last two silent.
    for (uint32_t c = 0; c < fileChannels; ++c) sources[c] = c < inChannels ? in[c] : silence_.data();
  } else {
    for (uint32_t c = 0; c < fileChannels; ++c)
      std::copy_n(c < inChannels ? in[c] : silence_.data(), frames, mappedPointers_[c]);
    from = mappedPointers_.data();
  }
  if (resampler_.copies()) {
    // At equal rates the samples go to the writer without passing through converted_.
    if (writer_->write(from, frames)) return (written_ += frames), true;
    error_ = writer_->error();
    return false;
  }
  const int64_t got = resampler_.convert(from, frames, convertedPointers_.data(), uint32_t(converted_[0].size()));
  if (got < 0) {
    error_ = "libswresample: the conversion failed";
    return false;
  }
  return put(uint32_t(got));
}

bool CaptureFile::put(uint32_t frames) {
  // A conversion may yield no frames yet, which is not an error.
  if (frames == 0) return true;
  if (!writer_->write(convertedPointers_.data(), frames)) {
    error_ = writer_->error();
    return false;
  }
  written_ += frames;
  return true;
}

bool CaptureFile::finish() {
  if (!writer_) return false;
  bool ok = true;
  // The resampler's held samples must reach the writer before it finishes the file.
  if (!resampler_.copies()) {
    const int64_t got = resampler_.flush(convertedPointers_.data(), uint32_t(converted_[0].size()));
    ok = got >= 0 && put(uint32_t(got));
  }
  // Runs even when the flush failed, so the descriptor is closed; an error recorded earlier is
  // kept over the writer's.
  const bool finished = writer_->finish();
  if (!finished && error_.empty()) error_ = writer_->error();
  writer_.reset();
  return ok && finished;
}

}  // namespace tlv::audiofile
