// Streams over a connected socket: the shared descriptor, the waits bounded
// by the calling evaluation's deadline, and the two stream classes.
// Thread: the stream's user (see TCPStreams.h).
#import "ObjCBridge/TCPStreams.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include "AUHost/AUHostClock.h"
#include "SchemeInterface/SchemeInterface.h"

namespace tlv {

// ---- types ---------------------------------------------------------------------

// The descriptor both streams of a pair use; closed when the last of them
// lets go of it.
struct shared_socket {
  int fd;
  ~shared_socket() { ::close(fd); }
};

// What each stream keeps (an object's instance variables cannot be C++
// objects with constructors here). `socket` is null once the stream closed.
struct stream_side {
  std::shared_ptr<shared_socket> socket;
  NSStreamStatus status = NSStreamStatusNotOpen;
  NSError* error = nil;  // owned: the last failure, nil before any
  id delegate = nil;     // not owned; nil stands for the stream itself
};

}  // namespace tlv

using tlv::shared_socket;
using tlv::stream_side;

namespace {

// ---- helpers -----------------------------------------------------------------------

void fail(stream_side* s, int error, bool fatal) {
  [s->error release];
  s->error = [[NSError alloc] initWithDomain:NSPOSIXErrorDomain code:error userInfo:nil];
  if (fatal) s->status = NSStreamStatusError;
}

// Waits until the descriptor is ready for the events: 1 ready (or at its
// end, or failed: the next call tells), 0 when the calling evaluation's
// deadline passed first. On an executer the deadline is its interpreter's,
// counted both on the sample clock and, should the clock stand still, as
// the wall time it stood for when the wait began.
int wait_for(int fd, short events) {
  uint64_t deadline = NO_DEADLINE;
  if (tlv::SchemeInterface* p = tlv::SchemeInterface::executing())
    if (scheme* sc = p->getInterpreter()) deadline = sc->deadline;
  using clock = std::chrono::steady_clock;
  auto wallEnd = clock::time_point::max();
  if (deadline != NO_DEADLINE) {
    const uint64_t now = tlv::AUHostClock::now();
    const double rate = std::max(1, tlv::AUHostClock::SAMPLERATE.load());
    const double seconds = deadline > now ? static_cast<double>(deadline - now) / rate : 0.0;
    wallEnd = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
  }
  for (;;) {
    int slice = 100;
    if (wallEnd != clock::time_point::max()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wallEnd - clock::now()).count();
      slice = static_cast<int>(std::clamp<long long>(left, 0, 100));
    }
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, slice);
    if (n > 0) return 1;
    if (n < 0 && errno != EINTR) return 1;
    if (deadline != NO_DEADLINE && (tlv::AUHostClock::now() >= deadline || clock::now() >= wallEnd)) return 0;
  }
}

bool ready_now(stream_side* s, short events) {
  if (s->status != NSStreamStatusOpen || !s->socket) return false;
  pollfd p{s->socket->fd, events, 0};
  return ::poll(&p, 1, 0) > 0;
}

void open_side(stream_side* s) {
  if (s->status == NSStreamStatusNotOpen) s->status = s->socket ? NSStreamStatusOpen : NSStreamStatusError;
}

void close_side(stream_side* s) {
  s->socket.reset();
  if (s->status != NSStreamStatusError) s->status = NSStreamStatusClosed;
}

}  // namespace

// ---- the stream classes -----------------------------------------------------------------

@interface TLVSocketInputStream ()
- (id)initWithSocket:(const std::shared_ptr<shared_socket>&)socket;
@end

@implementation TLVSocketInputStream

