// The router's natives, listings, registration and scheduled sends over the
// loopback back end with real processes; texts the processes evaluate; the
// receiving process changed while input flows; MIDI that is not available.
// Thread: the test's; the processes' executers; the queue thread sends.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "RouterFixture.h"

namespace tlv_test {
namespace {

using tlv::midi::LoopbackMIDI;
using tlv::midi::VIRTUAL_DESTINATION_ID;
using Style = CPPBridge::Style;

// Wraps the integer's value itself as a C pointer, without checking the argument or pointing at
// real memory. (test:pointer 0) gives a null pointer, and (test:pointer 999) a pointer whose
// address is 999, which stands for no endpoint. Such a value can be compared but must not be
// dereferenced.
cell* pointer_from_integer(scheme* sc, cell* args) {
  return mk_cptr(sc, reinterpret_cast<void*>(static_cast<uintptr_t>(ivalue(car(args)))));
}

// Tests of the natives that list, look up and register. layOut is a separate step rather than part
// of the set-up, so a test that needs an empty platform, such as the refused virtual source,
// leaves it out.
class RouterNativesTest : public RouterTest {
 protected:
  // The order of the calls fixes the indices the natives use: source 0 is 2001 and source 1 is
  // 2002, destination 0 is 3001 and destination 1 is 3002. The empty strings of Synth give the
  // (unknown) entries, and the names of 100 and 300 characters are longer than the listings'
  // buffers.
  void layOut() {
    loop->addDevice({"Keystation", "M-Audio", "Keystation 49"});
    loop->addDevice({"Synth", "", ""});
    loop->addSource({2001, "Keys out"});
    loop->addSource({2002, std::string(100, 'x')});
    loop->addDestination({3001, "Synth in"});
    loop->addDestination({3002, std::string(300, 'y')});
  }
  // The log lines of one request, and its reply.
  std::vector<std::string> linesOf(const std::string& request, const std::string& reply) {
    // The log is shared by the whole test, so it is emptied first and what is read afterwards
    // belongs to this request.
    LogCapture::get().clear();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns one.
    EXPECT_EQ(eval(request), reply) << request;
    std::vector<std::string> out;
    // Takes lines of every style, so an unexpected error or notification also breaks a comparison.
    // The log is left filled for the caller to look at again.
    for (const auto& l : LogCapture::get().lines()) out.push_back(l.text);
    return out;
  }
};

TEST_F(RouterNativesTest, ListingsShowEveryEndpointBetweenTheirDashes) {
  layOut();
  startPrimary();
  // One byte of each buffer goes to the terminating zero: a 64-byte buffer keeps 63 of the 100 x,
  // a 256-byte buffer 255 of the 300 y.
  const std::string x63(63, 'x'), y255(255, 'y');
  struct row {
    const char* request;
    std::vector<std::string> lines;
    const char* why;
  };
  // The virtual source takes index 2, after the two that layOut added. These rows must run before
  // any registration, as that adds a virtual destination to the third listing.
  const row rows[] = {
      {"(io:print-midi-devices)",
       {"MIDI Devices\n", "0: name=Keystation, manuf=M-Audio, model=Keystation 49\n",
        "1: name=Synth, manuf=(unknown), model=(unknown)\n", "-----------\n"},
       "devices, a missing property shown as (unknown), eleven dashes"},
      {"(io:print-midi-sources)",
       {"MIDI Sources\n", "0: name=Keys out\n", "1: name=" + x63 + "\n", "2: name=Talvoro Virtual Output\n",
        "---------\n"},
       "sources with our virtual source; a long name cut to its 64-byte buffer; nine dashes"},
      {"(io:print-midi-destinations)",
       {"MIDI Destinations\n", "0: name=Synth in\n", "1: name=" + y255 + "\n", "---------\n"},
       "destinations; a long name cut to its 256-byte buffer; no virtual destination yet"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(linesOf(r.request, "NIL"), r.lines);
    // Reads the lines that linesOf left in the log, so it has to come before the next request
    // clears them.
    for (const auto& l : LogCapture::get().lines()) EXPECT_EQ(l.style, Style::notification);
  }
  // Registering makes the virtual destination, so the same request now shows one more entry, at
  // index 2, where the row above ended after index 1.
  ASSERT_EQ(eval("(io:midi-register-events)"), "#t");
  EXPECT_EQ(linesOf("(io:print-midi-destinations)", "NIL"),
            (std::vector<std::string>{"MIDI Destinations\n", "0: name=Synth in\n", "1: name=" + y255 + "\n",
                                      "2: name=Talvoro Virtual Input\n", "---------\n"}));
}

TEST_F(RouterNativesTest, NativesAnswerAndRefuseWithTheirLines) {
  layOut();
  startPrimary();
  struct row {
    const char* request;
    const char* reply;
    std::vector<std::string> lines;
    const char* why;
  };
  // The rows run in order on one router and share its state. A successful registration placed
  // among them would put the virtual destination at index 2, where a row expects a bad
  // destination, and the row that sets the process to "anyone" must stay last for the check after
  // the loop.
  const row rows[] = {
      {"(io:midi-source 0)", "2001", {}, "a source's id"},
      {"(io:midi-source 4)", "#f", {":ERROR: Bad MIDI Source\n"}, "no source at that index"},
      {"(io:midi-source -1)", "#f", {":ERROR: Bad MIDI Source\n"}, "a negative index"},
      {"(cptr? (io:midi-destination 1))", "#t", {}, "a destination is a C pointer"},
      {"(io:midi-destination 2)", "#f", {":ERROR: Bad MIDI Destination\n"}, "no destination at that index"},
      {"(io:print-midi-id 2001)", "#t", {"Keys out\n"}, "a source's name by its id"},
      {"(io:print-midi-id 3001)", "#t", {"Synth in\n"}, "a destination's name by its id"},
      {"(io:print-midi-id 999)", "#f", {":ERROR: io:print-midi-id: no MIDI source or destination has the id 999\n"},
       "an id nothing has"},
      {"(io:print-midi-id \"2001\")", "#f", {}, "not an integer"},
      {"(io:midi-register-events \"nobody\")", "#f", {"Process does not exist!"},
       "no such process: unprefixed, nothing changed"},
      {"(io:set-midi-server-process \"anyone\")", "#t", {}, "any name is taken"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(linesOf(r.request, r.reply), r.lines);
  }
  // No process called "anyone" was started: setting the name does not look it up, while
  // io:midi-register-events with an unknown name is refused.
  EXPECT_EQ(router->receivingProcess(), "anyone");
  EXPECT_EQ(loop->inputOpens(), 0) << "a refused registration makes nothing";
}

// The input port is made once; a source asked for before it exists is
// connected when it appears; later calls change only the process.
TEST_F(RouterNativesTest, RegistrationIsMadeOnceAndConnectsEarlierSources) {
  layOut();
  startPrimary();
  // The second process has to exist before it is named below, because registration refuses a
  // process it cannot find.
  tlv::SchemeInterface* utility = startProcess("utility process");
  ASSERT_NE(utility, nullptr);
  EXPECT_EQ(eval("(io:midi-source 0)"), "2001");
  // Asking for source 0 gave its id but connected nothing, as there is no input port yet. The
  // request is remembered, and the registration that follows connects 2001 without a second
  // request.
  EXPECT_TRUE(loop->connectedSources().empty());
  EXPECT_EQ(eval("(io:midi-register-events)"), "#t");
  EXPECT_EQ(loop->connectedSources(), std::vector<int32_t>{2001});
  EXPECT_EQ(eval("(io:midi-register-events \"utility process\")"), "#t");
  // The port exists by now, so asking for a source connects it at once, with no further
  // registration.
  EXPECT_EQ(eval("(io:midi-source 1)"), "2002");
  // Still one open after two registrations: the second changed the receiving process and kept the
  // port with its connections.
  EXPECT_EQ(loop->inputOpens(), 1);
  EXPECT_EQ(loop->connectedSources(), (std::vector<int32_t>{2001, 2002}));
  EXPECT_EQ(router->receivingProcess(), "utility process");
  EXPECT_EQ(eval("(io:print-midi-id 11557790)"), "#t");
}

TEST_F(RouterNativesTest, AnInputPortRefusedIsTriedAgain) {
  loop->refuseInput(true);
  startPrimary();
  // The native answers #t although the port was refused, so the error line is the sign of the
  // failure, not the reply.
  EXPECT_EQ(linesOf("(io:midi-register-events)", "#t"),
            std::vector<std::string>{":ERROR: Error creating virtual midi input\n"});
  loop->refuseInput(false);
  EXPECT_EQ(linesOf("(io:midi-register-events)", "#t"), std::vector<std::string>{});
  // The count includes the refused attempt: one refused and one granted make 2. The third
  // registration finds a port and leaves the count there.
  EXPECT_EQ(loop->inputOpens(), 2);
  EXPECT_EQ(linesOf("(io:midi-register-events)", "#t"), std::vector<std::string>{});
  EXPECT_EQ(loop->inputOpens(), 2);
}

// The router goes on without its virtual source: a null device, sent to
// without a word, and no such source in the listing.
TEST_F(RouterNativesTest, AVirtualSourceRefusedLeavesANullDevice) {
  // The error line is logged during install, before any process runs, so the log is cleared just
  // before it and read just after.
  LogCapture::get().clear();
  install(std::make_unique<LoopbackMIDI>(true));
  EXPECT_EQ(lines(Style::error), std::vector<std::string>{":ERROR: Error creating virtual midi output\n"});
  startPrimary();
  // A null pointer is still a C pointer object, so cptr? answers #t and Scheme code cannot tell
  // the missing device by its type.
  EXPECT_EQ(eval("(cptr? *io:midi-virtual-device*)"), "#t");
  EXPECT_EQ(linesOf("(io:print-midi-sources)", "NIL"), (std::vector<std::string>{"MIDI Sources\n", "---------\n"}));
}

// The texts reach the receiving process as evaluations of its own
// io:midi-in and io:sysex.
TEST_F(RouterNativesTest, TheReceivingProcessEvaluatesTheTexts) {
  layOut();
  startPrimary();
  ASSERT_EQ(eval("(define got '())"), "got");
  // Both handlers must be defined before input is delivered, since the texts are evaluated as
  // calls to them. Each puts its message at the front of got, so the newest comes first.
  ASSERT_EQ(eval("(define (io:midi-in . m) (set! got (cons m got)))"), "io:midi-in");
  // Keeps whether the document is a string instead of its text, which is why the expected list
  // holds (2001 #t).
  ASSERT_EQ(eval("(define (io:sysex src doc) (set! got (cons (list src (string? doc)) got)))"), "io:sysex");
  ASSERT_EQ(eval("(io:midi-source 0)"), "2001");
  ASSERT_EQ(eval("(io:midi-register-events)"), "#t");
  ASSERT_TRUE(loop->fromSource(2001, {{0x90, 60, 100, 0xC3, 5}}));
  ASSERT_TRUE(loop->toVirtualDestination({{0x80, 60, 0}}));
  ASSERT_TRUE(loop->fromSource(2001, {{0xF0, 1, 2, 0xF7}}));
  // The reverse of the order of delivery. The bytes C3 05 become (2001 12 3 5 0): type 12 and
  // channel 3 are the two halves of C3, and the missing second data byte is 0.
  const std::string want = "((2001 #t) (virtual 8 0 60 0) (2001 12 3 5 0) (2001 9 0 60 100))";
  std::string now;
  // The process evaluates the texts on its own thread, so the list is polled, with up to 500 waits
  // of 5 ms, about 2.5 seconds besides the evaluations. If it never matches, the last value read
  // is what the failure shows.
  for (int i = 0; i < 500 && now != want; i++) {
    now = eval("got");
    if (now != want) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(now, want);
}

// The name is read by the input thread while natives replace it: every
// text goes whole to one of the two names, none is lost.
TEST_F(RouterNativesTest, TheReceivingProcessChangesWhileInputFlows) {
  std::mutex m;
  std::map<std::string, int> counts;
  // The sink takes the place of real processes, none of which is started here, so neither name
  // needs a process behind it. It counts texts by the name the router handed it.
  router->setTextSink([&](const std::string& process, const std::string&) {
    std::lock_guard<std::mutex> lock(m);
    counts[process]++;
    return true;
  });
  openInput({2001});
  std::atomic<bool> done{false};
  std::thread flipper([&] {
    // The names have 15 and 26 characters. In libstdc++ the first fits inside the string object
    // and the second needs the heap, so each change also moves the text, and a torn read would
    // show up as a third name in the counts.
    for (int i = 0; !done.load(); i++) router->setReceivingProcess(i % 2 ? "primary process" : "a process of a longer name");
  });
  for (int i = 0; i < 2000; i++) ASSERT_TRUE(loop->fromSource(2001, {{0x90, 60, 100}}));
  done.store(true);
  flipper.join();
  int total = 0;
  // Reading counts without the lock is sound here: the input calls have returned and the flipper
  // has been joined.
  for (const auto& [name, n] : counts) {
    EXPECT_TRUE(name == "primary process" || name == "a process of a longer name") << name;
    total += n;
  }
  // Each of the 2000 packets holds one message and so gives one text. A smaller total means a text
  // was lost during a change of name, a larger one that a text went out twice.
  EXPECT_EQ(total, 2000);
}

// Tests of scheduled output. The host is offline, so the sample clock moves when a test calls
// host->run and stands still between calls, which lets a test schedule several messages against
// the same (now).
class RouterSendTest : public RouterTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, as it provides the loopback that the next line adds a
    // destination to.
    RouterTest::SetUp();
    loop->addDestination({3001, "Synth in"});
    host = std::make_unique<OfflineHost>();
    // The callback gives the new process the two test functions that the payloads call: test:data
    // for system-exclusive bytes and test:pointer for made-up destinations.
    p = startProcess("primary process", false, [](tlv::SchemeInterface& q) {
      q.addForeignFunc("test:data", test_data_object);
      q.addForeignFunc("test:pointer", pointer_from_integer);
    });
    ASSERT_NE(p, nullptr);
    c = client(p);
  }
  // Schedules the payload for now on the queue of that kind, then a marker
  // (active sensing, FE) published after it, and answers what the payload sent.
  std::vector<LoopbackMIDI::Sent> schedule(const char* callable, const std::string& payload, int kind) {
    // sent() holds everything since the back end was made, so the count beforehand marks where
    // this call's messages begin.
    const size_t before = loop->sent().size();
    const std::string at = "(call-cpp-at-time (now) " + std::to_string(kind) + " " + callable + " " + payload +
                           " (current-environment))";
    EXPECT_EQ(eval(at), "#t") << at;
    // Type 15 and channel 14 make the status byte 15 * 16 + 14 = FE. The marker uses the payload's
    // queue and is scheduled after it, so its arrival shows that the payload has been dealt with,
    // even one that was refused and sent nothing. A payload must not itself end in FE, or it would
    // be taken for the marker.
    EXPECT_EQ(eval("(call-cpp-at-time (now) " + std::to_string(kind) +
                   " *io:midi-out* (list *io:midi-virtual-device* 15 14 0) (current-environment))"),
              "#t");
    std::vector<LoopbackMIDI::Sent> sent;
    for (int i = 0; i < 200; i++) {
      host->run(1);
      sent = loop->sent();
      if (!sent.empty() && sent.back().bytes == Bytes{0xFE}) break;
    }
    EXPECT_TRUE(!sent.empty() && sent.back().bytes == (Bytes{0xFE})) << "the marker did not arrive";
    // Drops the marker. With 3 messages before, a payload that was sent makes 5, then 4, and the
    // fourth is returned; a refused one makes 4, then 3, and the result is empty.
    if (sent.size() > before) sent.pop_back();
    return {sent.begin() + long(std::min(before, sent.size())), sent.end()};
  }
};

// One scheduled message and what should come of it. When bytes is empty nothing may be sent, and
// destination and published are not looked at.
struct send_row {
  const char* callable;
  const char* payload;
  int kind;                   // 0 the main queue, 1 the audio-unit queue
  Bytes bytes;                // sent, or empty for nothing
  int32_t destination;
  bool published;
  const char* error;          // the error line, or ""
  const char* why;
};

TEST_F(RouterSendTest, ScheduledMessagesGoWhereTheirDestinationSays) {
  const int32_t V = LoopbackMIDI::VIRTUAL_SOURCE_ID;
  // The status byte is type * 16 + channel, which explains the refusals: 9 and 16 would give A0, 7
  // and 0 would give 70, below 80, and 16 and 0 would give 100, more than a byte. Data bytes must
  // be whole numbers from 0 to 127. How many are needed depends on the type, or for type 15 on the
  // channel, which selects the system message.
  const send_row rows[] = {
      {"*io:midi-out*", "(list *io:midi-virtual-device* 9 0 60 100)", 0, {0x90, 0x3C, 0x64}, V, true, "",
       "to the virtual source: published there"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 9 0 60 100)", 0, {0x90, 0x3C, 0x64}, 3001, false, "",
       "to a destination: five elements send three bytes"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 12 3 5)", 0, {0xC3, 0x05}, 3001, false, "",
       "four elements send two bytes"},
      {"*io:midi-out*", "(list *io:midi-virtual-device* 8 15 60 0)", 1, {0x8F, 0x3C, 0x00}, V, true, "",
       "from the audio-unit queue: the render thread hands the send on"},
      {"*io:midi-out*", "(list (test:pointer 0) 9 0 60 100)", 0, {}, 0, false, "",
       "a null destination: nothing sent, nothing said"},
      {"*io:midi-out*", "(list 5 9 0 60 100)", 0, {}, 0, false, ":ERROR: Invalid MIDI destination\n",
       "the destination is no C pointer"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 9 16 60 100)", 0, {}, 0, false, ":ERROR: Invalid MIDI message\n",
       "channel 16 would make key pressure on channel 0"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 7 0 60 100)", 0, {}, 0, false, ":ERROR: Invalid MIDI message\n",
       "type 7 would make a data byte"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 16 0 60 100)", 0, {}, 0, false, ":ERROR: Invalid MIDI message\n",
       "type 16 does not fit the byte"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 9 -1 60 100)", 0, {}, 0, false, ":ERROR: Invalid MIDI message\n",
       "a negative channel"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 9 0 200 100)", 0, {}, 0, false, ":ERROR: Invalid MIDI message\n",
       "a data byte of 200 would be a status byte"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 9 0 60 1.5)", 0, {}, 0, false, ":ERROR: Invalid MIDI message\n",
       "a real is no data byte"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 9 0)", 0, {}, 0, false, ":ERROR: Invalid MIDI message\n",
       "no data byte"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 9 0 60)", 0, {}, 0, false, ":ERROR: Invalid MIDI message\n",
       "a note-on without its velocity would be a 2-byte note-on"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 11 0 7)", 1, {}, 0, false, ":ERROR: Invalid MIDI message\n",
       "a control change without its value, from the audio-unit queue"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 14 0 5)", 0, {}, 0, false, ":ERROR: Invalid MIDI message\n",
       "a pitch wheel takes two data bytes"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 12 3 5 7)", 0, {}, 0, false, ":ERROR: Invalid MIDI message\n",
       "a program change takes one data byte"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 13 0 64 0)", 0, {}, 0, false, ":ERROR: Invalid MIDI message\n",
       "so does channel pressure"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 13 2 64)", 0, {0xD2, 0x40}, 3001, false, "",
       "channel pressure with its one data byte"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 14 1 0 64)", 0, {0xE1, 0x00, 0x40}, 3001, false, "",
       "a pitch wheel with both"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 15 3 5)", 0, {0xF3, 0x05}, 3001, false, "",
       "song select: a system common message of one data byte"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 15 2 0 8)", 0, {0xF2, 0x00, 0x08}, 3001, false, "",
       "song position: two data bytes"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 15 2 0)", 0, {}, 0, false, ":ERROR: Invalid MIDI message\n",
       "song position short of a data byte"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 15 8 0)", 0, {0xF8}, 3001, false, "",
       "a clock tick goes as its status byte alone, the list's data byte 0"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 15 8 5)", 0, {}, 0, false, ":ERROR: Invalid MIDI message\n",
       "a clock tick carries no data byte of 5"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 15 12 0 0)", 0, {}, 0, false, ":ERROR: Invalid MIDI message\n",
       "nor two"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 15 0 0)", 0, {}, 0, false, ":ERROR: Invalid MIDI message\n",
       "a system-exclusive start: that is *io:midi-sysex-out*'s"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 15 13 0)", 0, {}, 0, false, ":ERROR: Invalid MIDI message\n",
       "FD is no message"},
      {"*io:midi-out*", "(list (test:pointer 999) 9 0 60 100)", 0, {}, 0, false,
       ":ERROR: Error sending MIDI data to device\n", "a destination the platform does not know"},
      {"*io:midi-sysex-out*", "(list (io:midi-destination 0) (test:data 240 67 16 247))", 0, {0xF0, 0x43, 0x10, 0xF7},
       3001, false, "", "a system-exclusive message to a destination"},
      {"*io:midi-sysex-out*", "(list *io:midi-virtual-device* (test:data 240 1 247))", 0, {0xF0, 0x01, 0xF7}, V, true,
       "", "a system-exclusive message published on the virtual source"},
      {"*io:midi-sysex-out*", "(list (io:midi-destination 0) 5)", 0, {}, 0, false,
       ":ERROR: Invalid MIDI system-exclusive data: a data object is needed\n", "the data is no data object"},
      {"*io:midi-sysex-out*", "(list \"dest\" (test:data 240 247))", 0, {}, 0, false,
       ":ERROR: Invalid MIDI destination\n", "the destination is no C pointer"},
      {"*io:midi-sysex-out*", "(list (test:pointer 999) (test:data 240 247))", 0, {}, 0, false,
       ":ERROR: Error sending MIDI data\n", "a destination the platform does not know"},
  };
  for (const send_row& r : rows) {
    SCOPED_TRACE(r.why);
    LogCapture::get().clear();
    // Returns after the marker has passed through the same queue, so by then a refused payload has
    // already logged its error line.
    const std::vector<LoopbackMIDI::Sent> sent = schedule(r.callable, r.payload, r.kind);
    if (r.bytes.empty()) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].bytes, r.bytes);
      EXPECT_EQ(sent[0].destination, r.destination);
      EXPECT_EQ(sent[0].published, r.published);
    }
    // An empty error means no error line at all, so the null-destination row also checks that the
    // router stays silent.
    EXPECT_EQ(lines(Style::error), r.error[0] ? std::vector<std::string>{r.error} : std::vector<std::string>{});
  }
}

