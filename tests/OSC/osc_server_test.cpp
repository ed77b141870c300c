// OSC servers in a process on loopback: starting and reusing, refused ports,
// the address they bind, a flood held to the process's share, received
// messages and bundles as calls, received bytes that never become
// code, sending from a scheduled task (from the server's port or another),
// and liblo's oscsend and oscdump as peers when they are installed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "../AUHost/OfflineHost.h"
#include "../support/ServingThread.h"
#include "OSCTestSupport.h"
#include "ObjCBridge/BridgeInit.h"

namespace tlv_test {
namespace {

using tlv::OSC;

// A UDP socket on 127.0.0.1 and a free port the kernel chose: the peer of
// the server.
class UdpPeer {
 public:
  UdpPeer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~UdpPeer() { ::close(fd_); }
  static sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  bool send(const std::string& bytes, int port) {
    sockaddr_in to = loopback(port);
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           ssize_t(bytes.size());
  }
  // The next datagram and its source port, waiting at most `wait`.
  std::optional<std::pair<std::string, int>> receive(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(wait.count())) <= 0) return std::nullopt;
    char buf[65536];
    sockaddr_in from{};
    socklen_t n = sizeof from;
    const ssize_t got = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n);
    if (got < 0) return std::nullopt;
    return std::make_pair(std::string(buf, size_t(got)), int(ntohs(from.sin_port)));
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// "test:hold" holds the executer at this gate until the test opens it.
Gate* HELD = nullptr;
cell* hold_executer(scheme* sc, cell*) {
  if (HELD != nullptr) HELD->wait();
  return sc->T;
}

// A port nothing is bound to just now.
int free_udp_port() {
  UdpPeer probe;
  return probe.port();
}

// What the kernel holds for the UDP socket bound to `port` (/proc/net/udp):
// bytes not read yet, and datagrams it dropped because its buffer was full.
struct SocketQueue {
  bool found = false;
  uint64_t unread = 0;
  uint64_t dropped = 0;
};
SocketQueue udp_socket_queue(int port) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode, refs, pointer;
    uint64_t drops = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode >>
          refs >> pointer >> drops))
      continue;
    const size_t colon = local.find(':');
    if (colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
    return {true, std::stoull(queues.substr(queues.find(':') + 1), nullptr, 16), drops};
  }
  return {};
}

class OSCServerTest : public ProcessTest {
 protected:
  void SetUp() override {
    tlv_bridge_init();      // data and date objects to send
    ProcessTest::SetUp();  // the log hooks after the bridge's: its object hooks stay
    host = std::make_unique<OfflineHost>();
  }
  void TearDown() override {
    clients.clear();
    processes.clear();
    host.reset();
    ProcessTest::TearDown();
  }
  // A process whose io:osc:receive keeps every call, newest first; `setup`
  // adds natives before it starts.
  tlv::SchemeInterface* start(const std::function<void(tlv::SchemeInterface&)>& setup = nullptr) {
    tlv::SchemeInterface* p = startProcess("osc process " + std::to_string(processes.size()), false, setup);
    if (p == nullptr) return nullptr;
    clients.push_back(client(p));
    eval("(load \"" TLV_RESOURCES_DIR "/talvoro.scm\")", p);  // list, map, equal? and the rest
    eval("(begin (define *calls* '()) (define (io:osc:receive . args) (set! *calls* (cons args *calls*))) #t)",
         p);
    return p;
  }
  std::string eval(const std::string& text, tlv::SchemeInterface* p = nullptr) {
    size_t i = 0;
    while (p != nullptr && i < processes.size() && processes[i].get() != p) ++i;
    return clients.at(p == nullptr ? 0 : i)->eval(text).value_or("<no reply>");
  }
  // Starts the first process's server on a free port; answers it.
  int startServer() {
    std::string reply;
    for (int tries = 0; tries < 20; ++tries) {
      const int port = free_udp_port();
      reply = eval("(io:osc:start-server " + std::to_string(port) + ")");
      if (reply == "NIL") return port;
    }
    ADD_FAILURE() << "no free UDP port: " << reply;
    return 0;
  }
  // Waits until the first process has kept `n` calls.
  bool waitForCalls(size_t n) {
    const std::string want = std::to_string(n);
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < end;)
      if (eval("(length *calls*)") == want) return true;
    return false;
  }
  // Runs blocks until the peer receives a datagram (or 5 s pass).
  std::optional<std::pair<std::string, int>> sendAndReceive(UdpPeer& peer, const std::string& value) {
    EXPECT_EQ(eval("(call-cpp-at-time (now) 0 *io:osc:send-msg* " + value + " (current-environment))"), "#t");
    for (int i = 0; i < 500; ++i) {
      host->run(1);
      if (auto got = peer.receive(std::chrono::milliseconds(10))) return got;
    }
    return std::nullopt;
  }

  std::unique_ptr<OfflineHost> host;
  std::vector<std::unique_ptr<EvalClient>> clients;
};

