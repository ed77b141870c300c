/* The DSP functions tlv-aurender hands a plug-in by name, in the call forms
 * the custom units take: sample and buffer functions answering a constant
 * (const:V), NaN (nan) or 1e39 (big), and a state function (zone16).
 * Thread: the caller's; the sample and buffer functions on the render thread. */
#ifndef TLV_PLUGINS_TOOLS_STANDINS_H
#define TLV_PLUGINS_TOOLS_STANDINS_H

#ifdef __cplusplus
extern "C" {
#endif

/* The value const:V, nan and big answer; set before the render starts. */
void standin_set_value(double value);

/* zone, state, input sample (or frequency), time, channel index, parameter block */
double standin_sample(void* zone, void* state, double in, double time, double channel, void* params);
/* zone, state, channel pointers, frames, time, channel count, parameter block:
 * every sample of every channel gets the value. */
void standin_buffer(void* zone, void* state, float** channels, unsigned long long frames, double time,
                    double channelCount, void* params);
/* The state: 16 bytes, zeroed, from a fixed area of this file (no zone
 * allocator is needed to stand in for one). */
void* standin_zone16(void* zone);

#ifdef __cplusplus
}
#endif

#endif
