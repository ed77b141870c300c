// A MIDI message as a platform object: a time stamp, a kind, a channel and
// three data bytes, each with its getter and setter.
// Thread: any; one thread at a time per object.
#pragma once

#import <Foundation/Foundation.h>

#include <cstdint>

@interface MIDIMessage : NSObject {
  int32_t _timestamp;
  uint8_t _type;
  uint8_t _channel;
  uint8_t _data1;
  uint8_t _data2;
  uint8_t _data3;
}
- (int32_t)timestamp;
- (void)setTimestamp:(int32_t)timestamp;
- (uint8_t)type;
- (void)setType:(uint8_t)type;
- (uint8_t)channel;
- (void)setChannel:(uint8_t)channel;
- (uint8_t)data1;
- (void)setData1:(uint8_t)data1;
- (uint8_t)data2;
- (void)setData2:(uint8_t)data2;
- (uint8_t)data3;
- (void)setData3:(uint8_t)data3;
@end
