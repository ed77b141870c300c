// The mapped buffer's data object (MappedBuffer.h).
// Thread: see MappedBuffer.h.
#import "OpenGL/MappedBuffer.h"

@implementation TLVMappedBuffer

// The class cluster's initialisers all end in this one; ours keeps the
// memory as it is (never freed) instead of passing it up.
- (id)initWithBytesNoCopy:(void*)bytes length:(NSUInteger)length freeWhenDone:(BOOL)shouldFree {
  bytes_ = bytes;
  length_ = length;
  return self;
}

- (id)initWithBytes:(void*)bytes length:(NSUInteger)length target:(unsigned)target name:(unsigned)name {
  if ((self = [self initWithBytesNoCopy:bytes length:length freeWhenDone:NO]) == nil) return nil;
  target_ = target;
  name_ = name;
  return self;
}

- (void)invalidate {
  bytes_ = nullptr;
  length_ = 0;
}

- (unsigned)target {
  return target_;
}
- (unsigned)name {
  return name_;
}

- (NSUInteger)length {
  return length_;
}
- (const void*)bytes {
  return bytes_;
}
- (void*)mutableBytes {
  return bytes_;
}
// The mapping's size is the buffer's: it never grows; shrinking only
// shortens what may be touched.
- (void)setLength:(NSUInteger)length {
  if (length < length_) length_ = length;
}
- (NSUInteger)capacity {
  return length_;
}
- (id)initWithCapacity:(NSUInteger)capacity {
  return [self initWithBytes:nullptr length:0 target:0 name:0];
}
- (id)copyWithZone:(NSZone*)zone {
  return [[NSData allocWithZone:zone] initWithBytes:bytes_ length:length_];
}
- (id)mutableCopyWithZone:(NSZone*)zone {
  return [[NSMutableData allocWithZone:zone] initWithBytes:bytes_ length:length_];
}

@end
