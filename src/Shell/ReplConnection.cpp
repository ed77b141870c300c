// The REPL connection's socket work: connecting and the greeting, framed
// writes, the read thread and the close.
// Thread: see ReplConnection.h.
#include "Shell/ReplConnection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "CPPBridge/CPPBridge.h"
#include "ObjCBridge/BridgeHooks.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

namespace {

constexpr const char* SEND_ERROR =
    "There was an error sending this expression to the interpreter. Check for non-ascii characters in your code.";

// The length of the white space or line end at `at`, 0 when there is none:
// the ASCII ones and the Unicode spaces and separators in UTF-8.
size_t space_at(const std::string& s, size_t at) {
  const unsigned char c = static_cast<unsigned char>(s[at]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  static const char* const wide[] = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                     "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (const char* w : wide)
    if (s.compare(at, std::strlen(w), w) == 0) return std::strlen(w);
  // U+2000 to U+200A
  if (s.size() - at >= 3 && c == 0xE2 && static_cast<unsigned char>(s[at + 1]) == 0x80 &&
      static_cast<unsigned char>(s[at + 2]) >= 0x80 && static_cast<unsigned char>(s[at + 2]) <= 0x8A)
    return 3;
  return 0;
}

// The length of the white space that ends s before `end`, 0 when none.
size_t space_before(const std::string& s, size_t end) {
  // Steps back over continuation bytes to the byte that starts the last character, then asks
  // whether a space there ends exactly at end. For "a" followed by E3 80 80, end is 4: offsets 3
  // and 2 are skipped and offset 1 gives 3. Three steps are enough because no listed space is
  // longer; a four-byte character runs out of steps and counts as no space.
  for (size_t len = 1; len <= 3 && len <= end; len++) {
    const size_t at = end - len;
    if ((static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) continue;  // inside a sequence
    return space_at(s, at) == len ? len : 0;
  }
  return 0;
}

}  // namespace

// ---- framing ----------------------------------------------------------------

std::vector<std::string> ReplyAssembler::add(const char* data, size_t length) {
  std::vector<std::string> replies;
  pending_.append(data, length);
  size_t start = 0;
  // A read may complete several replies or none: with "ab" pending, the bytes "c", NUL, NUL, "d"
  // give "abc" and an empty reply, and "d" stays pending.
  for (size_t nul; (nul = pending_.find('\0', start)) != std::string::npos; start = nul + 1)
    replies.emplace_back(pending_, start, nul - start);
  pending_.erase(0, start);
  return replies;
}

std::string repl_request(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end) {
    const size_t n = space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  while (end > begin) {
    const size_t n = space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin) + '\x17';
}

bool valid_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // n counts the continuation bytes after the lead byte and cp gathers the code point: E2 82 AC
    // starts with n 2 and cp 2, then cp becomes 0x82 and 0x20AC.
    size_t n;
    uint32_t cp;
    if (c < 0x80) { i++; continue; }
    if (c >= 0xC2 && c <= 0xDF) { n = 1; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 2; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 3; cp = c & 0x07; }
    else return false;
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; k++) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

bool write_in_chunks(const std::string& bytes, const std::function<ssize_t(const char*, size_t)>& write) {
  for (size_t chunk = 0; chunk < bytes.size(); chunk += REPL_CHUNK) {
    const size_t size = std::min(REPL_CHUNK, bytes.size() - chunk);
    // Repeats until the chunk is out, since a write may take only part of it; 2500 bytes go as
    // chunks of 1024, 1024 and 452.
    for (size_t done = 0; done < size;) {
      const ssize_t n = write(bytes.data() + chunk + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
  }
  return true;
}

// ---- the connection ---------------------------------------------------------

ReplConnection::ReplConnection(std::string title) : title_(std::move(title)) {}

ReplConnection::~ReplConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool ReplConnection::connectToProcessAtHostname(const std::string& host, int port) {
  if (connected_.load()) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    CPPBridge::error("Could not resolve host name");
    return false;
  }
  // Copied out because freeaddrinfo releases the list it points into; the port is filled in
  // afterwards, as the lookup was given no service.
  sockaddr_in address = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
  freeaddrinfo(found);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd_ < 0) fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    CPPBridge::error("Socket Connection Failed");
    return false;
  }
  int one = 1;
  if (setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    CPPBridge::append(CPPBridge::Style::error, "error turning off TCP Nagle ALGO");
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    CPPBridge::error(std::strerror(errno));
    ::close(fd_);
    // Marks the descriptor as gone, so that a later attempt makes a new socket and the destructor
    // does not close this number again.
    fd_ = -1;
    return false;
  }
  // The greeting is the first NUL-ended text; what follows it stays for the
  // read thread. A server that says nothing in time counts as one that closed.
  std::vector<std::string> first;
  char buf[REPL_CHUNK];
  while (first.empty()) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, GREETING_WAIT_MS);
    const ssize_t n = ready > 0 ? ::recv(fd_, buf, sizeof buf, 0) : 0;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close();
      char line[256];
      std::snprintf(line, sizeof line,
                    "Could not connect to port %d. Make sure don't have any other instances of talvoro running and "
                    "that no other app is using this port!",
                    port);
      CPPBridge::error(line);
      return false;
    }
    first = assembler_.add(buf, static_cast<size_t>(n));
  }
  greeting_ = first.front();
  scheme_system_log(greeting_.c_str());
  // Set before the read thread starts: that thread may close at once, and a later store here would
  // mark a closed connection as connected.
  connected_.store(true);
  // The captured reference keeps the object alive for the detached thread, which requires that a
  // shared_ptr already owns it. Replies that arrived with the greeting are handed on first, so
  // they keep their place ahead of what the thread reads.
  std::thread([self = shared_from_this(), more = std::vector<std::string>(first.begin() + 1, first.end())] {
    for (const std::string& r : more) self->hand(r);
    self->readLoop();
  }).detach();
  return true;
}

