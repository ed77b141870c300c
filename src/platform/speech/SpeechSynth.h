// Speech through espeak-ng: a text and a voice's settings in, 16-bit mono
// samples at espeak-ng's own rate out (22050 Hz), synthesised on the
// calling thread (AUDIO_OUTPUT_SYNCHRONOUS). espeak-ng keeps its state in
// globals, so there is one synthesiser in a program (shared()), open from
// its first use until exit: espeak-ng 1.51's terminate never returns (it
// waits for a thread of its own that nothing wakes).
// Thread: one thread at a time (the host's speech thread; each one that
// follows a stopped one takes it over).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tlv::speech {

struct Voice {
  int rate = 175;   // words per minute, 80 to 450
  int volume = 100; // 0 to 100
  int pitch = 50;   // 0 to 100
  int range = 50;   // 0 to 100
};

class SpeechSynth {
 public:
  static SpeechSynth& shared();
  SpeechSynth(const SpeechSynth&) = delete;
  SpeechSynth& operator=(const SpeechSynth&) = delete;

  // False, with the reason, when espeak-ng cannot start (its data missing);
  // once open, true at once.
  bool open(std::string* why);
  bool isOpen() const { return rate_ > 0; }
  uint32_t rate() const { return uint32_t(rate_); }
  // The whole utterance into `out` (replaced). espeak-ng's status: 0 when
  // it spoke.
  int speak(const std::string& text, const Voice& voice, std::vector<int16_t>* out);

 private:
  SpeechSynth() = default;
  int rate_ = 0;
};

}  // namespace tlv::speech
