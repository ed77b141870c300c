/* The plug-in entry: the one C function a plug-in's shared object exports
 * (Talvoro<Class>Entry), its selectors and the records it exchanges. Plain C,
 * append-only: new selectors and fields go at the end, retired ones stay.
 * Thread: whatever thread the host makes the call on; render calls on the
 * audio render thread (see TALVORO_SELECT_RENDER). */
#ifndef TLV_PLATFORM_AUDIOUNIT_COMPONENTENTRY_H
#define TLV_PLATFORM_AUDIOUNIT_COMPONENTENTRY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Audio-unit status codes (AudioUnitTypes.h names them): 0 is success. */
typedef int32_t OSStatus;

/* The entry ABI this header describes. A host refuses a plug-in whose
 * description carries another number. */
enum { TALVORO_ENTRY_ABI = 1 };

/* Selectors: one per call of the unit interface. Numbers never change. */
enum TalvoroSelector {
  TALVORO_SELECT_DESCRIBE = 1,     /* describe: fills the description; no instance needed */
  TALVORO_SELECT_OPEN = 2,         /* makes the instance and stores it in *instanceStorage */
  TALVORO_SELECT_CLOSE = 3,        /* destroys it and clears *instanceStorage */
  TALVORO_SELECT_INITIALIZE = 4,
  TALVORO_SELECT_UNINITIALIZE = 5,
  TALVORO_SELECT_RESET = 6,               /* args.reset */
  TALVORO_SELECT_GET_PROPERTY_INFO = 7,   /* args.property: ioSize and writable are outputs */
  TALVORO_SELECT_GET_PROPERTY = 8,        /* args.property: data and ioSize */
  TALVORO_SELECT_SET_PROPERTY = 9,        /* args.property: data and size */
  TALVORO_SELECT_GET_PARAMETER = 10,      /* args.parameter: valueOut */
  TALVORO_SELECT_SET_PARAMETER = 11,      /* args.parameter: value at sampleTime */
  TALVORO_SELECT_RENDER = 12,             /* args.render; audio render thread: no allocation, no locks */
  TALVORO_SELECT_MIDI_EVENT = 13,         /* args.midi */
  TALVORO_SELECT_SYSEX = 14,              /* args.midi: bytes and length */
  TALVORO_SELECT_START_NOTE = 15,         /* args.note */
  TALVORO_SELECT_STOP_NOTE = 16,          /* args.note */
  TALVORO_SELECT_SET_INPUT_CALLBACK = 17  /* args.input; only while the unit is not initialized */
};

/* What a plug-in says about its unit before any instance exists. */
typedef struct TalvoroDescription {
  uint32_t abi;          /* TALVORO_ENTRY_ABI of the plug-in */
  uint32_t type;         /* four-character codes, most significant byte first */
  uint32_t subtype;
  uint32_t manufacturer; /* 'TLVO' for ours */
  uint32_t version;      /* 0x00010000 */
  uint32_t reserved;
  char className[64];    /* "TalvoroSampler": NUL-terminated */
  char name[64];         /* "Talvoro: Sampler": NUL-terminated */
} TalvoroDescription;

/* An input callback: the RenderProc form of AudioUnitTypes.h. `timeStamp`
 * points to a TimeStamp and `data` to an AudioBufferList whose buffers the
 * callee fills. Thread: audio render. */
typedef OSStatus (*TalvoroInputProc)(void* refcon, uint32_t* flags, const void* timeStamp, uint32_t bus,
                                     uint32_t frames, void* data);

typedef struct TalvoroPropertyArgs {
  uint32_t id, scope, element;
  uint32_t size;      /* set: bytes at data */
  void* data;         /* get: written, at most *ioSize bytes; set: read */
  uint32_t* ioSize;   /* get and info: bytes (in: room at data, out: bytes written or needed) */
  uint32_t* writable; /* info: 1 when the property can be set, else 0; may be null */
} TalvoroPropertyArgs;

typedef struct TalvoroParameterArgs {
  uint32_t id, scope, element;
  float value;          /* set */
  uint64_t sampleTime;  /* set: absolute sample of the host's clock; 0 at once */
  float* valueOut;      /* get */
} TalvoroParameterArgs;