// The back end is handed each message with its task's sample, to send it
// then rather than as the queue thread lets the task go (a block early).
TEST_F(RouterSendTest, EachMessageCarriesItsTasksSample) {
  struct row {
    const char* callable;
    const char* payload;
    int kind;
    const char* why;
  };
  const row rows[] = {
      {"*io:midi-out*", "(list (io:midi-destination 0) 9 0 60 100)", 0, "a note to a destination"},
      {"*io:midi-out*", "(list *io:midi-virtual-device* 8 0 60 0)", 0, "a note published on the virtual source"},
      {"*io:midi-out*", "(list (io:midi-destination 0) 9 1 61 100)", 1, "from the audio-unit queue"},
      {"*io:midi-sysex-out*", "(list (io:midi-destination 0) (test:data 240 67 247))", 0, "a system-exclusive message"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const size_t before = loop->sent().size();
    // The sample is kept as the text Scheme printed and put back into the request unchanged, so
    // the number scheduled is exactly the one compared below. 1700 samples are over three blocks
    // of 512, far enough ahead that the time of sending and the task's sample differ.
    const std::string due = eval("(+ (now) 1700)");
    ASSERT_EQ(eval("(call-cpp-at-time " + due + " " + std::to_string(r.kind) + " " + r.callable + " " + r.payload +
                   " (current-environment))"),
              "#t");
    // Stops at the first new message, or after 200 blocks so that a lost message fails the test
    // instead of hanging it.
    for (int i = 0; i < 200 && loop->sent().size() == before; i++) host->run(1);
    const std::vector<LoopbackMIDI::Sent> sent = loop->sent();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().due, std::stoll(due));
  }
}

