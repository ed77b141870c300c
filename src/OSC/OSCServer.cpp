// OSC servers: one per process that starts one, its socket and receive loop,
// the natives that start and set it, and "*io:osc:send-msg*".
// Thread: natives on the calling process's executer; the receive loop on the
// server's own thread; sendOSC on the queue thread; forgetProcess on main.
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "AUHost/AUHost.h"
#include "CPPBridge/CPPBridge.h"
#include "OSC/OSC.h"
#include "SchemeInterface/AreaRegistry.h"
#include "SchemeInterface/SchemeInterface.h"
#include "SchemeInterface/SchemeObj.h"
#include "scheme/native_args.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

std::mutex OSC::MAP_MUTEX;
std::map<scheme*, std::shared_ptr<OSC>> OSC::SCHEME_MAP;

namespace {

constexpr const char* NO_SERVER = "Error: NO such OSC Server";
constexpr const char* TOO_LARGE = "Error: OSC message too large: UDP 8k message MAX";
constexpr int RECEIVE_SOCKET_BUFFER = 8 << 20;  // bytes asked of the kernel: bursts wait there, not on the wire
constexpr int DRAIN_BATCH = 1024;                // datagrams read between looks at the wake descriptor
constexpr size_t HOST_CACHE_SIZE = 256;
constexpr std::chrono::milliseconds DROP_REPORT_INTERVAL{1000};  // between lines of dropped calls

// A counted Scheme string as bytes; false for another kind or one holding a
// NUL, which no OSC string can carry.
bool string_bytes(cell* c, std::string* out) {
  if (c == nullptr || !is_string(c)) return false;
  out->assign(c->_object._string._svalue, size_t(c->_object._string._length));
  return out->find('\0') == std::string::npos;
}

// The flag of a native: true only for #t.
cell* set_flag(scheme* sc, cell* args, const std::function<void(OSC&, bool)>& set) {
  const bool on = argument(args, 0) == sc->T;
  std::shared_ptr<OSC> server = OSC::serverOf(sc);
  if (!server) {
    CPPBridge::error(NO_SERVER);
    return sc->F;
  }
  set(*server, on);
  return sc->T;
}

}  // namespace

// ---- lifetime -----------------------------------------------------------------

OSC::OSC(SchemeInterface* process)
    : process_(process), interpreter_(process->getInterpreter()),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      sendSocket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)),
      callable_(std::make_unique<CMI<OSC>>(this, &OSC::sendOSC)),
      queued_(std::make_shared<QueueShare>(MAX_QUEUED_CALLS, MAX_QUEUED_BYTES)) {
  // It resolves names and sends: never on the render thread.
  callable_->runsOnRenderThread = false;
  CM::publish(callable_.get());
}

// The callable was unpublished by forgetProcess; a server still in the map
// at exit leaves it be, as the set of published callables may be gone then.
OSC::~OSC() {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    stopLoop();
  }
  if (sendSocket_ >= 0) ::close(sendSocket_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::shared_ptr<OSC> OSC::serverOf(scheme* interpreter) {
  std::lock_guard<std::mutex> lock(MAP_MUTEX);
  auto it = SCHEME_MAP.find(interpreter);
  return it == SCHEME_MAP.end() ? nullptr : it->second;
}

void OSC::forgetProcess(SchemeInterface* process) {
  std::shared_ptr<OSC> server;
  {
    std::lock_guard<std::mutex> lock(MAP_MUTEX);
    for (auto it = SCHEME_MAP.begin(); it != SCHEME_MAP.end(); ++it)
      if (it->second->process_ == process) {
        server = std::move(it->second);
        SCHEME_MAP.erase(it);
        break;
      }
  }
  if (!server) return;
  CM::unpublish(server->callable_.get());
  AUHost::singleton.forgetCallable(server->callable_.get());
}

// ---- the bound socket and its loop ------------------------------------------------

bool OSC::start(int port) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (socket_ >= 0 && port_.load() == port) return true;  // the same port: this server again
  // Where the process's evaluation server listens (talvoro's -a).
  const std::string address = process_->getOptions().bindAddress;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    CPPBridge::error(("Error opening OSC socket (" + std::string(std::strerror(errno)) + ")").c_str());
    std::printf("Error opening OSC socket\n");
    return false;
  }
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &RECEIVE_SOCKET_BUFFER, sizeof RECEIVE_SOCKET_BUFFER);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(uint16_t(port));
  if (inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
    const std::string why = "port " + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    CPPBridge::error(("Error opening OSC socket (" + why + ")").c_str());
    std::printf("Error binding OSC address to socket (%s)\n", why.c_str());
    return false;
  }
  stopLoop();
  socket_ = fd;
  port_.store(port);
  std::printf("STARTING THREAD\n");
  std::fflush(stdout);
  thread_ = std::thread(osc_mesg_callback, this, fd, wakeFd_);
  return true;
}

