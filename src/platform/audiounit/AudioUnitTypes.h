// Our audio-unit layer's shared vocabulary: status codes, scopes, property
// and render-flag numbers, and the records that Scheme code builds in raw
// byte buffers (their layouts are fixed; sizes are asserted below).
// Thread: any; plain data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tlv::au {

// ---- status codes ------------------------------------------------------------
// Negative numbers handed to Scheme as integers; stable across versions.
using Status = int32_t;
constexpr Status NoErr = 0;
constexpr Status ErrInvalidProperty = -10879;
constexpr Status ErrInvalidParameter = -10878;
constexpr Status ErrInvalidElement = -10877;
constexpr Status ErrNoConnection = -10876;
constexpr Status ErrFailedInitialization = -10875;
constexpr Status ErrTooManyFramesToProcess = -10874;
constexpr Status ErrInvalidFile = -10871;
constexpr Status ErrFormatNotSupported = -10868;
constexpr Status ErrUninitialized = -10867;
constexpr Status ErrInvalidScope = -10866;
constexpr Status ErrPropertyNotWritable = -10865;
constexpr Status ErrInvalidPropertyValue = -10851;
constexpr Status ErrNodeNotFound = -10860;
constexpr Status ErrInvalidConnection = -10861;
constexpr Status ErrOutputNodeErr = -10862;
constexpr Status ErrCannotDoInCurrentContext = -10863;
constexpr Status ErrComponentNotFound = -10864;  // no such (type, subtype, manufacturer)
constexpr Status ErrDeviceNotAvailable = -10900;  // the output device did not open or start
constexpr Status ErrFileNotFound = -43;           // a file a property names does not exist
constexpr Status ErrParam = -50;                  // a null pointer or a size that cannot hold the value

// A few words for a status in log lines.
constexpr const char* statusText(Status s) {
  switch (s) {
    case NoErr: return "no error";
    case ErrInvalidProperty: return "invalid property";
    case ErrInvalidParameter: return "invalid parameter";
    case ErrInvalidElement: return "invalid element";
    case ErrUninitialized: return "unit not initialized";
    case ErrInvalidScope: return "invalid scope";
    case ErrCannotDoInCurrentContext: return "cannot do in current context (a queue of the unit may be full)";
    case ErrInvalidPropertyValue: return "invalid value";
    case ErrInvalidFile: return "invalid file";
    case ErrNodeNotFound: return "no such node";
    case ErrComponentNotFound: return "no such component";
    case ErrFileNotFound: return "file not found";
    case ErrParam: return "bad argument";
    default: return "unknown error";
  }
}

// ---- scopes, properties, render flags ----------------------------------------
enum Scope : uint32_t { ScopeGlobal = 0, ScopeInput = 1, ScopeOutput = 2 };

enum Property : uint32_t {
  PropClassInfo = 0,
  PropMakeConnection = 1,
  PropParameterList = 3,
  PropParameterInfo = 4,
  PropStreamFormat = 8,
  PropElementCount = 11,
  PropSupportedNumChannels = 13,
  PropMaximumFramesPerSlice = 14,
  PropParameterValueStrings = 16,  // answered by the unit's getParameterValueStrings
  PropGetUIComponentList = 18,
  PropAudioChannelLayout = 19,
  PropTailTime = 20,  // seconds (f64), read only; only units that support a tail
  PropBypassEffect = 21,
  PropSetRenderCallback = 23,
  PropHostCallbacks = 27,
  PropCocoaUI = 31,
  PropParameterClumpName = 35,
  PropAUHostIdentifier = 46,
  PropSoundBankPath = 1012,  // a path string here
  PropCurrentDevice = 2000,  // output unit: the device id (u32)
  PropEnableIO = 2003,       // output unit: u32 0/1; input scope element 1, output scope element 0
  PropScheduleAudioSlice = 3300,
  PropScheduleStartTimeStamp = 3301,
  // Custom plug-in properties (64141-64242) are opaque: the unit interprets them.
};

enum RenderFlags : uint32_t {
  RenderPre = 4,
  RenderPost = 8,
  RenderOutputIsSilence = 16,
};