- (id)initWithSocket:(const std::shared_ptr<shared_socket>&)socket {
  if ((self = [super init]) == nil) return nil;
  side_ = new stream_side{socket};
  return self;
}
- (void)dealloc {
  [side_->error release];
  delete side_;
  [super dealloc];
}
- (void)open {
  open_side(side_);
}
- (void)close {
  close_side(side_);
}
- (NSStreamStatus)streamStatus {
  return side_->status;
}
- (NSError*)streamError {
  return side_->error;
}
- (id)delegate {
  return side_->delegate ? side_->delegate : self;
}
- (void)setDelegate:(id)delegate {
  side_->delegate = delegate == self ? nil : delegate;
}
- (id)propertyForKey:(NSString*)key {
  return nil;
}
- (BOOL)setProperty:(id)property forKey:(NSString*)key {
  return NO;
}
- (void)scheduleInRunLoop:(NSRunLoop*)loop forMode:(NSString*)mode {
}
- (void)removeFromRunLoop:(NSRunLoop*)loop forMode:(NSString*)mode {
}
- (BOOL)getBuffer:(uint8_t**)buffer length:(NSUInteger*)length {
  return NO;
}
// At the end of the stream the answer is YES too: the read then tells.
- (BOOL)hasBytesAvailable {
  return ready_now(side_, POLLIN);
}
// Some bytes, 0 at the end of the stream, -1 on failure (or at the
// deadline, which leaves the stream open).
- (NSInteger)read:(uint8_t*)buffer maxLength:(NSUInteger)length {
  if (side_->status == NSStreamStatusAtEnd) return 0;
  if (side_->status != NSStreamStatusOpen || !side_->socket) return -1;
  if (length == 0) return 0;
  const int fd = side_->socket->fd;
  for (;;) {
    if (wait_for(fd, POLLIN) == 0) {
      fail(side_, ETIMEDOUT, false);
      return -1;
    }
    const ssize_t n = ::recv(fd, buffer, length, MSG_DONTWAIT);
    if (n > 0) return n;
    if (n == 0) {
      side_->status = NSStreamStatusAtEnd;
      return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    fail(side_, errno, true);
    return -1;
  }
}

@end

@interface TLVSocketOutputStream ()
- (id)initWithSocket:(const std::shared_ptr<shared_socket>&)socket;
@end

@implementation TLVSocketOutputStream

- (id)initWithSocket:(const std::shared_ptr<shared_socket>&)socket {
  if ((self = [super init]) == nil) return nil;
  side_ = new stream_side{socket};
  return self;
}
- (void)dealloc {
  [side_->error release];
  delete side_;
  [super dealloc];
}
- (void)open {
  open_side(side_);
}
- (void)close {
  close_side(side_);
}
- (NSStreamStatus)streamStatus {
  return side_->status;
}
- (NSError*)streamError {
  return side_->error;
}
- (id)delegate {
  return side_->delegate ? side_->delegate : self;
}
- (void)setDelegate:(id)delegate {
  side_->delegate = delegate == self ? nil : delegate;
}
- (id)propertyForKey:(NSString*)key {
  return nil;
}
- (BOOL)setProperty:(id)property forKey:(NSString*)key {
  return NO;
}
- (void)scheduleInRunLoop:(NSRunLoop*)loop forMode:(NSString*)mode {
}
- (void)removeFromRunLoop:(NSRunLoop*)loop forMode:(NSString*)mode {
}
- (BOOL)hasSpaceAvailable {
  return ready_now(side_, POLLOUT);
}
// Every byte, unless the deadline comes first (the bytes taken so far) or
// the connection fails (those bytes, or -1 when there were none).
- (NSInteger)write:(const uint8_t*)buffer maxLength:(NSUInteger)length {
  if (side_->status != NSStreamStatusOpen || !side_->socket) return -1;
  const int fd = side_->socket->fd;
  NSUInteger done = 0;
  while (done < length) {
    const ssize_t n = ::send(fd, buffer + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<NSUInteger>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      fail(side_, errno, true);
      return done > 0 ? static_cast<NSInteger>(done) : -1;
    }
    if (wait_for(fd, POLLOUT) == 0) {
      fail(side_, ETIMEDOUT, false);
      return done > 0 ? static_cast<NSInteger>(done) : -1;
    }
  }
  return static_cast<NSInteger>(done);
}

@end

namespace tlv {

NSArray* socket_stream_pair(int fd) {
  std::shared_ptr<shared_socket> socket(new shared_socket{fd});
  TLVSocketInputStream* in = [[TLVSocketInputStream alloc] initWithSocket:socket];
  TLVSocketOutputStream* out = [[TLVSocketOutputStream alloc] initWithSocket:socket];
  socket.reset();
  [in open];
  [out open];
  NSArray* pair = [[NSArray alloc] initWithObjects:in, out, nil];
  [in release];
  [out release];
  return pair;
}

}  // namespace tlv
