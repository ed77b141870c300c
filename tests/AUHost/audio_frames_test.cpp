// The block size from $TLV_AUDIO_FRAMES: whole numbers from 16 to 8192 over
// the preference; anything else leaves the preference, with the reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "AUHost/AudioFrames.h"

namespace {

// Walks one table of settings, changing the process environment before each row and calling
// selectedAudioFrames twice, with and without a place for the reason, so both forms must choose
// the same size.
TEST(AudioFrames, EnvironmentOverPreferenceOthersRefused) {
  struct row {
    const char* env;  // null: unset
    int32_t preference, chosen;
    bool refused;
    const char* why;
  };
  const row rows[] = {
      {nullptr, 512, 512, false, "unset: the preference"},
      {"", 256, 256, false, "empty counts as unset"},
      {"64", 512, 64, false, "the variable over the preference"},
      {"16", 512, 16, false, "the smallest"},
      {"8192", 512, 8192, false, "the largest"},
      {"100", 512, 100, false, "no power of two needed"},
      {"15", 512, 512, true, "below the smallest"},
      {"8193", 256, 256, true, "above the largest: the preference, whatever it is"},
      {"0", 512, 512, true, "zero"},
      {"-64", 512, 512, true, "negative"},
      {"+64", 512, 512, true, "a sign"},
      {" 64", 512, 512, true, "a leading space"},
      {"64 ", 512, 512, true, "a trailing space"},
      {"64k", 512, 512, true, "a unit"},
      {"abc", 512, 512, true, "no number"},
      {"99999999999999999999", 512, 512, true, "past a long"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // The null row comes first, so unsetenv clears a value inherited from the shell. The 1 makes
    // setenv overwrite; without it every later row would still read the second row's "".
    if (r.env != nullptr)
      setenv("TLV_AUDIO_FRAMES", r.env, 1);
    else
      unsetenv("TLV_AUDIO_FRAMES");
    // Fresh for each row, so a refusal's text cannot carry over into a row that expects none.
    std::string problem;
    EXPECT_EQ(tlv::selectedAudioFrames(r.preference, &problem), r.chosen);
    // Only refused rows read r.env here, and none of them has a null one. "8193" over 256 must end
    // in "blocks are 256 frames".
    const std::string expected = r.refused ? "TLV_AUDIO_FRAMES \"" + std::string(r.env) +
                                                 "\" is not a block size from 16 to 8192 frames: blocks are " +
                                                 std::to_string(r.preference) + " frames"
                                           : "";
    EXPECT_EQ(problem, expected);
    EXPECT_EQ(tlv::selectedAudioFrames(r.preference), r.chosen) << "without a place for the reason";
  }
  // The last row leaves its twenty digits set, which later tests in this process would read.
  unsetenv("TLV_AUDIO_FRAMES");
}

}  // namespace
