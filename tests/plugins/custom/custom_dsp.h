/* DSP functions in C for the custom plug-ins' tests, in the call forms of
 * dsp_abi.h, and what they record of their calls.
 * Thread: the test sets dsp_probe before rendering; the functions run on
 * the render thread and write dsp_probe only there. */
#ifndef TLV_TESTS_CUSTOM_DSP_H
#define TLV_TESTS_CUSTOM_DSP_H

#include "platform/audiounit/dsp_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DSP_PROBE_CALLS 4096

typedef struct DspProbe {
  double value;           /* what the const functions answer */
  int64_t voiceEnd;       /* what dsp_voice_const answers in the released phases */
  uint32_t stateCalls;    /* calls of the state functions */
  uint32_t calls;         /* recorded calls below, at most DSP_PROBE_CALLS */
  double x[DSP_PROBE_CALLS], time[DSP_PROBE_CALLS], channel[DSP_PROBE_CALLS];
  double amplitude[DSP_PROBE_CALLS];  /* voice buffer calls */
  int64_t phase[DSP_PROBE_CALLS];
  uint64_t frames[DSP_PROBE_CALLS];
  void* state[DSP_PROBE_CALLS];
  uint32_t blockBytes;      /* how much of the block to copy: 80 when 0, at most 96 */
  unsigned char block[96];  /* the block of the last call */
  uintptr_t blockAddress;
} DspProbe;

extern DspProbe dsp_probe;

/* Clears the record, value and voiceEnd included. */
void dsp_probe_clear(void);

/* States: a pointer to dsp_probe; 16 zeroed bytes from the zone (NULL when
 * they do not fit). */
void* dsp_state_probe(tlv_zone* zone);
void* dsp_state_zone16(tlv_zone* zone);

/* Samples: the value; NaN; +infinity; 1e39 (past float); the input; the
 * input plus 0.125 + 0.25 x channel; recording x, time, channel, state and
 * the block (answers 0); user byte 0 x 0.01 and its negation. */
double dsp_sample_const(tlv_zone* zone, void* state, double x, double time, double channel, DspParamBlock* block);
double dsp_sample_nan(tlv_zone* zone, void* state, double x, double time, double channel, DspParamBlock* block);
double dsp_sample_inf(tlv_zone* zone, void* state, double x, double time, double channel, DspParamBlock* block);
double dsp_sample_big(tlv_zone* zone, void* state, double x, double time, double channel, DspParamBlock* block);
double dsp_sample_identity(tlv_zone* zone, void* state, double x, double time, double channel, DspParamBlock* block);
double dsp_sample_offset(tlv_zone* zone, void* state, double x, double time, double channel, DspParamBlock* block);
double dsp_sample_record(tlv_zone* zone, void* state, double x, double time, double channel, DspParamBlock* block);
double dsp_sample_user(tlv_zone* zone, void* state, double x, double time, double channel, DspParamBlock* block);
double dsp_sample_user_neg(tlv_zone* zone, void* state, double x, double time, double channel, DspParamBlock* block);

/* Effect buffers: halves every sample and adds 0.1; records frames, time and
 * channel count (one call each). */
void dsp_buffer_half(tlv_zone* zone, void* state, float** channels, uint64_t frames, double time,
                     double channelCount, DspParamBlock* block);

/* Voice buffers: every sample is the value; records phase, frames,
 * amplitude, time; answers voiceEnd in the released phases, -1 held. */
int64_t dsp_voice_const(tlv_zone* zone, void* state, float** channels, uint64_t frames, int64_t phase,
                        double frequency, double amplitude, double time, double channelCount, DspParamBlock* block);

#ifdef __cplusplus
}
#endif

#endif
