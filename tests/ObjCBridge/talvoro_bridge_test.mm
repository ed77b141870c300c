// The bridge's services between two headless talvoros A and B on loopback,
// each with bridge ports of its own and A sending port messages to B's: a
// TCP server in B and A's connection to it carry bytes both ways, A's port
// messages reach B's procedure or are dropped there, and stop failing once
// B is gone; refusals in one program, each answered on; and discovery
// without an avahi daemon.
// Thread: the test's; the programs run in their own processes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../SchemeInterface/ProcessFixture.h"
#include "../Shell/DiscoveryLibrary.h"
#include "../Shell/ShellProgram.h"

namespace tlv_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct request_row {
  std::string request;
  std::string reply;
  std::string line;  // a line the program's output gains, or "" for none asked
  const char* why;
};

// A port free now, away from the programs' evaluation ports.
int free_port() {
  std::random_device rd;
  for (;;) {
    const int port = 40000 + static_cast<int>(rd() % 20000);
    if (port_is_free(port)) return port;
  }
}

class TalvoroBridgeTest : public ::testing::Test {
 protected:
  struct instance {
    std::unique_ptr<shell_program> program;
    std::unique_ptr<EvalClient> client;
    int bridgePort = 0;
  };

  void SetUp() override { folder_ = make_temp_dir("bridge"); }
  void TearDown() override {
    instances_.clear();
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }

  // A talvoro receiving port messages on `bridgePort` and sending them to
  // `sendPort`, with "discovery" as given; its client once it is up.
  instance& start(int bridgePort, int sendPort, bool discovery = false,
                  std::vector<std::pair<std::string, std::string>> env = {}) {
    int base = random_base_port();
    for (const auto& i : instances_)
      while (std::abs(base - i->program->primary) < 20) base = random_base_port();
    const std::string library = discovery_library((folder_ / std::to_string(base)).string(), discovery);
    env.push_back({"TLV_BRIDGE_PORT", std::to_string(bridgePort)});
    env.push_back({"TLV_BRIDGE_SEND_PORT", std::to_string(sendPort)});
    auto i = std::make_unique<instance>();
    i->bridgePort = bridgePort;
    i->program = launch_shell(base, {"-l", library, "--headless"}, env);
    i->client = connect_to(*i->program, base);
    instances_.push_back(std::move(i));
    return *instances_.back();
  }

  static void check(instance& i, const std::vector<request_row>& rows) {
    for (const request_row& r : rows) {
      SCOPED_TRACE(r.why);
      const size_t before = i.program->output().size();
      EXPECT_EQ(i.client->eval(r.request, 20s).value_or("<no reply>"), r.reply) << r.request;
      if (!r.line.empty()) {
        EXPECT_NE(i.program->output().substr(before).find(r.line), std::string::npos)
            << r.request << "\n"
            << i.program->output().substr(before);
      }
    }
  }

  fs::path folder_;
  std::vector<std::unique_ptr<instance>> instances_;
};

// A procedure making a string of the bytes of a data object.
const char* TEXT = "(define (text d) (objc:nsstring->string "
                   "(objc:call (objc:call \"NSString\" \"alloc\") \"initWithData:encoding:\" d 4)))";

