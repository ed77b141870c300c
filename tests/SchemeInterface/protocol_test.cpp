// The evaluation protocol over loopback: greeting, request framing, replies,
// errors, bad input, oversized requests, clients that go away, never read,
// read slowly, flood the server, half-close, or meet a full descriptor table.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <cstring>
#include <semaphore>
#include <thread>

#include "AUHost/AUHostClock.h"
#include "ProcessFixture.h"
#include "SchemeInterface/ClientConnection.h"

namespace tlv_test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Holds the executer inside an evaluation ("test:wait") until the test opens
// it; "test:count" and "test:slow" count the requests evaluated.
struct gate_state {
  std::atomic<bool> open{false};
  std::atomic<int> entered{0};
  std::atomic<int> counted{0};
};
gate_state gate;

cell* wait_at_gate(scheme* sc, cell*) {
  gate.entered++;
  while (!gate.open) std::this_thread::sleep_for(1ms);
  return sc->T;
}
cell* count_request(scheme* sc, cell*) { return mk_integer(sc, ++gate.counted); }
cell* counted_so_far(scheme* sc, cell*) { return mk_integer(sc, gate.counted.load()); }
cell* slow_count(scheme* sc, cell*) {
  ++gate.counted;
  std::this_thread::sleep_for(5ms);
  return sc->T;
}

// Waits until `test` holds.
bool eventually(const std::function<bool()>& test, std::chrono::milliseconds wait = 20s) {
  auto end = std::chrono::steady_clock::now() + wait;
  while (!test())
    if (std::chrono::steady_clock::now() > end) return false;
    else std::this_thread::sleep_for(1ms);
  return true;
}

class ProtocolTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    gate.open = false;
    gate.entered = 0;
    gate.counted = 0;
  }
  void TearDown() override {
    gate.open = true;  // an executer still at the gate leaves it, so stop is quick
    ProcessTest::TearDown();
  }
  tlv::SchemeInterface* startGated() {
    return startProcess("test process", false, [](tlv::SchemeInterface& q) {
      q.addForeignFunc("test:wait", wait_at_gate);
      q.addForeignFunc("test:count", count_request);
      q.addForeignFunc("test:counted", counted_so_far);
      q.addForeignFunc("test:slow", slow_count);
    });
  }
  size_t queued(tlv::SchemeInterface* p) { return tlv::ProcessTestAccess::queued(*p); }
};

// One exchange: bytes to send (may be empty), then the replies expected
// before the next step. A reply ending in '*' must only begin with the rest.
struct step {
  std::string send;
  std::vector<std::string> replies;
};
struct protocol_row {
  std::vector<step> steps;
  const char* why;
};

bool matches(const std::string& expected, const std::string& got) { return reply_matches(got, expected); }

TEST_F(ProtocolTest, RequestsAndReplies) {
  const protocol_row rows[] = {
      {{{"(+ 1 2)\x17", {"3"}}}, "one request, one reply"},
      {{{"(define a 1)\x17(+ a 1)\x17", {"a", "2"}}}, "two requests in one write, answered in order"},
      {{{"(+ 1", {}}, {" 2)\x17", {"3"}}}, "one request split over two writes"},
      {{{"(+ 1 1)\x17(+ 2", {"2"}}, {" 2)\x17", {"4"}}},
       "a complete request does not wait behind the incomplete one after it"},
      {{{"(define (ipc-ok) 5)\x17", {"ipc-ok"}}, {"(ipc-ok)\x17(+ 1 2)\x17", {"3"}}},
       "a request beginning (ipc gets no reply when it succeeds"},
      {{{"(ipc-missing)\x17", {"toplevel::*"}}}, "a failing (ipc request gets its error text"},
      {{{"(car 1)\x17", {"toplevel::1::function(car): argument 1 must be: pair*"}}}, "error location text"},
      {{{"(fmod 1)\x17(+ 1 2)\x17", {"toplevel::*", "3"}}},
       "an exception in a native is an error reply, not a stale success"},
      {{{"(+ 1 2)\0(car 1))\x17(+ 2 2)\x17"s, {"3", "4"}}},
       "a NUL ends the request's text; the next request is whole"},
      {{{std::string("\xff\xfe\x01\x7f\x17", 5) + "(+ 1 2)\x17", {"*", "3"}}}, "bad bytes are answered, then served"},
      {{{"(make-string 2 (integer->char 0))\x17", {"\"\\x00\\x00\""}}}, "a NUL in a printed string does not end the reply"},
  };
  tlv::SchemeInterface* p = startProcess();
  ASSERT_NE(p, nullptr);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    auto c = client(p);
    for (const step& s : row.steps) {
      if (!s.send.empty()) {
        ASSERT_TRUE(c->sendRaw(s.send));
      }
      for (const std::string& expected : s.replies) {
        auto got = c->reply();
        ASSERT_TRUE(got.has_value()) << "expected " << expected;
        EXPECT_TRUE(matches(expected, *got)) << "expected " << expected << "\ngot " << *got;
      }
    }
    EXPECT_TRUE(c->silentFor(20ms)) << "no reply beyond those expected";
  }
}

