// espeak-ng in synchronous mode: its callback appends each piece of the
// utterance as it is made.
// Thread: see SpeechSynth.h.
#include "platform/speech/SpeechSynth.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>

namespace tlv::speech {

namespace {

// The utterance being made: espeak-ng's callback has only its user data
// pointer, which carries this.
int append_samples(short* wav, int count, espeak_EVENT* events) {
  if (wav == nullptr || count <= 0 || events == nullptr) return 0;
  auto* out = static_cast<std::vector<int16_t>*>(events->user_data);
  if (out != nullptr) out->insert(out->end(), wav, wav + count);
  return 0;  // go on
}

}  // namespace

SpeechSynth& SpeechSynth::shared() {
  static SpeechSynth* synth = new SpeechSynth;  // never destroyed: see SpeechSynth.h
  return *synth;
}

bool SpeechSynth::open(std::string* why) {
  if (rate_ > 0) return true;
  const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
  if (rate <= 0) {
    if (why != nullptr) *why = "espeak-ng did not start (is its voice data installed?)";
    return false;
  }
  espeak_SetSynthCallback(append_samples);
  rate_ = rate;
  return true;
}

int SpeechSynth::speak(const std::string& text, const Voice& voice, std::vector<int16_t>* out) {
  out->clear();
  if (rate_ <= 0) return EE_NOT_FOUND;
  espeak_SetParameter(espeakRATE, std::clamp(voice.rate, 80, 450), 0);
  espeak_SetParameter(espeakVOLUME, std::clamp(voice.volume, 0, 100), 0);
  espeak_SetParameter(espeakPITCH, std::clamp(voice.pitch, 0, 100), 0);
  espeak_SetParameter(espeakRANGE, std::clamp(voice.range, 0, 100), 0);
  return espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_AUTO, nullptr, out);
}

}  // namespace tlv::speech
