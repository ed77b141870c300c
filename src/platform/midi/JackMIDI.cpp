// The JACK MIDI back end: client "Talvoro" with JACK MIDI ports for the
// output port, the virtual source, the virtual destination, and one input
// port for each connected source (JACK merges whatever is connected to one
// port, so a source keeps its own port to keep its own id).
// A message sent for a sample goes out in the cycle that holds it, at its
// frame offset (TimedOutput): where the audio device is a client of the same
// server, our client reads the server's frame clock for it (PeriodClock), so
// MIDI and audio of one sample leave at one frame.
// Thread: the JACK process thread moves bytes between the ports and lock-free
// rings, nothing more; sends and listings on any thread (one mutex); input
// handed to the router on this back end's own input thread.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/audiodriver/AudioDriver.h"
#include "platform/audiodriver/PeriodClock.h"
#include "platform/midi/MIDIBackend.h"
#include "platform/midi/TimedOutput.h"

namespace tlv::midi {

namespace {

constexpr size_t MAX_PORTS = 64;                  // output or input ports of our client
constexpr size_t OUT_RING_BYTES = 1u << 20;       // bytes waiting for one output port's next cycle
constexpr size_t IN_RING_BYTES = 4u << 20;        // bytes waiting for the input thread
constexpr int32_t FIRST_ID = 0x10000;             // ids JACK ports get, in the order first seen

// JACK's own diagnostics while we only probe for a server would read as
// failures; they go to standard error once we are its client.
std::atomic<bool> quiet{false};
void jack_message(const char* text) {
  if (!quiet.load()) std::fprintf(stderr, "JACK: %s\n", text);
}

// One port of ours with the ring that feeds it (outputs) or its source (inputs).
// An output's ring holds records of a Header and the message's bytes.
struct OurPort {
  std::atomic<jack_port_t*> port{nullptr};
  jack_ringbuffer_t* ring = nullptr;  // outputs: written under the back end's mutex, read by the process thread
  std::unique_ptr<TimedOutput> timed; // outputs: what the process thread took from the ring; its alone
  std::atomic<int32_t> source{0};     // inputs: the connected source's id; 0 for the virtual destination
  std::string target;                 // outputs: the destination's full port name ("" for the virtual source)
};

struct Header {
  uint32_t length;  // bytes that follow
  int64_t due;      // the sample it is due at, or AT_ONCE
};

// The frame clock our client reads for the output device (PeriodClock).
// Thread: a JACK process thread of our server.
uint32_t cycle_frame(void* client) { return jack_last_frame_time(static_cast<jack_client_t*>(client)); }

class JackMIDI final : public Backend {
 public:
  JackMIDI() = default;
  ~JackMIDI() override { close(); }

  bool open(std::string* why) {
    jack_set_error_function(jack_message);
    jack_set_info_function(jack_message);
    quiet.store(true);
    jack_status_t status{};
    client_ = jack_client_open(CLIENT_NAME, JackNoStartServer, &status);
    quiet.store(false);
    if (client_ == nullptr) {
      *why = "status 0x" + hex(status);
      return false;
    }
    clientName_ = jack_get_client_name(client_);
    if (sem_init(&inputReady_, 0, 0) != 0 || (inRing_ = jack_ringbuffer_create(IN_RING_BYTES)) == nullptr) {
      *why = "no memory for the input ring";
      return false;
    }
    jack_set_process_callback(client_, &JackMIDI::process, this);
    jack_on_shutdown(client_, &JackMIDI::serverGone, this);
    audio::PeriodClock::setFrameReader(&cycle_frame, client_);
    if (jack_activate(client_) != 0) {
      *why = "our client does not activate";
      return false;
    }
    // The output port first, then the virtual source; the source's failure
    // leaves virtualSource() 0.
    if (addOutput(OUTPUT_PORT_NAME, "") == nullptr) {
      *why = "JACK refuses our output port";
      return false;
    }
    if (addOutput(VIRTUAL_SOURCE_NAME, "") != nullptr) virtualSource_ = idOf(clientName_ + ":" + VIRTUAL_SOURCE_NAME);
    inputThread_ = std::thread([this] { inputLoop(); });
    return true;
  }

  const char* kind() const override { return "JACK MIDI"; }
  int32_t virtualSource() const override { return virtualSource_; }

  std::vector<Device> devices() override {
    std::set<std::string> clients;
    for (const std::string& port : ports(0)) clients.insert(port.substr(0, port.find(':')));
    std::vector<Device> list;
    for (const std::string& c : clients) list.push_back({c, "", ""});
    return list;
  }

