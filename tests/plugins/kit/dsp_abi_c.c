/* The DSP call forms compiled as plain C: the calls the test makes from
 * C++ through here reach the same inline functions a C caller gets.
 * Thread: the test's own. */
#include "platform/audiounit/dsp_abi.h"

float dsp_abi_c_sanity(double x) { return audio_sanity(x); }

/* zone->alloc through the record's own pointer, as compiled code calls it. */
void* dsp_abi_c_alloc(tlv_zone* zone, uint64_t size) { return zone->alloc(zone, size); }

void dsp_abi_c_reset(tlv_zone* zone) { zone->reset(zone); }

void dsp_abi_c_init(tlv_zone* zone, void* memory, uint64_t capacity) { tlv_zone_init(zone, memory, capacity); }

uint64_t dsp_abi_c_block_size(void) { return sizeof(DspParamBlock); }
