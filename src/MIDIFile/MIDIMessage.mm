// A MIDI message as a platform object: plain accessors.
// Thread: any; one thread at a time per object.
#import "MIDIFile/MIDIMessage.h"

@implementation MIDIMessage
- (int32_t)timestamp {
  return _timestamp;
}
- (void)setTimestamp:(int32_t)timestamp {
  _timestamp = timestamp;
}
- (uint8_t)type {
  return _type;
}
- (void)setType:(uint8_t)type {
  _type = type;
}
- (uint8_t)channel {
  return _channel;
}
- (void)setChannel:(uint8_t)channel {
  _channel = channel;
}
- (uint8_t)data1 {
  return _data1;
}
- (void)setData1:(uint8_t)data1 {
  _data1 = data1;
}
- (uint8_t)data2 {
  return _data2;
}
- (void)setData2:(uint8_t)data2 {
  _data2 = data2;
}
- (uint8_t)data3 {
  return _data3;
}
- (void)setData3:(uint8_t)data3 {
  _data3 = data3;
}
@end