TEST_F(OSCServerTest, SettingsNeedAServerAndPortsAreChecked) {
  const std::string PORT_ERROR = "toplevel::1::io:osc:start-server: the port must be an integer from 1 to 65535";
  ASSERT_NE(start(), nullptr);
  check_calls(*clients[0], {
      {"(io:osc:set-real-64bit? #t)", "#f", "no server yet"},
      {"(io:osc:set-integer-64bit? #t)", "#f", "no server yet"},
      {"(io:osc:send-from-server-socket? #t)", "#f", "no server yet"},
      {"(io:osc:start-server 0)", PORT_ERROR, "port 0"},
      {"(io:osc:start-server 65536)", PORT_ERROR, "past 65535"},
      {"(io:osc:start-server \"9000\")", PORT_ERROR, "not an integer"},
  });
  size_t refusals = 0;
  for (const std::string& e : errors()) refusals += e == ":ERROR: Error: NO such OSC Server\n";
  EXPECT_EQ(refusals, 3u);
  EXPECT_EQ(OSC::serverOf(processes[0]->getInterpreter()), nullptr) << "a refused port makes no server";
}

TEST_F(OSCServerTest, ASecondStartReusesItsServerAndABindFailureAnswersFalse) {
  tlv::SchemeInterface* first = start();
  tlv::SchemeInterface* second = start();
  ASSERT_NE(second, nullptr);
  const int port = startServer();
  std::shared_ptr<OSC> server = OSC::serverOf(first->getInterpreter());
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(LogCapture::get().waitFor("Starting OSC server on port: " + std::to_string(port) + "\n"));
  EXPECT_EQ(eval("(io:osc:start-server " + std::to_string(port) + ")"), "NIL");
  EXPECT_EQ(OSC::serverOf(first->getInterpreter()), server) << "the same port: the same server";
  EXPECT_EQ(server->port(), port);

  LogCapture::get().clear();
  EXPECT_EQ(eval("(io:osc:start-server " + std::to_string(port) + ")", second), "#f") << "the port is taken";
  EXPECT_EQ(errors(), std::vector<std::string>{":ERROR: Error opening OSC socket (port " + std::to_string(port) +
                                               ": Address already in use)\n"});

  // Moving to another port frees the first, and one datagram is one call.
  const int moved = free_udp_port();
  EXPECT_EQ(eval("(io:osc:start-server " + std::to_string(moved) + ")"), "NIL");
  EXPECT_EQ(server->port(), moved);
  EXPECT_EQ(eval("(io:osc:start-server " + std::to_string(port) + ")", second), "NIL") << "the old port is free";
  UdpPeer peer;
  ASSERT_TRUE(peer.send(Datagram().str("/x").str(",i").i32(7).bytes, moved));
  ASSERT_TRUE(waitForCalls(1));
  EXPECT_EQ(eval("(equal? *calls* '((0.0 \"/x\" 7)))"), "#t");
}