void OSC::stopLoop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) std::perror("OSC wake");
    thread_.join();
    uint64_t drained;
    if (::read(wakeFd_, &drained, sizeof drained) < 0) drained = 0;
  }
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  port_.store(0);
}

int OSC::sendPort() const {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (getsockname(sendSocket_, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
  return ntohs(a.sin_port);
}

ssize_t OSC::receiveDatagram(int fd, std::vector<char>& buffer, sockaddr_in* from) {
  buffer.resize(RECEIVE_BUFFER);
  socklen_t fromSize = sizeof *from;
  const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(from), &fromSize);
  if (n < 0) return -2;
  if (size_t(n) > buffer.size()) {
    char line[120];
    std::snprintf(line, sizeof line, "OSC datagram of %zd bytes is longer than %zu - dropping it\n", n,
                  buffer.size());
    CPPBridge::append(CPPBridge::Style::notification, line);
    return -1;
  }
  return n;
}

int OSC::clearMessageBuffer() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  std::vector<char> buffer;
  sockaddr_in from{};
  int discarded = 0;
  while (socket_ >= 0 && receiveDatagram(socket_, buffer, &from) != -2) ++discarded;
  return discarded;
}

// Sleeps in poll until a datagram or the wake; a burst is read out in batches.
// While drops are unreported the poll wakes within a second to report them.
void osc_mesg_callback(OSC* server, int fd, int wakeFd) {
  std::vector<char> buffer;
  const OSCSink sink = [server](std::string&& text) { server->handOn(std::move(text)); };
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, server->dropsUnreported() ? int(DROP_REPORT_INTERVAL.count()) : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::perror("OSC receive poll");
      return;
    }
    if (ready == 0) {
      server->reportDrops(true);
      continue;
    }
    if (fds[1].revents != 0) return;
    for (int i = 0; i < DRAIN_BATCH; ++i) {
      sockaddr_in from{};
      const ssize_t n = OSC::receiveDatagram(fd, buffer, &from);
      if (n == -2) break;
      if (n < 0) continue;
      std::printf("OSC from client port: %d %d\n", ntohs(from.sin_port), server->port());
      osc_decode_datagram(buffer.data(), size_t(n), sink);
    }
  }
}

// The process is looked up again for every text: one that has gone (or a new
// one holding the same interpreter address) gets nothing.
void OSC::handOn(std::string&& text) {
  SchemeInterface* current = nullptr;
  try {
    current = SchemeInterface::I(interpreter_);
  } catch (const SchemeInterfaceLookupError&) {
  }
  if (current != process_) {
    CPPBridge::error("No OSC Registered");
    return;
  }
  if (process_->createSchemeTask(new std::string(std::move(text)), "OSC TASK", EVAL_SILENT, queued_)) return;
  dropped_.fetch_add(1);
  unreportedDrops_++;
  reportDrops(false);
}

void OSC::reportDrops(bool quiet) {
  const auto now = std::chrono::steady_clock::now();
  if (unreportedDrops_ == 0 || (!quiet && now - lastDropReport_ < DROP_REPORT_INTERVAL)) return;
  lastDropReport_ = now;
  char line[256];
  std::snprintf(line, sizeof line,
                "OSC: %llu message%s dropped on port %d: %s has %zu calls or %zu MiB of them waiting already\n",
                static_cast<unsigned long long>(unreportedDrops_), unreportedDrops_ == 1 ? "" : "s", port_.load(),
                process_->getName().c_str(), queued_->maxTasks(), queued_->maxBytes() >> 20);
  CPPBridge::append(CPPBridge::Style::notification, line);
  unreportedDrops_ = 0;
}

// ---- sending ------------------------------------------------------------------

