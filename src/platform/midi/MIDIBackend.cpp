// Choosing the MIDI back end at start-up, and message lengths by status.
// Thread: the caller's (the router is made once, on the first process's
// executer or the main thread).
#include "platform/midi/MIDIBackend.h"

#include <cstdlib>
#include <string>

namespace tlv::midi {

std::unique_ptr<Backend> open_backend(std::string* why) {
  const char* chosen = std::getenv("TLV_MIDI_BACKEND");
  const std::string want = chosen != nullptr ? chosen : "auto";
  std::string alsaWhy, jackWhy;
  if (want == "none") {
    *why = "TLV_MIDI_BACKEND is \"none\"";
    return nullptr;
  }
  if (want == "alsa" || want == "auto") {
    if (auto alsa = open_alsa_sequencer(&alsaWhy)) return alsa;
    if (want == "alsa") {
      *why = "the ALSA sequencer does not open (" + alsaWhy + ")";
      return nullptr;
    }
  }
  if (want == "jack" || want == "auto") {
    if (auto jack = open_jack_midi(&jackWhy)) return jack;
    if (want == "jack") {
      *why = "no JACK server runs (" + jackWhy + ")";
      return nullptr;
    }
  }
  if (want != "auto") {
    *why = "TLV_MIDI_BACKEND names no back end: \"" + want + "\" (alsa, jack, none)";
    return nullptr;
  }
  *why = "the ALSA sequencer does not open (" + alsaWhy + ") and no JACK server runs (" + jackWhy + ")";
  return nullptr;
}

int data_bytes_of(uint8_t status) {
  if (status < 0x80) return -1;
  switch (status >> 4) {
    case 0xC:
    case 0xD: return 1;
    case 0xF: break;
    default: return 2;
  }
  switch (status) {
    case 0xF1:
    case 0xF3: return 1;
    case 0xF2: return 2;
    default: return 0;  // F0, F4 to F7, real-time
  }
}

}  // namespace tlv::midi
