// The MIDI services the router stands on: one client with an output port and
// a virtual source from the start, an input port and a virtual destination
// once asked for, endpoint listings, and sending at a sample of the audio
// host's clock. Three back ends: the ALSA sequencer, JACK MIDI, and a
// loopback for tests.
// Thread: listings and sends on any thread (each back end locks its own
// tables); input reaches the handler on the back end's MIDI input thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tlv::midi {

// One packet as the platform delivers it: the bytes of one or more messages
// (a system-exclusive message may span packets). Valid during the call only.
struct Packet {
  const uint8_t* bytes;
  size_t length;
};

// A source or destination. Ids are nonzero and unique for the run; an ALSA
// port is client·256 + port.
struct Endpoint {
  int32_t id;
  std::string name;
};

// A device by its name properties; an empty text is a property it lacks.
struct Device {
  std::string name;
  std::string manufacturer;
  std::string model;
};

// The due time of a message sent with no time: it goes at once.
inline constexpr int64_t AT_ONCE = INT64_MIN;

// What our own virtual destination answers as its id, on every back end.
constexpr int32_t VIRTUAL_DESTINATION_ID = 11557790;

// The port names of our client, as other programs see them.
inline constexpr const char* CLIENT_NAME = "Talvoro";
inline constexpr const char* OUTPUT_PORT_NAME = "Talvroo Output port";
inline constexpr const char* VIRTUAL_SOURCE_NAME = "Talvoro Virtual Output";
inline constexpr const char* INPUT_PORT_NAME = "Talvoro Input port";
inline constexpr const char* VIRTUAL_DESTINATION_NAME = "Talvoro Virtual Input";

// Where input goes. Thread: the back end's MIDI input thread, one call at a
// time; a call may take locks and allocate, never the render thread's.
class InputHandler {
 public:
  virtual ~InputHandler() = default;
  // Packets from a source connected to the input port, by the source's id.
  virtual void fromSource(int32_t source, const Packet* packets, size_t count) = 0;
  // Packets sent to our virtual destination.
  virtual void toVirtualDestination(const Packet* packets, size_t count) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // "ALSA sequencer", "JACK MIDI" or "loopback".
  virtual const char* kind() const = 0;
  // The virtual source's id; 0 when making it failed.
  virtual int32_t virtualSource() const = 0;

  virtual std::vector<Device> devices() = 0;
  virtual std::vector<Endpoint> sources() = 0;
  virtual std::vector<Endpoint> destinations() = 0;

  // Makes the input port and the virtual destination and starts delivering
  // to `handler`, which must outlive the back end. Called once; false with a
  // reason when the platform refuses.
  virtual bool openInput(InputHandler* handler, std::string* why) = 0;
  // Connects a source to the input port (after openInput). False when the
  // source is gone or the platform refuses.
  virtual bool connectSource(int32_t source) = 0;

  // Sends whole messages through the output port to a destination, to be
  // delivered at the sample `due` of the audio host's clock (AT_ONCE: now;
  // a past sample: as soon as can be). False when the destination is
  // unknown or the platform refuses.
  virtual bool sendAt(int32_t destination, const uint8_t* bytes, size_t length, int64_t due) = 0;
  // Publishes whole messages on the virtual source, to whoever listens.
  virtual bool publishAt(const uint8_t* bytes, size_t length, int64_t due) = 0;

  bool send(int32_t destination, const uint8_t* bytes, size_t length) {
    return sendAt(destination, bytes, length, AT_ONCE);
  }
  bool publish(const uint8_t* bytes, size_t length) { return publishAt(bytes, length, AT_ONCE); }
};

// Each open makes the client with its output port and virtual source; null
// with the platform's reason when its service cannot be reached.
std::unique_ptr<Backend> open_alsa_sequencer(std::string* why);
std::unique_ptr<Backend> open_jack_midi(std::string* why);

// The back end $TLV_MIDI_BACKEND names ("alsa", "jack", "none"), or by
// default the ALSA sequencer when it opens, else JACK when a server runs.
// Null when none is available, with the reasons of each refusal.
std::unique_ptr<Backend> open_backend(std::string* why);

// The number of data bytes a message of this status takes (real-time and
// system-exclusive bytes take none here); -1 for a data byte.
int data_bytes_of(uint8_t status);

}  // namespace tlv::midi
