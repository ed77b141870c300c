// The talvoro program sending MIDI through a private JACK server (dummy
// driver): a note scheduled from a TCP client reaches a JACK client
// connected to "Talvoro:Talvoro Virtual Output", and the client leaves the
// server when the program ends. Skipped without jackd.
// Thread: the test's; the capture's JACK process thread.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "../SchemeInterface/TalvoroProgram.h"
#include "JackCapture.h"
#include "JackServer.h"

namespace tlv_test {
namespace {

TEST(JackEndToEndTest, AScheduledNoteLeavesTalvoroOnItsVirtualOutput) {
  if (!JackServer::available()) GTEST_SKIP() << "jackd is not installed";
  JackServer jack;
  const auto failure = jack.start(44100, 512);
  ASSERT_FALSE(failure.has_value()) << *failure;
  JackCapture capture;
  ASSERT_TRUE(capture.open("tlvcapture"));

  launch_options o;
  o.primary = base_port();
  o.utility = o.primary + 1;
  // With no sequencer device the program's own choice falls to JACK; where
  // one exists, JACK is named.
  struct stat st {};
  if (stat("/dev/snd/seq", &st) == 0) o.environment = {{"TLV_MIDI_BACKEND", "jack"}};
  running_program program = launch(o);
  auto c = connect_when_up(program, "primary process");
  ASSERT_NE(c, nullptr) << program.output();
  ASSERT_TRUE(c->reply().has_value()) << "greeting";
  ASSERT_TRUE(capture.connectFrom("Talvoro:Talvoro Virtual Output")) << program.output();

  // A timer-driven server that finds a slowed client (a sanitizer, a busy
  // machine) unfinished skips its cycles for a while: the note goes again
  // until one arrives, each a new note-on of its own.
  bool arrived = false;
  for (int attempt = 0; attempt < 3 && !arrived; attempt++) {
    EXPECT_EQ(c->eval("(call-cpp-at-time (now) 0 *io:midi-out* (list *io:midi-virtual-device* 9 0 60 100) "
                      "(current-environment))")
                  .value_or("<no reply>"),
              "#t");
    arrived = capture.waitFor("90 3c 64");
  }
  EXPECT_TRUE(arrived) << "received: " << capture.seen() << "\n" << program.output();
  c.reset();
  stop(program, SIGTERM);
  // A client that closes is gone from the server at once; one that vanished
  // keeps its ports while the server waits on it (and stalls its clients).
  const auto left = capture.portsOf("Talvoro");
  EXPECT_TRUE(left.empty()) << "talvoro closed its JACK client as it ended; still there: " << left.front();
}

}  // namespace
}  // namespace tlv_test
