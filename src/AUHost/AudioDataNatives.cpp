// Audio data and the output device: "au:load-audio-data" loads a file whole
// as the audio data array (information dictionary, marker positions, a
// buffer list over the samples, the samples), "au:get-audio-data-from-movie"
// a part of a movie's sound track in the same form, "au:print-audio-devices"
// lists the driver's devices, "au:change-audio-device" moves the output unit
// to another.
// Thread: executer of the calling process.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AUHost/AUHost.h"
#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"
#include "NativeScheme/PathArguments.h"
#include "ObjCBridge/BridgeHooks.h"
#include "platform/audiodriver/AudioDriver.h"
#include "platform/audiofile/AudioFileReader.h"
#include "platform/audiounit/OutputUnit.h"
#include "platform/movie/MovieSessions.h"
#include "scheme/native_args.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

namespace {

using audiofile::LoadedAudio;

// A reader's text as UTF-8: one that is not (an AIFF name in Latin-1) is
// read as Latin-1.
std::string as_utf8(const std::string& text) {
  std::string out;
  bool valid = true;
  for (size_t i = 0; i < text.size() && valid;) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    valid = n != 0 && i + n <= text.size();
    for (size_t k = 1; valid && k < n; ++k) valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    i += n;
  }
  if (valid) return text;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string describe(void* object) {
  char text[4096] = "";
  scheme_get_hooks().objc_describe(object, text, sizeof text);
  return text;
}

// The objects of one audio data array as they are made; whatever is not
// yet in the array goes at the end of the scope.
struct AudioDataObjects {
  void* array = nullptr;
  void* dictionary = nullptr;
  void* markers = nullptr;
  ~AudioDataObjects() {
    for (void* o : {dictionary, markers, array}) BRIDGE_HOOKS.releaseObject(o);
  }
  // The buffer list and the samples as data objects that own them; false
  // (the blocks freed) when either cannot be made.
  bool addData(void* list, size_t listBytes, void* samples, size_t sampleBytes) {
    void* listData = BRIDGE_HOOKS.newOwnedData(list, listBytes);
    if (listData == nullptr) std::free(list);
    void* sampleData = BRIDGE_HOOKS.newOwnedData(samples, sampleBytes);
    if (sampleData == nullptr) std::free(samples);
    const bool ok = listData != nullptr && sampleData != nullptr && BRIDGE_HOOKS.arrayAdd(array, listData) &&
                    BRIDGE_HOOKS.arrayAdd(array, sampleData);
    BRIDGE_HOOKS.releaseObject(listData);
    BRIDGE_HOOKS.releaseObject(sampleData);
    return ok;
  }
};

// The buffer list over the samples: one buffer a channel, each one
// channel's block, in au::audioBufferListSize(channels) bytes (24 for one
// channel, 40 for two: 64-bit pointers) from calloc.
au::AudioBufferList* buffer_list(const LoadedAudio& a) {
  auto* list = static_cast<au::AudioBufferList*>(std::calloc(1, au::audioBufferListSize(a.channels)));
  if (list == nullptr) return nullptr;
  list->numberBuffers = a.channels;
  for (uint32_t c = 0; c < a.channels; ++c)
    list->buffers[c] = au::AudioBuffer{1, uint32_t(a.frames * sizeof(float)), a.samples + size_t(c) * a.frames};
  return list;
}

// The dictionary: the reader's strings, "channels" and "frames" (the
// file's own length); and the markers, each its frame as a float.
bool describe_file(const LoadedAudio& a, AudioDataObjects& o) {
  o.dictionary = BRIDGE_HOOKS.newDictionary();
  o.markers = BRIDGE_HOOKS.newArray();
  if (o.dictionary == nullptr || o.markers == nullptr) return false;
  for (const auto& [key, value] : a.strings)
    BRIDGE_HOOKS.dictionarySetString(o.dictionary, as_utf8(key).c_str(), as_utf8(value).c_str());
  BRIDGE_HOOKS.dictionarySetNumber(o.dictionary, "channels", a.channels, 'q');
  BRIDGE_HOOKS.dictionarySetNumber(o.dictionary, "frames", double(a.fileFrames), 'q');
  CPPBridge::append(CPPBridge::Style::notification, ("Loaded Audio File:\n" + describe(o.dictionary) + "\n").c_str());
  for (const auto& m : a.markers) {
    BRIDGE_HOOKS.arrayAddNumber(o.markers, m.position, 'f');
    char line[512];
    std::snprintf(line, sizeof line, "Marker name:%s  position:%f  type:%d\n", as_utf8(m.name).c_str(), m.position,
                  m.type);
    CPPBridge::append(CPPBridge::Style::notification, line);
  }
  return BRIDGE_HOOKS.arrayAdd(o.array, o.dictionary) && BRIDGE_HOOKS.arrayAdd(o.array, o.markers);
}

void load_error(const char* text) { CPPBridge::append(CPPBridge::Style::error, text); }

// Frames: 30 minutes at 44,100 Hz, whatever the host's rate.
constexpr float MOVIE_FRAME_LIMIT = 79380000.0f;

// The frames of the track from `first` on, `frames` of them in two
// channels, silence past the track's end; null when there is no memory.
float* movie_part(const LoadedAudio& track, uint64_t first, uint32_t frames, uint64_t* delivered) {
  auto* samples = static_cast<float*>(std::calloc(std::max<size_t>(size_t(frames) * 8, 8), 1));
  if (samples == nullptr) return nullptr;
  *delivered = first < track.frames ? std::min<uint64_t>(frames, track.frames - first) : 0;
  for (uint32_t c = 0; c < 2 && *delivered > 0; ++c)
    std::memcpy(samples + size_t(c) * frames, track.samples + c * track.frames + first, size_t(*delivered) * 4);
  return samples;
}

// The movie's file and length in seconds; false after the line when the
// cell holds no open movie (never one, or destroyed).
bool movie_source(cell* movie, std::string* path, double* duration) {
  void* key = cptr_value(movie);  // anything but a C pointer cell: the cell-type error
  std::shared_ptr<movie::MovieSessions::Entry> entry = key != nullptr ? movie::open_movies().find(key) : nullptr;
  if (entry == nullptr) {
    CPPBridge::error("au:get-audio-data-from-movie: the movie is not open");
    return false;
  }
  std::lock_guard<std::mutex> lock(entry->mutex);
  *path = entry->reader->path();
  *duration = entry->reader->duration();
  return true;
}

// The whole sound track in two channels at the host's rate; false after
// the lines when there is none or it cannot be read.
bool movie_track(const std::string& path, uint32_t rate, LoadedAudio* track) {
  int status = 0;
  std::string why;
  switch (audiofile::load_movie_sound(path, rate, 2, track, &status, &why)) {
    case audiofile::LoadFailure::None:
      return true;
    case audiofile::LoadFailure::NoSound:
      load_error("Error loading audio from movie\n");
      CPPBridge::error("au:get-audio-data-from-movie: the movie has no sound track");
      return false;
    case audiofile::LoadFailure::Open:
      load_error("Error loading audio from movie\n");
      CPPBridge::error(("au:get-audio-data-from-movie: the movie's file cannot be read: " + why).c_str());
      return false;
    case audiofile::LoadFailure::TooLarge:
      CPPBridge::error("au:get-audio-data-from-movie: the sound track is too long: its samples would pass 4 GiB");
      return false;
    case audiofile::LoadFailure::NoMemory:
      break;
  }
  CPPBridge::error("au:get-audio-data-from-movie: there is no memory for the samples");
  return false;
}

// The array of an empty dictionary, no markers, the buffer list and the
// samples, which it takes; #f after the line when it cannot be made.
cell* movie_array(scheme* sc, const LoadedAudio& part) {
  AudioDataObjects o;
  o.array = BRIDGE_HOOKS.newArray();
  o.dictionary = BRIDGE_HOOKS.newDictionary();
  o.markers = BRIDGE_HOOKS.newArray();
  au::AudioBufferList* list = o.array != nullptr ? buffer_list(part) : nullptr;
  if (list == nullptr || o.dictionary == nullptr || o.markers == nullptr ||
      !BRIDGE_HOOKS.arrayAdd(o.array, o.dictionary) || !BRIDGE_HOOKS.arrayAdd(o.array, o.markers) ||
      !o.addData(list, au::audioBufferListSize(2), part.samples, size_t(part.frames) * 8)) {
    if (list == nullptr) std::free(part.samples);
    CPPBridge::error("au:get-audio-data-from-movie: the platform objects of the audio data cannot be made");
    return sc->F;
  }
  cell* result = mk_objc(sc, o.array);
  o.array = nullptr;  // the cell owns it now
  return result;
}

}  // namespace

