// One client of a process's evaluation server: its socket, its request
// framing, the count of its requests on the process's FIFO, and the reply
// bytes it has not taken yet.
// Thread: the server thread accepts, reads and closes; the executer queues
// replies and reports the requests it takes and finishes.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "SchemeInterface/RequestFramer.h"

namespace tlv {

// The descriptor is closed only under `mutex_`, after `closed_` is set, so a
// reply never reaches a descriptor that has meanwhile been reused.
//
// A request counts in `queued_` from requestQueued until the executer takes
// it (requestTaken), and in `unfinished_` until its reply is written
// (requestFinished). While `queued_` or `queuedBytes_` is at its bound the
// server reads nothing from the connection: what the client sends beyond it
// waits in the socket. Requests dropped from the FIFO with a closed
// connection are not counted down; nothing reads the counts of a closed one.
class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
 public:
  // Bytes of earlier replies a client may leave unsent before it is dropped:
  // it does not read. One reply of any size is taken while the earlier ones
  // are within it.
  static constexpr size_t MAX_PENDING = 8u << 20;
  // Requests of one connection on the FIFO, not yet taken by the executer,
  // and their bytes of text: at either bound the server stops reading it.
  // One request is always taken, whatever its size.
  static constexpr size_t MAX_QUEUED_REQUESTS = 64;
  static constexpr size_t MAX_QUEUED_BYTES = 4u << 20;

  explicit ClientConnection(int fd) : fd_(fd) {}
  ~ClientConnection();
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // ---- replies ----
  // Takes the bytes over (moved, never copied), sends what the socket takes
  // now, without blocking and without SIGPIPE, and keeps the rest for the
  // server thread. Refused (false, bytes dropped) when the connection is
  // closed or has failed, or when more than MAX_PENDING bytes of earlier
  // replies are still unsent: it has failed then. Thread: any.
  bool queueReply(std::string&& bytes);
  // Sends kept bytes now that the socket is writable. Thread: server.
  void flushPending();
  bool hasPending();
  // Bytes are left to send or the connection has failed: the server has
  // something to do for it. Thread: any.
  bool needsServer();
  // A send failed, too much went unread, or a reply could not be made: the
  // server closes it.
  bool failed();
  // Thread: any; allocates nothing.
  void fail() noexcept;

  // ---- requests on the FIFO ----
  // One request of `bytes` bytes of text goes on the FIFO. Thread: server.
  void requestQueued(size_t bytes);
  // Whether another request may go on the FIFO now. When not, the executer's
  // next requestTaken answers true. Thread: server.
  bool mayQueue();
  // Every request on the FIFO finished and every reply byte sent. When not,
  // the executer's next requestFinished answers true. Thread: server.
  bool drained();
  // The executer took one request of `bytes` bytes off the FIFO / wrote its
  // reply (or has none to write). True when the server waits for that: the
  // caller then wakes it. Thread: executer.
  bool requestTaken(size_t bytes);
  bool requestFinished();

  // Marks the connection gone and closes the descriptor. Thread: server.
  void close();
  // Marks the connection gone without closing a descriptor that is no
  // longer valid. Thread: server.
  void forget();
  int fd() const { return fd_; }

  // ---- server thread only ----
  RequestFramer framer;
  // Complete requests not on the FIFO yet: the connection is at its bound.
  std::deque<std::string> heldBack;
  // The client shut its sending side (a half-close, or its close): nothing
  // more is read; the connection closes once drained.
  bool inputEnded = false;

 private:
  bool sendLocked();  // under mutex_

  const int fd_;
  std::mutex mutex_;
  std::deque<std::string> out_;  // under mutex_: replies not sent whole, in order, each one NUL-ended
  size_t outOffset_ = 0;         // under mutex_: bytes of out_.front() sent
  size_t unsent_ = 0;            // under mutex_: bytes of out_ not sent
  size_t queued_ = 0;            // under mutex_: requests on the FIFO not taken
  size_t queuedBytes_ = 0;       // under mutex_: their bytes of text
  size_t unfinished_ = 0;        // under mutex_: requests on the FIFO or running
  bool serverWaits_ = false;     // under mutex_: the next take or finish wakes the server
  bool closed_ = false;          // under mutex_
  bool failed_ = false;          // under mutex_
};

}  // namespace tlv
