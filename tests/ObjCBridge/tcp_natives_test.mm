// TCP stream natives in one process: a server whose connections reach a
// Scheme function, a connection to it and bytes both ways through the
// stream pairs, the end of a stream, a read that waits only until the
// evaluation's deadline, a connection for no process closed, and every
// refusal with its line while the process answers on.
// Thread: the test's; accepts on the listener thread.
#import <Foundation/Foundation.h>

#include <poll.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "BridgeObjectFixture.h"

namespace tlv_test {
namespace {

int free_port() {
  std::random_device rd;
  for (;;) {
    const int port = 20000 + static_cast<int>(rd() % 20000);
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (free) return port;
  }
}

class TCPNativesTest : public BridgeObjectTest {
 protected:
  void SetUp() override {
    BridgeObjectTest::SetUp();
    port = free_port();
    ASSERT_EQ(eval("(define acc #f) (define (on-accept fd) (set! acc (io:tcp:get-streams-from-socket fd)))"),
              "on-accept");
  }
  std::string server(const std::string& process) {
    return eval("(io:tcp:start-server " + std::to_string(port) + " \"" + process + "\" \"on-accept\")");
  }
  std::string connect() {
    return "(io:tcp:get-streams-from-socket (objc:connect-to-host \"localhost\" " + std::to_string(port) + "))";
  }
  int port = 0;
};

TEST_F(TCPNativesTest, BytesGoBothWaysThroughStreamPairs) {
  EXPECT_EQ(server("primary process"), "#t");
  const size_t before = log_count("Address already in use");
  EXPECT_EQ(server("primary process"), "#f") << "the port is taken";
  EXPECT_EQ(log_count("Address already in use"), before + 1) << "with the reason";
  ASSERT_EQ(eval("(define s " + connect() + ")"), "s");
  EXPECT_EQ(eval_until(*c, "(objc? acc)", "#t"), "#t") << "the server handed the connection on";
  check({
      {"(io:tcp:write-to-stream s (objc:string->nsdata \"ping\"))", "4", "four bytes out"},
      {"(io:tcp:writeable? s)", "#t", "room for more"},
  });
  EXPECT_EQ(eval_until(*c, "(io:tcp:data-available? acc)", "#t"), "#t");
  check({
      {"(define r (io:tcp:read-from-stream acc 16))", "r", "a read of 16"},
      {"(objc:call r \"length\")", "4", "gives the four bytes"},
      {"(objc:data:get-uint8 r 0)", "112", "p"},
      {"(io:tcp:write-to-stream (objc:call acc \"objectAtIndex:\" 1) (objc:string->nsdata \"pong!\"))", "5",
       "the output stream alone"},
      {"(objc:call (io:tcp:read-from-stream (objc:call s \"objectAtIndex:\" 0) 3) \"length\")", "3",
       "at most the count asked for"},
      {"(objc:call (io:tcp:read-from-stream s 16) \"length\")", "2", "then the rest"},
      {"(begin (objc:call (objc:call s \"objectAtIndex:\" 0) \"close\") (objc:call (objc:call s \"objectAtIndex:\" 1) "
       "\"close\") #t)",
       "#t", "both streams closed: the socket closes"},
      {"(objc:call (io:tcp:read-from-stream acc 16) \"length\")", "0", "the end of the stream: no bytes"},
      {"(+ 1 2)", "3", "the process answers on"},
  });
}

TEST_F(TCPNativesTest, AReadWithNothingToReadWaitsUntilTheDeadlineOnly) {
  EXPECT_EQ(server("primary process"), "#t");
  ASSERT_EQ(eval("(define s " + connect() + ")"), "s");
  EXPECT_EQ(eval_until(*c, "(objc? acc)", "#t"), "#t");
  const std::string saved = eval("(sys:get-default-timeout)");
  ASSERT_EQ(eval("(sys:set-default-timeout 4410)"), "#t");
  const size_t before = log_count("io:tcp:read-from-stream: ");
  EXPECT_EQ(eval("(io:tcp:read-from-stream acc 16)"), "#f");
  EXPECT_EQ(log_count("io:tcp:read-from-stream: "), before + 1) << "the stream's error";
  ASSERT_EQ(eval("(sys:set-default-timeout " + saved + ")"), "#t");
  check({
      {"(io:tcp:write-to-stream s (objc:string->nsdata \"late\"))", "4", "what comes later"},
      {"(objc:call (io:tcp:read-from-stream acc 16) \"length\")", "4", "is read: the stream stayed open"},
  });
}

TEST_F(TCPNativesTest, AConnectionForNoProcessIsClosed) {
  EXPECT_EQ(server("nobody"), "#t");
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the server ends the connection";
  char byte;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
  ::close(fd);
  EXPECT_GE(log_count("Bad Process Name"), 1u);
}

TEST_F(TCPNativesTest, RefusalsSayWhyAndTheProcessAnswersOn) {
  EXPECT_EQ(server("primary process"), "#t");
  ASSERT_EQ(eval("(define fd (objc:connect-to-host \"localhost\" " + std::to_string(port) + "))"), "fd");
  ASSERT_EQ(eval("(define s (io:tcp:get-streams-from-socket fd))"), "s");
  EXPECT_EQ(eval_until(*c, "(objc? acc)", "#t"), "#t") << "the server's descriptor adopted too";
  struct row {
    std::string request;
    std::string line;  // the error line the request writes
    const char* why;
  };
  const std::string closed = std::to_string(free_port());
  const std::vector<row> rows = {
      {"(objc:connect-to-host \"no-such-host.invalid\" 80)", "Could not find host", "a name that does not resolve"},
      {"(objc:connect-to-host \"localhost\" " + closed + ")", "Cound not establish connection to host",
       "a closed port"},
      {"(io:tcp:connect-to-server \"no-such-host.invalid\" 80)", "Could not find host", "streams: no such host"},
      {"(io:tcp:connect-to-server \"localhost\" " + closed + ")", "Cound not establish connection to host",
       "streams: a closed port"},
      {"(io:tcp:get-streams-from-socket 1)", "Unable to create streams for socket", "standard output"},
      {"(io:tcp:get-streams-from-socket fd)", "Unable to create streams for socket", "a descriptor adopted once"},
      {"(io:tcp:get-streams-from-socket -1)", "Unable to create streams for socket", "no descriptor at all"},
      {"(io:tcp:read-from-stream s -5)", "a read takes 1 to 67108864 bytes, not -5", "a negative count"},
      {"(io:tcp:read-from-stream s 0)", "a read takes 1 to 67108864 bytes, not 0", "nothing to read"},
      {"(io:tcp:read-from-stream s 67108865)", "a read takes 1 to 67108864 bytes, not 67108865", "too much"},
      {"(io:tcp:read-from-stream s \"16\")", "Second argument must be the number of bytes to read", "no count"},
      {"(io:tcp:read-from-stream 16 16)", "First argument must be an NSInputStream", "no stream"},
      {"(io:tcp:read-from-stream (objc:string->nsstring \"x\") 16)", "First argument must be an NSInputStream",
       "an object that is no stream"},
      {"(io:tcp:write-to-stream s \"ping\")", "Second argument must be the NSData object to write to the stream",
       "a string for the data"},
      {"(io:tcp:data-available? 0)", "First argument must be an NSInputStream", "availability of no stream"},
      {"(io:tcp:start-server 70000 \"primary process\" \"on-accept\")", "io:tcp:start-server: 70000 is no port",
       "a port out of range"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const size_t before = log_count(r.line);
    EXPECT_EQ(eval(r.request), "#f") << r.request;
    EXPECT_EQ(log_count(r.line), before + 1) << r.request;
    EXPECT_EQ(eval("(+ 1 2)"), "3");
  }
  // No descriptor the process did not hand out becomes a stream pair: its
  // own evaluation client's among them, which is served on.
  EXPECT_EQ(eval("(let loop ((n 0) (none #t)) (if (< n 64) (loop (+ n 1) (if (io:tcp:get-streams-from-socket n) "
                 "#f none)) none))"),
            "#t");
  EXPECT_EQ(eval("(+ 1 2)"), "3");
}

}  // namespace
}  // namespace tlv_test
