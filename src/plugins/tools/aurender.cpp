// tlv-aurender PLUGIN.so ...: opens the plug-in's unit, sets what the flags
// ask, renders K slices of N frames from sample time 0 and writes every
// output bus's channels, in order, to a 32-bit float WAV file.
// Thread: main only (it is also the render thread here).
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "StandIns.h"
#include "platform/pluginhost/PluginLoader.h"

namespace {

using namespace tlv::au;

constexpr uint32_t PROP_LOAD_SAMPLE = 64141;
constexpr uint32_t PROP_STATE_FUNCTION = 64191;
constexpr uint32_t PROP_SAMPLE_FUNCTION = 64193;
constexpr uint32_t PROP_BUFFER_FUNCTION = 64194;
constexpr uint32_t MAX_FRAMES = 65536;

const char* const USAGE =
    "usage: tlv-aurender PLUGIN.so [--frames N --slices K] [--in const:V[,V...]|FILE.wav]\n"
    "         [--param ID[/ELEMENT]=V] [--load SLOT=FILE.wav] [--note AT:PITCH:VEL[:OFF]]\n"
    "         [--state-fn|--sample-fn|--buffer-fn NAME] --out OUT.wav\n"
    "  --frames N    frames per slice (1 to 65536, default 512); --slices K: slices (default 1)\n"
    "  --in          every input bus: constants per channel (the last repeats), or a sound file\n"
    "                (no --in: the inputs have no source)\n"
    "  --param       a global parameter, set before the first slice (repeatable)\n"
    "  --load        property 64141: the file's first two channels into sample slot SLOT\n"
    "  --note        a note at frame AT, stopped at frame OFF if given (repeatable)\n"
    "  NAME          --sample-fn and --buffer-fn: const:V, nan, big; --state-fn: zone16\n";

// One --note. Times are frames counted from the start of the render, and off has a meaning only
// when hasOff is set.
struct Note {
  uint64_t at;
  float pitch, velocity;
  bool hasOff;
  uint64_t off;
};
struct Param {
  uint32_t id, element;
  float value;
};
struct Load {
  uint32_t slot;
  std::string file;
};
struct Options {
  std::string plugin, out, in, stateFn, sampleFn, bufferFn;
  uint32_t frames = 512, slices = 1;
  std::vector<Param> params;
  std::vector<Load> loads;
  std::vector<Note> notes;
};

// Thrown by the parsing functions and caught in main, which prints the usage and exits with 2.
// Failures after parsing go through fail instead and exit with 1.
struct UsageError {
  std::string text;
};

// ---- argument parsing ------------------------------------------------------------

double parse_number(const std::string& text, const std::string& what) {
  const char* s = text.c_str();
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  const double v = std::strtod(s, &end);
  // The end pointer must reach the end of the text, which refuses "12x". The isfinite test is
  // needed because strtod itself accepts "nan" and "inf".
  if (text.empty() || end != s + text.size() || errno == ERANGE || !std::isfinite(v))
    throw UsageError{what + ": \"" + text + "\" is not a number"};
  return v;
}

// Counts are read as doubles, so "1e3" is taken as 1000 and "2.5" is refused. The largest limit
// passed in, UINT32_MAX, is exact in a double, so the comparison with max is exact too.
uint64_t parse_count(const std::string& text, const std::string& what, uint64_t max) {
  const double v = parse_number(text, what);
  if (v < 0 || v != std::floor(v) || v > double(max))
    throw UsageError{what + ": \"" + text + "\" is not a whole number from 0 to " + std::to_string(max)};
  return uint64_t(v);
}

// Returns at least one part, and keeps empty ones: "a::b" gives "a", "" and "b". Callers rely on
// the first when they index the result, and an empty part is later refused by parse_number.
std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(by, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// "3/1=0.5" gives id 3, element 1, value 0.5; without "/ELEMENT" the element is 0.
Param parse_param(const std::string& text) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) throw UsageError{"--param: \"" + text + "\" is not ID[/ELEMENT]=V"};
  const std::vector<std::string> address = split(text.substr(0, eq), '/');
  if (address.size() > 2) throw UsageError{"--param: \"" + text + "\" is not ID[/ELEMENT]=V"};
  Param p{};
  p.id = uint32_t(parse_count(address[0], "--param id", UINT32_MAX));
  p.element = address.size() == 2 ? uint32_t(parse_count(address[1], "--param element", UINT32_MAX)) : 0;
  p.value = float(parse_number(text.substr(eq + 1), "--param value"));
  return p;
}

