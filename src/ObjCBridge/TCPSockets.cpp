// The TCP natives' sockets: the listener thread, timed connections and the
// registry of handed-out descriptors.
// Thread: any; the listener thread accepts and runs the call-backs.
#include "ObjCBridge/TCPSockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "CPPBridge/CPPBridge.h"

namespace tlv {

namespace {

// ---- types ---------------------------------------------------------------------

struct listener {
  int fd;
  std::function<void(int)> accepted;
};

// The listener thread's state. Made once and never destroyed: the thread
// runs to the end of the program, past the destructors of statics.
// Listeners are added under `mutex` by any thread; the thread copies the
// list before each wait and is woken through `wake` when it grows.
struct listeners_state {
  std::mutex mutex;
  std::vector<std::shared_ptr<listener>> listeners;  // under mutex
  int wake = -1;                                     // eventfd; made with the thread
  bool started = false;                              // under mutex
};

listeners_state& listeners() {
  static listeners_state* s = new listeners_state;
  return *s;
}

// The descriptors handed to Scheme code and not yet adopted by a stream pair.
struct handed_out_state {
  std::mutex mutex;
  std::set<int> descriptors;  // under mutex
};

handed_out_state& handed_out() {
  static handed_out_state* s = new handed_out_state;
  return *s;
}

// ---- helpers ---------------------------------------------------------------------

std::string error_text(int error) { return std::strerror(error); }

// A listening socket on the address, or -1 with the reason; errno kept for
// the caller to tell an absent protocol.
int open_listening(const sockaddr* address, socklen_t length, std::string& reason, int& error) {
  const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = errno;
    reason = error_text(error);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (address->sa_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(fd, address, length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    error = errno;
    reason = error_text(error);
    ::close(fd);
    return -1;
  }
  return fd;
}

int bound_port(int fd) {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
}

// Takes every connection waiting on the listener. A descriptor shortage
// leaves the connection queued; the thread rests a moment rather than spin.
void accept_waiting(const listener& l) {
  for (;;) {
    const int fd = ::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      tcp_hand_out(fd);
      l.accepted(fd);
      continue;
    }
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      CPPBridge::error(("io:tcp:start-server: cannot accept a connection: " + error_text(errno)).c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return;
  }
}

// ---- the listener thread ------------------------------------------------------------

void listener_thread() {
  listeners_state& s = listeners();
  for (;;) {
    std::vector<std::shared_ptr<listener>> now;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      now = s.listeners;
    }
    std::vector<pollfd> fds{{s.wake, POLLIN, 0}};
    for (const auto& l : now) fds.push_back({l->fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (fds[0].revents != 0) {
      uint64_t count = 0;
      if (::read(s.wake, &count, sizeof count) < 0) count = 0;
    }
    for (size_t i = 0; i < now.size(); i++)
      if (fds[i + 1].revents & POLLIN) accept_waiting(*now[i]);
  }
}

// Adds the listening sockets and wakes (or first starts) the thread.
bool add_listeners(const std::vector<int>& fds, const std::function<void(int)>& accepted, std::string& reason) {
  listeners_state& s = listeners();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.started) {
    s.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.wake < 0) {
      reason = error_text(errno);
      return false;
    }
    std::thread(listener_thread).detach();
    s.started = true;
  }
  for (int fd : fds) s.listeners.push_back(std::make_shared<listener>(listener{fd, accepted}));
  const uint64_t one = 1;
  if (::write(s.wake, &one, sizeof one) < 0) {
    // The counter is at its limit: the thread is woken already.
  }
  return true;
}

// Waits for a non-blocking connect until the deadline; 0 or the error.
int finish_connect(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ETIMEDOUT;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
  }
}

}  // namespace

// ---- entry points --------------------------------------------------------------------

void tcp_hand_out(int fd) {
  handed_out_state& h = handed_out();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.descriptors.insert(fd);
}

bool tcp_adopt(int fd) {
  handed_out_state& h = handed_out();
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.descriptors.erase(fd) == 1;
}

void tcp_forget(int fd) { tcp_adopt(fd); }

tcp_listen_result tcp_start_listener(int port, const std::string& address, std::function<void(int fd)> accepted) {
  tcp_listen_result r;
  const bool everywhere = address.empty() || address == "0.0.0.0";
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(static_cast<uint16_t>(port));
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_addr = in6addr_any;
  bool want4 = true, want6 = everywhere;
  if (everywhere) {
    v4.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) != 1) {
    want4 = false;
    want6 = ::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1;
    if (!want6) {
      r.reason = "\"" + address + "\" is no IP address";
      return r;
    }
  }
  std::vector<int> fds;
  int error = 0;
  if (want4) {
    const int fd = open_listening(reinterpret_cast<sockaddr*>(&v4), sizeof v4, r.reason, error);
    if (fd < 0) return r;
    fds.push_back(fd);
    port = bound_port(fd);
  }
  if (want6) {
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    const int fd = open_listening(reinterpret_cast<sockaddr*>(&v6), sizeof v6, r.reason, error);
    if (fd >= 0) {
      fds.push_back(fd);
      port = bound_port(fd);
    } else if (!(everywhere && error == EAFNOSUPPORT)) {  // a host without IPv6 listens on IPv4 alone
      for (int f : fds) ::close(f);
      return r;
    }
  }
  r.reason.clear();
  if (!add_listeners(fds, accepted, r.reason)) {
    for (int f : fds) ::close(f);
    return r;
  }
  r.listening = true;
  r.port = port;
  return r;
}

int tcp_connect(const std::string& host, int port, int timeoutMs, tcp_connect_failure& failure, std::string& reason) {
  failure = tcp_connect_failure::none;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int e = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); e != 0) {
    failure = tcp_connect_failure::host;
    reason = ::gai_strerror(e);
    return -1;
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> keep(found, ::freeaddrinfo);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int error = ETIMEDOUT;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      error = errno;
      continue;
    }
    error = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (error == EINPROGRESS) error = finish_connect(fd, deadline);
    if (error == 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    ::close(fd);
    if (error == ETIMEDOUT) break;
  }
  failure = tcp_connect_failure::connection;
  reason = error_text(error);
  return -1;
}

}  // namespace tlv