typedef struct TalvoroRenderArgs {
  uint32_t* flags;        /* render action flags, in and out; may be null */
  const void* timeStamp;  /* a TimeStamp */
  uint32_t bus;           /* output bus */
  uint32_t frames;        /* at most the maximum frames per slice */
  void* data;             /* an AudioBufferList with one buffer per channel, frames x 4 bytes each */
} TalvoroRenderArgs;

typedef struct TalvoroMidiArgs {
  uint8_t status, data1, data2, pad;
  uint32_t length;       /* sysex: bytes at `bytes` */
  uint64_t sampleTime;   /* absolute sample of the host's clock */
  const uint8_t* bytes;  /* sysex */
} TalvoroMidiArgs;

typedef struct TalvoroNoteArgs {
  uint32_t instrument;   /* start */
  uint32_t group;
  uint32_t instance;     /* stop: the instance start returned */
  uint32_t pad;
  const void* params;    /* start: a NoteParams */
  uint64_t sampleTime;   /* absolute sample of the host's clock */
  uint32_t* instanceOut; /* start: the new note's instance; may be null */
} TalvoroNoteArgs;

typedef struct TalvoroInputArgs {
  uint32_t bus;          /* input bus */
  uint32_t pad;
  TalvoroInputProc proc; /* null: the input has no source */
  void* refcon;
} TalvoroInputArgs;

typedef struct TalvoroResetArgs {
  uint32_t scope, element;
} TalvoroResetArgs;

/* One call into the entry. `size` is sizeof(TalvoroCall) as the caller built
 * it: an entry refuses a call too small for the arguments of its selector. */
typedef struct TalvoroCall {
  uint32_t size;
  uint32_t selector; /* a TalvoroSelector */
  union {
    TalvoroDescription* describe; /* TALVORO_SELECT_DESCRIBE: filled */
    TalvoroPropertyArgs property;
    TalvoroParameterArgs parameter;
    TalvoroRenderArgs render;
    TalvoroMidiArgs midi;
    TalvoroNoteArgs note;
    TalvoroInputArgs input;
    TalvoroResetArgs reset;
  } args;
} TalvoroCall;

/* The exported entry: Talvoro<Class>Entry. `instanceStorage` holds the
 * instance between OPEN and CLOSE; DESCRIBE ignores it (it may be null). */
typedef OSStatus (*TalvoroEntryFn)(TalvoroCall* call, void** instanceStorage);

/* The codes of our eleven units: manufacturer 'TLVO'; instruments (with
 * voices) are music devices, every other unit an effect. */
enum {
  TALVORO_MANUFACTURER = 0x544C564F,   /* 'TLVO' */
  TALVORO_TYPE_EFFECT = 0x61756678,    /* 'aufx' */
  TALVORO_TYPE_INSTRUMENT = 0x61756D75, /* 'aumu' */
  TALVORO_SUBTYPE_SAMPLER = 0x74736D70,      /* 'tsmp' TalvoroSampler, type 'aumu' */
  TALVORO_SUBTYPE_RECORD = 0x74726563,       /* 'trec' TalvoroRecord, type 'aufx' */
  TALVORO_SUBTYPE_GATE = 0x74676174,         /* 'tgat' TalvoroGate, type 'aumu' */
  TALVORO_SUBTYPE_CUSTOM_MU = 0x74637375,    /* 'tcsu' TalvoroCustomMU, type 'aumu' */
  TALVORO_SUBTYPE_ANALYSIS = 0x74616E61,     /* 'tana' TalvoroAnalysis, type 'aufx' */
  TALVORO_SUBTYPE_OSCILLATOR = 0x746F7363,   /* 'tosc' TalvoroOscillator, type 'aufx' */
  TALVORO_SUBTYPE_CUSTOM = 0x74637374,       /* 'tcst' TalvoroCustom, type 'aufx' */
  TALVORO_SUBTYPE_SPLIT = 0x74737074,        /* 'tspt' TalvoroSplit, type 'aufx' */
  TALVORO_SUBTYPE_NOISE = 0x746E6F69,        /* 'tnoi' TalvoroNoise, type 'aufx' */
  TALVORO_SUBTYPE_TIMER = 0x74746D72,        /* 'ttmr' TalvoroTimer, type 'aufx' */
  TALVORO_SUBTYPE_CHANNEL_SPLIT = 0x7463686E /* 'tchn' TalvoroChannelSplit, type 'aufx' */
};

#ifdef __cplusplus
}
#endif

#endif
