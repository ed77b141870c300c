// Streams over a connected socket, the platform's input and output stream
// classes as the TCP natives make them: the two streams of a pair share the
// descriptor, which is closed when the second of them closes or goes. They
// run on no run loop: a read waits for bytes, a write for room, each at
// most until the deadline of the evaluation that calls it (on an executer),
// or without limit elsewhere. Writes never raise SIGPIPE.
// Thread: whichever runs the Scheme code that uses them; no lock guards a
// stream, as none guards the platform's own.
#pragma once

#import <Foundation/Foundation.h>

namespace tlv {
struct stream_side;  // the stream's descriptor and state (TCPStreams.mm)
}

@interface TLVSocketInputStream : NSInputStream {
  tlv::stream_side* side_;
}
@end

@interface TLVSocketOutputStream : NSOutputStream {
  tlv::stream_side* side_;
}
@end

namespace tlv {

// A new array (owned by the caller) of the opened input and output streams
// over the descriptor, which they own from now on.
NSArray* socket_stream_pair(int fd);

}  // namespace tlv
