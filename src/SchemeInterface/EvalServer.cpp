// The TCP evaluation server: accepts clients, greets them, frames their
// requests (each ended by 0x17) and queues each one as an EVAL_REPLY task,
// at most a bounded number per client at a time. Replies are written by the
// executer; this thread sends what a client did not take at once.
// Thread: server thread of the owning process (everything in this file).
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "AUHost/AUHostClock.h"
#include "CPPBridge/CPPBridge.h"
#include "CPPBridge/RepeatedLines.h"
#include "SchemeInterface/ClientConnection.h"
#include "SchemeInterface/SchemeInterface.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t READ_CHUNK = 64 * 1024;
// Bytes read from one client before the others get their turn.
constexpr size_t READ_PER_PASS = 1u << 20;
// Connections accepted (or turned away) in one pass, so a flood of
// connections cannot keep the server from its clients.
constexpr int ACCEPTS_PER_PASS = 64;
constexpr int POLL_TIMEOUT_MS = 1000;
// After an accept failure that the spare descriptor could not cure, the
// listener rests this long, or until a client closes and frees a descriptor.
constexpr auto ACCEPT_BACKOFF = 100ms;
// At most one accept failure report in this time; the others are counted.
constexpr auto ACCEPT_REPORT_INTERVAL = 1s;

void set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int open_spare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

// ---- types ------------------------------------------------------------------

// The server's state: its clients, and the listener's rest after accept
// failures. One per server thread, made when the thread starts.
// Thread: server thread of its process; it never waits for a client.
class EvalServer {
 public:
  explicit EvalServer(SchemeInterface& process) : p(process) {}
  ~EvalServer() {
    if (spareFd >= 0) ::close(spareFd);
  }
  EvalServer(const EvalServer&) = delete;
  EvalServer& operator=(const EvalServer&) = delete;

  void run();

 private:
  using Connection = std::shared_ptr<ClientConnection>;

  void pollOnce();
  bool tend(ClientConnection& client);
  short eventsFor(ClientConnection& client);
  bool serveGuarded(ClientConnection& client, short revents);
  bool serve(ClientConnection& client, short revents);
  bool readFrom(ClientConnection& client);
  void frame(ClientConnection& client, const char* data, size_t n);
  void queueRequests(ClientConnection& client);
  void drop(const Connection& client);
  void acceptClients();
  bool acceptFailed(int error);
  void reportAcceptFailure(int error, bool turnedAway);
  void greet(int fd);
  void closeAll();

  SchemeInterface& p;
  std::vector<Connection> clients;
  std::vector<pollfd> fds;
  std::vector<std::string> completed;  // scratch for the framer's output
  // Held open so that, out of descriptors, closing it makes room to accept a
  // waiting client and close it at once: the client learns at once instead
  // of waiting, and the listener stops being readable. -1 while lost.
  int spareFd = -1;
  Clock::time_point acceptResumes{};     // the listener is not polled before this
  // "Bad Accept" lines, in nanoseconds of Clock.
  CPPBridge::RepeatedLines acceptReports{
      uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(ACCEPT_REPORT_INTERVAL).count())};
};

// ---- the loop -----------------------------------------------------------------

void SchemeInterface::talvoro_server_thread(SchemeInterface* process) {
  try {
    EvalServer(*process).run();
  } catch (const std::exception& e) {
    CPPBridge::error((process->name + " server thread: " + e.what()).c_str());
  }
  std::printf("Exiting server thread\n");
  std::fflush(stdout);
}

void EvalServer::run() {
  while (!p.ready && p.running) std::this_thread::sleep_for(1ms);
  set_nonblocking(p.serverSocket);
  scheme_logf(scheme_system_log, "SERVER SOCKET FD_SET: %d", p.serverSocket);
  spareFd = open_spare();
  while (p.running) {
    // Whatever fails in one pass (memory, most likely) costs that pass only.
    try {
      pollOnce();
    } catch (const std::exception& e) {
      CPPBridge::error((p.name + " server: " + e.what()).c_str());
      std::this_thread::sleep_for(10ms);
    }
  }
  closeAll();
}