// Four-character codes, most significant byte first.
constexpr uint32_t fourcc(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

constexpr uint32_t FormatLinearPCM = fourcc("lpcm");
// Format flags: float, packed, non-interleaved (0x29).
constexpr uint32_t FormatFlagIsFloat = 0x1;
constexpr uint32_t FormatFlagIsPacked = 0x8;
constexpr uint32_t FormatFlagIsNonInterleaved = 0x20;
constexpr uint32_t CanonicalFormatFlags = FormatFlagIsFloat | FormatFlagIsPacked | FormatFlagIsNonInterleaved;

// ---- records -----------------------------------------------------------------

struct StreamFormat {
  double sampleRate;
  uint32_t formatID;
  uint32_t formatFlags;
  uint32_t bytesPerPacket;
  uint32_t framesPerPacket;
  uint32_t bytesPerFrame;
  uint32_t channelsPerFrame;
  uint32_t bitsPerChannel;
  uint32_t reserved;
};
static_assert(sizeof(StreamFormat) == 40);

// 32-bit float, packed, non-interleaved: what every unit renders.
constexpr StreamFormat canonicalFormat(double rate, uint32_t channels) {
  return StreamFormat{rate, FormatLinearPCM, CanonicalFormatFlags, 4, 1, 4, channels, 32, 0};
}

struct SMPTETime {
  int16_t subframes, subframeDivisor;
  uint32_t counter, type, flags;
  int16_t hours, minutes, seconds, frames;
};
static_assert(sizeof(SMPTETime) == 24);

enum TimeStampFlags : uint32_t { TimeStampSampleTimeValid = 1, TimeStampHostTimeValid = 2 };

struct TimeStamp {
  double sampleTime;   // samples: the first frame of the block
  uint64_t hostTime;   // nanoseconds of CLOCK_MONOTONIC
  double rateScalar;
  uint64_t wordClockTime;
  SMPTETime smpte;
  uint32_t flags;
  uint32_t reserved;
};
static_assert(sizeof(TimeStamp) == 64);

struct AudioBuffer {
  uint32_t numberChannels;
  uint32_t dataByteSize;  // bytes
  void* data;
};
static_assert(sizeof(AudioBuffer) == 16);

// A header of 8 bytes followed by `numberBuffers` buffers.
struct AudioBufferList {
  uint32_t numberBuffers;
  uint32_t pad;
  AudioBuffer buffers[1];
};
static_assert(offsetof(AudioBufferList, buffers) == 8);
constexpr size_t audioBufferListSize(uint32_t n) { return 8 + 16 * size_t(n ? n : 1); }

// A buffer list with room for up to N buffers, on the stack or in a record.
template <uint32_t N>
struct AudioBufferListN {
  uint32_t numberBuffers = N;
  uint32_t pad = 0;
  AudioBuffer buffers[N] = {};
  AudioBufferList& list() { return *reinterpret_cast<AudioBufferList*>(this); }
};

// The same with its buffers left unset, for the render path: a slice sets
// the buffers it uses, and clearing all N of them (1 KiB for 64) each slice
// would cost more than a small render.
template <uint32_t N>
struct RenderBufferList {
  uint32_t numberBuffers;
  uint32_t pad;
  AudioBuffer buffers[N];
  AudioBufferList& list() { return *reinterpret_cast<AudioBufferList*>(this); }
};

using RenderProc = Status (*)(void* refcon, uint32_t* flags, const TimeStamp* ts, uint32_t bus, uint32_t frames,
                              AudioBufferList* data);
struct RenderCallback {
  RenderProc proc;
  void* refcon;
};

using ScheduledSliceProc = void (*)(void* user, struct ScheduledSlice* slice);
struct ScheduledSlice {
  TimeStamp timeStamp;
  ScheduledSliceProc completion;
  void* user;
  uint32_t flags;
  uint32_t reserved;
  void* reserved2;
  uint32_t framesToRead;
  uint32_t pad;
  AudioBufferList* bufferList;
};

struct HostCallbacks {
  void* user;
  Status (*beatAndTempo)(void* user, double* beat, double* tempo);
  Status (*musicalTimeLocation)(void* user, uint32_t* offsetToNextBeat, float* numerator, uint32_t* denominator,
                                double* downBeat);
  Status (*transportState)(void* user, bool* playing, bool* changed, double* sample, bool* cycling,
                           double* cycleStart, double* cycleEnd);
};

struct HostIdentifier {
  const char* name;
  uint8_t major, minorAndBug, stage, nonRelease;
};

enum ParameterInfoFlags : uint32_t {
  ParamNameOwned = 1u << 4,
  ParamDisplaySquareRoot = 1u << 16,  // an editor shows the value on a square-root scale
  ParamHasClump = 1u << 20,
  ParamHasName = 1u << 27,  // the name field holds the parameter's name
  ParamIsReadable = 1u << 30,
  ParamIsWritable = 1u << 31,
};

// What a parameter's value measures (ParameterInfo::unit).
enum ParameterUnit : uint32_t {
  UnitGeneric = 0,
  UnitIndexed = 1,
  UnitBoolean = 2,
  UnitPercent = 3,
  UnitSeconds = 4,
  UnitSampleFrames = 5,
  UnitPhase = 6,
  UnitRate = 7,
  UnitHertz = 8,
  UnitCents = 9,
  UnitRelativeSemitones = 10,
  UnitMIDINoteNumber = 11,
  UnitMIDIController = 12,
  UnitDecibels = 13,
  UnitLinearGain = 14,
  UnitDegrees = 15,
  UnitPan = 18,
};
struct ParameterInfo {
  char name[52];
  uint32_t clumpId;
  uint32_t unit;
  float minValue, maxValue, defaultValue;
  uint32_t flags;
};
static_assert(sizeof(ParameterInfo) == 76);

// A channel configuration a unit supports (-1: any).
struct ChannelInfo {
  int16_t inChannels;
  int16_t outChannels;
};

struct NoteParams {
  uint32_t argCount;
  float pitch;
  float velocity;
};

struct ComponentDescription {
  uint32_t type;
  uint32_t subtype;
  uint32_t manufacturer;
  uint32_t flags;
  uint32_t mask;
};

// Kinds of unit by the first code of their description.
constexpr uint32_t TypeOutput = fourcc("auou");
constexpr uint32_t TypeMusicDevice = fourcc("aumu");
constexpr uint32_t TypeMixer = fourcc("aumx");
constexpr uint32_t TypeGenerator = fourcc("augn");
constexpr uint32_t TypeEffect = fourcc("aufx");
constexpr uint32_t SubtypeHALOutput = fourcc("ahal");
constexpr uint32_t ManufacturerSystem = fourcc("appl");

}  // namespace tlv::au
