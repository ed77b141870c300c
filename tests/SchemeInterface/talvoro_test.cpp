// The talvoro program, headless: both processes serve their ports, a port in
// use moves a process to the next one, SIGTERM and SIGINT stop it cleanly.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "TalvoroProgram.h"

namespace {

using namespace std::chrono_literals;
using namespace tlv_test;

TEST(Talvoro, ServesBothPortsAndStopsOnSignals) {
  struct row {
    int signal;
    const char* why;
  };
  const row rows[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    int port = base_port();
    running_program prog = launch(port, port + 11);
    for (const char* name : {"primary process", "utility process"}) {
      auto c = connect_when_up(prog, name);
      ASSERT_TRUE(c) << name;
      auto greeting = c->reply(30s);
      ASSERT_TRUE(greeting.has_value());
      // The seconds are left out of the match, so a connection made at any time in the first
      // minute of the process's clock passes.
      EXPECT_NE(greeting->find("[talvoro 00:00:"), std::string::npos) << *greeting;
      EXPECT_EQ(c->eval("(+ 1 2)").value_or("none"), "3");
      // The clock advances a whole block at a time: "audio_frames", 256 by default.
      const long first = std::stol(c->eval("(now)").value_or("-1"));
      // Long enough for several blocks: at 44100 frames a second, 256 frames last about 5.8 ms, so
      // 100 ms spans about 17 of them.
      std::this_thread::sleep_for(100ms);
      const long later = std::stol(c->eval("(now)").value_or("-1"));
      // A missing reply reads as -1 on both sides, and -1 is not greater than -1, so two lost
      // replies fail here.
      EXPECT_GT(later, first);
      EXPECT_EQ(later % 256, 0);
    }
    int status = stop(prog, r.signal);
    // A signal left to its default action would give a status for which WIFEXITED is false. A
    // normal exit with 0 shows that the program caught the signal and finished by itself.
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string out = prog.output();
    EXPECT_NE(out.find("Created Process: primary process"), std::string::npos);
    EXPECT_NE(out.find("Created Process: utility process"), std::string::npos);
    EXPECT_NE(out.find("Terminate...."), std::string::npos);
    EXPECT_NE(out.find("No audio device: running on the null (timer) output"), std::string::npos);
    EXPECT_NE(out.find("STOPPING AUHOST"), std::string::npos);
    std::remove(prog.output_path.c_str());
  }
}

TEST(Talvoro, PortInUseTriesTheNextPort) {
  int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int port = 0;
  // Binds the port itself instead of only testing it, so the port is held by this socket until the
  // end of the test.
  for (port = base_port(); port < 65000; port++) {
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
  }
  ASSERT_EQ(::listen(blocker, 1), 0);
  // The utility port is 20 above, which leaves the primary process room to move up without running
  // into it.
  running_program prog = launch(port, port + 20);
  // Not compared with port + 1, because other programs may hold the ports that follow.
  EXPECT_GT(bound_port(prog, "primary process"), port) << "moved past the port in use";
  auto c = connect_when_up(prog, "primary process");
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->reply(30s).has_value());
  EXPECT_EQ(c->eval("(+ 1 2)").value_or("none"), "3");
  stop(prog, SIGTERM);
  std::string out = prog.output();
  EXPECT_NE(out.find("Cannot Bind To Port"), std::string::npos);
  EXPECT_NE(out.find("another application is using port " + std::to_string(port)), std::string::npos);
  ::close(blocker);
  std::remove(prog.output_path.c_str());
}

}  // namespace
