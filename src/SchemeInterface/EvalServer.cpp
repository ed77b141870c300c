// The TCP evaluation server: accepts clients, greets them, collects their
// requests (each ended by 0x17) and queues each one as an EVAL_REPLY task the
// moment its terminator arrives. Replies are written by the executer; this
// thread sends what a client did not take at once.
// Thread: server thread of the owning process (everything in this file).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "AUHost/AUHostClock.h"
#include "CPPBridge/CPPBridge.h"
#include "SchemeInterface/ClientConnection.h"
#include "SchemeInterface/SchemeInterface.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

namespace {

constexpr char END_OF_REQUEST = 0x17;
// A request of this many bytes without its 0x17 is dropped (about 10 MB).
constexpr uint64_t MAX_REQUEST_BYTES = 10242ull * 1024;
constexpr size_t READ_CHUNK = 64 * 1024;
// Bytes read from one client before the others get their turn.
constexpr size_t READ_PER_PASS = 1u << 20;
constexpr int POLL_TIMEOUT_MS = 1000;

void set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

void SchemeInterface::talvoro_server_thread(SchemeInterface* process) {
  try {
    process->serverLoop();
  } catch (const std::exception& e) {
    CPPBridge::error((process->name + " server thread: " + e.what()).c_str());
  }
  std::printf("Exiting server thread\n");
  std::fflush(stdout);
}

void SchemeInterface::serverLoop() {
  while (!ready && running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  set_nonblocking(serverSocket);
  scheme_logf(scheme_system_log, "SERVER SOCKET FD_SET: %d", serverSocket);
  std::vector<std::shared_ptr<ClientConnection>> clients;
  std::vector<pollfd> fds;
  while (running) {
    fds.clear();
    fds.push_back({serverSocket, POLLIN, 0});
    fds.push_back({wakeFd, POLLIN, 0});
    for (auto& c : clients)
      fds.push_back({c->fd(), static_cast<short>(POLLIN | (c->hasPending() ? POLLOUT : 0)), 0});
    int n = ::poll(fds.data(), fds.size(), POLL_TIMEOUT_MS);
    if (n < 0) {
      if (errno == EINTR) continue;
      char buf[512];
      std::snprintf(buf, sizeof buf, "PROCESS %s HAS COLLAPSED \"%s\"\n", name.c_str(), std::strerror(errno));
      CPPBridge::append(CPPBridge::Style::error, buf);
      scheme_logf(scheme_system_log, "%s SERVER ERROR: %s", name.c_str(), std::strerror(errno));
      continue;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      while (::read(wakeFd, &count, sizeof count) > 0) {
      }
    }
    // Serve the clients of this poll before accepting: the list may grow.
    std::vector<std::shared_ptr<ClientConnection>> keep;
    keep.reserve(clients.size());
    for (size_t i = 0; i < clients.size(); i++) {
      auto& c = clients[i];
      short ev = fds[i + 2].revents;
      bool alive = true;
      if (ev & POLLNVAL) {
        CPPBridge::append(CPPBridge::Style::error, ("Removing FD: " + std::to_string(c->fd()) + "\n").c_str());
        c->forget();  // the descriptor is no longer this client's: never close it
        continue;
      }
      if (ev & POLLOUT) c->flushPending();
      if (ev & (POLLIN | POLLHUP | POLLERR)) alive = serveClient(*c);
      if (alive && c->failed()) {
        CPPBridge::append(CPPBridge::Style::error,
                          ("Dropping client " + std::to_string(c->fd()) + ": it does not take its replies\n").c_str());
        alive = false;
      }
      if (alive)
        keep.push_back(c);
      else
        c->close();
    }
    clients.swap(keep);
    if (fds[0].revents & POLLIN) acceptClients(clients);
  }
  closeAll(clients);
}

void SchemeInterface::acceptClients(std::vector<std::shared_ptr<ClientConnection>>& clients) {
  for (;;) {
    int fd = ::accept4(serverSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      CPPBridge::append(CPPBridge::Style::error, "Bad Accept in Server Socket Handling");
      std::printf("Bad Accept in Server Socket Handling\n");
      return;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto client = std::make_shared<ClientConnection>(fd);
    std::ostringstream greeting;
    banner(greeting);
    greeting << prompt(AUHostClock::now());
    std::string bytes = greeting.str();
    bytes += '\0';
    client->queueReply(bytes);
    clients.push_back(std::move(client));
  }
}

// Reads what the client has sent; false when it has closed or failed.
bool SchemeInterface::serveClient(ClientConnection& client) {
  char buf[READ_CHUNK];
  size_t total = 0;
  while (total < READ_PER_PASS) {
    ssize_t n = ::recv(client.fd(), buf, sizeof buf, 0);
    if (n > 0) {
      collect(client, buf, static_cast<size_t>(n));
      total += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) {
      std::printf("Close Client Socket\n");
      CPPBridge::notification("Closing client socket connection");
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    scheme_logf(scheme_system_log, "Error with socket read from talvoro process %s: %s", name.c_str(),
                std::strerror(errno));
    char line[512];
    std::snprintf(line, sizeof line, "Error with socket read for Talvoro process %s: %s", name.c_str(),
                  std::strerror(errno));
    CPPBridge::append(CPPBridge::Style::error, line);
    return errno != ECONNRESET && errno != ENOTCONN && errno != EBADF;
  }
  return true;
}

// Splits the bytes at each 0x17. A request's text ends at its first NUL (the
// rest up to its 0x17 is dropped); one that grows past MAX_REQUEST_BYTES is
// dropped up to its 0x17, so none of it is evaluated.
void SchemeInterface::collect(ClientConnection& client, const char* data, size_t n) {
  while (n > 0) {
    const char* end = static_cast<const char*>(std::memchr(data, END_OF_REQUEST, n));
    size_t span = end ? static_cast<size_t>(end - data) : n;
    client.requestBytes += span;
    if (!client.skipping && client.requestBytes > MAX_REQUEST_BYTES) {
      CPPBridge::error("Error reading eval string from server socket. No terminator received before 10M limit.");
      client.request.clear();
      client.request.shrink_to_fit();
      client.skipping = true;
    }
    if (!client.skipping && !client.afterNul) {
      const char* nul = static_cast<const char*>(std::memchr(data, '\0', span));
      client.request.append(data, nul ? static_cast<size_t>(nul - data) : span);
      if (nul) client.afterNul = true;
    }
    if (end == nullptr) return;
    if (!client.skipping) {
      SchemeTask t;
      t.maxDuration = maxDuration.load();
      t.arg = new std::string(std::move(client.request) + END_OF_REQUEST);
      t.label = std::to_string(client.fd());
      t.type = EVAL_REPLY;
      t.client = client.shared_from_this();
      if (guard.heldByCurrentThread()) {
        CPPBridge::notification("Talvoro interpreter server thread trying to relock. Dropping Task!.");
        delete static_cast<std::string*>(t.arg);
      } else {
        queueTask(std::move(t));
      }
    }
    client.request.clear();
    client.requestBytes = 0;
    client.afterNul = client.skipping = false;
    data = end + 1;
    n -= span + 1;
  }
}

void SchemeInterface::closeAll(std::vector<std::shared_ptr<ClientConnection>>& clients) {
  for (auto& c : clients) {
    std::printf("CLOSE CLIENT-SOCKET\n");
    c->close();
    std::printf("DONE-CLOSING_CLIENT\n");
  }
  clients.clear();
  if (serverSocket >= 0 && ::close(serverSocket) != 0)
    std::fprintf(stderr, "SchemeInterface Error: Error closing server socket %s\n", std::strerror(errno));
  serverSocket = -1;
  std::fflush(stdout);
}

}  // namespace tlv
