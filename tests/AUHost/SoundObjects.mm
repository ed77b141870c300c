// Test support from the platform's object runtime (see SoundObjects.h).
// Thread: a process's executer.
#import <Foundation/Foundation.h>

#include "SoundObjects.h"

#include <cstring>
#include <string>

#include "platform/audiounit/AudioUnitTypes.h"
#include "scheme/native_args.h"

namespace tlv_test {

namespace {

// Samples kept alive for the "outside" layout: in memory, in no array.
NSMutableArray* kept_outside() {
  static NSMutableArray* kept = [[NSMutableArray alloc] init];
  return kept;
}

}  // namespace

cell* test_sound(scheme* sc, cell* args) {
  using tlv::argument, tlv::integer_argument;
  const std::string layout = string_value(argument(args, 0));
  const uint32_t frames = uint32_t(integer_argument(args, 1));
  const uint32_t channels = uint32_t(integer_argument(args, 2));
  if (layout == "empty") return mk_objc(sc, [[NSArray alloc] init]);
  if (layout == "no-data") return mk_objc(sc, [[NSArray alloc] initWithObjects:@"text", nil]);
  const size_t head = tlv::au::audioBufferListSize(channels);
  const size_t bytes = size_t(frames) * 4 * channels;
  const bool together = layout == "together";
  NSMutableData* list = [NSMutableData dataWithLength:head + (together ? bytes : 0)];
  NSMutableData* samples = [NSMutableData dataWithLength:bytes];
  auto* base = static_cast<float*>(together ? static_cast<void*>(static_cast<char*>([list mutableBytes]) + head)
                                            : [samples mutableBytes]);
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t i = 0; i < frames; ++i) base[size_t(c) * frames + i] = float(c + 1) * float(i + 1) / float(frames);
  auto* l = static_cast<tlv::au::AudioBufferList*>([list mutableBytes]);
  l->numberBuffers = channels;
  for (uint32_t c = 0; c < channels; ++c) l->buffers[c] = {1, frames * 4, base + size_t(c) * frames};
  if (layout == "beyond" && channels > 0) l->buffers[channels - 1].dataByteSize += 4;
  if (layout == "cut") [list setLength:head - 1];
  NSArray* array = nil;
  if (layout == "outside") {
    [kept_outside() addObject:samples];
    array = [[NSArray alloc] initWithObjects:list, nil];
  } else if (together) {
    array = [[NSArray alloc] initWithObjects:list, nil];
  } else {
    array = [[NSArray alloc] initWithObjects:list, samples, nil];
  }
  return mk_objc(sc, array);
}

}  // namespace tlv_test
