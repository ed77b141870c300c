// The REPL client against a loopback stand-in for a process: framing of
// requests, replies however the reads cut them, a server that closes before
// its greeting, a dead peer; and the REPL list kept aligned with the process
// registry when connections come and go.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "../SchemeInterface/ProcessFixture.h"
#include "FakeProcess.h"
#include "SchemeInterface/SchemeInterface.h"
#include "Shell/ReplConnection.h"
#include "Shell/ReplList.h"

namespace tlv_test {
namespace {

using namespace std::chrono_literals;

// The replies a connection handed on, and its closes.
struct Replies {
  // Held by the handlers while they change got or closes, and by the waits while they test their
  // condition, so a reply that comes between the test and the sleep still wakes the waiter.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> got;
  int closes = 0;
  // Attach before connecting: what a connection hands on before its handlers are set is not
  // recorded here.
  void attach(tlv::ReplConnection& c) {
    c.onReply([this](tlv::ReplConnection&, const std::string& r) {
      std::lock_guard<std::mutex> lock(mutex);
      got.push_back(r);
      changed.notify_all();
    });
    c.onClose([this](tlv::ReplConnection&) {
      std::lock_guard<std::mutex> lock(mutex);
      closes++;
      changed.notify_all();
    });
  }
  // Gives up after five seconds and returns a copy of whatever has come by then, so a caller
  // checks the size before it indexes.
  std::vector<std::string> waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, 5s, [&] { return got.size() >= n; });
    return got;
  }
  // True at once if the close came before the call, false when five seconds pass without one.
  bool waitForClose() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return closes > 0; });
  }
};

// Only the ends are trimmed: the blanks inside (+ 1 2) stay. The 0x17 is added after the trimming,
// so no line feed is left in front of it.
TEST(ReplFraming, RequestsAreTrimmedAndEndedBy0x17) {
  struct row {
    std::string text, sent;
    const char* why;
  };
  const row rows[] = {
      {"   (+ 1 2)\n\n", "(+ 1 2)\x17", "three leading blanks and two trailing line feeds go"},
      {"\t(a)\r\n", "(a)\x17", "tabs and CR LF are white space too"},
      {"\xC2\xA0(b)\xE2\x80\xA8", "(b)\x17", "Unicode spaces and separators at the ends go"},
      {"(display \"caf\xC3\xA9\")", "(display \"caf\xC3\xA9\")\x17", "UTF-8 stays UTF-8, not caf?"},
      {"", "\x17", "an empty text is the terminator alone"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(tlv::repl_request(r.text), r.sent);
  }
}

TEST(ReplFraming, ChunksAreAtMost1024BytesAndEachIsFinished) {
  // The terminator counts towards the chunks: 2501 bytes less two chunks of 1024 leave 453, where
  // the text alone would leave 452.
  const std::string bytes = tlv::repl_request(std::string(2500, 'x'));
  std::vector<size_t> writes;
  std::string out;
  ASSERT_TRUE(tlv::write_in_chunks(bytes, [&](const char* p, size_t n) {
    writes.push_back(n);
    out.append(p, n);
    return static_cast<ssize_t>(n);
  }));
  EXPECT_EQ(writes, (std::vector<size_t>{1024, 1024, 453})) << "2500 characters and the 0x17";
  EXPECT_EQ(out, bytes);

  // A write that takes 100 bytes at a time: each chunk is finished first, so
  // no write spans two chunks.
  writes.clear();
  out.clear();
  size_t offset = 0;
  ASSERT_TRUE(tlv::write_in_chunks(bytes, [&](const char* p, size_t n) {
    // Ten writes of 100 leave 24 bytes of a 1024-byte chunk, so the eleventh is offered those 24
    // and takes them all.
    const size_t take = std::min<size_t>(n, 100);
    // The first and the last byte of a write must lie in the same chunk. At offset 1000 a take of
    // 24 ends at 1023, still in chunk 0; a take of 100 would end at 1099, in chunk 1.
    EXPECT_EQ(offset / 1024, (offset + take - 1) / 1024) << "a write across a chunk boundary at " << offset;
    offset += take;
    out.append(p, take);
    return static_cast<ssize_t>(take);
  }));
  EXPECT_EQ(out, bytes);

  // A failing write stops everything after it.
  int calls = 0;
  EXPECT_FALSE(tlv::write_in_chunks(bytes, [&](const char*, size_t) {
    calls++;
    // A return of -1 with errno set is how write(2) fails. EPIPE means the peer is gone, so unlike
    // EINTR it gives no reason to try again.
    errno = EPIPE;
    return ssize_t(-1);
  }));
  EXPECT_EQ(calls, 1);
}

TEST(ReplFraming, EveryNulEndsOneReply) {
  struct row {
    std::vector<std::string> reads;
    std::vector<std::string> replies;
    std::string pending;
    const char* why;
  };
  const std::string r1(20, 'a'), r2(20, 'b');
  // A literal with a NUL inside needs its length spelled out, as in the row with "c\0de" and 4:
  // built from the bare pointer, the string would end at the NUL.
  const row rows[] = {
      {{r1 + '\0'}, {r1}, "", "20 bytes and a NUL: one reply"},
      {{r1 + '\0' + r2 + '\0'}, {r1, r2}, "", "two replies in one read: both"},
      {{std::string(1024, 'c'), std::string(1024, 'c'), std::string(952, 'c') + '\0'}, {std::string(3000, 'c')}, "",
       "3000 bytes in reads of 1024, 1024 and 952: once, joined"},
      {{std::string(1024, 'd') + '\0'}, {std::string(1024, 'd')}, "", "a reply of exactly 1024 bytes stands alone"},
      {{"ab", std::string("c\0de", 4)}, {"abc"}, "de", "a reply cut in short pieces is one; the rest waits"},
      {{std::string("\0\0", 2)}, {"", ""}, "", "empty replies count"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // A new assembler for each row, because it carries unfinished bytes from one add to the next.
    // With "ab" and then "c\0de" the first add yields nothing, the second yields "abc" and "de"
    // stays pending; in a shared assembler that "de" would start the next row's reply.
    tlv::ReplyAssembler a;
    std::vector<std::string> got;
    for (const std::string& read : r.reads)
      for (std::string& reply : a.add(read.data(), read.size())) got.push_back(reply);
    EXPECT_EQ(got, r.replies);
    EXPECT_EQ(a.pending(), r.pending);
  }
}

class ReplConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CPPBridge::setSink(LogCapture::sink);
    // The capture is shared by the tests, and a line left from an earlier one could satisfy a wait
    // in this one.
    LogCapture::get().clear();
  }
  void TearDown() override { CPPBridge::setSink(nullptr); }
};