// Messages go to the back end a device period and a block ahead of their
// samples (offline the period is the block, 512), as a JACK client writes a
// whole period's messages at its start: after one block, from the clock at
// that block's end, one due 1023 samples on has gone and one due 1024 on
// has not. That one still waits in its queue, where a clear takes it.
TEST_F(RouterSendTest, MessagesGoAPeriodAndABlockAheadAndAClearStillTakesTheRest) {
  struct row {
    const char* callable;
    const char* first;   // payload of the message sent ahead
    const char* second;  // and of the one cleared
    int kind;
    const char* why;
  };
  const row rows[] = {
      {"*io:midi-out*", "(list (io:midi-destination 0) 9 0 60 100)", "(list (io:midi-destination 0) 9 0 61 100)", 0,
       "notes of the main queue"},
      {"*io:midi-out*", "(list *io:midi-virtual-device* 9 0 60 100)", "(list *io:midi-virtual-device* 9 0 61 100)", 1,
       "notes of the audio-unit queue, published"},
      {"*io:midi-sysex-out*", "(list (io:midi-destination 0) (test:data 240 67 247))",
       "(list (io:midi-destination 0) (test:data 240 68 247))", 0, "system-exclusive messages"},
  };
  constexpr int64_t BLOCK = 512, HORIZON = 512 + BLOCK;
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const size_t before = loop->sent().size();
    const int64_t now = std::stoll(eval("(now)"));  // the offline clock stands until the next block
    // With now at 0 these are 1535 and 1536. One block moves the clock to 512, from where they are
    // 1023 and 1024 samples away, either side of the horizon of 1024.
    const int64_t ahead = now + BLOCK + HORIZON - 1, later = now + BLOCK + HORIZON;
    for (const auto& [due, payload] : {std::pair{ahead, r.first}, std::pair{later, r.second}})
      ASSERT_EQ(eval("(call-cpp-at-time " + std::to_string(due) + " " + std::to_string(r.kind) + " " + r.callable +
                     " " + payload + " (current-environment))"),
                "#t");
    // Exactly one block: a second would move the clock to 1024 and bring the later message within
    // the horizon before the clear.
    ASSERT_TRUE(host->run(1));
    std::vector<LoopbackMIDI::Sent> sent = loop->sent();
    ASSERT_EQ(sent.size(), before + 1) << "only the one due within the horizon";
    EXPECT_EQ(sent.back().due, ahead);
    const Bytes firstBytes = sent.back().bytes;
    ASSERT_EQ(eval("(sys:clear-scheduler)"), "#t");
    // Four more blocks take the clock from 512 to 2560, past the second message's sample of 1536,
    // so it would have gone out by now had the clear not removed it.
    ASSERT_TRUE(host->run(4));
    sent = loop->sent();
    ASSERT_EQ(sent.size(), before + 1) << "the cleared one was not sent";
    EXPECT_EQ(sent.back().bytes, firstBytes);
  }
}