// "700:60:100:1200" starts pitch 60 at frame 700 and stops it at frame 1200. A stop on the same
// frame as the start is allowed.
Note parse_note(const std::string& text) {
  const std::vector<std::string> parts = split(text, ':');
  if (parts.size() < 3 || parts.size() > 4) throw UsageError{"--note: \"" + text + "\" is not AT:PITCH:VEL[:OFF]"};
  Note n{};
  n.at = parse_count(parts[0], "--note time", UINT32_MAX);
  n.pitch = float(parse_number(parts[1], "--note pitch"));
  n.velocity = float(parse_number(parts[2], "--note velocity"));
  if (n.pitch < 0 || n.pitch > 127 || n.velocity < 0 || n.velocity > 127)
    throw UsageError{"--note: \"" + text + "\": pitch and velocity run from 0 to 127"};
  n.hasOff = parts.size() == 4;
  if (n.hasOff) {
    n.off = parse_count(parts[3], "--note off time", UINT32_MAX);
    if (n.off < n.at) throw UsageError{"--note: \"" + text + "\": it stops before it starts"};
  }
  return n;
}

// Returns false for an unknown name, but a bad number after "const:" throws from parse_number, so
// the user sees the message about the number.
bool sample_fn_name(const std::string& name) {
  if (name == "nan" || name == "big") return true;
  if (name.rfind("const:", 0) != 0) return false;
  parse_number(name.substr(6), "const:V");
  return true;
}

Options parse(int argc, char** argv) {
  Options o;
  // Takes the next argument and moves the loop's index past it, so the value is not looked at
  // again as a flag or a plug-in path, even if it begins with "--".
  auto value = [&](int& i) -> std::string {
    if (i + 1 >= argc) throw UsageError{std::string(argv[i]) + " needs a value"};
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--frames") o.frames = uint32_t(parse_count(value(i), "--frames", MAX_FRAMES));
    else if (a == "--slices") o.slices = uint32_t(parse_count(value(i), "--slices", 1u << 20));
    else if (a == "--in") o.in = value(i);
    else if (a == "--param") o.params.push_back(parse_param(value(i)));
    else if (a == "--load") {
      const std::string v = value(i);
      // The split is at the first '=', so the file name may itself contain one.
      const size_t eq = v.find('=');
      if (eq == std::string::npos || eq + 1 == v.size()) throw UsageError{"--load: \"" + v + "\" is not SLOT=FILE.wav"};
      o.loads.push_back(Load{uint32_t(parse_count(v.substr(0, eq), "--load slot", UINT32_MAX)), v.substr(eq + 1)});
    } else if (a == "--note") o.notes.push_back(parse_note(value(i)));
    else if (a == "--state-fn") o.stateFn = value(i);
    else if (a == "--sample-fn") o.sampleFn = value(i);
    else if (a == "--buffer-fn") o.bufferFn = value(i);
    else if (a == "--out") o.out = value(i);
    else if (a.rfind("--", 0) == 0 || a == "-h") throw UsageError{"unknown flag " + a};
    else if (o.plugin.empty()) o.plugin = a;
    else throw UsageError{"a second plug-in \"" + a + "\""};
  }
  // These checks wait until every argument is read, so the order of the flags does not matter.
  if (o.plugin.empty()) throw UsageError{"no plug-in given"};
  if (o.out.empty()) throw UsageError{"no --out file given"};
  if (o.frames == 0) throw UsageError{"--frames: a slice has at least 1 frame"};
  if (!o.stateFn.empty() && o.stateFn != "zone16") throw UsageError{"--state-fn: no stand-in \"" + o.stateFn + "\""};
  for (const std::string* fn : {&o.sampleFn, &o.bufferFn})
    if (!fn->empty() && !sample_fn_name(*fn)) throw UsageError{"no stand-in DSP function \"" + *fn + "\""};
  if (!o.sampleFn.empty() && !o.bufferFn.empty()) throw UsageError{"--sample-fn and --buffer-fn exclude each other"};
  // Every constant is checked here, which lets read_input convert them again without testing for
  // errors.
  if (!o.in.empty() && o.in.rfind("const:", 0) == 0)
    for (const std::string& v : split(o.in.substr(6), ',')) parse_number(v, "--in const");
  return o;
}

// ---- the input -------------------------------------------------------------------

// What --in gives: constants per channel, or a file's frames (interleaved).
struct Input {
  // When this is not empty it wins over the file fields below, and the input never ends.
  std::vector<float> constants;
  std::vector<float> frames;
  uint32_t channels = 0;
  // In frames, not samples.
  uint64_t length = 0;