// The server binds the address its process's evaluation server listens on
// (talvoro's -a), not every interface: another loopback address may still
// take the same port.
TEST_F(OSCServerTest, TheServerBindsWhereItsProcessListens) {
  ASSERT_NE(start(), nullptr);
  const int port = startServer();
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in other = UdpPeer::loopback(port);
  other.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);  // 127.0.0.2
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&other), sizeof other), 0)
      << "127.0.0.2:" << port << " is free: " << std::strerror(errno);
  ::close(fd);
}

// Datagrams while the executer is held: the process holds at most its share
// of calls waiting (by count for small ones, by bytes for large ones), drops
// the rest with notifications that count every drop, and a client's request
// queued meanwhile is answered once the waiting calls have run.
TEST_F(OSCServerTest, AFloodOfDatagramsKeepsWithinItsShareAndCountsWhatItDrops) {
  struct row {
    size_t payload;  // bytes of the string argument
    size_t datagrams;  // sent at least (and on until the share drops some)
    size_t pace;     // datagrams between pauses of a millisecond, so the socket seldom overflows
    size_t fewest, most;  // calls the share holds waiting
    const char* why;
  };
  const row rows[] = {
      {200, 12000, 50, OSC::MAX_QUEUED_CALLS, OSC::MAX_QUEUED_CALLS, "small calls: the count bounds them"},
      {16000, 4000, 4, OSC::MAX_QUEUED_BYTES / 16100, OSC::MAX_QUEUED_BYTES / 16000,
       "16 KB calls: their bytes bound them"},
  };
  tlv::SchemeInterface* p = start([](tlv::SchemeInterface& q) { q.addForeignFunc("test:hold", hold_executer); });
  ASSERT_NE(p, nullptr);
  auto other = client(p);
  const int port = startServer();
  std::shared_ptr<OSC> server = OSC::serverOf(p->getInterpreter());
  ASSERT_NE(server, nullptr);
  eval("(begin (define *n* 0) (define (io:osc:receive . args) (set! *n* (+ *n* 1))) #t)");
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    LogCapture::get().clear();
    eval("(set! *n* 0)");
    const uint64_t droppedBefore = server->droppedCalls();
    const uint64_t socketDropsBefore = udp_socket_queue(port).dropped;
    Gate gate;
    HELD = &gate;
    ASSERT_TRUE(other->request("(test:hold)"));
    gate.waitEntered();
    UdpPeer peer;
    const std::string datagram = Datagram().str("/flood").str(",s").str(std::string(r.payload, 'z')).bytes;
    // Sent until the share overflows: a receiver slowed down (a sanitizer,
    // a busy machine) loses datagrams in the socket instead, which no count
    // sees, so a fixed number sent need not fill the share.
    size_t sent = 0;
    for (; sent < r.datagrams || (server->droppedCalls() == droppedBefore && sent < 10 * r.datagrams); ++sent) {
      peer.send(datagram, port);
      if (sent % r.pace == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The receive loop reads the socket out: a datagram still there when the
    // hold ends would become a call no count here saw.
    SocketQueue socket = udp_socket_queue(port);
    ASSERT_TRUE(socket.found) << "no UDP socket on port " << port;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         socket.unread > 0 && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(10)))
      socket = udp_socket_queue(port);
    ASSERT_EQ(socket.unread, 0u) << "the receive loop left the socket unread";
    ASSERT_TRUE(other->request("(+ 1 2)"));
    const size_t waiting = server->queuedCalls();
    EXPECT_GE(waiting, r.fewest);
    EXPECT_LE(waiting, r.most);
    gate.open();
    EXPECT_EQ(other->reply(std::chrono::seconds(30)).value_or("<no reply>"), "#t") << "the hold";
    EXPECT_EQ(other->reply(std::chrono::seconds(30)).value_or("<no reply>"), "3") << "the request behind the calls";
    EXPECT_EQ(eval("*n*"), std::to_string(waiting)) << "every call that waited ran";
    const uint64_t dropped = server->droppedCalls() - droppedBefore;
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(waiting + dropped + (udp_socket_queue(port).dropped - socketDropsBefore), sent)
        << "a datagram is a call, a drop or lost in the socket, once";
    // Each line counts the drops since the one before; the last comes once
    // the drops have ended.
    const std::string tail = " dropped on port " + std::to_string(port) + ": " + p->getName() +
                             " has 4096 calls or 16 MiB of them waiting already\n";
    uint64_t counted = 0;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         counted < dropped && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      counted = 0;
      for (const std::string& line : notifications())
        if (line.rfind("OSC: ", 0) == 0 && line.size() > tail.size() &&
            line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
          counted += std::stoull(line.substr(5));
    }
    EXPECT_EQ(counted, dropped) << "every drop counted in a line";
    HELD = nullptr;
  }
}

