/* The plug-ins' only road to the Objective-C objects that Scheme hands them as
 * property data: bytes of mutable data, numbers, dictionaries and arrays put
 * into mutable arrays, and objects made for tests and tools. Each call checks
 * the object's class and answers -10851 for a null or wrong object.
 * Thread: any thread but the audio render thread (each call registers its
 * thread with the object runtime first). */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { TLV_SHIM_OK = 0, TLV_SHIM_BAD_OBJECT = -10851 };

/* A mutable data's bytes and length; they stay valid while it lives and is
 * not resized. */
int32_t tlv_shim_data_bytes(void* data, void** bytes, uint32_t* length);
/* Keeps a mutable data alive until the matching release. */
int32_t tlv_shim_retain_data(void* data);
void tlv_shim_release(void* object);

int32_t tlv_shim_array_count(void* array, uint32_t* count);
/* A Float32 number at `index`: replaces the item there, or appends when
 * `index` equals the count; past the count -10851. */
int32_t tlv_shim_array_put_float(void* array, uint32_t index, float value);
int32_t tlv_shim_array_append_dictionary(void* array);
int32_t tlv_shim_array_append_array(void* array);
/* Appends a data that owns `bytes` (from malloc) and frees them with itself;
 * on refusal the bytes are freed here. */
int32_t tlv_shim_array_append_data(void* array, void* bytes, uint32_t length);

/* New objects, owned by the caller (tlv_shim_release). */
void* tlv_shim_new_data(uint32_t length);
void* tlv_shim_new_array(void);
void* tlv_shim_new_dictionary(void);

/* What an array holds at `index`. */
enum { TLV_SHIM_NONE = 0, TLV_SHIM_DICTIONARY, TLV_SHIM_ARRAY, TLV_SHIM_DATA, TLV_SHIM_FLOAT, TLV_SHIM_OTHER };
int32_t tlv_shim_array_item_kind(void* array, uint32_t index);
/* The item at `index` itself (borrowed), or null. */
void* tlv_shim_array_item(void* array, uint32_t index);
/* Bytes of any data object (mutable or not) and the count of a dictionary or
 * array. */
int32_t tlv_shim_any_data_bytes(void* data, const void** bytes, uint32_t* length);
int32_t tlv_shim_collection_count(void* collection, uint32_t* count);
int32_t tlv_shim_array_float(void* array, uint32_t index, float* value);
/* How many holders keep an object alive (0 for null). */
uint32_t tlv_shim_retain_count(void* object);

#ifdef __cplusplus
}
#endif