  float sample(uint32_t channel, uint64_t frame) const {
    // With const:0.5,0.25 channel 0 reads 0.5, and channels 1, 2 and up all read 0.25.
    if (!constants.empty()) return constants[std::min<size_t>(channel, constants.size() - 1)];
    // Past the end of the file the input is silence. The test for no channels also keeps channels
    // - 1 below from wrapping round.
    if (frame >= length || channels == 0) return 0.0f;
    // Channels beyond the file's last repeat that last one, so a mono file feeds every input
    // channel.
    return frames[frame * channels + std::min(channel, channels - 1)];
  }
};

bool read_file(const std::string& path, std::vector<float>* frames, uint32_t* channels, uint64_t* length,
               std::string* error) {
  // libsndfile wants the format field to be zero when it opens a file for reading.
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) {
    *error = path + ": " + sf_strerror(nullptr);
    return false;
  }
  // The room comes from the header's frame count, while length takes what was really read. A file
  // that ends early therefore has a shorter length, and the zeros behind it are not counted as
  // sound.
  frames->assign(size_t(info.frames) * size_t(info.channels), 0.0f);
  *length = uint64_t(sf_readf_float(f, frames->data(), info.frames));
  *channels = uint32_t(info.channels);
  sf_close(f);
  return true;
}

// The unit's input pulls, answered from the Input. Thread: the render loop's.
struct InputFeed {
  // Not owned: the Input must stay alive for as long as the unit may pull.
  const Input* input;
  uint32_t firstChannel[Unit::MAX_ELEMENTS];  // of each input bus, counted over all buses
};

Status feed_input(void* refcon, uint32_t*, const TimeStamp* ts, uint32_t bus, uint32_t frames, AudioBufferList* io) {
  const auto* feed = static_cast<const InputFeed*>(refcon);
  // The position comes from the time stamp and nothing is kept between calls, so pulling the same
  // slice twice gives the same samples.
  const uint64_t start = uint64_t(ts->sampleTime);
  for (uint32_t c = 0; c < io->numberBuffers; ++c) {
    auto* out = static_cast<float*>(io->buffers[c].data);
    // With two stereo input buses, bus 1 starts at input channel 2, so its channel 1 reads input
    // channel 3.
    for (uint32_t i = 0; i < frames; ++i) out[i] = feed->input->sample(feed->firstChannel[bus] + c, start + i);
  }
  return NoErr;
}

// ---- the run ---------------------------------------------------------------------

int fail(const std::string& text) {
  // Returning 1 lets a caller report and leave in one statement, and the number travels up through
  // run to become the exit status.
  std::fprintf(stderr, "tlv-aurender: %s\n", text.c_str());
  return 1;
}

std::string status_text(Status s) {
  return "status " + std::to_string(s) + " (" + (s == ErrNoConnection ? "no source" : statusText(s)) + ")";
}

int load_samples(Unit& unit, const Options& o) {
  // Each load has its own vectors, freed at the end of its pass, so the pointers in the list are
  // good only during the setProperty call.
  for (const Load& l : o.loads) {
    std::vector<float> frames;
    uint32_t channels = 0;
    uint64_t length = 0;
    std::string error;
    if (!read_file(l.file, &frames, &channels, &length, &error)) return fail("--load " + error);
    std::vector<float> left(length), right(length);
    for (uint64_t i = 0; i < length; ++i) {
      left[i] = frames[i * channels];
      // A mono file goes to both sides. Channels after the second are left out.
      right[i] = frames[i * channels + (channels > 1 ? 1 : 0)];
    }
    AudioBufferListN<2> list;
    list.buffers[0] = AudioBuffer{1, uint32_t(length * 4), left.data()};
    list.buffers[1] = AudioBuffer{1, uint32_t(length * 4), right.data()};
    if (Status s = unit.setProperty(PROP_LOAD_SAMPLE, ScopeGlobal, l.slot, &list, sizeof list); s != NoErr)
      return fail("--load " + std::to_string(l.slot) + "=" + l.file + ": " + status_text(s));
  }
  return 0;
}