void EvalServer::pollOnce() {
  std::erase_if(clients, [this](const Connection& c) {
    if (tend(*c)) return false;
    drop(c);
    return true;
  });
  const Clock::time_point now = Clock::now();
  const bool listening = now >= acceptResumes;
  fds.clear();
  fds.push_back({listening ? p.serverSocket : -1, POLLIN, 0});  // poll skips a negative descriptor
  fds.push_back({p.wakeFd, POLLIN, 0});
  for (auto& c : clients) fds.push_back({c->fd(), eventsFor(*c), 0});
  int timeout = POLL_TIMEOUT_MS;
  if (!listening)
    timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(acceptResumes - now).count());
  if (::poll(fds.data(), fds.size(), timeout) < 0) {
    if (errno == EINTR) return;
    char buf[512];
    std::snprintf(buf, sizeof buf, "PROCESS %s HAS COLLAPSED \"%s\"\n", p.name.c_str(), std::strerror(errno));
    CPPBridge::append(CPPBridge::Style::error, buf);
    scheme_logf(scheme_system_log, "%s SERVER ERROR: %s", p.name.c_str(), std::strerror(errno));
    std::this_thread::sleep_for(10ms);  // a failing poll must not spin
    return;
  }
  if (fds[1].revents & POLLIN) {
    uint64_t count;
    while (::read(p.wakeFd, &count, sizeof count) > 0) {
    }
  }
  // Serve the clients of this poll before accepting: the list may grow.
  std::vector<Connection> keep;
  keep.reserve(clients.size());
  for (size_t i = 0; i < clients.size(); i++) {
    if (serveGuarded(*clients[i], fds[i + 2].revents))
      keep.push_back(clients[i]);
    else
      drop(clients[i]);
  }
  clients.swap(keep);
  if (fds[0].revents & POLLIN) acceptClients();
}

// Moves held-back requests onto the FIFO as the bound allows; false when a
// client whose input has ended has had all its replies.
bool EvalServer::tend(ClientConnection& client) {
  queueRequests(client);
  return !(client.inputEnded && client.heldBack.empty() && client.drained());
}

// Read only while the client may queue more; an ended input is never polled
// again (it stays readable). Errors and hang-ups are reported whatever is asked.
short EvalServer::eventsFor(ClientConnection& client) {
  short events = client.hasPending() ? POLLOUT : 0;
  if (!client.inputEnded && client.heldBack.empty() && client.mayQueue()) events |= POLLIN;
  return events;
}

// A client whose bytes cannot be taken (a request too large for the memory
// left) is dropped; the others go on.
bool EvalServer::serveGuarded(ClientConnection& client, short revents) {
  try {
    return serve(client, revents);
  } catch (const std::exception& e) {
    CPPBridge::append(CPPBridge::Style::error,
                      ("Dropping client " + std::to_string(client.fd()) + ": " + e.what() + "\n").c_str());
    return false;
  }
}

// False when the client has gone or failed.
bool EvalServer::serve(ClientConnection& client, short revents) {
  if (revents & POLLNVAL) {
    CPPBridge::append(CPPBridge::Style::error, ("Removing FD: " + std::to_string(client.fd()) + "\n").c_str());
    client.forget();  // the descriptor is no longer this client's: never close it
    return false;
  }
  if (revents & POLLOUT) client.flushPending();
  if (revents & POLLIN) {
    if (!readFrom(client)) return false;
  } else if (revents & (POLLHUP | POLLERR)) {
    return false;  // not read from (held back or ended): the connection is gone
  }
  if (client.failed()) {
    CPPBridge::append(CPPBridge::Style::error,
                      ("Dropping client " + std::to_string(client.fd()) + ": it does not take its replies\n").c_str());
    return false;
  }
  return true;
}

