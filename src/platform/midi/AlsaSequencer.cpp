// The ALSA sequencer back end: client "Talvoro" with the output port and the
// virtual source from the start, the input port and the virtual destination
// once input is asked for. A port's id is client·256 + port; our virtual
// destination answers 11557790. A message sent for a sample is scheduled on
// a queue of ours whose ticks are the sample clock's samples (SampleQueue).
// Thread: sends and listings on any thread (one mutex around the sequencer
// handle's output side); input read and handed to the router on this back
// end's own input thread.
#include <alsa/asoundlib.h>
#include <poll.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audiodriver/AudioDriver.h"
#include "platform/audiodriver/PeriodClock.h"
#include "platform/midi/MIDIBackend.h"

namespace tlv::midi {

namespace {

constexpr size_t DECODE_BYTES = 64 * 1024;  // one event's bytes; longer sysex arrives in several events
constexpr unsigned PORT_TYPE = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;

// ALSA's own line for a sequencer that does not open would read as a fault
// on every machine without one; the reason is given to the caller instead.
void quiet(const char*, int, const char*, int, const char*, ...) {}

// A queue whose tick is the sample clock's sample: a quarter note a second
// at `rate` ticks a quarter, run by the queue's own timer from `base`.
// Before each timed event the sample clock's present sample (the device's
// latest period and the time since) is set against the queue's tick: a
// difference of a few samples (the queue's timer keeps whole nanoseconds a
// tick, and it and the device drift apart) is made up through the queue's
// skew over about a quarter of a second; a larger one (the clock was set,
// the device stalled) moves the queue to the sample at once. Ticks are 32
// bits wide: the queue starts again from a new base before they run out.
// Thread: the back end's sends, under its mutex.
class SampleQueue {
 public:
  static constexpr int64_t JUMP_DIVISOR = 20;        // a twentieth of a second off: move the queue
  static constexpr double CATCH_UP_SECONDS = 0.25;   // a small difference is made up in this time
  static constexpr double MOST_SKEW = 0.02;          // the queue runs at most 2% fast or slow
  static constexpr uint64_t SKEW_EVERY_NS = 50000000;  // the skew is set again at most every 50 ms
  static constexpr int64_t TICKS_BEFORE_WRAP = int64_t(0xF0000000);
  static constexpr unsigned SKEW_BASE = 0x10000;

  void open(snd_seq_t* seq) {
    seq_ = seq;
    queue_ = snd_seq_alloc_named_queue(seq, "Talvoro sample clock");
  }

  // Schedules the event for the sample `due` on the queue; false when it is
  // to go directly (no time, no queue, no period of the device yet, or a
  // queue the sequencer will not run).
  bool schedule(snd_seq_event_t* ev, int64_t due) {
    audio::PeriodStamp stamp;
    if (due == AT_ONCE || queue_ < 0 || !audio::PeriodClock::latest(&stamp) || stamp.rate == 0) return false;
    const uint64_t nowNs = audio::monotonic_ns();
    const int64_t now = int64_t(stamp.sample) + int64_t(double(int64_t(nowNs - stamp.ns)) * stamp.rate / 1e9);
    if (!follow(now, stamp.rate, nowNs)) return false;
    const int64_t tick = (due > now ? due : now) - base_;
    snd_seq_ev_schedule_tick(ev, queue_, 0, snd_seq_tick_time_t(tick));
    return true;
  }

 private:
  bool follow(int64_t now, uint32_t rate, uint64_t nowNs) {
    if (!running_ || rate != rate_ || now < base_ || now - base_ > TICKS_BEFORE_WRAP) return restart(now, rate, nowNs);
    snd_seq_queue_status_t* status;
    snd_seq_queue_status_alloca(&status);
    if (snd_seq_get_queue_status(seq_, queue_, status) < 0) return false;
    const int64_t off = base_ + int64_t(snd_seq_queue_status_get_tick_time(status)) - now;
    if (off > int64_t(rate) / JUMP_DIVISOR || -off > int64_t(rate) / JUMP_DIVISOR) {
      if (snd_seq_control_queue(seq_, queue_, SND_SEQ_EVENT_SETPOS_TICK, int(now - base_), nullptr) < 0) return false;
      return setSkew(1.0, nowNs) && snd_seq_drain_output(seq_) >= 0;
    }
    if (nowNs - skewSetAt_ < SKEW_EVERY_NS) return true;
    double speed = 1.0 - double(off) / (double(rate) * CATCH_UP_SECONDS);
    speed = speed < 1.0 - MOST_SKEW ? 1.0 - MOST_SKEW : speed > 1.0 + MOST_SKEW ? 1.0 + MOST_SKEW : speed;
    return setSkew(speed, nowNs);
  }

