// Fills the bridge hooks with the platform's thread registration,
// autorelease pools, compiled code's functions on objects and the reading of
// data, array and bitmap objects, and sets the object hooks of the interpreter core
// on a copy of the hooks in force (setting a fresh set would put every other
// hook back to its default).
// Thread: main, once, before any other thread starts.
#import <AppKit/NSBitmapImageRep.h>
#import <Foundation/Foundation.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "NativeScheme/NativeScheme.h"
#include "ObjCBridge/BoundedDescription.h"
#include "ObjCBridge/BridgeHooks.h"
#include "ObjCBridge/BridgeInit.h"
#include "ObjCBridge/CompiledObjC.h"
#import "ObjCBridge/OBJCBridge.h"
#include "ObjCBridge/ObjCTry.h"
#include "scheme/scheme_hooks.h"

namespace {

void attach_thread() { GSRegisterCurrentThread(); }

void* push_pool() { return [[NSAutoreleasePool alloc] init]; }

void pop_pool(void* pool) {
  if (pool != nullptr) [static_cast<NSAutoreleasePool*>(pool) drain];
}

bool is_collection(id o) {
  return [o isKindOfClass:[NSArray class]] || [o isKindOfClass:[NSDictionary class]] ||
         [o isKindOfClass:[NSSet class]];
}

// Data and array objects as plain memory (see BridgeHooks.h). A message
// that raises (an object that only claims a class) answers false; the
// exception's texts are not wanted, so none are copied out.
template <typename F>
bool platform_read(F&& read) {
  struct Context {
    F* read;
    bool answered;
  } context{&read, false};
  auto call = [](void* c) {
    Context* k = static_cast<Context*>(c);
    k->answered = (*k->read)();
  };
  return tlv_objc_try(call, &context, nullptr, 0, nullptr, 0) == 0 && context.answered;
}

// The classes asked about, looked up once rather than by name at each call.
Class data_class() {
  static Class c = [NSData class];
  return c;
}
Class mutable_data_class() {
  static Class c = [NSMutableData class];
  return c;
}
Class bitmap_class() {
  static Class c = [NSBitmapImageRep class];
  return c;
}

bool data_bytes(void* object, const void** bytes, size_t* length) {
  id o = static_cast<id>(object);
  return o != nil && platform_read([&] {
    if (![o isKindOfClass:data_class()]) return false;
    *bytes = [static_cast<NSData*>(o) bytes];
    *length = [static_cast<NSData*>(o) length];
    return true;
  });
}

bool array_count(void* object, size_t* count) {
  id o = static_cast<id>(object);
  return o != nil && platform_read([&] {
    if (![o isKindOfClass:[NSArray class]]) return false;
    *count = [static_cast<NSArray*>(o) count];
    return true;
  });
}

bool array_element(void* object, size_t index, void** element) {
  id o = static_cast<id>(object);
  return o != nil && platform_read([&] {
    if (![o isKindOfClass:[NSArray class]] || index >= [static_cast<NSArray*>(o) count]) return false;
    *element = [static_cast<NSArray*>(o) objectAtIndex:index];
    return true;
  });
}

// Takes a reference to each element (a dictionary's keys and values). The
// arrays made to list them go at once, so that only the collection and
// these references hold the elements afterwards.
void retain_elements(id o, std::vector<id>& into) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  NSArray* all = [o isKindOfClass:[NSDictionary class]] ? [[o allKeys] arrayByAddingObjectsFromArray:[o allValues]]
                 : [o isKindOfClass:[NSSet class]]      ? [o allObjects]
                                                        : o;
  for (NSUInteger i = 0; i < [all count]; i++) into.push_back([[all objectAtIndex:i] retain]);
  [pool drain];
}

// The collector releases the one reference an object cell owns when it
// reuses the cell, on the thread that owns the interpreter. The last
// reference to a collection would make the platform release a chain of
// nested collections by recursion, one level a frame, past the stack's end
// for a chain 300 000 deep: the elements are retained first, so that the
// collection goes alone, and each is then released the same way, in a loop.
void release_object(void* object) {
  id o = static_cast<id>(object);
  if (o == nil) return;
  if ([o retainCount] != 1 || !is_collection(o)) {
    [o release];
    return;
  }
  std::vector<id> pending{o};
  while (!pending.empty()) {
    id x = pending.back();
    pending.pop_back();
    if ([x retainCount] == 1 && is_collection(x)) retain_elements(x, pending);
    [x release];
  }
}

