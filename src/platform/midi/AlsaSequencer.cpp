// The ALSA sequencer back end: client "Talvoro" with the output port and the
// virtual source from the start, the input port and the virtual destination
// once input is asked for. A port's id is client·256 + port; our virtual
// destination answers 11557790.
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

#include "platform/midi/MIDIBackend.h"

namespace tlv::midi {

namespace {

constexpr size_t DECODE_BYTES = 64 * 1024;  // one event's bytes; longer sysex arrives in several events
constexpr unsigned PORT_TYPE = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;

// ALSA's own line for a sequencer that does not open would read as a fault
// on every machine without one; the reason is given to the caller instead.
void quiet(const char*, int, const char*, int, const char*, ...) {}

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

  bool send(int32_t destination, const uint8_t* bytes, size_t length) override {
    int client = destination / 256, port = destination % 256;
    if (destination == VIRTUAL_DESTINATION_ID) {
      if (virtualDestinationPort_ < 0) return false;
      client = client_;
      port = virtualDestinationPort_;
    }
    return output(outputPort_, client, port, bytes, length);
  }

  bool publish(const uint8_t* bytes, size_t length) override {
    return virtualSourcePort_ >= 0 && output(virtualSourcePort_, -1, -1, bytes, length);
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
  // -1) to the port's subscribers.
  bool output(int fromPort, int client, int port, const uint8_t* bytes, size_t length) {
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
      snd_seq_ev_set_direct(&ev);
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