  // Stops the queue, sets its tempo for the rate and starts it at tick 0,
  // which is the sample `now`.
  bool restart(int64_t now, uint32_t rate, uint64_t nowNs) {
    running_ = false;
    snd_seq_stop_queue(seq_, queue_, nullptr);
    rate_ = rate;
    if (!setSkew(1.0, nowNs)) return false;
    base_ = now;
    if (snd_seq_start_queue(seq_, queue_, nullptr) < 0 || snd_seq_drain_output(seq_) < 0) return false;
    running_ = true;
    return true;
  }

  bool setSkew(double speed, uint64_t nowNs) {
    snd_seq_queue_tempo_t* tempo;
    snd_seq_queue_tempo_alloca(&tempo);
    snd_seq_queue_tempo_set_tempo(tempo, 1000000);  // microseconds a quarter note
    snd_seq_queue_tempo_set_ppq(tempo, int(rate_));
    snd_seq_queue_tempo_set_skew_base(tempo, SKEW_BASE);
    snd_seq_queue_tempo_set_skew(tempo, unsigned(double(SKEW_BASE) * speed + 0.5));
    skewSetAt_ = nowNs;
    return snd_seq_set_queue_tempo(seq_, queue_, tempo) >= 0;
  }

  snd_seq_t* seq_ = nullptr;
  int queue_ = -1;           // -1: the sequencer gave us none; messages then go directly
  bool running_ = false;
  uint32_t rate_ = 0;        // ticks a second
  int64_t base_ = 0;         // the sample at tick 0
  uint64_t skewSetAt_ = 0;   // CLOCK_MONOTONIC ns
};

class AlsaSequencer final : public Backend {
 public:
  ~AlsaSequencer() override {
    stopping_.store(true);
    if (inputThread_.joinable()) inputThread_.join();
    if (decoder_ != nullptr) snd_midi_event_free(decoder_);
    if (encoder_ != nullptr) snd_midi_event_free(encoder_);
    if (seq_ != nullptr) snd_seq_close(seq_);
  }

  bool open(std::string* why) {
    snd_lib_error_set_handler(quiet);
    int r = snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    snd_lib_error_set_handler(nullptr);
    if (r < 0) {
      seq_ = nullptr;
      *why = snd_strerror(r);
      return false;
    }
    snd_seq_set_client_name(seq_, CLIENT_NAME);
    client_ = snd_seq_client_id(seq_);
    outputPort_ = snd_seq_create_simple_port(seq_, OUTPUT_PORT_NAME, SND_SEQ_PORT_CAP_READ, PORT_TYPE);
    virtualSourcePort_ = snd_seq_create_simple_port(seq_, VIRTUAL_SOURCE_NAME,
                                                    SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, PORT_TYPE);
    if (outputPort_ < 0 || snd_midi_event_new(DECODE_BYTES, &encoder_) < 0 ||
        snd_midi_event_new(DECODE_BYTES, &decoder_) < 0) {
      *why = "it refuses our output port";
      return false;
    }
    snd_midi_event_no_status(decoder_, 1);  // every decoded message with its status byte
    queue_.open(seq_);
    return true;
  }

  const char* kind() const override { return "ALSA sequencer"; }
  int32_t virtualSource() const override { return virtualSourcePort_ < 0 ? 0 : client_ * 256 + virtualSourcePort_; }

  std::vector<Device> devices() override {
    std::vector<Device> list;
    std::lock_guard<std::mutex> lock(mutex_);
    snd_seq_client_info_t* info;
    snd_seq_client_info_alloca(&info);
    snd_seq_client_info_set_client(info, -1);
    while (snd_seq_query_next_client(seq_, info) >= 0)
      if (snd_seq_client_info_get_client(info) != 0) list.push_back({snd_seq_client_info_get_name(info), "", ""});
    return list;
  }

  std::vector<Endpoint> sources() override {
    return endpoints(SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
  }
  std::vector<Endpoint> destinations() override {
    return endpoints(SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
  }

  bool openInput(InputHandler* handler, std::string* why) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inputPort_ = snd_seq_create_simple_port(seq_, INPUT_PORT_NAME, SND_SEQ_PORT_CAP_WRITE, PORT_TYPE);
    virtualDestinationPort_ = snd_seq_create_simple_port(
        seq_, VIRTUAL_DESTINATION_NAME, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, PORT_TYPE);
    if (inputPort_ < 0 || virtualDestinationPort_ < 0) {
      *why = "the sequencer refuses our input ports";
      return false;
    }
    handler_ = handler;
    inputThread_ = std::thread([this] { inputLoop(); });
    return true;
  }

  bool connectSource(int32_t source) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inputPort_ >= 0 && snd_seq_connect_from(seq_, inputPort_, source / 256, source % 256) >= 0;
  }