// An instrument takes the voice form of the buffer function.
int set_functions(Unit& unit, const Options& o) {
  // The name is a reference into the Options, which outlive this local table.
  struct Fn {
    const std::string& name;
    uint32_t property;
    const void* address;
  };
  // The two buffer forms take different arguments, so handing a unit the wrong one would make it
  // call the function with a mismatched signature.
  const bool voices = unit.description().type == TypeMusicDevice;
  const void* buffer = voices ? reinterpret_cast<const void*>(&standin_voice_buffer)
                              : reinterpret_cast<const void*>(&standin_buffer);
  const Fn fns[] = {{o.stateFn, PROP_STATE_FUNCTION, reinterpret_cast<const void*>(&standin_zone16)},
                    {o.sampleFn, PROP_SAMPLE_FUNCTION, reinterpret_cast<const void*>(&standin_sample)},
                    {o.bufferFn, PROP_BUFFER_FUNCTION, buffer}};
  for (const Fn& fn : fns) {
    // A flag that was not given leaves its property untouched.
    if (fn.name.empty()) continue;
    // The value is stored before the function is handed over. zone16 matches none of these names
    // and leaves the value as it is.
    if (fn.name == "nan") standin_set_value(std::nan(""));
    else if (fn.name == "big") standin_set_value(1e39);
    else if (fn.name.rfind("const:", 0) == 0) standin_set_value(std::strtod(fn.name.c_str() + 6, nullptr));
    // The data argument is the function's address itself, not a pointer to a variable that holds
    // it.
    if (Status s = unit.setProperty(fn.property, ScopeGlobal, 0, fn.address, sizeof(void*)); s != NoErr)
      return fail(fn.name + " as property " + std::to_string(fn.property) + ": " + status_text(s));
  }
  return 0;
}

int start_notes(Unit& unit, const Options& o) {
  for (const Note& n : o.notes) {
    // startNoteAt fills in the instance, and the stop names that instance instead of a pitch, so
    // two overlapping notes of one pitch can be stopped separately.
    uint32_t instance = 0;
    const NoteParams params{2, n.pitch, n.velocity};
    // All notes are handed over before the first slice, with times counted from the start of the
    // run. With 512 frames a slice, a note at 700 belongs to the second slice, 188 frames in.
    if (Status s = unit.startNoteAt(0, 0, params, n.at, &instance); s != NoErr)
      return fail("--note at " + std::to_string(n.at) + ": " + status_text(s));
    if (n.hasOff) {
      if (Status s = unit.stopNoteAt(0, instance, n.off); s != NoErr)
        return fail("--note off at " + std::to_string(n.off) + ": " + status_text(s));
    }
  }
  return 0;
}

int read_input(const Options& o, Input* input) {
  // The prefix decides: a sound file whose name begins with "const:" has to be given with a path
  // in front, such as "./".
  if (o.in.rfind("const:", 0) == 0) {
    for (const std::string& v : split(o.in.substr(6), ','))
      input->constants.push_back(float(std::strtod(v.c_str(), nullptr)));
    return 0;
  }
  std::string error;
  // Without --in nothing is read and the Input stays empty, which is no error.
  if (!o.in.empty() && !read_file(o.in, &input->frames, &input->channels, &input->length, &error))
    return fail("--in " + error);
  return 0;
}

int set_parameters(Unit& unit, const Options& o) {
  // Parameters are set in the order of the command line, and the first one refused ends the run.
  for (const Param& p : o.params) {
    if (Status s = unit.setParameterAt(p.id, ScopeGlobal, p.element, p.value, 0); s != NoErr)
      return fail("--param " + std::to_string(p.id) + "/" + std::to_string(p.element) + ": " + status_text(s));
  }
  return 0;
}

// Renders every output bus for the slice at `ts` into `planar` (channel c
// of all buses at c x frames); each failing status is reported once.
void render_buses(Unit& unit, const TimeStamp& ts, uint32_t frames, float* planar, std::vector<Status>* reported) {
  // Counts channels over all buses, so each bus writes right after the one before it.
  uint32_t channel = 0;
  for (uint32_t b = 0; b < unit.outputCount(); ++b) {
    AudioBufferListN<Unit::MAX_ELEMENTS> list;
    list.numberBuffers = unit.outputChannels(b);
    // The unit gets pointers straight into planar. With 512 frames and a stereo bus 0, channel 1
    // of bus 1 is channel 3 overall and starts at float 1536; each buffer is 2048 bytes long.
    for (uint32_t c = 0; c < list.numberBuffers; ++c)
      list.buffers[c] = AudioBuffer{1, frames * 4, planar + size_t(channel + c) * frames};
    uint32_t flags = 0;
    // Every bus is asked with the same time stamp. A failing bus neither stops the loop nor
    // changes the exit status.
    const Status s = unit.renderBus(&flags, ts, b, frames, list.list());
    // Only the status is compared, not the bus: an error already printed for bus 0 is not printed
    // again when bus 1 gives it.
    if (s != NoErr && std::find(reported->begin(), reported->end(), s) == reported->end()) {
      reported->push_back(s);
      std::fprintf(stderr, "tlv-aurender: bus %u at frame %llu: %s\n", b,
                   static_cast<unsigned long long>(ts.sampleTime), status_text(s).c_str());
    }
    channel += list.numberBuffers;
  }
}

