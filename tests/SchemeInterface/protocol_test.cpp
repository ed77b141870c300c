// The evaluation protocol over loopback: greeting, request framing, replies,
// errors, bad input, oversized requests, clients that go away or never read.
#include <cstring>
#include <semaphore>
#include <thread>

#include "AUHost/AUHostClock.h"
#include "ProcessFixture.h"

namespace tlv_test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

class ProtocolTest : public ProcessTest {};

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

// Holds the executer inside an evaluation until the test lets it go.
std::atomic<bool> release_evaluation{false};
cell* wait_for_release(scheme* sc, cell*) {
  while (!release_evaluation) std::this_thread::sleep_for(1ms);
  return sc->T;
}

TEST_F(ProtocolTest, ReplyOfAClientThatHasGoneReachesNobodyElse) {
  tlv::SchemeInterface* p = startProcess("test process", false, [](tlv::SchemeInterface& q) {
    q.addForeignFunc("test:wait", wait_for_release);
  });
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
  release_evaluation = true;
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

TEST_F(ProtocolTest, ClientThatNeverReadsBlocksNobody) {
  tlv::SchemeInterface* p = startProcess();
  ASSERT_NE(p, nullptr);
  EvalClient sleeper_client;
  ASSERT_TRUE(sleeper_client.connectTo(p->getPort(), 4096));
  EvalClient* sleeper = &sleeper_client;
  std::string batch;
  for (int i = 0; i < 200; i++) batch += "(make-string 100000 #\\a)\x17";
  ASSERT_TRUE(sleeper->sendRaw(batch));
  auto other = client(p);
  // The first answer waits for the sleeper's requests queued before it.
  for (int i = 0; i < 5; i++) EXPECT_EQ(other->eval("(+ 1 2)", 60s).value_or("none"), "3");
  // More replies than a client may leave unread: it is dropped.
  EXPECT_TRUE(LogCapture::get().waitFor("does not take its replies", 20s));
  EXPECT_EQ(other->eval("(+ 2 2)", 60s).value_or("none"), "4");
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
