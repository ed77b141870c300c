// A REPL connection: the application's TCP client of one interpreter
// process. Requests go out as UTF-8 text ended by 0x17, in chunks of at most
// 1024 bytes, each chunk written whole; replies come back ended by NUL, and
// every NUL ends one, however the reads cut them.
// Thread: connect on the main thread; writeString on any thread (one
// recursive lock keeps each request's chunks together); the read thread
// hands replies and the close on.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tlv {

// Joins what reads bring into replies: each NUL ends one, the bytes after
// the last NUL wait for the next read.
class ReplyAssembler {
 public:
  // Appends the bytes; answers the replies they complete, in order.
  std::vector<std::string> add(const char* data, size_t length);
  const std::string& pending() const { return pending_; }

 private:
  std::string pending_;
};

// The request as it goes out: the text less white space and line ends at
// both ends, then 0x17.
std::string repl_request(const std::string& text);

// Whether the bytes are well-formed UTF-8.
bool valid_utf8(const std::string& bytes);

// Writes the bytes in chunks of at most CHUNK bytes; a chunk a write takes
// only part of is finished before the next begins. False at the first write
// that fails (the rest is not sent). `write` answers what one write(2) would.
constexpr size_t REPL_CHUNK = 1024;
bool write_in_chunks(const std::string& bytes, const std::function<ssize_t(const char*, size_t)>& write);

class ReplConnection : public std::enable_shared_from_this<ReplConnection> {
 public:
  // Each reply, on the read thread.
  using ReplyHandler = std::function<void(ReplConnection& from, const std::string& reply)>;
  // Once, when the connection closes (peer gone, read or write error), on
  // the thread that saw it.
  using CloseHandler = std::function<void(ReplConnection& closed)>;

  explicit ReplConnection(std::string title);
  // Waits for nothing: the read thread holds its own reference while it runs.
  ~ReplConnection();
  ReplConnection(const ReplConnection&) = delete;
  ReplConnection& operator=(const ReplConnection&) = delete;

  void onReply(ReplyHandler h) { replyHandler_ = std::move(h); }
  void onClose(CloseHandler h) { closeHandler_ = std::move(h); }
  const std::string& getTitle() const { return title_; }

  // Connects, reads the greeting and starts the read thread. Already
  // connected: true, nothing else. Failures write their error line; a server
  // that closes before its greeting also closes this connection.
  // Thread: main (it may wait for the greeting up to GREETING_WAIT).
  bool connectToProcessAtHostname(const std::string& host, int port);
  static constexpr int GREETING_WAIT_MS = 10000;

  // Sends one request. Not connected: the sending error line. A write that
  // fails closes the connection. Thread: any.
  void writeString(const std::string& text);

  // Ends the connection: the socket is shut both ways, writes do nothing
  // from now on, and the close handler runs once. Thread: any.
  void close();

  bool isConnected() const { return connected_.load(); }
  bool isActive() const { return active_.load(); }
  const std::string& greeting() const { return greeting_; }

 private:
  void readLoop();
  void hand(const std::string& reply);

  const std::string title_;
  int fd_ = -1;                      // closed by the destructor only
  std::atomic<bool> connected_{false};
  std::atomic<bool> active_{true};   // false from close on
  std::recursive_mutex writeLock_;   // each request's chunks together
  ReplyAssembler assembler_;         // connect, then the read thread only
  std::string greeting_;
  ReplyHandler replyHandler_;
  CloseHandler closeHandler_;
  std::once_flag closed_;
};

}  // namespace tlv
