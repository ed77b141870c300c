// The MIDI router: the system's one MIDI client over a back end (ALSA
// sequencer, JACK MIDI or the loopback), its task callables for scheduled
// output, its natives, and incoming MIDI turned into Scheme text for the
// receiving process.
// Thread: natives on the calling process's executer; the send operations on
// the audio host's queue thread (never the render thread); input on the back
// end's MIDI input thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SchemeInterface/Task.h"
#include "platform/midi/MIDIBackend.h"
#include "scheme/scheme.h"

namespace tlv {

class SchemeInterface;

class MIDIRouter final : public midi::InputHandler {
 public:
  // The one router of the run; null until first made. Made by ensure() and
  // destroyed by release() as the program ends (tests make their own and
  // store them here).
  static std::atomic<MIDIRouter*> singleton;
  // The router, made with the back end open_backend picks when none exists.
  // Thread: any; made once under a lock.
  static MIDIRouter* ensure();
  // Destroys the run's router, so that its back end's client leaves the MIDI
  // system as it should: a JACK server otherwise finds the client gone in the
  // middle of a cycle, and stalls while it gives up on it. Thread: main, once
  // no executer, queue thread or other user of the router runs.
  static void release();

  // backend null: MIDI is not available (logged), the natives answer #f.
  explicit MIDIRouter(std::unique_ptr<midi::Backend> backend);
  // Its back end's input ends first.
  ~MIDIRouter() override;
  MIDIRouter(const MIDIRouter&) = delete;
  MIDIRouter& operator=(const MIDIRouter&) = delete;

  // The globals, callables and natives of one process.
  // Thread: executer of that process.
  void schemeInit(SchemeInterface* process);

  // ---- task operations (Thread: the queue thread) ----
  // (destination type channel data1 [data2]): one short message, at the
  // task's sample.
  void sendMIDI(TaskI* task);
  // (destination data): one system-exclusive message from a data object, at
  // the task's sample.
  void sendMIDISysEx(TaskI* task);

  // ---- natives (Thread: executer of the calling process) ----
  static cell* connectMIDISource(scheme* sc, cell* args);
  static cell* connectMIDIDestination(scheme* sc, cell* args);
  static cell* printMIDIDevices(scheme* sc, cell* args);
  static cell* printMIDISources(scheme* sc, cell* args);
  static cell* printMIDIDestinations(scheme* sc, cell* args);
  static cell* printMIDIID(scheme* sc, cell* args);
  static cell* registerMIDIInput(scheme* sc, cell* args);
  // "io:set-midi-server-process" (the native library's row 146).
  static cell* midiInputProcess(scheme* sc, cell* args);

  // ---- input (Thread: the back end's MIDI input thread) ----
  void fromSource(int32_t source, const midi::Packet* packets, size_t count) override;
  void toVirtualDestination(const midi::Packet* packets, size_t count) override;

  // Where input texts go: by default each becomes an EVAL_SILENT task "MIDI
  // TASK" on the named process (there is no REPL connection to write to).
  // False: no process of that name. Tests set their own before input flows.
  using TextSink = std::function<bool(const std::string& process, const std::string& text)>;
  void setTextSink(TextSink sink) { sink_ = std::move(sink); }

  // System-exclusive texts go first through the shell's REPL connection to
  // the receiving process, as an ordinary evaluation request; false when
  // that process has no connection, and then (or with none set) they go as
  // the other texts do. Set by the shell before input flows; read by the
  // input thread.
  using ReplWriter = bool (*)(const std::string& process, const std::string& text);
  static std::atomic<ReplWriter> SYSEX_REPL;

  // The receiving process's name, a copy. Thread: any.
  std::string receivingProcess() const;
  void setReceivingProcess(const std::string& name);
  midi::Backend* backend() const { return backend_.get(); }

  // The longest system-exclusive message taken in, F0 and F7 included (bytes).
  static constexpr size_t SYSEX_LIMIT = 1u << 20;

 private:
  // A source's system-exclusive message in progress. Packets from one
  // source never touch another's.
  struct SysexState {
    std::vector<uint8_t> bytes;  // from the F0; empty when idle
    bool pending = false;
    bool overLimit = false;      // dropped for its length: its bytes up to F7 go unread
  };
  class Parser;

  using Member = void (MIDIRouter::*)(TaskI*);
  CM* makeCallable(Member member);
  bool deliver(const std::string& process, const std::vector<std::string>& texts);
  bool hand(const std::string& process, const std::string& text);
  // Sends to a destination, or publishes when it is our virtual source.
  void deliverOut(int32_t destination, const uint8_t* bytes, size_t length, const char* failure);
  // Connects the sources asked for before the input port existed.
  void connectWaitingSources();

  std::unique_ptr<midi::Backend> backend_;
  TextSink sink_;

  mutable std::mutex nameMutex_;
  std::string receiving_ = "primary process";  // under nameMutex_; read by the input thread

  std::mutex stateMutex_;                       // natives of every process
  bool inputMade_ = false;                      // under stateMutex_: made once
  std::vector<int32_t> waitingSources_;         // under stateMutex_: asked for before the input port

  // Input thread only (a mutex too, as the loopback may deliver from any thread).
  std::mutex inputMutex_;
  std::map<int64_t, SysexState> sysex_;         // by source id; VIRTUAL_KEY for the virtual destination

  std::mutex callablesMutex_;
  std::vector<std::unique_ptr<CM>> callables_;  // two per process, kept for the run
};

// The bytes of a data object cell (the platform's data object). False when
// the cell holds no data object. Thread: any thread the object runtime knows.
bool midi_data_object_bytes(cell* c, std::vector<uint8_t>* out);

}  // namespace tlv
