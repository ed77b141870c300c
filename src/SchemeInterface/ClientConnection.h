// One client of a process's evaluation server: its socket, the request being
// collected, and the replies not yet taken by the client.
// Thread: the server thread reads, accepts and closes; the executer queues
// replies. The descriptor is closed only under `mutex`, after `closed` is set,
// so a reply never reaches a descriptor that has meanwhile been reused.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tlv {

class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
 public:
  // Replies a client may leave unread before it is dropped (bytes).
  static constexpr size_t MAX_PENDING = 8u << 20;

  explicit ClientConnection(int fd) : fd_(fd) {}
  ~ClientConnection();
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // Sends what the socket takes now, without blocking and without SIGPIPE,
  // and keeps the rest for the server thread. False when the connection is
  // gone or has failed (the bytes are dropped). Thread: any.
  bool queueReply(const std::string& bytes);
  // Sends kept bytes now that the socket is writable. Thread: server.
  void flushPending();
  bool hasPending();
  // A send failed or too much went unread: the server should close it.
  bool failed();
  // Marks the connection gone and closes the descriptor. Thread: server.
  void close();
  // Marks the connection gone without closing a descriptor that is no
  // longer valid. Thread: server.
  void forget();
  int fd() const { return fd_; }

  // Request collection, server thread only.
  std::string request;       // bytes of the request so far (up to a NUL)
  uint64_t requestBytes = 0; // bytes received for it, NULs and all
  bool afterNul = false;     // a NUL ended the text: the rest up to 0x17 is dropped
  bool skipping = false;     // oversized: everything up to the next 0x17 is dropped

 private:
  bool sendLocked();  // under mutex_

  const int fd_;
  std::mutex mutex_;
  std::string pending_;  // under mutex_
  bool closed_ = false;  // under mutex_
  bool failed_ = false;  // under mutex_
};

}  // namespace tlv
