// Replies to one client: non-blocking sends, the unsent rest kept for the
// server thread to send when the socket is writable.
// Thread: any for queueReply; server thread for the rest.
#include "SchemeInterface/ClientConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tlv {

ClientConnection::~ClientConnection() { close(); }

bool ClientConnection::sendLocked() {
  while (!pending_.empty()) {
    ssize_t n = ::send(fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      pending_.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    failed_ = true;
    pending_.clear();
    return false;
  }
  return true;
}

bool ClientConnection::queueReply(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || failed_) return false;
  if (pending_.size() + bytes.size() > MAX_PENDING) {
    failed_ = true;
    pending_.clear();
    return false;
  }
  pending_ += bytes;
  return sendLocked();
}

void ClientConnection::flushPending() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!closed_ && !failed_) sendLocked();
}

bool ClientConnection::hasPending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !pending_.empty();
}

bool ClientConnection::failed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

void ClientConnection::forget() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  pending_.clear();
}

void ClientConnection::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  closed_ = true;
  pending_.clear();
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tlv
