// A plain TCP client of the evaluation protocol for tests and benchmarks:
// connect, read the greeting, send requests ended by 0x17, read replies
// ended by NUL.
// Thread: the one that owns the client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace tlv_test {

class EvalClient {
 public:
  EvalClient() = default;
  explicit EvalClient(int port) { connectTo(port); }
  ~EvalClient() { closeNow(); }
  EvalClient(const EvalClient&) = delete;
  EvalClient& operator=(const EvalClient&) = delete;

  // receiveBuffer: bytes the kernel may hold for this client (0: default).
  bool connectTo(int port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      closeNow();
      return false;
    }
    return true;
  }
  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool sendRaw(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool request(const std::string& text) { return sendRaw(text + '\x17'); }

  // The next NUL-ended message without its NUL; nothing when the time runs
  // out or the server closes first (then serverClosed()).
  std::optional<std::string> reply(std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      size_t nul = buffer_.find('\0');
      if (nul != std::string::npos) {
        std::string r = buffer_.substr(0, nul);
        buffer_.erase(0, nul + 1);
        return r;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        serverClosed_ = true;  // an orderly close, or a reset
        return std::nullopt;
      }
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  // Replies nothing within `wait`.
  bool silentFor(std::chrono::milliseconds wait) { return !reply(wait).has_value(); }

  std::optional<std::string> eval(const std::string& text,
                                  std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
    if (!request(text)) return std::nullopt;
    return reply(wait);
  }
  // The server ended the connection while a reply was awaited.
  bool serverClosed() const { return serverClosed_; }
  // Ends the sending side only, as `nc -N` does after its input.
  bool shutdownSending() { return ::shutdown(fd_, SHUT_WR) == 0; }
  void closeNow() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
  }

 private:
  int fd_ = -1;
  bool serverClosed_ = false;
  std::string buffer_;
};

}  // namespace tlv_test