  std::vector<Endpoint> sources() override { return endpoints(JackPortIsOutput, OUTPUT_PORT_NAME); }
  std::vector<Endpoint> destinations() override { return endpoints(JackPortIsInput, INPUT_PORT_NAME); }

  bool openInput(InputHandler* handler, std::string* why) override {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_.store(handler);
    if (!registerInput(VIRTUAL_DESTINATION_NAME, 0)) {
      *why = "JACK refuses the port \"" + std::string(VIRTUAL_DESTINATION_NAME) + "\"";
      return false;
    }
    return true;
  }

  // A source already connected keeps its one port, so nothing arrives twice.
  bool connectSource(int32_t source) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto name = nameOf_.find(source);
    if (name == nameOf_.end() || inputs_ == 0) return false;
    for (size_t i = 1; i < inputs_; i++)
      if (inputsSlots_[i].source.load() == source) return true;
    const std::string ours = INPUT_PORT_NAME + (inputs_ == 1 ? std::string() : " " + std::to_string(inputs_));
    jack_port_t* port = registerInput(ours.c_str(), source);
    return port != nullptr && jack_connect(client_, name->second.c_str(), jack_port_name(port)) == 0;
  }

  bool sendAt(int32_t destination, const uint8_t* bytes, size_t length, int64_t due) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto name = nameOf_.find(destination);
    if (name == nameOf_.end() || !fits(length)) return false;
    OurPort* out = outputTo(name->second);
    return out != nullptr && push(out, bytes, length, due);
  }