TEST_F(TalvoroBridgeTest, TwoInstancesTalkOverTcpAndThroughPortMessages) {
  const int portA = free_port();
  int portB = free_port();
  while (portB == portA) portB = free_port();
  instance& b = start(portB, portA);
  instance& a = start(portA, portB);
  ASSERT_NE(b.client, nullptr) << b.program->output();
  ASSERT_NE(a.client, nullptr) << a.program->output();
  const std::string server = std::to_string(free_port());
  const std::string start_server = "(io:tcp:start-server " + server + " \"primary process\" \"on-accept\")";
  check(b, {
               {"(define acc #f)", "acc", "", "B keeps the accepted streams"},
               {"(define (on-accept fd) (set! acc (io:tcp:get-streams-from-socket fd)))", "on-accept", "",
                "as the server hands them on"},
               {"(define pm #f) (define (pm-test d) (set! pm (objc:call d \"length\")))", "pm-test", "",
                "and the length of what port messages bring"},
               {TEXT, "text", "", "B reads bytes as text"},
               {start_server, "#t", "", "B serves"},
               {start_server, "#f", "io:tcp:start-server: cannot listen on port " + server,
                "the port is taken, and the line says so"},
           });
  check(a, {
               {TEXT, "text", "", "A reads bytes as text"},
               {"(define s (io:tcp:get-streams-from-socket (objc:connect-to-host \"localhost\" " + server + ")))", "s",
                "", "A connects"},
               {"(io:tcp:write-to-stream s (objc:string->nsdata \"ping\"))", "4", "", "ping goes out"},
           });
  EXPECT_EQ(eval_until(*b.client, "(and acc (io:tcp:data-available? acc))", "#t"), "#t");
  check(b, {
               {"(text (io:tcp:read-from-stream acc 16))", "\"ping\"", "", "B reads ping"},
               {"(io:tcp:write-to-stream acc (objc:string->nsdata \"pong\"))", "4", "", "and answers"},
           });
  EXPECT_EQ(eval_until(*a.client, "(io:tcp:data-available? s)", "#t"), "#t");
  check(a, {
               {"(text (io:tcp:read-from-stream s 16))", "\"pong\"", "", "pong comes back"},
               {"(io:send-port-message \"localhost\" \"pm-test\" (objc:data:vector->uint8 #(1 2 3 4)))", "#t", "",
                "a port message to B's primary process"},
           });
  EXPECT_EQ(eval_until(*b.client, "pm", "4"), "4") << "B's procedure got the four bytes";

  ASSERT_EQ(count_of(b.program->output(), "Bad Message: Bad Scheme Interface"), 0u);
  check(a, {{"(io:send-port-message \"localhost\" \"nobody\" \"pm-test\" (objc:string->nsdata \"x\"))", "#t", "",
             "sent to a process B lacks"}});
  EXPECT_TRUE(b.program->waitFor("Bad Message: Bad Scheme Interface")) << "B drops it";
  check(b, {{"pm", "4", "", "and its procedure did not run"}});

  EXPECT_EQ(b.program->stop(), 0);
  check(a, {
               {"(io:send-port-message \"localhost\" \"pm-test\" (objc:string->nsdata \"x\"))", "#f",
                "Error sending Port Message: problem sending message", "B is gone"},
               {"(+ 1 2)", "3", "", "A answers on"},
           });
}

TEST_F(TalvoroBridgeTest, RefusalsSayWhyAndTheProgramAnswersOn) {
  const int port = free_port();
  instance& a = start(port, port);
  ASSERT_NE(a.client, nullptr) << a.program->output();
  const std::string server = std::to_string(free_port());
  check(a, {
               {"(define acc #f) (define (on-accept fd) (set! acc (io:tcp:get-streams-from-socket fd)))", "on-accept",
                "", "a server of its own"},
               {"(io:tcp:start-server " + server + " \"primary process\" \"on-accept\")", "#t", "", "serves"},
               {"(define s (io:tcp:connect-to-server \"localhost\" " + server + "))", "s", "", "a stream pair"},
           });
  ASSERT_EQ(eval_until(*a.client, "(objc? acc)", "#t"), "#t") << "the server handed its connection on";
  const std::string closed = std::to_string(free_port());
  const std::vector<request_row> rows = {
      {"(objc:connect-to-host \"no-such-host.invalid\" 80)", "#f", "Could not find host", "a host without an address"},
      {"(objc:connect-to-host \"localhost\" " + closed + ")", "#f", "Cound not establish connection to host",
       "a port nothing listens on"},
      {"(io:tcp:read-from-stream s -5)", "#f", "a read takes 1 to 67108864 bytes, not -5", "a negative count"},
      {"(io:tcp:get-streams-from-socket 1)", "#f", "Unable to create streams for socket", "standard output"},
      // The evaluation server's clients and the shell's REPL connections
      // among them: this client is served on.
      {"(let loop ((n 0) (none #t)) (if (< n 64) (loop (+ n 1) (if (io:tcp:get-streams-from-socket n) #f none)) "
       "none))",
       "#t", "Unable to create streams for socket", "no descriptor the program did not hand out"},
      {"(integer? (objc:call *objc:bridge* \"now\"))", "#t", "", "the bridge's clock"},
      {"(sys:run-applescript \"return 1\")", "#f", "", "no AppleScript here"},
  };
  for (const request_row& r : rows) {
    check(a, {r, {"(+ 1 2)", "3", "", r.why}});
  }
}

TEST_F(TalvoroBridgeTest, WithoutADaemonDiscoverySaysWhyAndTheProgramAnswersOn) {
  const int port = free_port();
  instance& d = start(port, port, true, {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder_ / "no-bus").string()}});
  ASSERT_NE(d.client, nullptr) << d.program->output();
  EXPECT_TRUE(d.program->waitFor("Error Searching for Bonjour Services:", 90s)) << d.program->output();
  check(d, {
               {"(+ 1 2)", "3", "", "the program answers on"},
               {"(objc:call (objc:call (objc:call *objc:bridge* \"dictionary\") \"objectForKey:\" "
                "\"distributed_procs\") \"count\")",
                "0", "", "nothing found"},
           });
}

}  // namespace
}  // namespace tlv_test