TEST_F(OSCServerTest, MessagesAndBundlesBecomeCallsOfTheProcess) {
  ASSERT_NE(start(), nullptr);
  const int port = startServer();
  UdpPeer peer;
  ASSERT_TRUE(peer.send(Datagram().str("/x").str(",ifs").i32(1).f32(2.5f).str("x").bytes, port));
  const std::string x7 = Datagram().str("/x").str(",i").i32(7).bytes;
  const std::string ys = Datagram().str("/y").str(",s").str("s").bytes;
  ASSERT_TRUE(peer.send(Datagram().bundle(0xbdfa4701u, 0x80000000u).element(x7).element(ys).bytes, port));
  ASSERT_TRUE(peer.send(Datagram().str("/x").str(",T").bytes, port));
  ASSERT_TRUE(peer.send(Datagram().str("/long").str(",s").str(std::string(3000, 'z')).bytes, port));
  ASSERT_TRUE(waitForCalls(4));
  EXPECT_EQ(eval("(equal? (reverse (cdr *calls*)) '((0.0 \"/x\" 1 2.5 \"x\") (1.5 \"/x\" 7) (1.5 \"/y\" \"s\")))"),
            "#t")
      << eval("*calls*");
  EXPECT_EQ(eval("(string-length (caddr (car *calls*)))"), "3000") << "a datagram past 256 bytes arrives whole";
  EXPECT_TRUE(LogCapture::get().waitFor("Bad or unsuppored argument type (T) - dropping message\n"));
}

TEST_F(OSCServerTest, DatagramsLongerThanTheBufferAreDroppedWithANotification) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
  int big = 1 << 20;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  const std::string longer(OSC::RECEIVE_BUFFER + 4, 'x');
  const std::string fits = Datagram().str("/x").str(",b").blob(std::string(OSC::RECEIVE_BUFFER - 16, 'y')).bytes;
  ASSERT_EQ(::send(pair[0], longer.data(), longer.size(), 0), ssize_t(longer.size()));
  ASSERT_EQ(::send(pair[0], fits.data(), fits.size(), 0), ssize_t(fits.size()));
  std::vector<char> buffer;
  sockaddr_in from{};
  EXPECT_EQ(OSC::receiveDatagram(pair[1], buffer, &from), -1);
  EXPECT_EQ(notifications(), std::vector<std::string>{"OSC datagram of 65540 bytes is longer than 65536 - dropping it\n"});
  EXPECT_EQ(OSC::receiveDatagram(pair[1], buffer, &from), ssize_t(fits.size())) << "a datagram of 64 KiB is whole";
  EXPECT_EQ(OSC::receiveDatagram(pair[1], buffer, &from), -2) << "nothing waiting";
  ::close(pair[0]);
  ::close(pair[1]);
}

