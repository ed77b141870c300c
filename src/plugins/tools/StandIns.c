/* The stand-in DSP functions of tlv-aurender.
 * Thread: see StandIns.h. */
#include "StandIns.h"

#include <string.h>

/* One plain static serves the sample function and both buffer functions, so a later set replaces
   the value for all of them. */
static double standin_value = 0.0;

void standin_set_value(double value) { standin_value = value; }

double standin_sample(tlv_zone* zone, void* state, double x, double time, double channel, DspParamBlock* block) {
  (void)zone, (void)state, (void)x, (void)time, (void)channel, (void)block;
  return standin_value;
}

/* The channel count comes as a double and is cut to an int. The value is narrowed to float: 1e39
   is beyond the largest float (about 3.4e38), so it becomes infinity here under IEEE rules, while
   standin_sample returns it as a finite double. */
void standin_buffer(tlv_zone* zone, void* state, float** channels, uint64_t frames, double time, double channelCount,
                    DspParamBlock* block) {
  (void)zone, (void)state, (void)time, (void)block;
  for (int c = 0; c < (int)channelCount; ++c)
    for (uint64_t i = 0; i < frames; ++i) channels[c][i] = (float)standin_value;
}

int64_t standin_voice_buffer(tlv_zone* zone, void* state, float** channels, uint64_t frames, int64_t phase,
                             double frequency, double amplitude, double time, double channelCount,
                             DspParamBlock* block) {
  (void)frequency, (void)amplitude;
  standin_buffer(zone, state, channels, frames, time, channelCount, block);
  /* The slice is filled before the phase is looked at, so an ending voice has written its samples
     too. */
  return phase == DSP_PHASE_HELD ? -1 : 0;
}

void* standin_zone16(tlv_zone* zone) {
  void* state = zone != NULL ? zone->alloc(zone, 16) : NULL;
  if (state != NULL) memset(state, 0, 16);
  return state;
}
