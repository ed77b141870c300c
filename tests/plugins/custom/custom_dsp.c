/* DSP functions in C for the custom plug-ins' tests.
 * Thread: see custom_dsp.h. */
#include "custom_dsp.h"

#include <math.h>
#include <string.h>

/* One probe serves every unit in the process: what tests feed the functions and what the functions
   record share it, so two rigs' calls mix unless it is cleared between them. */
DspProbe dsp_probe;

/* blockBytes falls back to 0 as well, so a test sets its fields after this call, not before. */
void dsp_probe_clear(void) { memset(&dsp_probe, 0, sizeof dsp_probe); }

/* Appends to parallel arrays at index calls. Once 4096 calls are held, later ones leave the arrays
   alone, but the block and its address still follow the latest call. */
static void record(double x, double time, double channel, void* state, DspParamBlock* block) {
  const uint32_t i = dsp_probe.calls;
  if (i < DSP_PROBE_CALLS) {
    dsp_probe.x[i] = x;
    dsp_probe.time[i] = time;
    dsp_probe.channel[i] = channel;
    dsp_probe.state[i] = state;
    dsp_probe.calls = i + 1;
  }
  const uint32_t bytes = dsp_probe.blockBytes != 0 ? dsp_probe.blockBytes : (uint32_t)sizeof(DspParamBlock);
  memcpy(dsp_probe.block, block, bytes <= sizeof dsp_probe.block ? bytes : sizeof dsp_probe.block);
  dsp_probe.blockAddress = (uintptr_t)block;
}

void* dsp_state_probe(tlv_zone* zone) {
  (void)zone;
  ++dsp_probe.stateCalls;
  return &dsp_probe;
}

/* Counts the call before allocating, so a refused allocation is counted too and NULL becomes the
   state. */
void* dsp_state_zone16(tlv_zone* zone) {
  ++dsp_probe.stateCalls;
  void* p = zone->alloc(zone, 16);
  if (p != NULL) memset(p, 0, 16);
  return p;
}

double dsp_sample_const(tlv_zone* z, void* s, double x, double t, double c, DspParamBlock* b) {
  (void)z, (void)s, (void)x, (void)t, (void)c, (void)b;
  return dsp_probe.value;
}

double dsp_sample_nan(tlv_zone* z, void* s, double x, double t, double c, DspParamBlock* b) {
  (void)z, (void)s, (void)x, (void)t, (void)c, (void)b;
  return NAN;
}

double dsp_sample_inf(tlv_zone* z, void* s, double x, double t, double c, DspParamBlock* b) {
  (void)z, (void)s, (void)x, (void)t, (void)c, (void)b;
  return INFINITY;
}

double dsp_sample_big(tlv_zone* z, void* s, double x, double t, double c, DspParamBlock* b) {
  (void)z, (void)s, (void)x, (void)t, (void)c, (void)b;
  /* Finite as a double; only narrowing to float, whose largest value is about 3.4e38, makes it
     infinite. */
  return 1e39;
}

double dsp_sample_identity(tlv_zone* z, void* s, double x, double t, double c, DspParamBlock* b) {
  (void)z, (void)s, (void)t, (void)c, (void)b;
  return x;
}

double dsp_sample_offset(tlv_zone* z, void* s, double x, double t, double c, DspParamBlock* b) {
  (void)z, (void)s, (void)t, (void)b;
  /* 0.5 on channel 0 gives 0.625, -0.25 on channel 1 gives 0.125; both are exact in binary, so
     tests may compare with ==. */
  return x + 0.125 + 0.25 * c;
}

double dsp_sample_record(tlv_zone* z, void* s, double x, double t, double c, DspParamBlock* b) {
  (void)z;
  record(x, t, c, s, b);
  return 0.0;
}

double dsp_sample_user(tlv_zone* z, void* s, double x, double t, double c, DspParamBlock* b) {
  (void)z, (void)s, (void)x, (void)t, (void)c;
  return dsp_param_user_bytes(b)[0] * 0.01;
}

double dsp_sample_user_neg(tlv_zone* z, void* s, double x, double t, double c, DspParamBlock* b) {
  (void)z, (void)s, (void)x, (void)t, (void)c;
  return dsp_param_user_bytes(b)[0] * -0.01;
}

void dsp_buffer_half(tlv_zone* z, void* s, float** channels, uint64_t frames, double time, double channelCount,
                     DspParamBlock* b) {
  (void)z;
  /* There is no single input sample here, so the channel count fills the x slot too. */
  record(channelCount, time, channelCount, s, b);
  /* record has already moved calls on, so the entry of this call is calls - 1. */
  if (dsp_probe.calls > 0) dsp_probe.frames[dsp_probe.calls - 1] = frames;
  for (uint64_t c = 0; c < (uint64_t)channelCount; ++c)
    for (uint64_t i = 0; i < frames; ++i) channels[c][i] = channels[c][i] * 0.5f + 0.1f;
}

int64_t dsp_voice_const(tlv_zone* z, void* s, float** channels, uint64_t frames, int64_t phase, double frequency,
                        double amplitude, double time, double channelCount, DspParamBlock* b) {
  (void)z;
  /* Taken before record moves calls on, so the extra fields land in the same entry. */
  const uint32_t i = dsp_probe.calls;
  record(frequency, time, channelCount, s, b);
  if (i < DSP_PROBE_CALLS) {
    dsp_probe.amplitude[i] = amplitude;
    dsp_probe.phase[i] = phase;
    dsp_probe.frames[i] = frames;
  }
  for (uint64_t c = 0; c < (uint64_t)channelCount; ++c)
    for (uint64_t f = 0; f < frames; ++f) channels[c][f] = (float)dsp_probe.value;
  return phase == DSP_PHASE_HELD ? -1 : dsp_probe.voiceEnd;
}