TEST_F(ReplConnectionTest, RepliesArriveWholeHoweverTheyAreSent) {
  const std::string r1 = "(first reply)", r2 = "(second reply)";
  // Four pieces but three replies: the first piece holds two whole ones, and the other three make
  // a single reply of 1024 + 1024 + 952 = 3000 bytes, with its only NUL at the very end.
  FakeProcess server({{r1 + '\0' + r2 + '\0', 50},
                      {std::string(1024, 'x'), 50},
                      {std::string(1024, 'y'), 50},
                      {std::string(952, 'z') + '\0', 0}});
  auto repl = std::make_shared<tlv::ReplConnection>("fake");
  Replies replies;
  replies.attach(*repl);
  ASSERT_TRUE(repl->connectToProcessAtHostname("127.0.0.1", server.port()));
  // The greeting is kept apart from the replies: the first one handed on below is r1, not this
  // text.
  EXPECT_EQ(repl->greeting(), "hello\n[talvoro 00:00:00]: ");
  const auto got = replies.waitFor(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], r1);
  EXPECT_EQ(got[1], r2) << "a second reply in the same read is not lost";
  EXPECT_EQ(got[2], std::string(1024, 'x') + std::string(1024, 'y') + std::string(952, 'z'));
  EXPECT_TRUE(repl->connectToProcessAtHostname("127.0.0.1", server.port())) << "connected already: no second socket";

  repl->writeString("  (display \"caf\xC3\xA9\")\n");
  const std::string sent = "(display \"caf\xC3\xA9\")\x17";
  EXPECT_EQ(server.received(sent.size()), sent);
  repl->close();
}

TEST_F(ReplConnectionTest, AServerThatClosesBeforeItsGreetingIsNoConnection) {
  FakeProcess server({}, /*closeFirst=*/true);
  auto repl = std::make_shared<tlv::ReplConnection>("fake");
  Replies replies;
  replies.attach(*repl);
  // Something does listen on this port. It is the missing greeting that turns the attempt into a
  // failure.
  EXPECT_FALSE(repl->connectToProcessAtHostname("127.0.0.1", server.port()));
  EXPECT_TRUE(LogCapture::get().waitFor("Could not connect to port " + std::to_string(server.port()) +
                                        ". Make sure don't have any other instances of talvoro running and that no "
                                        "other app is using this port!"));
  EXPECT_TRUE(replies.waitForClose()) << "closed, so the list lets it go";
  EXPECT_FALSE(repl->isActive());
}

