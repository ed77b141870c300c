/* The plug-ins' shim over GNUstep objects: class checks, then the few calls
 * the record, analysis and timer units make. Exceptions end here as -10851.
 * Thread: any but the audio render thread; each call registers its thread. */
#import <Foundation/Foundation.h>
#include <stdlib.h>
#include <string.h>

#include "ObjectShim.h"

static void attach(void) { GSRegisterCurrentThread();
}

static BOOL is_kind(void* object, Class cls) {
  return object != NULL && [(id)object isKindOfClass:cls];
}

static int32_t tlv_shim_data_bytes_inner(void* data, void** bytes, uint32_t* length) {
  if (!is_kind(data, [NSMutableData class])) return TLV_SHIM_BAD_OBJECT;
  NSMutableData* d = (NSMutableData*)data;
  if (bytes != NULL) *bytes = [d mutableBytes];
  if (length != NULL) *length = (uint32_t)[d length];
  return TLV_SHIM_OK;
}

static int32_t tlv_shim_retain_data_inner(void* data) {
  if (!is_kind(data, [NSMutableData class])) return TLV_SHIM_BAD_OBJECT;
  [(id)data retain];
  return TLV_SHIM_OK;
}

static void tlv_shim_release_inner(void* object) {
  if (object != NULL) [(id)object release];
}

static int32_t tlv_shim_array_count_inner(void* array, uint32_t* count) {
  if (!is_kind(array, [NSMutableArray class])) return TLV_SHIM_BAD_OBJECT;
  *count = (uint32_t)[(NSMutableArray*)array count];
  return TLV_SHIM_OK;
}

static int32_t tlv_shim_array_put_float_inner(void* array, uint32_t index, float value) {
  if (!is_kind(array, [NSMutableArray class])) return TLV_SHIM_BAD_OBJECT;
  NSMutableArray* a = (NSMutableArray*)array;
  const NSUInteger count = [a count];
  if (index > count) return TLV_SHIM_BAD_OBJECT;
  NSNumber* n = [[NSNumber alloc] initWithFloat:value];
  int32_t status = TLV_SHIM_OK;
  @try {
    if (index == count)
      [a addObject:n];
    else
      [a replaceObjectAtIndex:index withObject:n];
  } @catch (NSException* e) {
    status = TLV_SHIM_BAD_OBJECT;
  }
  [n release];
  return status;
}

static int32_t append_owned(void* array, id object) {
  int32_t status = TLV_SHIM_OK;
  @try {
    [(NSMutableArray*)array addObject:object];
  } @catch (NSException* e) {
    status = TLV_SHIM_BAD_OBJECT;
  }
  [object release];
  return status;
}

static int32_t tlv_shim_array_append_dictionary_inner(void* array) {
  if (!is_kind(array, [NSMutableArray class])) return TLV_SHIM_BAD_OBJECT;
  return append_owned(array, [[NSMutableDictionary alloc] init]);
}

static int32_t tlv_shim_array_append_array_inner(void* array) {
  if (!is_kind(array, [NSMutableArray class])) return TLV_SHIM_BAD_OBJECT;
  return append_owned(array, [[NSMutableArray alloc] init]);
}

static int32_t tlv_shim_array_append_data_inner(void* array, void* bytes, uint32_t length) {
  if (!is_kind(array, [NSMutableArray class])) {
    free(bytes);
    return TLV_SHIM_BAD_OBJECT;
  }
  return append_owned(array, [[NSData alloc] initWithBytesNoCopy:bytes length:length freeWhenDone:YES]);
}

static void* tlv_shim_new_data_inner(uint32_t length) {
  return [[NSMutableData alloc] initWithLength:length];
}

static void* tlv_shim_new_array_inner(void) {
  return [[NSMutableArray alloc] init];
}

static void* tlv_shim_new_dictionary_inner(void) {
  return [[NSMutableDictionary alloc] init];
}

static void* tlv_shim_array_item_inner(void* array, uint32_t index) {
  if (!is_kind(array, [NSArray class]) || index >= [(NSArray*)array count]) return NULL;
  return [(NSArray*)array objectAtIndex:index];
}

static int32_t tlv_shim_array_item_kind_inner(void* array, uint32_t index) {
  id item = (id)tlv_shim_array_item_inner(array, index);
  if (item == nil) return TLV_SHIM_NONE;
  if ([item isKindOfClass:[NSDictionary class]]) return TLV_SHIM_DICTIONARY;
  if ([item isKindOfClass:[NSArray class]]) return TLV_SHIM_ARRAY;
  if ([item isKindOfClass:[NSData class]]) return TLV_SHIM_DATA;
  if ([item isKindOfClass:[NSNumber class]] && strcmp([item objCType], @encode(float)) == 0) return TLV_SHIM_FLOAT;
  return TLV_SHIM_OTHER;
}