int render_to_file(Unit& unit, const Options& o) {
  uint32_t channels = 0;
  for (uint32_t b = 0; b < unit.outputCount(); ++b) channels += unit.outputChannels(b);
  // Tested before the output is opened, so a unit without outputs leaves no file behind.
  if (channels == 0) return fail(o.plugin + ": the unit has no output channel");
  SF_INFO info{};
  // The WAV header takes a whole number, so a fractional rate loses its fraction.
  info.samplerate = int(unit.sampleRate());
  info.channels = int(channels);
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* out = sf_open(o.out.c_str(), SFM_WRITE, &info);
  if (out == nullptr) return fail(o.out + ": " + sf_strerror(nullptr));
  std::vector<float> planar(size_t(channels) * o.frames), interleaved(planar.size());
  std::vector<Status> reported;
  bool written = true;
  // A short write ends the loop at once; the slices left are not rendered.
  for (uint32_t k = 0; k < o.slices && written; ++k) {
    TimeStamp ts{};
    // The product is made in 64 bits: 2^20 slices of 65536 frames reach 2^36, too much for 32 bits
    // but still exact in a double.
    ts.sampleTime = double(uint64_t(k) * o.frames);
    ts.flags = TimeStampSampleTimeValid;
    render_buses(unit, ts, o.frames, planar.data(), &reported);
    // From one block per channel to one block per frame. With 4 channels and 512 frames, channel 2
    // at frame 5 moves from index 1029 to index 22.
    for (uint32_t c = 0; c < channels; ++c)
      for (uint32_t i = 0; i < o.frames; ++i) interleaved[size_t(i) * channels + c] = planar[size_t(c) * o.frames + i];
    written = sf_writef_float(out, interleaved.data(), o.frames) == sf_count_t(o.frames);
  }
  // The close stands first in the condition so that it runs even after a failed write; an error
  // while closing also counts as not written.
  written = sf_close(out) == 0 && written;
  return written ? 0 : fail(o.out + ": not written");
}

// The order matters: the slice size and the input sources are in place before initialize, and
// parameters, samples, functions and notes follow it, all before the first slice. Each step that
// fails ends the run with its status.
int run(const Options& o) {
  Input input;
  // The input is read first, so a missing sound file is reported before any plug-in code is
  // loaded.
  if (int r = read_input(o, &input)) return r;
  std::string error;
  std::shared_ptr<const PluginModule> module = PluginLoader::openModule(o.plugin, &error);
  if (module == nullptr) return fail(error);
  std::shared_ptr<PluginUnit> unit = PluginUnit::open(module, {}, {}, &error);
  if (unit == nullptr) return fail(o.plugin + ": " + error);
  if (Status s = unit->setProperty(PropMaximumFramesPerSlice, ScopeGlobal, 0, &o.frames, sizeof o.frames); s != NoErr)
    return fail("--frames " + std::to_string(o.frames) + ": " + status_text(s));

  // With --in every input bus reads the input's channels, bus 0's first.
  InputFeed feed{&input, {}};
  // Sized once and never resized, because the unit is given pointers to the elements.
  std::vector<InputSource> sources(unit->inputCount());
  // The step adds bus b's channels before b moves on; the other way round it would add the next
  // bus's count. Input buses of 2 and 1 channels start at 0 and 2.
  for (uint32_t b = 0, first = 0; b < unit->inputCount(); first += unit->inputChannels(b), ++b) {
    feed.firstChannel[b] = first;
    sources[b].callback = RenderCallback{&feed_input, &feed};
    // The source is prepared for each bus but connected only with --in; without it a pull finds no
    // source.
    if (!o.in.empty()) unit->setInputSource(b, &sources[b]);
  }
  if (Status s = unit->initialize(); s != NoErr) return fail("initialize: " + status_text(s));
  if (int r = set_parameters(*unit, o)) return r;
  if (int r = load_samples(*unit, o)) return r;
  if (int r = set_functions(*unit, o)) return r;
  if (int r = start_notes(*unit, o)) return r;
  const int r = render_to_file(*unit, o);
  unit->uninitialize();
  // The sources and the feed are declared after the unit and so are destroyed before it; the
  // unit's pointers to them are cleared first.
  for (uint32_t b = 0; b < unit->inputCount(); ++b) unit->setInputSource(b, nullptr);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Only the parsing is inside the try, since run reports by return value.
  try {
    o = parse(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "tlv-aurender: %s\n%s", e.text.c_str(), USAGE);
    return 2;
  }
  return run(o);
}