TEST_F(ReplConnectionTest, ADeadPeerClosesTheConnectionWithoutSIGPIPE) {
  FakeProcess server({});
  auto repl = std::make_shared<tlv::ReplConnection>("fake");
  Replies replies;
  replies.attach(*repl);
  ASSERT_TRUE(repl->connectToProcessAtHostname("127.0.0.1", server.port()));
  server.hangUp();
  // Waiting here makes sure the writes below meet a connection that is already closed, not one
  // still closing.
  ASSERT_TRUE(replies.waitForClose()) << "the read thread saw the end";
  // Writes after the close do nothing; none raises SIGPIPE in this program.
  for (int i = 0; i < 3; i++) repl->writeString(std::string(5000, 'q'));
  // The three writes to the closed connection must not report the close again.
  EXPECT_EQ(replies.closes, 1) << "closed once";
  EXPECT_FALSE(repl->isConnected());
}

TEST_F(ReplConnectionTest, NoServerOrNoHostAnswersNoWithItsLine) {
  struct row {
    const char* host;
    int port;
    const char* line;
    const char* why;
  };
  // Names under .invalid are reserved and never resolve, so the first row does not depend on the
  // network the test runs in.
  const row rows[] = {
      {"no-such-host.invalid", 7010, ":ERROR: Could not resolve host name\n", "the host does not resolve"},
      {"127.0.0.1", 1, ":ERROR: Connection refused\n", "nobody listens: the system's text"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // Both rows expect the same line about the failed sending, so without this the second row
    // could be satisfied by the first row's line.
    LogCapture::get().clear();
    auto repl = std::make_shared<tlv::ReplConnection>("nobody");
    EXPECT_FALSE(repl->connectToProcessAtHostname(r.host, r.port));
    EXPECT_TRUE(LogCapture::get().waitFor(r.line, 1000ms));
    repl->writeString("(+ 1 2)");
    EXPECT_TRUE(LogCapture::get().waitFor("There was an error sending this expression to the interpreter.", 1000ms))
        << "a write to an unconnected REPL says so";
  }
}

// REPL i, its name and registry entry i are one process, also when
// connections to other applications come and go.
class ReplListTest : public ProcessTest {};

TEST_F(ReplListTest, AClosedConnectionLeavesAllThreeListsAtOnce) {
  // Earlier tests of this program may have left registry entries: this test
  // starts from an empty registry.
  while (tlv::SchemeInterface::removeInstance(0)) {
  }
  tlv::ReplList list;
  tlv::SchemeInterface* p0 = startProcess("list first");
  ASSERT_TRUE(p0);
  // A process started here has its own registry entry, so the last argument is false. The
  // connection to remote passes true, and a placeholder entry is added for it.
  ASSERT_TRUE(list.connect("list first", "127.0.0.1", p0->getPort(), false));
  FakeProcess remote({});
  ASSERT_TRUE(list.connect("remote", "127.0.0.1", remote.port(), true));
  // Started only after remote is connected, so the placeholder stands between the two and its
  // removal has to move this process from index 2 to 1.
  tlv::SchemeInterface* p1 = startProcess("list second");
  ASSERT_TRUE(p1);
  ASSERT_TRUE(list.connect("list second", "127.0.0.1", p1->getPort(), false));
  EXPECT_EQ(list.names(), (std::vector<std::string>{"list first", "remote", "list second"}));
  // Entry 1 belongs to remote and holds p0 a second time. It keeps the registry as long as the
  // list, so that "list second" is index 2 in both.
  EXPECT_EQ(tlv::SchemeInterface::instances(), (std::vector<tlv::SchemeInterface*>{p0, p0, p1}))
      << "the placeholder came with its connection";

  remote.hangUp();
  // The hang-up is noticed in the background, so the lists are compared only after this line
  // appears. They must be up to date by the time it is logged.
  ASSERT_TRUE(LogCapture::get().waitFor("Process remote closed due to communications error\n"));
  EXPECT_EQ(list.names(), (std::vector<std::string>{"list first", "list second"}));
  EXPECT_EQ(tlv::SchemeInterface::instances(), (std::vector<tlv::SchemeInterface*>{p0, p1}))
      << "the placeholder left with its connection";
  EXPECT_EQ(list.indexOf("list second"), 1);
  EXPECT_EQ(list.indexOf("remote"), -1);
  EXPECT_FALSE(list.write("(+ 1 2)", 5)) << "an index outside the list sends nothing";
  list.closeAll();
}

}  // namespace
}  // namespace tlv_test
