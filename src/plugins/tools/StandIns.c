/* The stand-in DSP functions of tlv-aurender.
 * Thread: see StandIns.h. */
#include "StandIns.h"

#include <string.h>

static double standin_value = 0.0;
static _Alignas(16) unsigned char standin_state[16];

void standin_set_value(double value) { standin_value = value; }

double standin_sample(void* zone, void* state, double in, double time, double channel, void* params) {
  (void)zone, (void)state, (void)in, (void)time, (void)channel, (void)params;
  return standin_value;
}

void standin_buffer(void* zone, void* state, float** channels, unsigned long long frames, double time,
                    double channelCount, void* params) {
  (void)zone, (void)state, (void)time, (void)params;
  for (int c = 0; c < (int)channelCount; ++c)
    for (unsigned long long i = 0; i < frames; ++i) channels[c][i] = (float)standin_value;
}

void* standin_zone16(void* zone) {
  (void)zone;
  memset(standin_state, 0, sizeof standin_state);
  return standin_state;
}