  bool sendAt(int32_t destination, const uint8_t* bytes, size_t length, int64_t due) override {
    int client = destination / 256, port = destination % 256;
    if (destination == VIRTUAL_DESTINATION_ID) {
      if (virtualDestinationPort_ < 0) return false;
      client = client_;
      port = virtualDestinationPort_;
    }
    return output(outputPort_, client, port, bytes, length, due);
  }

  bool publishAt(const uint8_t* bytes, size_t length, int64_t due) override {
    return virtualSourcePort_ >= 0 && output(virtualSourcePort_, -1, -1, bytes, length, due);
  }

 private:
  int32_t idOf(int client, int port) const {
    if (client == client_ && port == virtualDestinationPort_) return VIRTUAL_DESTINATION_ID;
    return client * 256 + port;
  }

  std::vector<Endpoint> endpoints(unsigned caps) {
    std::vector<Endpoint> list;
    std::lock_guard<std::mutex> lock(mutex_);
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq_, client) >= 0) {
      const int c = snd_seq_client_info_get_client(client);
      if (c == 0) continue;  // the system's timer and announcements
      snd_seq_port_info_set_client(port, c);
      snd_seq_port_info_set_port(port, -1);
      while (snd_seq_query_next_port(seq_, port) >= 0) {
        if ((snd_seq_port_info_get_capability(port) & caps) != caps) continue;
        if ((snd_seq_port_info_get_type(port) & SND_SEQ_PORT_TYPE_MIDI_GENERIC) == 0) continue;
        list.push_back({idOf(c, snd_seq_port_info_get_port(port)), snd_seq_port_info_get_name(port)});
      }
    }
    return list;
  }

  // Encodes whole messages into events from our port: to one port, or (port
  // -1) to the port's subscribers; at once, or on the sample queue.
  bool output(int fromPort, int client, int port, const uint8_t* bytes, size_t length, int64_t due) {
    std::lock_guard<std::mutex> lock(mutex_);
    snd_midi_event_reset_encode(encoder_);
    size_t done = 0;
    while (done < length) {
      snd_seq_event_t ev;
      snd_seq_ev_clear(&ev);
      const long used = snd_midi_event_encode(encoder_, bytes + done, long(length - done), &ev);
      if (used <= 0) return false;
      done += size_t(used);
      if (ev.type == SND_SEQ_EVENT_NONE) continue;
      snd_seq_ev_set_source(&ev, fromPort);
      if (port < 0)
        snd_seq_ev_set_subs(&ev);
      else
        snd_seq_ev_set_dest(&ev, client, port);
      if (!queue_.schedule(&ev, due)) snd_seq_ev_set_direct(&ev);
      if (snd_seq_event_output_direct(seq_, &ev) < 0) return false;
    }
    return true;
  }

  // Thread: the input thread. Each event is one packet.
  void inputLoop() {
    std::vector<pollfd> fds(size_t(snd_seq_poll_descriptors_count(seq_, POLLIN)));
    snd_seq_poll_descriptors(seq_, fds.data(), unsigned(fds.size()), POLLIN);
    std::vector<uint8_t> bytes(DECODE_BYTES);
    while (!stopping_.load()) {
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      snd_seq_event_t* ev = nullptr;
      while (snd_seq_event_input(seq_, &ev) >= 0 && ev != nullptr) {
        const long n = snd_midi_event_decode(decoder_, bytes.data(), long(bytes.size()), ev);
        if (n <= 0) continue;
        const Packet packet{bytes.data(), size_t(n)};
        if (ev->dest.port == virtualDestinationPort_)
          handler_->toVirtualDestination(&packet, 1);
        else
          handler_->fromSource(ev->source.client * 256 + ev->source.port, &packet, 1);
      }
    }
  }

  snd_seq_t* seq_ = nullptr;
  int client_ = -1;
  int outputPort_ = -1;
  int virtualSourcePort_ = -1;
  int inputPort_ = -1;              // set once by openInput, before the input thread starts
  int virtualDestinationPort_ = -1;
  snd_midi_event_t* encoder_ = nullptr;  // under mutex_
  snd_midi_event_t* decoder_ = nullptr;  // input thread only
  std::mutex mutex_;
  SampleQueue queue_;                    // under mutex_
  InputHandler* handler_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::thread inputThread_;
};

}  // namespace

std::unique_ptr<Backend> open_alsa_sequencer(std::string* why) {
  auto backend = std::make_unique<AlsaSequencer>();
  if (!backend->open(why)) return nullptr;
  return backend;
}

}  // namespace tlv::midi