TEST_F(ProtocolTest, GreetingIsBannerThenPromptThenNul) {
  tlv::SchemeInterface* p = startProcess();
  ASSERT_NE(p, nullptr);
  EvalClient c(p->getPort());
  auto greeting = c.reply();
  ASSERT_TRUE(greeting.has_value());
  const std::string prompt = "[talvoro 00:00:00]: ";
  ASSERT_GE(greeting->size(), prompt.size());
  EXPECT_EQ(greeting->substr(greeting->size() - prompt.size()), prompt);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = greeting->find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(greeting->substr(start, nl - start));
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], std::string(42, '#'));
  for (int i = 2; i <= 9; i++) {
    EXPECT_EQ(lines[i].size(), 42u) << i;
    EXPECT_EQ(lines[i].substr(0, 2), "##");
    EXPECT_EQ(lines[i].substr(40), "##");
  }
  EXPECT_EQ(lines[5], "##" + std::string(38, '-') + "##");
  EXPECT_EQ(lines[10], std::string(42, '#'));
  EXPECT_EQ(lines[11], std::string(5, ' ') + std::string(32, '#'));
  EXPECT_EQ(lines[14], std::string(20, ' ') + "##");
  EXPECT_EQ(lines[15], "");
}

TEST(PromptTest, ClockAsHoursMinutesSeconds) {
  struct row {
    uint64_t clock;
    const char* text;
    const char* why;
  };
  const uint64_t s = 44100;
  const row rows[] = {
      {0, "[talvoro 00:00:00]: ", "start"},
      {3600 * s, "[talvoro 01:00:00]: ", "exactly one hour"},
      {14 * 3600 * s + 59 * 60 * s + 59 * s + s - 1, "[talvoro 14:59:59]: ", "minutes and seconds stay below 60"},
      {100 * 3600 * s, "[talvoro 100:00:00]: ", "hours are not cut to two digits"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(tlv::SchemeInterface::prompt(r.clock), r.text);
  }
}

TEST_F(ProtocolTest, EveryByteValueLeavesTheServerServing) {
  tlv::SchemeInterface* p = startProcess();
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  std::string all;
  for (int b = 1; b < 256; b++)
    if (b != 0x17) all += static_cast<char>(b);
  ASSERT_TRUE(c->sendRaw(all + "\x17" + std::string(1, '\0') + "\x17(+ 1 2)\x17"));
  EXPECT_TRUE(c->reply().has_value());
  EXPECT_TRUE(c->reply().has_value()) << "a request that is only a NUL";
  EXPECT_EQ(c->reply().value_or("none"), "3");
}

TEST_F(ProtocolTest, OversizedRequestIsDroppedUpToItsTerminator) {
  tlv::SchemeInterface* p = startProcess();
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  // Past the limit the request goes on with text that would answer 101 if
  // it were evaluated.
  std::string big(10242u * 1024 + 4096, ' ');
  big += "(+ 100 1)\x17(+ 1 2)\x17";
  ASSERT_TRUE(c->sendRaw(big));
  EXPECT_EQ(c->reply(10s).value_or("none"), "3");
  EXPECT_TRUE(LogCapture::get().waitFor("No terminator received before 10M limit."));
  EXPECT_TRUE(c->silentFor(20ms));
}

TEST_F(ProtocolTest, ReplyOfAClientThatHasGoneReachesNobodyElse) {
  tlv::SchemeInterface* p = startGated();
  ASSERT_NE(p, nullptr);
  {
    auto gone = client(p);
    ASSERT_TRUE(gone->request("(begin (test:wait) 'stale-reply)"));
  }
  ASSERT_TRUE(LogCapture::get().waitFor("Closing client socket connection"));
  // The new client most likely gets the descriptor number the gone one had;
  // its request waits behind the one still running.
  auto next = client(p);
  ASSERT_TRUE(next->request("(+ 1 2)"));
  gate.open = true;
  EXPECT_EQ(next->reply(60s).value_or("none"), "3");
  EXPECT_TRUE(next->silentFor(20ms));
}

TEST_F(ProtocolTest, ManyClientsAtOnceEachGetTheirOwnReplies) {
  tlv::SchemeInterface* p = startProcess();
  ASSERT_NE(p, nullptr);
  constexpr int CLIENTS = 64, REQUESTS = 20;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  // Past the listen backlog of 5, a connection waits for SYN retries (seconds
  // apart), so at most 5 connect at a time; all 64 are then connected at once.
  std::counting_semaphore<5> connecting(5);
  for (int i = 0; i < CLIENTS; i++) {
    threads.emplace_back([&, i] {
      connecting.acquire();
      EvalClient c(p->getPort());
      bool greeted = c.reply(30s).has_value();
      connecting.release();
      if (!greeted) {
        wrong++;
        return;
      }
      std::string batch;
      for (int j = 0; j < REQUESTS; j++) batch += "(+ " + std::to_string(i * 1000) + " " + std::to_string(j) + ")\x17";
      c.sendRaw(batch);
      for (int j = 0; j < REQUESTS; j++)
        if (c.reply(20s).value_or("") != std::to_string(i * 1000 + j)) wrong++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ProtocolTest, ClientThatNeverReadsIsDroppedAndBlocksNobody) {
  struct row {
    size_t replyBytes;
    int requests;
    const char* why;
  };
  const row rows[] = {
      {100000, 200, "many replies, each far below the unread limit"},
      {3000000, 10, "a few large replies: the limit counts what earlier ones left unread"},
  };
  tlv::SchemeInterface* p = startProcess();
  ASSERT_NE(p, nullptr);
  auto other = client(p);
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    LogCapture::get().clear();
    EvalClient sleeper;
    ASSERT_TRUE(sleeper.connectTo(p->getPort(), 4096));
    std::string batch;
    for (int i = 0; i < r.requests; i++) batch += "(make-string " + std::to_string(r.replyBytes) + " #\\a)\x17";
    ASSERT_TRUE(sleeper.sendRaw(batch));
    // The first answer waits for the sleeper's requests queued before it.
    for (int i = 0; i < 5; i++) EXPECT_EQ(other->eval("(+ 1 2)", 60s).value_or("none"), "3");
    // More replies than a client may leave unread: it is dropped.
    EXPECT_TRUE(LogCapture::get().waitFor("does not take its replies", 20s));
    EXPECT_EQ(other->eval("(+ 2 2)", 60s).value_or("none"), "4");
  }
}

TEST_F(ProtocolTest, ReplyFarPastTheUnreadLimitReachesASlowReaderWhole) {
  tlv::SchemeInterface* p = startProcess();
  ASSERT_NE(p, nullptr);
  EvalClient slow;
  ASSERT_TRUE(slow.connectTo(p->getPort(), 65536));
  ASSERT_TRUE(slow.reply().has_value()) << "greeting";
  constexpr size_t LENGTH = 20000000;
  static_assert(LENGTH > 2 * tlv::ClientConnection::MAX_PENDING);
  ASSERT_TRUE(slow.request("(make-string " + std::to_string(LENGTH) + " #\\a)"));
  std::this_thread::sleep_for(100ms);  // the reply waits on the server, mostly unsent
  auto reply = slow.reply(120s);
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->size(), LENGTH + 2);
  EXPECT_EQ(reply->front(), '"');
  EXPECT_EQ(reply->back(), '"');
  EXPECT_EQ(reply->find_first_not_of('a', 1), LENGTH + 1) << "every byte in order";
  EXPECT_EQ(slow.eval("(+ 1 2)", 20s).value_or("none"), "3") << "the next request after it";
}

TEST_F(ProtocolTest, FloodingClientWaitsInItsSocketWhileAnotherIsServed) {
  tlv::SchemeInterface* p = startGated();
  ASSERT_NE(p, nullptr);
  auto flood = client(p);
  auto other = client(p);
  constexpr int FLOOD = 10000;
  constexpr size_t BOUND = tlv::ClientConnection::MAX_QUEUED_REQUESTS;
  std::string batch = "(test:wait)\x17";
  for (int i = 0; i < FLOOD; i++) batch += "(test:count)\x17";
  std::thread sender([&] { flood->sendRaw(batch); });  // blocks while the server holds it back
  // The first request holds the executer; the server queues up to its bound
  // behind it and leaves the rest in the socket.
  ASSERT_TRUE(eventually([&] { return gate.entered == 1 && queued(p) == BOUND; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(queued(p), BOUND) << "the rest is held back";
  ASSERT_TRUE(other->request("(test:counted)"));
  ASSERT_TRUE(eventually([&] { return queued(p) == BOUND + 1; }));
  gate.open = true;
  auto seen = other->reply(60s);
  ASSERT_TRUE(seen.has_value());
  EXPECT_LE(std::stoi(*seen), static_cast<int>(BOUND)) << "behind the flood's queued requests only";
  EXPECT_EQ(flood->reply(60s).value_or("none"), "#t");
  int inOrder = 0;
  for (int i = 1; i <= FLOOD; i++) {
    auto r = flood->reply(60s);
    if (!r) break;
    if (*r == std::to_string(i)) inOrder++;
  }
  sender.join();
  EXPECT_EQ(inOrder, FLOOD) << "every reply of the flood, in order";
}

TEST_F(ProtocolTest, RequestsOfAClientThatHasGoneAreNotEvaluated) {
  tlv::SchemeInterface* p = startGated();
  ASSERT_NE(p, nullptr);
  auto other = client(p);
  ASSERT_TRUE(other->request("(test:wait)"));
  ASSERT_TRUE(eventually([] { return gate.entered == 1; }));
  constexpr int SENT = 200;
  {
    auto quitter = client(p);
    std::string batch;
    for (int i = 0; i < SENT; i++) batch += "(test:slow)\x17";
    ASSERT_TRUE(quitter->sendRaw(batch));
    ASSERT_TRUE(eventually([&] { return queued(p) == tlv::ClientConnection::MAX_QUEUED_REQUESTS; }));
  }  // closes with its requests queued behind the gate
  gate.open = true;
  EXPECT_EQ(other->reply(20s).value_or("none"), "#t");
  // The first reply to the gone client finds its socket closed: the server
  // drops the rest.
  ASSERT_TRUE(eventually([&] { return queued(p) == 0; }, 60s));
  EXPECT_EQ(other->eval("(+ 1 2)", 20s).value_or("none"), "3");
  EXPECT_LT(gate.counted.load(), 10) << "of " << SENT << " requests sent";
}

TEST_F(ProtocolTest, HalfClosedClientGetsItsRepliesThenTheServerCloses) {
  struct row {
    bool held;  // the requests wait behind the gate until the server has seen the end
    const char* why;
  };
  const row rows[] = {
      {false, "replies written as the end arrives"},
      {true, "requests still queued when the server sees the end"},
  };
  tlv::SchemeInterface* p = startGated();
  ASSERT_NE(p, nullptr);
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    gate.open = !r.held;
    LogCapture::get().clear();
    auto c = client(p);
    // The last request lacks its 0x17: it is never evaluated.
    ASSERT_TRUE(c->sendRaw("(begin (test:wait) (+ 1 2))\x17(* 2 3)\x17(car"));
    ASSERT_TRUE(c->shutdownSending());
    if (r.held) {
      ASSERT_TRUE(LogCapture::get().waitFor("Closing client socket connection"));
      gate.open = true;
    }
    EXPECT_EQ(c->reply(10s).value_or("none"), "3");
    EXPECT_EQ(c->reply(10s).value_or("none"), "6");
    EXPECT_FALSE(c->reply(10s).has_value());
    EXPECT_TRUE(c->serverClosed()) << "closed after its last reply";
  }
}

// The test program's descriptor limit, lowered for a test and put back.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ok_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// Descriptors on /dev/null that fill the table up to the limit.
struct DescriptorFill {
  std::vector<int> fds;
  DescriptorFill() {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fds.push_back(fd);
  }
  ~DescriptorFill() {
    for (int fd : fds) ::close(fd);
  }
  void free(size_t n) {
    for (; n > 0 && !fds.empty(); n--) {
      ::close(fds.back());
      fds.pop_back();
    }
  }
};

// A connection made with the table full but for one descriptor. Another
// thread of the test program may hold that one for a moment, so a socket
// refused for want of descriptors is tried again for up to 2 s; one that the
// server keeps for good stays missing, and the connection still fails.
bool connect_with_the_last_descriptor(EvalClient& c, int port) {
  for (auto until = std::chrono::steady_clock::now() + 2s;;) {
    if (c.connectTo(port)) return true;
    if ((errno != EMFILE && errno != ENFILE) || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
}

int highest_descriptor() {
  int highest = 2;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) highest = std::max(highest, std::atoi(e->d_name));
    closedir(d);
  }
  return highest;
}

std::string all_log_text() {
  std::string text;
  for (const auto& l : LogCapture::get().lines()) text += l.text + "|";
  return text;
}

size_t bad_accept_lines() {
  size_t n = 0;
  for (const auto& l : LogCapture::get().lines())
    if (l.text.find("Bad Accept in Server Socket Handling") != std::string::npos) n++;
  return n;
}

TEST_F(ProtocolTest, OutOfDescriptorsClientsAreTurnedAwayWithoutASpin) {
  tlv::SchemeInterface* p = startProcess();
  ASSERT_NE(p, nullptr);
  auto before = client(p);
  // A round trip: the server has left its accept loop, so no accept runs
  // while the table fills.
  ASSERT_EQ(before->eval("(+ 1 2)").value_or("none"), "3");
  {
    DescriptorLimit limit(static_cast<rlim_t>(highest_descriptor()) + 16);
    ASSERT_TRUE(limit.ok());
    DescriptorFill fill;
    ASSERT_EQ(errno, EMFILE);
    LogCapture::get().clear();
    // Each client takes the one free descriptor, so the server's accept fails.
    fill.free(1);
    for (int i = 0; i < 5; i++) {
      EvalClient waiting;
      ASSERT_TRUE(connect_with_the_last_descriptor(waiting, p->getPort())) << std::strerror(errno);
      EXPECT_FALSE(waiting.reply(10s).has_value());
      EXPECT_TRUE(waiting.serverClosed()) << "turned away at once, not left waiting";
    }
    std::this_thread::sleep_for(1s);
    EXPECT_GE(bad_accept_lines(), 1u) << all_log_text();
    EXPECT_LE(bad_accept_lines(), 2u) << "one line a second at most; no spin on the listener";
    EXPECT_EQ(before->eval("(+ 1 2)").value_or("none"), "3") << "a client from before is served";
    fill.free(4);
    auto after = client(p);
    EXPECT_EQ(after->eval("(+ 2 2)").value_or("none"), "4") << "served once descriptors are free";
  }
  EXPECT_EQ(before->eval("(+ 3 3)").value_or("none"), "6");
}

TEST_F(ProtocolTest, ClientClosingBeforeItsRepliesEndsNothing) {
  tlv::SchemeInterface* p = startProcess();
  ASSERT_NE(p, nullptr);
  for (int round = 0; round < 3; round++) {
    EvalClient quitter;
    ASSERT_TRUE(quitter.connectTo(p->getPort(), 4096));
    std::string batch;
    for (int i = 0; i < 50; i++) batch += "(make-string 100000 #\\a)\x17";
    ASSERT_TRUE(quitter.sendRaw(batch));
    std::this_thread::sleep_for(20ms);
  }  // each closes with replies in flight: sends meet a closed peer
  auto other = client(p);
  EXPECT_EQ(other->eval("(+ 1 2)", 60s).value_or("none"), "3") << "no SIGPIPE ended the test program";
}

TEST_F(ProtocolTest, ClientConnectingBeforeLoadingEndsIsGreetedAfterIt) {
  write_file(resources / "talvoro.scm", "(define loaded-first 7)\n");
  tlv::SchemeInterface* p = startProcess("test process", true);
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  EXPECT_EQ(c->eval("loaded-first").value_or("none"), "7");
}

}  // namespace
}  // namespace tlv_test