// A refused load answers #f after its line; a short read answers what was
// read, the rest silent, after "Error reading data from audiofile".
cell* NativeScheme::loadAudioData(scheme* sc, cell* args) {
  const std::optional<std::string> path = path_argument(args, 0, "au:load-audio-data");
  if (!path) return sc->F;
  LoadedAudio a;
  int status = 0;
  std::string why;
  const uint32_t rate = uint32_t(AUHostClock::SAMPLERATE.load());
  const audiofile::LoadFailure failure = audiofile::load_audio_file(*path, rate, &a, &status, &why);
  if (failure == audiofile::LoadFailure::Open) {
    char line[128];
    std::snprintf(line, sizeof line, "Error Opening Audio File (%d)\n", status);
    load_error(line);
    return sc->F;
  }
  if (failure != audiofile::LoadFailure::None) {
    CPPBridge::error(failure == audiofile::LoadFailure::TooLarge
                         ? "au:load-audio-data: the audio is too long: its samples would pass 4 GiB"
                         : "au:load-audio-data: there is no memory for the samples");
    return sc->F;
  }
  std::printf("AudioStreamBasicDescription:");
  AUHost::printAudioStreamFormat(AUHost::singleton.inputFormat);
  std::fflush(stdout);
  if (a.shortRead) load_error("Error reading data from audiofile");
  AudioDataObjects o;
  o.array = BRIDGE_HOOKS.newArray();
  au::AudioBufferList* list = o.array != nullptr ? buffer_list(a) : nullptr;
  if (list == nullptr || !describe_file(a, o) ||
      !o.addData(list, au::audioBufferListSize(a.channels), a.samples, size_t(a.frames) * 4 * a.channels)) {
    if (list == nullptr) std::free(a.samples);
    CPPBridge::error("au:load-audio-data: the platform objects of the audio data cannot be made");
    return sc->F;
  }
  cell* result = mk_objc(sc, o.array);
  o.array = nullptr;  // the cell owns it now
  return result;
}

