// Control actions and calls into Scheme from the platform: the action
// methods, the callSchemeFunction: family, the audio hand-over, the test
// tone, and the movie methods, which have no movies to work on yet.
// Thread: actions on the sender's (main); calls on any; the audio
// hand-over on the target process's executer only.
#import <AppKit/AppKit.h>

#import "ObjCBridge/OBJCBridge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "AUHost/AUHost.h"
#include "CPPBridge/CPPBridge.h"
#include "ObjCBridge/ObjCTry.h"
#include "ObjCBridge/SchemeCalls.h"
#include "SchemeInterface/SchemeInterface.h"
#include "platform/audiounit/AudioUnitTypes.h"
#include "scheme/eval.h"

namespace {

// ---- helpers ------------------------------------------------------------------------

std::string text_of(NSString* s) {
  const char* utf8 = [s UTF8String];
  return utf8 ? utf8 : "";
}

// Reads the sender (a message it may not understand raises) and queues the
// action text it gives.
template <typename F>
void act(const char* method, F&& text) {
  std::string t;
  try {
    tlv::objc_try([&] { t = text(); });
  } catch (const tlv::PlatformException& e) {
    CPPBridge::error((std::string(method) + ": " + e.what()).c_str());
    return;
  }
  tlv::scheme_queue_action(t);
}

std::string action_text(NSInteger tag, const std::string& value) {
  return "(objc:action " + std::to_string(static_cast<int>(tag)) + " " + value + ")";
}

std::string real_text(double v) {
  char buf[400];  // DBL_MAX takes 309 digits before the point
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

std::vector<tlv::scheme_call_argument> call_arguments(NSArray* args) {
  std::vector<tlv::scheme_call_argument> out;
  for (NSUInteger i = 0; i < [args count]; i++) {
    id a = [args objectAtIndex:i];
    const bool number = [a isKindOfClass:[NSNumber class]];
    out.push_back({text_of([a description]), number});
  }
  return out;
}

// The interpreter's global binding of the name, or NIL.
cell* global_procedure(scheme* sc, const std::string& name) {
  cell* symbol = oblist_find_by_name(sc, name.c_str());
  if (symbol == nullptr || symbol == sc->NIL) return sc->NIL;
  cell* slot = find_slot_in_env(sc, sc->global_env, symbol, 1);
  return slot == sc->NIL ? sc->NIL : cdr(slot);
}

NSString* audio_key(NSString* name, NSString* side) { return [NSString stringWithFormat:@"%@-%@-audio", name, side]; }

}  // namespace

@implementation OBJCBridge (Actions)

// ---- control actions -------------------------------------------------------------------

- (void)objectAction:(id)sender {
  act("objectAction:",
      [&] { return action_text([sender tag], tlv::scheme_string_literal(text_of([sender description]))); });
}
- (void)itemAction:(id)sender {
  act("itemAction:",
      [&] { return action_text([sender tag], tlv::scheme_string_literal(text_of([[sender selectedItem] title]))); });
}
- (void)stringAction:(id)sender {
  act("stringAction:",
      [&] { return action_text([sender tag], tlv::scheme_string_literal(text_of([sender stringValue]))); });
}
- (void)boolAction:(id)sender {
  act("boolAction:", [&] { return action_text([sender tag], [sender intValue] != 0 ? "#t" : "#f"); });
}
- (void)integerAction:(id)sender {
  act("integerAction:", [&] { return action_text([sender tag], std::to_string([sender intValue])); });
}
- (void)floatAction:(id)sender {
  act("floatAction:", [&] { return action_text([sender tag], real_text(static_cast<double>([sender floatValue]))); });
}
- (void)doubleAction:(id)sender {
  act("doubleAction:", [&] { return action_text([sender tag], real_text([sender doubleValue])); });
}
- (void)textDidChange:(NSNotification*)notification {
  act("textDidChange:", [&] {
    return "(objc:text-did-change " + tlv::scheme_string_literal(text_of([[notification object] string])) + ")";
  });
}

// ---- calls into Scheme ---------------------------------------------------------------

+ (BOOL)callSchemeFunction:(NSString*)name withArgs:(NSArray*)args inProcess:(NSString*)process {
  const std::string text = tlv::scheme_call_text(text_of(name), call_arguments(args));
  return tlv::scheme_call_in_process(process ? text_of(process) : "primary process", text) ? YES : NO;
}
+ (BOOL)callSchemeFunction:(NSString*)name withArgs:(NSArray*)args {
  return [self callSchemeFunction:name withArgs:args inProcess:nil];
}
+ (BOOL)callSchemeFunction:(NSString*)name {
  return [self callSchemeFunction:name withArgs:nil inProcess:nil];
}
- (BOOL)callScheme:(NSString*)name withArgs:(NSArray*)args inProcess:(NSString*)process {
  return [OBJCBridge callSchemeFunction:name withArgs:args inProcess:process];
}
- (BOOL)callScheme:(NSString*)name withArgs:(NSArray*)args {
  return [OBJCBridge callSchemeFunction:name withArgs:args inProcess:nil];
}
- (BOOL)callScheme:(NSString*)name {
  return [OBJCBridge callSchemeFunction:name withArgs:nil inProcess:nil];
}

// The evaluation that called this goes on afterwards: the call runs on top
// of its stack (a new top-level evaluation would reset that stack).
- (void)callSchemeAudio:(void*)bufferList withFunction:(NSString*)name inProcess:(NSString*)process {
  tlv::SchemeInterface* target = nullptr;
  try {
    target = tlv::SchemeInterface::I(text_of(process));
  } catch (const tlv::SchemeInterfaceLookupError&) {
    CPPBridge::error("Bad Process Name");
    return;
  }
  if (tlv::SchemeInterface::executing() != target) {
    CPPBridge::error(
        ("callSchemeAudio:withFunction:inProcess: runs only on the evaluation thread of \"" + text_of(process) + "\"")
            .c_str());
    return;
  }
  const auto* list = static_cast<const tlv::au::AudioBufferList*>(bufferList);
  if (list == nullptr || list->numberBuffers < 2 || name == nil) {
    CPPBridge::error("callSchemeAudio:withFunction:inProcess: needs a function and a list of two buffers");
    return;
  }
  scheme* sc = target->getInterpreter();
  cell* procedure = global_procedure(sc, text_of(name));
  if (!is_closure(procedure) && !is_proc(procedure) && !is_foreign(procedure) && !is_continuation(procedure)) {
    CPPBridge::error(("callSchemeAudio:withFunction:inProcess: " + text_of(name) + " is no procedure").c_str());
    return;
  }
  NSString* left = audio_key(name, @"left");
  NSString* right = audio_key(name, @"right");
  const tlv::au::AudioBuffer* buffers = list->buffers;  // numberBuffers of them
  {
    std::lock_guard<std::mutex> lock(*dictionaryLock_);
    for (uint32_t i = 0; i < 2; i++)
      [_dictionary setObject:[NSData dataWithBytesNoCopy:buffers[i].data length:buffers[i].dataByteSize freeWhenDone:NO]
                      forKey:i == 0 ? left : right];
  }
  scheme_call_without_stack_reset(sc, procedure, sc->NIL);
  // The buffers are the caller's: no entry outlives the call.
  std::lock_guard<std::mutex> lock(*dictionaryLock_);
  [_dictionary removeObjectForKey:left];
  [_dictionary removeObjectForKey:right];
}

- (void)audioTestCode:(void*)bufferList {
  const auto* list = static_cast<const tlv::au::AudioBufferList*>(bufferList);
  if (list == nullptr) return;
  const float f = freq ? [freq floatValue] : 0.0f;
  const uint64_t time = tlv::AUHostClock::now();
  const float rate = static_cast<float>(tlv::AUHostClock::SAMPLERATE.load());
  const uint32_t frames = static_cast<uint32_t>(std::max(0, tlv::AUHost::FRAMES.load()));
  const tlv::au::AudioBuffer* buffers = list->buffers;  // numberBuffers of them
  for (uint32_t b = 0; b < std::min<uint32_t>(list->numberBuffers, 2); b++) {
    float* out = static_cast<float*>(buffers[b].data);
    const uint32_t n = out ? std::min(frames, buffers[b].dataByteSize / 4) : 0;
    for (uint32_t i = 0; i < n; i++) out[i] = 0.25f * sinf(f * 6.283196f * static_cast<float>(time + i) / rate);
  }
}

// ---- movies --------------------------------------------------------------------------------

- (void)loadQTMovie:(NSString*)path intoQTMovieView:(id)view {
  CPPBridge::error("movies are not available yet");
}
- (void)loadQTMovie:(NSArray*)viewAndPath {
  CPPBridge::error("movies are not available yet");
}
- (double)getQTMovieTime:(id)movie {
  CPPBridge::error("movies are not available yet");
  return 0.0;
}

@end

// Named to the linker: nothing else refers to this category of the static library.
extern "C" const char tlv_objcbridge_actions = 0;
