// Choosing the output device's back end by name: $TLV_AUDIO_DRIVER over the
// preference, and a name that is no driver's refused with the known ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/audiodriver/AudioDriver.h"

namespace {

using tlv::audio::selectedDriverName;

// Each row puts the variable into one state and asks for the name twice, with and without a place
// for the message. Every check is an EXPECT, so a failing row still lets the loop reach the code
// that puts the environment back.
TEST(DriverChoice, EnvironmentOverPreferenceUnknownNamesRefused) {
  struct row {
    const char* env;  // null: unset
    std::string preference;
    std::string chosen;
    std::string problem;
    const char* why;
  };
  const std::string known = "(auto, null, rtaudio, jack, offline): the clock runs on the null device";
  const row rows[] = {
      {nullptr, "", "auto", "", "nothing chosen: auto"},
      {nullptr, "rtaudio", "rtaudio", "", "the preference"},
      {"", "jack", "jack", "", "an empty variable counts as unset"},
      {"offline", "rtaudio", "offline", "", "the variable over the preference"},
      {"null", "", "null", "", "the timer, chosen"},
      {"bogus", "rtaudio", "null", "TLV_AUDIO_DRIVER \"bogus\" is not an output driver " + known,
       "an unknown variable: the timer, and the names"},
      {"NULL", "", "null", "TLV_AUDIO_DRIVER \"NULL\" is not an output driver " + known, "names are lower case"},
      {nullptr, "alsa", "null", "The audio driver preference \"alsa\" is not an output driver " + known,
       "an unknown preference"},
  };
  const char* saved = std::getenv("TLV_AUDIO_DRIVER");
  // The text is copied before the loop because setenv and unsetenv may invalidate what getenv
  // returned; afterwards the pointer only tells set from unset.
  const std::string kept = saved != nullptr ? saved : "";
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    if (r.env != nullptr)
      setenv("TLV_AUDIO_DRIVER", r.env, 1);
    else
      unsetenv("TLV_AUDIO_DRIVER");
    // A fresh string for each row, so a message from an earlier row cannot pass for this one's.
    std::string problem;
    EXPECT_EQ(selectedDriverName(r.preference, &problem), r.chosen);
    EXPECT_EQ(problem, r.problem);
    EXPECT_EQ(selectedDriverName(r.preference), r.chosen) << "the same choice without asking why";
  }
  // A variable that was set but empty is set to empty again, not removed.
  if (saved != nullptr)
    setenv("TLV_AUDIO_DRIVER", kept.c_str(), 1);
  else
    unsetenv("TLV_AUDIO_DRIVER");
}

}  // namespace