// The sound track is read from the movie's file, apart from its pictures,
// so it can be taken at any time, before or after frames.
cell* NativeScheme::loadAudioDataFromMovie(scheme* sc, cell* args) {
  std::string path;
  double duration = 0;
  if (!movie_source(argument(args, 0), &path, &duration)) return sc->F;
  const double start = has_argument(args, 1) ? real_argument(args, 1) : 0.0;
  const double length = has_argument(args, 2) ? real_argument(args, 2) : duration - start;
  const uint32_t rate = uint32_t(AUHostClock::SAMPLERATE.load());
  const float wanted = float(length * rate);
  if (wanted > MOVIE_FRAME_LIMIT) {
    CPPBridge::error("Sorry, cannot load more than 30 minutes worth of audio");
    return sc->F;
  }
  const uint32_t frames = wanted > 0 ? uint32_t(wanted) : 0;  // NaN too: none
  const double from = start * rate;
  const uint64_t first = from > 0 ? uint64_t(std::min(from, 1e18)) : 0;
  LoadedAudio track;
  if (!movie_track(path, rate, &track)) return sc->F;
  if (track.fileChannels != 2) CPPBridge::systemLog("Cannot import non-stereo audio!");
  uint64_t delivered = 0;
  LoadedAudio part;
  part.channels = 2;
  part.frames = frames;
  part.samples = movie_part(track, first, frames, &delivered);
  std::free(track.samples);
  if (part.samples == nullptr) {
    CPPBridge::error("au:get-audio-data-from-movie: there is no memory for the samples");
    return sc->F;
  }
  if (track.shortRead) {
    load_error("Error loading audio from movie\n");
  } else {
    char line[64];
    std::snprintf(line, sizeof line, "Loaded %" PRIu64 " samples\n", delivered);
    CPPBridge::append(CPPBridge::Style::notification, line);
  }
  return movie_array(sc, part);
}

// An array of name, identifier, name, identifier, ...
cell* NativeScheme::printAudioDevices(scheme* sc, cell*) {
  const std::vector<audio::DeviceInfo> devices = AUHost::singleton.outputDevices();
  if (devices.empty()) {
    std::printf("get kAudioHardwarePropertyDevices error: no devices\n");
    CPPBridge::append(CPPBridge::Style::notification, "No AudioDevices!\n");
    return sc->F;
  }
  void* array = BRIDGE_HOOKS.newArray();
  bool ok = array != nullptr;
  for (const audio::DeviceInfo& d : devices) {
    char line[512];
    std::snprintf(line, sizeof line, "Device ID=%u  name=%s\n", d.id, d.name.c_str());
    CPPBridge::append(CPPBridge::Style::notification, line);
    ok = ok && BRIDGE_HOOKS.arrayAddString(array, as_utf8(d.name).c_str()) &&
         BRIDGE_HOOKS.arrayAddNumber(array, d.id, 'q');
  }
  if (!ok) {
    BRIDGE_HOOKS.releaseObject(array);
    CPPBridge::error("au:print-audio-devices: the platform objects of the list cannot be made");
    return sc->F;
  }
  return mk_objc(sc, array);
}

cell* NativeScheme::changeAudioDevice(scheme* sc, cell* args) {
  AUHost::singleton.changeOutputDevice(uint32_t(integer_argument(args, 0)));
  return sc->T;
}

extern "C" const NativeRows tlv_native_rows_audio_data{
    {312, "au:print-audio-devices", NativeScheme::printAudioDevices},
    {313, "au:change-audio-device", NativeScheme::changeAudioDevice},
    {314, "au:load-audio-data", NativeScheme::loadAudioData},
    {315, "au:get-audio-data-from-movie", NativeScheme::loadAudioDataFromMovie},
};

}  // namespace tlv
