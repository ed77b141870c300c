// Movies for the movie tests, made by the ffmpeg program at run time into a
// temporary folder the fixture removes: two seconds of 25 frames a second
// in MPEG-4 video with a key frame every 12 (red, then blue), and a file
// with only a sound track.
// Thread: the test's main thread.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tlv_test {

class MovieFiles {
 public:
  MovieFiles() {
    char pattern[] = "/tmp/tlv-movies-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made != nullptr) dir_ = made;
  }
  ~MovieFiles() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& dir() const { return dir_; }

  // Runs ffmpeg; false when it fails.
  static bool ffmpeg(const std::string& arguments) {
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }
  // Red for the first second, blue for the next; 64 x 48.
  std::string twoColours() {
    const std::string path = (dir_ / "colours.mov").string();
    if (!ffmpeg("-f lavfi -i color=c=red:s=64x48:r=25:d=1 -f lavfi -i color=c=blue:s=64x48:r=25:d=1 "
                "-filter_complex '[0][1]concat=n=2:v=1' -c:v mpeg4 -g 12 -bf 0 -sc_threshold 1000000000 -q:v 2 -f mov " + path))
      return "";
    return path;
  }
  std::string audioOnly() {
    const std::string path = (dir_ / "sound.mov").string();
    if (!ffmpeg("-f lavfi -i sine=frequency=440:duration=1 -c:a pcm_s16le -f mov " + path)) return "";
    return path;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace tlv_test
