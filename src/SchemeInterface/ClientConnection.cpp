// Replies to one client: non-blocking sends, the unsent rest kept in order
// for the server thread to send when the socket is writable; the counts that
// bound a client's requests on the FIFO.
// Thread: any for queueReply and fail; as stated at each declaration for the rest.
#include "SchemeInterface/ClientConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>

namespace tlv {

// Sends a client's replies in order and counts its requests, with one mutex guarding both.
// queueReply and flushPending both push bytes out through sendLocked, which stops when the socket
// is full. requestQueued raises the counts that requestTaken and requestFinished lower; a refusal
// from mayQueue or drained arms a flag that the next take or finish returns as a wake-up. Closed
// and failed are final states: neither flag is ever reset.
ClientConnection::~ClientConnection() { close(); }

// ---- replies ------------------------------------------------------------------

bool ClientConnection::sendLocked() {
  while (!out_.empty()) {
    const std::string& front = out_.front();
    ssize_t n = ::send(fd_, front.data() + outOffset_, front.size() - outOffset_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      // After a partial send the reply stays at the front: with 4 of 10 bytes taken, the next send
      // starts at offset 4 with 6 left.
      outOffset_ += static_cast<size_t>(n);
      unsent_ -= static_cast<size_t>(n);
      if (outOffset_ == front.size()) {
        out_.pop_front();
        outOffset_ = 0;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // True with bytes still in out_ means the socket is full, not that all was sent.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    failed_ = true;
    out_.clear();
    unsent_ = outOffset_ = 0;
    return false;
  }
  return true;
}

bool ClientConnection::queueReply(std::string&& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || failed_) return false;
  // Tests only the earlier backlog, so exactly MAX_PENDING unsent bytes still admit one more
  // reply.
  if (unsent_ > MAX_PENDING) {
    failed_ = true;
    out_.clear();
    unsent_ = outOffset_ = 0;
    return false;
  }
  // An empty entry would make send return 0, which sendLocked treats as failure.
  if (bytes.empty()) return true;
  const size_t n = bytes.size();
  out_.push_back(std::move(bytes));
  unsent_ += n;
  return sendLocked();
}

void ClientConnection::flushPending() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!closed_ && !failed_) sendLocked();
}

bool ClientConnection::hasPending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !out_.empty();
}

bool ClientConnection::needsServer() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !out_.empty() || failed_;
}

bool ClientConnection::failed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

void ClientConnection::fail() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  failed_ = true;
}

// ---- requests on the FIFO -------------------------------------------------------

void ClientConnection::requestQueued(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_++;
  queuedBytes_ += bytes;
  unfinished_++;
}

bool ClientConnection::mayQueue() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A 5 MiB request passes when nothing is queued, then blocks the next one until it is taken.
  const bool room = queued_ == 0 || (queued_ < MAX_QUEUED_REQUESTS && queuedBytes_ < MAX_QUEUED_BYTES);
  // Armed under the same lock as the check, so no take can slip in between unnoticed.
  if (!room) serverWaits_ = true;
  return room;
}

bool ClientConnection::drained() {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool done = unfinished_ == 0 && out_.empty();
  if (!done) serverWaits_ = true;
  return done;
}

bool ClientConnection::requestTaken(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  assert(queued_ > 0 && queuedBytes_ >= bytes);
  if (queued_ > 0) queued_--;
  // Clamped so that the unsigned count cannot wrap where asserts are compiled out.
  queuedBytes_ -= std::min(bytes, queuedBytes_);
  const bool wake = serverWaits_;
  serverWaits_ = false;
  return wake;
}

bool ClientConnection::requestFinished() {
  std::lock_guard<std::mutex> lock(mutex_);
  assert(unfinished_ > 0);
  if (unfinished_ > 0) unfinished_--;
  const bool wake = serverWaits_;
  serverWaits_ = false;
  return wake;
}

// ---- closing ------------------------------------------------------------------

void ClientConnection::forget() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  out_.clear();
  unsent_ = outOffset_ = 0;
}

void ClientConnection::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Makes the destructor's call harmless after close or forget, so the descriptor is not closed
  // twice.
  if (closed_) return;
  closed_ = true;
  out_.clear();
  unsent_ = outOffset_ = 0;
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tlv