bool data_view(void* object, tlv::DataView* view) {
  id o = static_cast<id>(object);
  *view = tlv::DataView{};
  return o == nil || platform_read([&] {
    view->isMutable = [o isKindOfClass:mutable_data_class()];
    if (!view->isMutable && ![o isKindOfClass:data_class()]) return true;
    view->isData = true;
    view->length = [static_cast<NSData*>(o) length];
    view->bytes = view->isMutable ? [static_cast<NSMutableData*>(o) mutableBytes]
                                  : const_cast<void*>([static_cast<NSData*>(o) bytes]);
    return true;
  });
}

bool image_view(void* object, tlv::ImageView* view) {
  id o = static_cast<id>(object);
  *view = tlv::ImageView{};
  return o == nil || platform_read([&] {
    if (![o isKindOfClass:bitmap_class()]) return true;
    NSBitmapImageRep* rep = o;
    view->isImage = true;
    view->data = [rep bitmapData];
    view->width = [rep pixelsWide];
    view->height = [rep pixelsHigh];
    view->bytesPerRow = [rep bytesPerRow];
    view->bitsPerSample = [rep bitsPerSample];
    view->bitsPerPixel = [rep bitsPerPixel];
    view->samplesPerPixel = [rep samplesPerPixel];
    view->planar = [rep isPlanar];
    view->format = static_cast<unsigned>([rep bitmapFormat]);
    return true;
  });
}

// Values built for C++ code (see BridgeHooks.h). A raising message answers
// false or null, as the reads do.
void* new_array() { return [[NSMutableArray alloc] init]; }

void* new_dictionary() { return [[NSMutableDictionary alloc] init]; }

void* new_owned_data(void* bytes, size_t length) {
  return [[NSData alloc] initWithBytesNoCopy:bytes length:length freeWhenDone:YES];
}

NSNumber* number_of(double value, char kind) {
  return kind == 'f' ? [NSNumber numberWithFloat:static_cast<float>(value)]
                     : [NSNumber numberWithLongLong:static_cast<long long>(value)];
}

bool array_add(void* array, void* object) {
  id a = static_cast<id>(array), o = static_cast<id>(object);
  return a != nil && o != nil && platform_read([&] {
    if (![a isKindOfClass:[NSMutableArray class]]) return false;
    [a addObject:o];
    return true;
  });
}

bool array_add_string(void* array, const char* utf8) {
  id a = static_cast<id>(array);
  return a != nil && utf8 != nullptr && platform_read([&] {
    NSString* s = [NSString stringWithUTF8String:utf8];
    if (s == nil || ![a isKindOfClass:[NSMutableArray class]]) return false;
    [a addObject:s];
    return true;
  });
}

bool array_add_number(void* array, double value, char kind) {
  id a = static_cast<id>(array);
  return a != nil && platform_read([&] {
    if (![a isKindOfClass:[NSMutableArray class]]) return false;
    [a addObject:number_of(value, kind)];
    return true;
  });
}

bool dictionary_set(void* dictionary, const char* key, id value) {
  id d = static_cast<id>(dictionary);
  return d != nil && key != nullptr && value != nil && platform_read([&] {
    NSString* k = [NSString stringWithUTF8String:key];
    if (k == nil || ![d isKindOfClass:[NSMutableDictionary class]]) return false;
    [d setObject:value forKey:k];
    return true;
  });
}

bool dictionary_set_string(void* dictionary, const char* key, const char* utf8) {
  return utf8 != nullptr && dictionary_set(dictionary, key, [NSString stringWithUTF8String:utf8]);
}

bool dictionary_set_number(void* dictionary, const char* key, double value, char kind) {
  return dictionary_set(dictionary, key, number_of(value, kind));
}

void release_reference(void* object) { [static_cast<id>(object) release]; }

// Bounded: a collection that holds itself or nests too deep prints without
// exhausting the stack (BoundedDescription.h).
size_t describe_object(void* object, char* buf, size_t n) {
  if (n == 0) return 0;
  const std::string text = tlv::bounded_description(object, n - 1);
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  return std::strlen(buf);
}

}  // namespace

extern "C" void tlv_bridge_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Objects autoreleased on the main thread outside any task land here.
    [[NSAutoreleasePool alloc] init];
    tlv::BRIDGE_HOOKS = {attach_thread,  push_pool,      pop_pool,         tlv::compiled_objc_function,
                         data_bytes,     array_count,    array_element,    data_view,
                         image_view,     new_array,      new_dictionary,   new_owned_data,
                         array_add,      array_add_string, array_add_number, dictionary_set_string,
                         dictionary_set_number, release_reference};
    scheme_hooks hooks = scheme_get_hooks();
    hooks.objc_release = release_object;
    hooks.objc_describe = describe_object;
    scheme_set_hooks(hooks);
    // The bridge object lives for the run; its port opens later, if at all.
    tlv::NativeScheme::BRIDGE.store([[OBJCBridge alloc] init]);
  });
}