// Reads what the client has sent while it may queue more; false when it has
// failed. The end of its input (recv answers 0) is a half-close as much as a
// departure: its replies are still sent.
bool EvalServer::readFrom(ClientConnection& client) {
  char buf[READ_CHUNK];
  size_t total = 0;
  while (total < READ_PER_PASS && client.heldBack.empty() && client.mayQueue()) {
    ssize_t n = ::recv(client.fd(), buf, sizeof buf, 0);
    if (n > 0) {
      frame(client, buf, static_cast<size_t>(n));
      total += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) {
      std::printf("Close Client Socket\n");
      CPPBridge::notification("Closing client socket connection");
      client.inputEnded = true;
      client.framer.reset();  // a request without its 0x17 is never evaluated
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    scheme_logf(scheme_system_log, "Error with socket read from talvoro process %s: %s", p.name.c_str(),
                std::strerror(errno));
    char line[512];
    std::snprintf(line, sizeof line, "Error with socket read for Talvoro process %s: %s", p.name.c_str(),
                  std::strerror(errno));
    CPPBridge::append(CPPBridge::Style::error, line);
    return false;
  }
  return true;
}

void EvalServer::frame(ClientConnection& client, const char* data, size_t n) {
  completed.clear();
  const size_t oversized = client.framer.feed(data, n, completed);
  for (size_t i = 0; i < oversized; i++)
    CPPBridge::error("Error reading eval string from server socket. No terminator received before 10M limit.");
  for (std::string& text : completed) client.heldBack.push_back(std::move(text));
  queueRequests(client);
}

void EvalServer::queueRequests(ClientConnection& client) {
  while (!client.heldBack.empty() && client.mayQueue()) {
    auto* text = new std::string(std::move(client.heldBack.front()));
    client.heldBack.pop_front();
    if (p.guard.heldByCurrentThread()) {
      CPPBridge::notification("Talvoro interpreter server thread trying to relock. Dropping Task!.");
      delete text;
      continue;
    }
    const size_t bytes = text->size();
    SchemeTask t;
    t.maxDuration = p.maxDuration.load();
    t.arg = text;
    t.label = std::to_string(client.fd());
    t.type = EVAL_REPLY;
    t.client = client.shared_from_this();
    client.requestQueued(bytes);
    if (!p.queueTask(std::move(t))) {
      client.requestTaken(bytes);
      client.requestFinished();
    }
  }
}

// The client's requests still on the FIFO go with it; one already running
// finishes and its reply is refused.
void EvalServer::drop(const Connection& client) {
  client->close();
  size_t dropped = p.dropQueuedRequests(client.get());
  if (dropped > 0)
    scheme_logf(scheme_system_log, "%s: %zu requests of a closed client dropped", p.name.c_str(), dropped);
  acceptResumes = Clock::time_point{};  // a descriptor is free again
}

// ---- accepting --------------------------------------------------------------

void EvalServer::acceptClients() {
  for (int i = 0; i < ACCEPTS_PER_PASS; i++) {
    int fd = ::accept4(p.serverSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      greet(fd);
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    if (errno == EINTR || errno == ECONNABORTED) continue;  // the client went before its accept
    if (!acceptFailed(errno)) return;
  }
}

// Out of descriptors, the spare makes room to take the waiting client off
// the listener and close it. True when one was, so accepting may go on.
// (accept fails so even when nobody waits: the descriptor comes first.)
bool EvalServer::acceptFailed(int error) {
  if (spareFd < 0) spareFd = open_spare();
  if ((error == EMFILE || error == ENFILE) && spareFd >= 0) {
    ::close(spareFd);
    int fd = ::accept4(p.serverSocket, nullptr, nullptr, SOCK_CLOEXEC);
    const int acceptError = errno;
    if (fd >= 0) ::close(fd);
    spareFd = open_spare();
    if (fd >= 0) {
      reportAcceptFailure(error, true);
      return true;
    }
    if (acceptError == EAGAIN || acceptError == EWOULDBLOCK) return false;  // nobody was waiting
    error = acceptError;
  }
  reportAcceptFailure(error, false);
  acceptResumes = Clock::now() + ACCEPT_BACKOFF;
  return false;
}

void EvalServer::reportAcceptFailure(int error, bool turnedAway) {
  const auto now = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
  uint64_t unreportedAccepts = 0;
  if (!acceptReports.admit("Bad Accept in Server Socket Handling", now, &unreportedAccepts)) return;
  CPPBridge::append(CPPBridge::Style::error, "Bad Accept in Server Socket Handling");
  std::printf("Bad Accept in Server Socket Handling\n");
  char detail[256];
  int n = std::snprintf(detail, sizeof detail, ": %s on port %d; %s", std::strerror(error), p.port,
                        turnedAway ? "the waiting client was closed" : "accepting again in 100 ms");
  if (unreportedAccepts > 0 && n > 0 && static_cast<size_t>(n) < sizeof detail)
    std::snprintf(detail + n, sizeof detail - static_cast<size_t>(n), " (%llu more failures since the last report)",
                  static_cast<unsigned long long>(unreportedAccepts));
  CPPBridge::append(CPPBridge::Style::error, (std::string(detail) + "\n").c_str());
}

void EvalServer::greet(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::shared_ptr<ClientConnection> client;
  try {
    client = std::make_shared<ClientConnection>(fd);  // owns the descriptor from here on
  } catch (...) {
    ::close(fd);
    throw;
  }
  std::ostringstream greeting;
  p.banner(greeting);
  greeting << SchemeInterface::prompt(AUHostClock::now());
  std::string bytes = greeting.str();
  bytes += '\0';
  client->queueReply(std::move(bytes));
  clients.push_back(std::move(client));
}

void EvalServer::closeAll() {
  for (auto& c : clients) {
    std::printf("CLOSE CLIENT-SOCKET\n");
    c->close();
    std::printf("DONE-CLOSING_CLIENT\n");
  }
  clients.clear();
  if (p.serverSocket >= 0 && ::close(p.serverSocket) != 0)
    std::fprintf(stderr, "SchemeInterface Error: Error closing server socket %s\n", std::strerror(errno));
  p.serverSocket = -1;
  std::fflush(stdout);
}

}  // namespace tlv
