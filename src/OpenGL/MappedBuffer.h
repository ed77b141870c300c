// The data object "gl:map-buffer" answers: a mutable data object over a
// buffer's mapped memory, which it never copies or frees. Its length
// becomes 0 when the buffer is unmapped, deleted or its canvas closes, so
// the byte-buffer natives refuse it from then on instead of touching
// memory that is gone.
// Thread: made and invalidated by the holder of the canvas's context lock;
// read by the thread evaluating with it (the same thread, as a rule).
#pragma once

#import <Foundation/Foundation.h>

@interface TLVMappedBuffer : NSMutableData {
  void* bytes_;
  NSUInteger length_;
  unsigned target_;  // the GL target it was mapped through
  unsigned name_;    // the buffer's name
}
- (id)initWithBytes:(void*)bytes length:(NSUInteger)length target:(unsigned)target name:(unsigned)name;
- (void)invalidate;
- (unsigned)target;
- (unsigned)name;
@end