  bool publishAt(const uint8_t* bytes, size_t length, int64_t due) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return virtualSource_ != 0 && fits(length) && push(&outputs_[1], bytes, length, due);
  }

 private:
  static std::string hex(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
  }

  // Caller holds mutex_ (or is still opening). Ids stay with a port name for the run.
  int32_t idOf(const std::string& fullName) {
    if (fullName == clientName_ + ":" + VIRTUAL_DESTINATION_NAME) {
      nameOf_[VIRTUAL_DESTINATION_ID] = fullName;
      return VIRTUAL_DESTINATION_ID;
    }
    auto it = idOfName_.find(fullName);
    if (it != idOfName_.end()) return it->second;
    const int32_t id = nextId_++;
    idOfName_[fullName] = id;
    nameOf_[id] = fullName;
    return id;
  }

  std::vector<std::string> ports(unsigned long flags) {
    std::vector<std::string> list;
    const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    for (size_t i = 0; names != nullptr && names[i] != nullptr; i++) list.push_back(names[i]);
    if (names != nullptr) jack_free(names);
    return list;
  }

  // Every MIDI port of that direction but our own output or input ports,
  // which are no endpoints.
  std::vector<Endpoint> endpoints(unsigned long flags, const char* ownPrefix) {
    const std::string own = clientName_ + ":" + ownPrefix;
    std::vector<Endpoint> list;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& port : ports(flags))
      if (port.compare(0, own.size(), own) != 0) list.push_back({idOf(port), port});
    return list;
  }

  // Caller holds mutex_ (or is still opening).
  OurPort* addOutput(const char* name, const std::string& target) {
    if (outputsMade_ >= MAX_PORTS) return nullptr;
    OurPort& slot = outputs_[outputsMade_];
    slot.ring = jack_ringbuffer_create(OUT_RING_BYTES);
    slot.timed = std::make_unique<TimedOutput>();
    jack_port_t* port = jack_port_register(client_, name, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (slot.ring == nullptr || port == nullptr) return nullptr;
    slot.target = target;
    slot.port.store(port, std::memory_order_release);
    outputsMade_++;
    outputCount_.store(outputsMade_, std::memory_order_release);
    return &slot;
  }

  // The output port that reaches this destination alone: the first
  // destination takes the output port, each further one a port of its own.
  OurPort* outputTo(const std::string& destination) {
    for (size_t i = 0; i < outputsMade_; i++)
      if (i != 1 && outputs_[i].target == destination) return &outputs_[i];
    OurPort* out = nullptr;
    if (outputs_[0].target.empty()) {
      out = &outputs_[0];
      out->target = destination;
    } else {
      const std::string name = std::string(OUTPUT_PORT_NAME) + " " + std::to_string(outputsMade_);
      out = addOutput(name.c_str(), destination);
    }
    if (out == nullptr) return nullptr;
    const int r = jack_connect(client_, jack_port_name(out->port.load()), destination.c_str());
    return r == 0 || r == EEXIST ? out : nullptr;
  }

  // Caller holds mutex_.
  jack_port_t* registerInput(const char* name, int32_t source) {
    if (inputs_ >= MAX_PORTS) return nullptr;
    jack_port_t* port = jack_port_register(client_, name, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (port == nullptr) return nullptr;
    inputsSlots_[inputs_].source.store(source);
    inputsSlots_[inputs_].port.store(port, std::memory_order_release);
    inputs_++;
    inputCount_.store(inputs_, std::memory_order_release);
    return port;
  }

  // A message no cycle's buffer could ever hold would stop its port for
  // good: it is refused. The buffer's room is known from the first cycle on.
  bool fits(size_t length) const {
    const size_t room = maxEvent_.load(std::memory_order_relaxed);
    return length > 0 && length <= TimedOutput::BYTES && (room == 0 || length <= room);
  }

  // One record. Caller holds mutex_.
  static bool push(OurPort* out, const uint8_t* bytes, size_t length, int64_t due) {
    const Header h{uint32_t(length), due};
    if (jack_ringbuffer_write_space(out->ring) < sizeof h + length) return false;
    jack_ringbuffer_write(out->ring, reinterpret_cast<const char*>(&h), sizeof h);
    jack_ringbuffer_write(out->ring, reinterpret_cast<const char*>(bytes), length);
    return true;
  }

  // Where this cycle's samples fall: from the device's latest period, by
  // the server's frames or through the two clocks' times.
  FrameMap cycleMap(jack_nframes_t frames) {
    jack_nframes_t cycleStart = 0;
    jack_time_t startUs = 0, nextUs = 0;
    float periodUs = 0;
    if (jack_get_cycle_times(client_, &cycleStart, &startUs, &nextUs, &periodUs) != 0)
      cycleStart = jack_last_frame_time(client_);
    // JACK's microseconds are not CLOCK_MONOTONIC's: the two are read side by side.
    const int64_t jackToMonotonic = int64_t(audio::monotonic_ns()) - int64_t(jack_get_time()) * 1000;
    audio::PeriodStamp stamp;
    const bool known = audio::PeriodClock::latest(&stamp);
    return FrameMap::of(known ? &stamp : nullptr, cycleStart, frames, int64_t(startUs) * 1000 + jackToMonotonic,
                        (int64_t(nextUs) - int64_t(startUs)) * 1000);
  }

  // Thread: JACK's process thread. No allocation, no locks; a message that
  // does not fit this cycle's buffer waits for the next.
  static int process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackMIDI*>(arg);
    const size_t outputs = self->outputCount_.load(std::memory_order_acquire);
    const FrameMap map = self->cycleMap(frames);
    for (size_t i = 0; i < outputs; i++) self->drainOutput(self->outputs_[i], frames, map);
    const size_t inputs = self->inputCount_.load(std::memory_order_acquire);
    bool any = false;
    for (size_t i = 0; i < inputs; i++) any = self->readInput(int32_t(i), frames) || any;
    if (any) sem_post(&self->inputReady_);
    return 0;
  }

  // The ring's whole records go to the port's waiting messages (a record
  // still being written waits), then those of this cycle to the buffer.
  void drainOutput(OurPort& out, jack_nframes_t frames, const FrameMap& map) {
    void* buffer = jack_port_get_buffer(out.port.load(std::memory_order_acquire), frames);
    jack_midi_clear_buffer(buffer);
    if (maxEvent_.load(std::memory_order_relaxed) == 0)
      maxEvent_.store(jack_midi_max_event_size(buffer), std::memory_order_relaxed);
    Header h{};
    while (jack_ringbuffer_read_space(out.ring) >= sizeof h) {
      jack_ringbuffer_peek(out.ring, reinterpret_cast<char*>(&h), sizeof h);
      if (jack_ringbuffer_read_space(out.ring) < sizeof h + h.length) break;
      uint8_t* to = out.timed->take(h.due, h.length);
      if (to == nullptr) break;
      jack_ringbuffer_read_advance(out.ring, sizeof h);
      jack_ringbuffer_read(out.ring, reinterpret_cast<char*>(to), h.length);
    }
    out.timed->emit(map, frames, [buffer](uint32_t at, const uint8_t* bytes, uint32_t length) {
      jack_midi_data_t* event = jack_midi_event_reserve(buffer, at, length);
      if (event == nullptr) return false;
      std::memcpy(event, bytes, length);
      return true;
    });
  }

  // Records for the input thread: the slot (4 bytes), the length (4), the bytes.
  bool readInput(int32_t slot, jack_nframes_t frames) {
    void* buffer = jack_port_get_buffer(inputsSlots_[slot].port.load(std::memory_order_acquire), frames);
    const uint32_t count = jack_midi_get_event_count(buffer);
    bool any = false;
    for (uint32_t e = 0; e < count; e++) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, e) != 0) continue;
      const uint32_t n = uint32_t(event.size);
      if (jack_ringbuffer_write_space(inRing_) < 8 + n) {
        lostInput_.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      jack_ringbuffer_write(inRing_, reinterpret_cast<const char*>(&slot), 4);
      jack_ringbuffer_write(inRing_, reinterpret_cast<const char*>(&n), 4);
      jack_ringbuffer_write(inRing_, reinterpret_cast<const char*>(event.buffer), n);
      any = true;
    }
    return any;
  }

  // Thread: the input thread. Each event is one packet.
  void inputLoop() {
    std::vector<uint8_t> bytes;
    while (!stopping_.load()) {
      timespec until{};
      clock_gettime(CLOCK_REALTIME, &until);
      until.tv_nsec += 50 * 1000 * 1000;
      if (until.tv_nsec >= 1000000000) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000;
      }
      sem_timedwait(&inputReady_, &until);
      int32_t slot = 0;
      uint32_t n = 0;
      while (jack_ringbuffer_read_space(inRing_) >= 8) {
        jack_ringbuffer_read(inRing_, reinterpret_cast<char*>(&slot), 4);
        jack_ringbuffer_read(inRing_, reinterpret_cast<char*>(&n), 4);
        bytes.resize(n);
        jack_ringbuffer_read(inRing_, reinterpret_cast<char*>(bytes.data()), n);
        InputHandler* handler = handler_.load();
        if (handler == nullptr) continue;
        const Packet packet{bytes.data(), bytes.size()};
        const int32_t source = inputsSlots_[slot].source.load();
        if (source == 0)
          handler->toVirtualDestination(&packet, 1);
        else
          handler->fromSource(source, &packet, 1);
      }
    }
  }

  static void serverGone(void* arg) { static_cast<JackMIDI*>(arg)->serverGone_.store(true); }

  void close() {
    stopping_.store(true);
    if (inputThread_.joinable()) inputThread_.join();
    if (client_ != nullptr) {
      audio::PeriodClock::withdrawFrameReader(client_);
      if (!serverGone_.load()) jack_deactivate(client_);
      jack_client_close(client_);
      client_ = nullptr;
      sem_destroy(&inputReady_);
    }
    for (OurPort& p : outputs_)
      if (p.ring != nullptr) jack_ringbuffer_free(p.ring);
    if (inRing_ != nullptr) jack_ringbuffer_free(inRing_);
  }

  jack_client_t* client_ = nullptr;
  std::string clientName_;
  int32_t virtualSource_ = 0;

  std::mutex mutex_;                              // the tables below, and pushes into the output rings
  std::map<std::string, int32_t> idOfName_;       // under mutex_
  std::map<int32_t, std::string> nameOf_;         // under mutex_
  int32_t nextId_ = FIRST_ID;                     // under mutex_
  OurPort outputs_[MAX_PORTS];                    // [0] the output port, [1] the virtual source
  size_t outputsMade_ = 0;                        // under mutex_
  std::atomic<size_t> outputCount_{0};            // ports the process thread may read
  OurPort inputsSlots_[MAX_PORTS];                // [0] the virtual destination, then one per source
  size_t inputs_ = 0;                             // under mutex_
  std::atomic<size_t> inputCount_{0};

  jack_ringbuffer_t* inRing_ = nullptr;           // process thread writes, input thread reads
  sem_t inputReady_{};
  std::atomic<InputHandler*> handler_{nullptr};
  std::atomic<size_t> maxEvent_{0};               // bytes a cycle's buffer holds; 0 until the first cycle
  std::atomic<uint64_t> lostInput_{0};            // events the full ring could not take
  std::atomic<bool> stopping_{false};
  std::atomic<bool> serverGone_{false};
  std::thread inputThread_;
};

}  // namespace

std::unique_ptr<Backend> open_jack_midi(std::string* why) {
  auto backend = std::make_unique<JackMIDI>();
  if (!backend->open(why)) return nullptr;
  return backend;
}

}  // namespace tlv::midi