void ReplConnection::writeString(const std::string& text) {
  // The lock has to be recursive: close() below runs the close handler while it is held, and a
  // handler that writes to this connection would otherwise deadlock on its own thread.
  std::lock_guard<std::recursive_mutex> lock(writeLock_);
  if (!active_.load()) return;
  if (!connected_.load()) {
    CPPBridge::error(SEND_ERROR);
    return;
  }
  const std::string request = repl_request(text);
  const bool sent = write_in_chunks(request, [this](const char* p, size_t n) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE would by
    // default end the program.
    return ::send(fd_, p, n, MSG_NOSIGNAL);
  });
  if (sent) return;
  CPPBridge::error(SEND_ERROR);
  scheme_system_log("ERROR WRITING TO SOCKET");
  // The request may be cut anywhere: what follows must not join it.
  close();
}

void ReplConnection::hand(const std::string& reply) {
  if (!valid_utf8(reply)) {
    std::string line = "REPL " + title_ + ": a reply that is not UTF-8 was dropped: " + reply;
    scheme_system_log(line.c_str());
    return;
  }
  if (replyHandler_) replyHandler_(*this, reply);
}

void ReplConnection::readLoop() {
  BRIDGE_HOOKS.attachThread();
  char buf[REPL_CHUNK];
  while (active_.load()) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // 0 means that the peer has ended its side or that close() has shut the socket down, which is
    // how another thread wakes a blocked recv.
    if (n <= 0) break;
    for (const std::string& reply : assembler_.add(buf, static_cast<size_t>(n))) hand(reply);
  }
  close();
}

void ReplConnection::close() {
  // A lost peer, a failed write and an outside caller can all arrive here, and one of them runs
  // the body. The handler must not call close() on the same connection, since re-entering
  // call_once on its own flag deadlocks.
  std::call_once(closed_, [this] {
    active_.store(false);
    connected_.store(false);
    // Shut down but not closed: the read thread may still be using the descriptor, and a freed
    // number could be given to another file.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (closeHandler_) closeHandler_(*this);
  });
}

}  // namespace tlv