bool OSC::resolve(const std::string& host, int port, sockaddr_in* to) {
  *to = sockaddr_in{};
  to->sin_family = AF_INET;
  to->sin_port = htons(uint16_t(port));
  if (inet_pton(AF_INET, host.c_str(), &to->sin_addr) == 1) return true;
  {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    auto it = hosts_.find(host);
    if (it != hosts_.end()) {
      to->sin_addr = it->second;
      return true;
    }
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  to->sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  std::lock_guard<std::mutex> lock(cacheMutex_);
  if (hosts_.size() >= HOST_CACHE_SIZE) hosts_.clear();
  hosts_[host] = to->sin_addr;
  return true;
}

void OSC::sendOSC(TaskI* task) {
  auto* t = dynamic_cast<Task<SchemeObj*>*>(task);
  cell* value = t != nullptr && t->arg != nullptr ? t->arg->getValue() : nullptr;
  cell* item[4] = {};
  for (int i = 0; i < 4 && value != nullptr && is_pair(value); ++i, value = cdr(value)) item[i] = car(value);
  std::string host, address;
  const bool portOk = item[1] != nullptr && is_num_integer(item[1]) && ivalue(item[1]) >= 1 && ivalue(item[1]) <= 65535;
  if (!string_bytes(item[0], &host) || !portOk || !string_bytes(item[2], &address) ||
      (item[3] != nullptr && !is_pair(item[3]) && item[3] != interpreter_->NIL)) {
    CPPBridge::error("*io:osc:send-msg*: the value must be (host port address arguments): a host string, a port "
                     "from 1 to 65535, an address string without NUL bytes and a list");
    task->deleteArg();
    return;
  }
  sockaddr_in to{};
  std::string args, tags = ",";
  std::string why = !resolve(host, int(ivalue(item[1])), &to) ? "OSC Error: Could no resolve host name"
                    : item[3] != nullptr ? processArgs(item[3], args, tags, settings())
                                         : "";
  const std::string datagram = why.empty() ? assemble(address, tags, args) : "";
  if (why.empty() && datagram.size() > MAX_DATAGRAM) why = TOO_LARGE;
  task->deleteArg();
  if (!why.empty()) {
    CPPBridge::error(why.c_str());
    return;
  }
  ssize_t sent = -1;
  int error = 0;
  if (sendFromServerSocket_.load()) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (socket_ < 0) {
      CPPBridge::error(NO_SERVER);
      return;
    }
    sent = ::sendto(socket_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    error = errno;
  } else {
    sent = ::sendto(sendSocket_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    error = errno;
  }
  if (sent < 0) CPPBridge::error(error == EMSGSIZE ? TOO_LARGE : "Error: Problem sending OSC message");
}

// ---- natives ------------------------------------------------------------------

// The same port again reuses the running server; another port moves the
// server there once the new socket is bound (a failed bind keeps the old).
cell* OSC::registerScheme(scheme* sc, cell* args) {
  cell* a = argument(args, 0);
  if (!is_num_integer(a) || ivalue(a) < 1 || ivalue(a) > 65535)
    raise_incorrect_scheme_obj("io:osc:start-server: the port must be an integer from 1 to 65535");
  const int port = int(ivalue(a));
  SchemeInterface* process = SchemeInterface::I(sc);
  std::shared_ptr<OSC> server, stale;
  {
    std::lock_guard<std::mutex> lock(MAP_MUTEX);
    std::shared_ptr<OSC>& entry = SCHEME_MAP[sc];
    // A server left by a process that was never forgotten, whose interpreter
    // lay at this address: its callable goes with the sends it still has.
    if (entry && entry->process_ != process) stale = std::move(entry);
    if (!entry) entry = std::make_shared<OSC>(process);
    server = entry;
  }
  if (stale) {
    CM::unpublish(stale->callable_.get());
    AUHost::singleton.forgetCallable(stale->callable_.get());
  }
  process->addGlobalCptr("*io:osc:send-msg*", server->callable_.get());
  scheme_logf(scheme_system_log, "Starting OSC server on port: %d", port);
  char line[64];
  std::snprintf(line, sizeof line, "Starting OSC server on port: %d\n", port);
  CPPBridge::append(CPPBridge::Style::notification, line);
  return server->start(port) ? sc->NIL : sc->F;
}

cell* OSC::setReal64(scheme* sc, cell* args) {
  return set_flag(sc, args, [](OSC& s, bool on) { s.realTag_.store(on ? 'd' : 'f'); });
}

cell* OSC::setInteger64(scheme* sc, cell* args) {
  return set_flag(sc, args, [](OSC& s, bool on) { s.integerTag_.store(on ? 'h' : 'i'); });
}

cell* OSC::setSendFromServerSocket(scheme* sc, cell* args) {
  return set_flag(sc, args, [](OSC& s, bool on) { s.sendFromServerSocket_.store(on); });
}

void OSC::schemeInit(SchemeInterface* process) {
  process->addForeignFunc("io:osc:start-server", registerScheme);
  process->addForeignFunc("io:osc:set-real-64bit?", setReal64);
  process->addForeignFunc("io:osc:set-integer-64bit?", setInteger64);
  process->addForeignFunc("io:osc:send-from-server-socket?", setSendFromServerSocket);
}

extern "C" const AreaRegistry tlv_area_osc{2, &OSC::schemeInit, &OSC::forgetProcess};

}  // namespace tlv