static int32_t tlv_shim_any_data_bytes_inner(void* data, const void** bytes, uint32_t* length) {
  if (!is_kind(data, [NSData class])) return TLV_SHIM_BAD_OBJECT;
  *bytes = [(NSData*)data bytes];
  *length = (uint32_t)[(NSData*)data length];
  return TLV_SHIM_OK;
}

static int32_t tlv_shim_collection_count_inner(void* collection, uint32_t* count) {
  if (!is_kind(collection, [NSArray class]) && !is_kind(collection, [NSDictionary class])) return TLV_SHIM_BAD_OBJECT;
  *count = (uint32_t)[(id)collection count];
  return TLV_SHIM_OK;
}

static int32_t tlv_shim_array_float_inner(void* array, uint32_t index, float* value) {
  if (tlv_shim_array_item_kind_inner(array, index) != TLV_SHIM_FLOAT) return TLV_SHIM_BAD_OBJECT;
  *value = [(NSNumber*)tlv_shim_array_item_inner(array, index) floatValue];
  return TLV_SHIM_OK;
}

static uint32_t tlv_shim_retain_count_inner(void* object) {
  return object != NULL ? (uint32_t)[(id)object retainCount] : 0;
}

/* The entry points: each runs inside an autorelease pool of its own, since
 * the calling threads (interpreter threads, tests) keep none. */
#define IN_POOL(type, call)                                         \
  attach();                                                         \
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];       \
  type result = call;                                               \
  [pool drain];                                                     \
  return result
int32_t tlv_shim_data_bytes(void* data, void** bytes, uint32_t* length) {
  IN_POOL(int32_t, tlv_shim_data_bytes_inner(data, bytes, length));
}
int32_t tlv_shim_retain_data(void* data) {
  IN_POOL(int32_t, tlv_shim_retain_data_inner(data));
}
void tlv_shim_release(void* object) {
  attach();
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  tlv_shim_release_inner(object);
  [pool drain];
}
int32_t tlv_shim_array_count(void* array, uint32_t* count) {
  IN_POOL(int32_t, tlv_shim_array_count_inner(array, count));
}
int32_t tlv_shim_array_put_float(void* array, uint32_t index, float value) {
  IN_POOL(int32_t, tlv_shim_array_put_float_inner(array, index, value));
}
int32_t tlv_shim_array_append_dictionary(void* array) {
  IN_POOL(int32_t, tlv_shim_array_append_dictionary_inner(array));
}
int32_t tlv_shim_array_append_array(void* array) {
  IN_POOL(int32_t, tlv_shim_array_append_array_inner(array));
}
int32_t tlv_shim_array_append_data(void* array, void* bytes, uint32_t length) {
  IN_POOL(int32_t, tlv_shim_array_append_data_inner(array, bytes, length));
}
void* tlv_shim_new_data(uint32_t length) {
  IN_POOL(void*, tlv_shim_new_data_inner(length));
}
void* tlv_shim_new_array(void) {
  IN_POOL(void*, tlv_shim_new_array_inner());
}
void* tlv_shim_new_dictionary(void) {
  IN_POOL(void*, tlv_shim_new_dictionary_inner());
}
void* tlv_shim_array_item(void* array, uint32_t index) {
  IN_POOL(void*, tlv_shim_array_item_inner(array, index));
}
int32_t tlv_shim_array_item_kind(void* array, uint32_t index) {
  IN_POOL(int32_t, tlv_shim_array_item_kind_inner(array, index));
}
int32_t tlv_shim_any_data_bytes(void* data, const void** bytes, uint32_t* length) {
  IN_POOL(int32_t, tlv_shim_any_data_bytes_inner(data, bytes, length));
}
int32_t tlv_shim_collection_count(void* collection, uint32_t* count) {
  IN_POOL(int32_t, tlv_shim_collection_count_inner(collection, count));
}
int32_t tlv_shim_array_float(void* array, uint32_t index, float* value) {
  IN_POOL(int32_t, tlv_shim_array_float_inner(array, index, value));
}
uint32_t tlv_shim_retain_count(void* object) {
  IN_POOL(uint32_t, tlv_shim_retain_count_inner(object));
}
