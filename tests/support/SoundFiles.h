// Test support: sound files as other tools see them — read back whole
// through libsndfile, and described by ffprobe — and fixtures made by sox
// and python's aifc module. The programs that include it link
// PkgConfig::SNDFILE.
// Thread: the test's own.
#pragma once

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace tlv_test {

struct Sound {
  int channels = 0;
  int rate = 0;
  int format = 0;             // libsndfile's SF_FORMAT_* bits
  std::vector<float> frames;  // interleaved
  int64_t length() const { return channels != 0 ? int64_t(frames.size()) / channels : 0; }
  float at(int64_t frame, int channel) const { return frames[size_t(frame) * channels + channel]; }
  // Frames of channel 0 whose magnitude passes `threshold`.
  int64_t sounding(float threshold = 1e-3f) const {
    int64_t n = 0;
    for (int64_t i = 0; i < length(); ++i) n += std::fabs(at(i, 0)) > threshold;
    return n;
  }
  int64_t firstSounding(float threshold = 1e-3f) const {
    for (int64_t i = 0; i < length(); ++i)
      if (std::fabs(at(i, 0)) > threshold) return i;
    return -1;
  }
  int64_t lastSounding(float threshold = 1e-3f) const {
    for (int64_t i = length() - 1; i >= 0; --i)
      if (std::fabs(at(i, 0)) > threshold) return i;
    return -1;
  }
};

// No channels and no frames when libsndfile cannot open the file.
inline Sound read_sound(const std::string& path) {
  Sound s;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return s;
  s.channels = info.channels;
  s.rate = info.samplerate;
  s.format = info.format;
  s.frames.resize(size_t(info.frames) * size_t(info.channels));
  s.frames.resize(size_t(sf_readf_float(f, s.frames.data(), info.frames)) * size_t(info.channels));
  sf_close(f);
  return s;
}

// A command's standard output.
inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// ffprobe's view of a file's first stream and container.
struct Probe {
  std::string codec, format, brand;
  int rate = 0, channels = 0;
  double duration = 0;
};

inline Probe probe(const std::string& path) {
  const std::string text = command_output(
      "ffprobe -v error -select_streams a:0 -show_entries "
      "stream=codec_name,sample_rate,channels:format=format_name,duration:format_tags=major_brand -of default=nw=1 '" +
      path + "' 2>/dev/null");
  std::map<std::string, std::string> fields;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  Probe p;
  p.codec = fields["codec_name"];
  p.format = fields["format_name"];
  p.brand = fields["TAG:major_brand"];
  p.rate = std::atoi(fields["sample_rate"].c_str());
  p.channels = std::atoi(fields["channels"].c_str());
  p.duration = std::atof(fields["duration"].c_str());
  return p;
}

// Runs a shell command; true when it exits with 0.
inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace tlv_test