// Random bytes as address and string over UDP: each datagram is one call
// whose strings are exactly the bytes sent, and nothing else runs.
TEST_F(OSCServerTest, ReceivedBytesNeverBecomeCode) {
  ASSERT_NE(start(), nullptr);
  const int port = startServer();
  eval("(define *evaluated* 0)");
  eval("(define (bytes-of s) (map (lambda (c) (modulo (char->integer c) 256)) (string->list s)))");
  std::vector<std::string> inputs = {"x\\", "\") (set! *evaluated* 1) (display \"", "\\\") (set! *evaluated* 2) ;",
                                     "\xff\n;"};
  std::mt19937 rng(7);
  while (inputs.size() < 60) {
    std::string s;
    for (size_t n = rng() % 24; n > 0; --n) s += char(1 + rng() % 255);
    if (rng() % 2) s += "\\\"";
    inputs.push_back(s);
  }
  UdpPeer peer;
  for (const std::string& s : inputs) ASSERT_TRUE(peer.send(Datagram().str("/" + s).str(",s").str(s).bytes, port));
  ASSERT_TRUE(waitForCalls(inputs.size()));
  auto list_of = [](const std::string& s) {
    if (s.empty()) return std::string("NIL");  // how the reply prints an empty list
    std::string out = "(";
    for (size_t i = 0; i < s.size(); ++i) out += (i ? " " : "") + std::to_string(int((unsigned char)s[i]));
    return out + ")";
  };
  const std::string calls = "(reverse *calls*)";
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(to_hex(inputs[i]));
    EXPECT_EQ(eval("(map bytes-of (cdr (list-ref " + calls + " " + std::to_string(i) + ")))"),
              "(" + list_of("/" + inputs[i]) + " " + list_of(inputs[i]) + ")");
  }
  EXPECT_EQ(eval("*evaluated*"), "0");
}

TEST_F(OSCServerTest, SendingFromTheServersPortOrFromItsOwn) {
  ASSERT_NE(start(), nullptr);
  const int port = startServer();
  UdpPeer peer;
  const std::string to = "\"127.0.0.1\" " + std::to_string(peer.port());
  const std::string ifs = "2f780000 2c696673 00000000 00000001 40200000 78000000";
  auto got = sendAndReceive(peer, "(list " + to + " \"/x\" (list 1 2.5 \"x\"))");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(to_hex(got->first), to_hex(hex_bytes(ifs)));
  EXPECT_NE(got->second, port) << "off: not from the server's port";
  const int sendPort = got->second;

  check_calls(*clients[0], {{"(io:osc:send-from-server-socket? #t)", "#t", "on"},
                            {"(io:osc:set-integer-64bit? #t)", "#t", "int64"},
                            {"(io:osc:set-real-64bit? #t)", "#t", "float64"}});
  got = sendAndReceive(peer, "(list \"localhost\" " + std::to_string(peer.port()) + " \"/x\" (list 1 2.5 \"x\"))");
  ASSERT_TRUE(got.has_value()) << "a name is resolved";
  EXPECT_EQ(to_hex(got->first), to_hex(hex_bytes("2f780000 2c686473 00000000 0000000000000001 4004000000000000 "
                                                 "78000000")));
  EXPECT_EQ(got->second, port) << "on: from the server's port";

  eval("(io:osc:send-from-server-socket? #f)");
  got = sendAndReceive(peer, "(list " + to + " \"/a\")");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(to_hex(got->first), to_hex(hex_bytes("2f610000 2c000000"))) << "no argument list: no arguments";
  EXPECT_EQ(got->second, sendPort) << "off again: the server's one send socket";
}

TEST_F(OSCServerTest, DataObjectsAreBlobsAndDatesAreTimeTags) {
  ASSERT_NE(start(), nullptr);
  startServer();
  UdpPeer peer;
  auto got = sendAndReceive(peer, "(list \"127.0.0.1\" " + std::to_string(peer.port()) +
                                      " \"/x\" (list (objc:string->nsdata \"hello\")"
                                      " (objc:call \"NSDate\" \"dateWithTimeIntervalSinceReferenceDate:\" 1.5)"
                                      " (objc:call \"NSString\" \"stringWithUTF8String:\" \"s\")))");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(to_hex(got->first), to_hex(hex_bytes("2f780000 2c627400 00000005 68656c6c 6f000000 bdfa4701 80000000")))
      << "a blob of 5 bytes in 12, a time tag of 1.5 s past 2001, the string object skipped";
  EXPECT_EQ(errors(), std::vector<std::string>{":ERROR: Bad object type\n"});
}

