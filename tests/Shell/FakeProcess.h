// A loopback server standing in for an interpreter process: it accepts one
// client, sends a greeting, then plays a script of sends, pauses and a
// close, and keeps every byte the client sent.
// Thread: the test's; the server runs on a thread of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tlv_test {

class FakeProcess {
 public:
  struct step {
    std::string send;  // bytes sent in one write
    int pauseMs = 0;   // then a pause
  };
  // greeting: sent on accept with its NUL, unless closeFirst.
  FakeProcess(std::vector<step> script, bool closeFirst = false, std::string greeting = "hello\n[talvoro 00:00:00]: ")
      : script_(std::move(script)), closeFirst_(closeFirst), greeting_(std::move(greeting)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    ::listen(listen_, 1);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeProcess() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  int port() const { return port_; }
  // Waits until the client has sent at least n bytes; all it sent.
  std::string received(size_t n, std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return got_.size() >= n; });
    return got_;
  }
  // Ends the connection now (the peer dies).
  void hangUp() { hangUp_ = true; }

 private:
  void serve() {
    pollfd p{listen_, POLLIN, 0};
    while (!stop_ && ::poll(&p, 1, 50) <= 0) {
    }
    if (stop_) return;
    int c = ::accept(listen_, nullptr, nullptr);
    if (closeFirst_) {
      ::close(c);
      return;
    }
    ::send(c, greeting_.c_str(), greeting_.size() + 1, MSG_NOSIGNAL);
    for (const step& s : script_) {
      if (!s.send.empty()) ::send(c, s.send.data(), s.send.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(s.pauseMs));
    }
    char buf[4096];
    while (!stop_ && !hangUp_) {
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 20) <= 0) continue;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mutex_);
      got_.append(buf, static_cast<size_t>(n));
      changed_.notify_all();
    }
    ::close(c);
  }

  std::vector<step> script_;
  bool closeFirst_;
  std::string greeting_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false}, hangUp_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string got_;
};

}  // namespace tlv_test