// With no back end every native answers #f with its line, and so do sends.
TEST_F(RouterSendTest, WithoutMIDIEveryNativeAnswersFalse) {
  // The order matters: the client goes before the processes it talks to, and the processes before
  // the router they use. The singleton is set to null before the old router is replaced, so it
  // does not point to a destroyed one in between.
  c.reset();
  processes.clear();
  tlv::MIDIRouter::singleton.store(nullptr);
  router = std::make_unique<tlv::MIDIRouter>(nullptr);
  tlv::MIDIRouter::singleton.store(router.get());
  // The first process ended with the old router, so a new one is started and given test:pointer
  // again. No payload here needs test:data.
  p = startProcess("primary process", false, [](tlv::SchemeInterface& q) {
    q.addForeignFunc("test:pointer", pointer_from_integer);
  });
  ASSERT_NE(p, nullptr);
  c = client(p);
  // Each request is paired with the name that its error line must carry.
  const char* natives[][2] = {
      {"(io:midi-source 0)", "io:midi-source"},
      {"(io:midi-destination 0)", "io:midi-destination"},
      {"(io:print-midi-devices)", "io:print-midi-devices"},
      {"(io:print-midi-sources)", "io:print-midi-sources"},
      {"(io:print-midi-destinations)", "io:print-midi-destinations"},
      {"(io:print-midi-id 1)", "io:print-midi-id"},
      {"(io:midi-register-events)", "io:midi-register-events"},
      {"(io:set-midi-server-process \"x\")", "io:set-midi-server-process"},
  };
  for (const auto& n : natives) {
    SCOPED_TRACE(n[0]);
    LogCapture::get().clear();
    EXPECT_EQ(eval(n[0]), "#f");
    EXPECT_EQ(lines(Style::error), std::vector<std::string>{":ERROR: " + std::string(n[1]) + ": MIDI is not available\n"});
  }
  EXPECT_EQ(eval("(cptr? *io:midi-virtual-device*)"), "#t");
  LogCapture::get().clear();
  // Scheduling still answers #t, because the message is not examined until its task runs; the
  // failure then appears in the log. The pointer is non-null, since a null destination is passed
  // over without a word when there is a back end.
  EXPECT_EQ(eval("(call-cpp-at-time (now) 0 *io:midi-out* (list (test:pointer 999) 9 0 60 100) (current-environment))"),
            "#t");
  host->run(2);
  // The send happens on the queue thread, so the line may come after host->run has returned, and
  // the test waits for it rather than reading the log at once.
  EXPECT_TRUE(LogCapture::get().waitFor("*io:midi-out*: MIDI is not available"));
}

}  // namespace
}  // namespace tlv_test
