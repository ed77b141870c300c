/* The call forms between the custom plug-ins and the DSP functions that
 * Scheme code compiles: the arena a function allocates in, the parameter
 * block, the four function types, and the output limiter.
 * Thread: every function here runs on the audio render thread (no
 * allocation outside the arena, no locks). Plain C; compiled without
 * -ffast-math, which would drop the NaN and infinity tests. */
#ifndef TLV_DSP_ABI_H
#define TLV_DSP_ABI_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An arena: blocks come from `memory` one after another, 16-byte aligned,
 * and all go at once with reset. It carries its own functions, so compiled
 * code allocates with zone->alloc(zone, size) and needs no symbol of the
 * plug-in. alloc answers NULL when the block does not fit. The plug-in owns
 * `memory` (made off the render thread) and resets the arena when the voice
 * or unit it belongs to ends; a block must not be used after that. */
typedef struct tlv_zone {
  void* (*alloc)(struct tlv_zone* zone, uint64_t size);
  void (*reset)(struct tlv_zone* zone);
  unsigned char* memory; /* capacity bytes, 16-byte aligned */
  uint64_t capacity;     /* bytes */
  uint64_t used;         /* bytes handed out since the last reset */
} tlv_zone;

static inline void* tlv_zone_alloc(tlv_zone* zone, uint64_t size) {
  if (size == 0) size = 1; /* a block of its own, never the end of the arena */
  const uint64_t start = (zone->used + 15u) & ~(uint64_t)15u;
  if (size > zone->capacity || start > zone->capacity - size) return NULL;
  zone->used = start + size;
  return zone->memory + start;
}

static inline void tlv_zone_reset(tlv_zone* zone) { zone->used = 0; }

/* An empty arena over `memory` (16-byte aligned) of `capacity` bytes. */
static inline void tlv_zone_init(tlv_zone* zone, void* memory, uint64_t capacity) {
  zone->alloc = tlv_zone_alloc;
  zone->reset = tlv_zone_reset;
  zone->memory = (unsigned char*)memory;
  zone->capacity = memory != NULL ? capacity : 0;
  zone->used = 0;
}

/* The block passed to every DSP call, 16-byte aligned, built for each slice:
 * ten parameters as doubles, then (custom effect only) the user bytes set
 * with the user-data property, from byte 80 on. */
#define DSP_PARAM_COUNT 10
typedef struct DspParamBlock {
  double params[DSP_PARAM_COUNT];
} DspParamBlock;

#ifdef __cplusplus
static_assert(sizeof(DspParamBlock) == 80, "ten doubles, then the user bytes");
#else
_Static_assert(sizeof(DspParamBlock) == 80, "ten doubles, then the user bytes");
#endif

/* The user bytes that follow the ten doubles. */
static inline unsigned char* dsp_param_user_bytes(DspParamBlock* block) { return (unsigned char*)(block + 1); }

/* The state for a slice (custom effect) or a voice (custom instrument),
 * given the unit's or the voice's arena. */
typedef void* (*DspStateFunction)(tlv_zone* zone);

/* One output sample. x: the input sample (custom effect, 0.0 without input)
 * or the voice's frequency in hertz (custom instrument); time: the slice's
 * first sample on the host clock plus the frame; channel: the channel index. */
typedef double (*DspSampleFunction)(tlv_zone* zone, void* state, double x, double time, double channel,
                                    DspParamBlock* block);

/* A whole slice in place: channels[c] holds `frames` floats of channel c
 * (the input, or silence without one). time: the slice's first sample. */
typedef void (*DspBufferFunction)(tlv_zone* zone, void* state, float** channels, uint64_t frames, double time,
                                  double channelCount, DspParamBlock* block);

/* The phase a voice buffer function is called in. */
enum { DSP_PHASE_HELD = 1, DSP_PHASE_RELEASED = 2, DSP_PHASE_FAST_RELEASED = 3 };

/* A voice's slice: channels[c] holds `frames` floats the function writes.
 * In the released phases a result of 0 or more ends the voice at that frame
 * of the slice; a negative one keeps it sounding. Ignored while held. */
typedef int64_t (*DspVoiceBufferFunction)(tlv_zone* zone, void* state, float** channels, uint64_t frames,
                                          int64_t phase, double frequency, double amplitude, double time,
                                          double channelCount, DspParamBlock* block);

/* The output limiter: x narrowed to a float first (so 1e39 becomes infinity);
 * NaN and infinity give 0, the rest is held within -0.99 .. 0.99. */
static inline float audio_sanity(double x) {
  const float f = (float)x;
  if (isnan(f) || isinf(f)) return 0.0f;
  if (f < -0.99f) return -0.99f;
  return f < 0.99f ? f : 0.99f;
}

#ifdef __cplusplus
}
#endif

#endif