TEST_F(OSCServerTest, FailedSendsSayWhyAndSendNothing) {
  ASSERT_NE(start(), nullptr);
  startServer();
  UdpPeer peer;
  const std::string p = std::to_string(peer.port());
  struct row {
    std::string value;
    const char* error;
    const char* why;
  };
  const row rows[] = {
      {"(list \"a..b\" " + p + " \"/x\" '())", "OSC Error: Could no resolve host name",
       "a name that does not resolve (refused before any query)"},
      {"(list \"127.0.0.1\" 0 \"/x\" '())", "*io:osc:send-msg*: the value must be (host port address", "port 0"},
      {"(list \"127.0.0.1\" " + p + " 'x '())", "*io:osc:send-msg*: the value must be (host port address",
       "a symbol address"},
      {"(list \"127.0.0.1\" " + p + " \"/x\" (list (make-string 70000 #\\a)))",
       "Error: OSC message too large: UDP 8k message MAX", "past the largest datagram"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    LogCapture::get().clear();
    EXPECT_EQ(eval("(call-cpp-at-time (now) 0 *io:osc:send-msg* " + r.value + " (current-environment))"), "#t");
    for (int i = 0; i < 500 && errors().empty(); ++i) {
      host->run(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::vector<std::string> e = errors();
    ASSERT_FALSE(e.empty());
    EXPECT_FALSE(peer.receive(std::chrono::milliseconds(20)).has_value());
    EXPECT_EQ(e[0].rfind(std::string(":ERROR: ") + r.error, 0), 0u) << e[0];
  }
}

// ---- liblo's tools as peers ----------------------------------------------------

// oscdump on a port, its standard output read through a pipe.
class Oscdump {
 public:
  Oscdump(const std::string& tool, int port) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      ::close(out[0]);
      execl(tool.c_str(), tool.c_str(), "-L", std::to_string(port).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(out[1]);
    fd_ = out[0];
    fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~Oscdump() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  // What it has printed so far.
  const std::string& output() {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd_, buf, sizeof buf)) > 0) text_.append(buf, size_t(n));
    return text_;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string text_;
};

TEST_F(OSCServerTest, OscdumpSeesWhatAScheduledSendSends) {
  const std::string tool = liblo_tool("oscdump");
  if (tool.empty()) GTEST_SKIP() << "liblo-tools (oscdump) is not installed";
  ASSERT_NE(start(), nullptr);
  startServer();
  const int port = free_udp_port();
  Oscdump dump(tool, port);  // oscdump cannot be held to loopback: it binds every address
  const std::string value = "(list \"127.0.0.1\" " + std::to_string(port) + " \"/x\" (list 1 2.5 \"x\"))";
  bool seen = false;
  for (int tries = 0; tries < 50 && !seen; ++tries) {  // until oscdump has bound its port
    eval("(call-cpp-at-time (now) 0 *io:osc:send-msg* " + value + " (current-environment))");
    for (int i = 0; i < 10 && !seen; ++i) {
      host->run(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      seen = dump.output().find("/x ifs 1 2.500000 \"x\"") != std::string::npos;
    }
  }
  EXPECT_TRUE(seen) << dump.output();
}

TEST_F(OSCServerTest, OscsendMakesTheProcessEvaluateOneCall) {
  const std::string tool = liblo_tool("oscsend");
  if (tool.empty()) GTEST_SKIP() << "liblo-tools (oscsend) is not installed";
  // The text the bytes oscsend makes decode to.
  EXPECT_EQ(decode(command_output(tool + " - /x i 7")),
            std::vector<std::string>{"(io:osc:receive 0.00000000000000000000000 \"/x\" 7)"});
  ASSERT_NE(start(), nullptr);
  const int port = startServer();
  ASSERT_EQ(std::system((tool + " localhost " + std::to_string(port) + " /x i 7").c_str()), 0);
  ASSERT_TRUE(waitForCalls(1));
  EXPECT_EQ(eval("(equal? *calls* '((0.0 \"/x\" 7)))"), "#t") << eval("*calls*");
}

}  // namespace
}  // namespace tlv_test
