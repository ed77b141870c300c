/* The DSP functions tlv-aurender hands a plug-in by name, in the call forms
 * of dsp_abi.h: sample and (effect or voice) buffer functions answering a constant (const:V),
 * NaN (nan) or 1e39 (big), and a state function (zone16).
 * Thread: the caller's; the sample and buffer functions on the render thread. */
#ifndef TLV_PLUGINS_TOOLS_STANDINS_H
#define TLV_PLUGINS_TOOLS_STANDINS_H

#include "platform/audiounit/dsp_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The value const:V, nan and big answer; set before the render starts. */
void standin_set_value(double value);

double standin_sample(tlv_zone* zone, void* state, double x, double time, double channel, DspParamBlock* block);
/* Every sample of every channel gets the value. */
void standin_buffer(tlv_zone* zone, void* state, float** channels, uint64_t frames, double time, double channelCount,
                    DspParamBlock* block);
/* The custom instrument's form: every sample of every channel gets the
 * value; a released voice ends at once (frame 0 of the slice). */
int64_t standin_voice_buffer(tlv_zone* zone, void* state, float** channels, uint64_t frames, int64_t phase,
                             double frequency, double amplitude, double time, double channelCount,
                             DspParamBlock* block);
/* The state: 16 zeroed bytes from the zone; NULL when they do not fit. */
void* standin_zone16(tlv_zone* zone);

#ifdef __cplusplus
}
#endif

#endif
