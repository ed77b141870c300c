// The test instrument: impulses at note samples, and its message log.
// Thread: see TestInstrument.h.
#include "TestInstrument.h"

#include <cstring>

#include "platform/audiounit/ComponentRegistry.h"

namespace tlv_test {

using namespace tlv::au;

// Turns timed note events into one-sample impulses and keeps a log of what arrived. The MIDI and
// note-start calls log first, then push an event on a queue; render later takes the events from it
// and sets the impulses between cleared stretches. Note stops go to the log alone, and
// system-exclusive messages to a list behind a mutex. The log is a fixed array that several
// threads may fill at once without a lock.
const ComponentDescription TestInstrument::DESCRIPTION{TypeMusicDevice, fourcc("test"), fourcc("tlvt"), 0, 0};

void TestInstrument::registerComponent() {
  ComponentRegistry::shared().add(Component{DESCRIPTION, "Talvoro: Test Instrument", 0x00010000,
                                            [](const std::vector<uint32_t>&, const std::vector<uint32_t>&) {
                                              return std::shared_ptr<Unit>(std::make_shared<TestInstrument>());
                                            }});
}

TestInstrument::TestInstrument() : Unit(DESCRIPTION, {}, {2}) {}

// Claiming gives a writer its own slot; count_ then publishes the slots in order, so a reader that
// sees count_ at 6 finds entries 0 to 5 whole. If slot 5 is filled before slot 4, its writer spins
// until count_ reaches 5. Once the log is full, further entries are dropped.
void TestInstrument::record(const Received& r) {
  const uint32_t i = claimed_.fetch_add(1, std::memory_order_relaxed);
  if (i >= LOG_CAPACITY) return;
  log_[i] = r;
  // Entries are published in claim order.
  while (count_.load(std::memory_order_acquire) != i) {
  }
  count_.store(i + 1, std::memory_order_release);
}

Status TestInstrument::midiEventAt(uint8_t status, uint8_t data1, uint8_t data2, uint64_t sampleTime) {
  record(Received{status, data1, data2, 0, sampleTime});
  UnitEvent e{};
  e.kind = UnitEvent::Midi;
  e.status = status, e.data1 = data1, e.data2 = data2;
  e.sampleTime = sampleTime;
  return events_.push(e) ? NoErr : ErrCannotDoInCurrentContext;
}

// Instance numbers start at 1, so a logged 0 marks a MIDI message. Pitch and velocity are cut to
// whole bytes in the log, while the event keeps their fractions.
Status TestInstrument::startNoteAt(uint32_t, uint32_t group, const NoteParams& params, uint64_t sampleTime,
                                   uint32_t* instance) {
  const uint32_t id = nextInstance_.fetch_add(1);
  if (instance != nullptr) *instance = id;
  record(Received{0, uint8_t(params.pitch), uint8_t(params.velocity), id, sampleTime});
  UnitEvent e{};
  e.kind = UnitEvent::NoteStart;
  e.group = group, e.instance = id, e.pitch = params.pitch, e.velocity = params.velocity;
  e.sampleTime = sampleTime;
  return events_.push(e) ? NoErr : ErrCannotDoInCurrentContext;
}

Status TestInstrument::stopNoteAt(uint32_t, uint32_t instance, uint64_t sampleTime) {
  record(Received{0, 0, 0, instance, sampleTime});
  return NoErr;
}

Status TestInstrument::sysEx(const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> lock(sysExMutex_);
  sysEx_.emplace_back(data, data + length);
  return NoErr;
}

Status TestInstrument::render(uint32_t*, const TimeStamp& ts, uint32_t, uint32_t frames, AudioBufferList& io) {
  float pending = 0;
  // Notes applied with no stretch between them add up: velocities 127 and 64 give about 1.504 at
  // one sample. The sum is cleared after the channel loop, so that every channel gets it.
  auto stretch = [&](uint32_t from, uint32_t to) {
    for (uint32_t c = 0; c < io.numberBuffers; ++c) {
      auto* out = static_cast<float*>(io.buffers[c].data);
      std::memset(out + from, 0, (to - from) * sizeof(float));
      if (pending != 0) out[from] = pending;
    }
    pending = 0;
  };
  auto apply = [&](const UnitEvent& e) {
    if (e.kind == UnitEvent::Midi && (e.status & 0xF0) == 0x90 && e.data2 > 0) pending += float(e.data2) / 127.0f;
    if (e.kind == UnitEvent::NoteStart) pending += e.velocity / 127.0f;
  };
  renderBetweenEvents(events_, schedule_, uint64_t(ts.sampleTime), frames, stretch, apply);
  return NoErr;
}

}  // namespace tlv_test
