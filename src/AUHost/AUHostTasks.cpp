// The host's task operations: notes, MIDI, system-exclusive messages,
// parameter and bypass changes and scheduled sound slices, each reaching
// its unit at the task's own due sample.
// Thread: the queue thread, or the audio render thread for tasks of the
// audio-unit queue: there no allocation, no locks, no exceptions; errors
// leave through the render outbox.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "AUHost/AUHost.h"
#include "CPPBridge/CPPBridge.h"
#include "SchemeInterface/SchemeObj.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

namespace {

// ---- payloads ------------------------------------------------------------------

// The elements of a task's payload list, read without raising: a malformed
// payload is reported by the operation, never thrown on the render thread.
struct Payload {
  static constexpr int MAX = 8;
  SchemeObj* obj = nullptr;
  cell* items[MAX] = {};
  int count = 0;

  bool read(TaskI* task, int wanted) {
    auto* t = dynamic_cast<Task<SchemeObj*>*>(task);
    obj = t != nullptr ? t->arg : nullptr;
    if (obj == nullptr) return false;
    cell* list = obj->getValue();
    while (list != nullptr && is_pair(list) && count < MAX) {
      items[count++] = car(list);
      list = cdr(list);
    }
    return count >= wanted;
  }
  bool integer(int i, int64_t* out) const {
    if (i >= count || !is_number(items[i])) return false;
    *out = ivalue(items[i]);
    return true;
  }
  bool real(int i, double* out) const {
    if (i >= count || !is_number(items[i])) return false;
    *out = rvalue(items[i]);
    return true;
  }
};

// The task's due sample as a unit's event time: a past or negative time is
// simply late (the unit plays it at the start of its next block).
uint64_t event_time(const TaskI* task) { return task->time > 0 ? uint64_t(task->time) : 0; }

bool in_note_range(int64_t v) { return v >= 1 && v <= 127; }

// A channel past 15 would turn the status byte into another message (0x90
// | 112 is a system-exclusive start): refused with its reason.
bool channel_ok(AUHost& host, const char* op, int64_t channel) {
  if (channel >= 0 && channel <= 15) return true;
  char line[96];
  std::snprintf(line, sizeof line, "%s: the channel must be from 0 to 15, not %lld", op, (long long)channel);
  host.reportError(line);
  return false;
}

}  // namespace

// ---- shared steps ---------------------------------------------------------------

void AUHost::reportError(const char* text) {
  if (onRenderThread())
    outbox_.push(OutboxEntry::LogError, nullptr, text);
  else
    writeRepeated(text, false);
}

namespace {

// A line as written: an error line, or a standard output line (whose line
// end stays last, after a count).
void write_line(const std::string& text, uint64_t repeats, bool toStandardOutput) {
  if (!toStandardOutput) {
    CPPBridge::error((repeats == 0 ? text : text + CPPBridge::RepeatedLines::countText(repeats)).c_str());
    return;
  }
  std::string line = text;
  const bool lineEnd = !line.empty() && line.back() == '\n';
  if (lineEnd) line.pop_back();
  if (repeats != 0) line += CPPBridge::RepeatedLines::countText(repeats);
  if (lineEnd) line += '\n';
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

void AUHost::writeRepeated(const char* text, bool toStandardOutput) {
  std::lock_guard<std::mutex> lock(repeatsMutex_);
  uint64_t repeats = 0;
  if ((toStandardOutput ? outputRepeats_ : errorRepeats_).admit(text, AUHostClock::now(), &repeats))
    write_line(text, repeats, toStandardOutput);
}

void AUHost::writeRepeatCounts() {
  std::lock_guard<std::mutex> lock(repeatsMutex_);
  const uint64_t now = AUHostClock::now();
  std::string text;
  uint64_t repeats = 0;
  while (errorRepeats_.takeDue(now, &text, &repeats)) write_line(text, repeats, false);
  while (outputRepeats_.takeDue(now, &text, &repeats)) write_line(text, repeats, true);
}

void AUHost::flushRepeatedLines() {
  std::lock_guard<std::mutex> lock(repeatsMutex_);
  errorRepeats_.takeAll([](const std::string& text, uint64_t repeats) { write_line(text, repeats, false); });
  outputRepeats_.takeAll([](const std::string& text, uint64_t repeats) { write_line(text, repeats, true); });
}

namespace {

// A node found for one operation: on the render thread the table's own
// record (valid for this cycle), elsewhere a copy that holds the unit.
struct FoundNode {
  HostNode held;
  const HostNode* node = nullptr;
};

bool find_for_task(AUHost& host, int64_t id, FoundNode& found, int tries) {
  for (int i = 0; i < tries; ++i) {
    if (AUHost::onRenderThread()) {
      found.node = host.renderNode(int32_t(id));
    } else if (host.findNode(int32_t(id), &found.held)) {
      found.node = &found.held;
    }
    if (found.node != nullptr && found.node->unit) return true;
  }
  return false;
}

// Deletes the payload on every path. On the render thread the drain does
// it off that thread (its destructor queues work on the owning process).
void finish(TaskI* task) {
  if (!AUHost::onRenderThread()) task->deleteArg();
}

constexpr int NOTE_TRIES = 12;

// "Error sending MIDI Event: %li", with the status's text after a comma for
// the plain note messages.
void midi_failed(AUHost& host, au::Status s, bool withText) {
  char line[128];
  if (withText)
    std::snprintf(line, sizeof line, "Error sending MIDI Event: %li,%s", long(s), au::statusText(s));
  else
    std::snprintf(line, sizeof line, "Error sending MIDI Event: %li", long(s));
  host.reportError(line);
}

}  // namespace

// ---- notes and MIDI -----------------------------------------------------------------

void AUHost::on(TaskI* task) {
  Payload p;
  int64_t node, channel, pitch, velocity;
  if (!p.read(task, 4) || !p.integer(0, &node) || !p.integer(1, &channel) || !p.integer(2, &pitch) ||
      !p.integer(3, &velocity)) {
    reportError("*note-on*: the payload must be (node channel pitch velocity)");
    return finish(task);
  }
  if (!channel_ok(*this, "*note-on*", channel)) return finish(task);
  FoundNode found;
  if (!find_for_task(*this, node, found, NOTE_TRIES)) {
    char line[96];
    std::snprintf(line, sizeof line, "Error getting node from graph: %s,%li\n", au::statusText(au::ErrNodeNotFound),
                  long(au::ErrNodeNotFound));
    if (onRenderThread())
      outbox_.push(OutboxEntry::LogError, nullptr, line);
    else
      writeRepeated(line, true);
    return finish(task);
  }
  if (in_note_range(pitch) && in_note_range(velocity)) {
    const au::Status s =
        found.node->unit->midiEventAt(uint8_t(0x90 | channel), uint8_t(pitch), uint8_t(velocity), event_time(task));
    if (s != au::NoErr) midi_failed(*this, s, true);
  }
  finish(task);
}

void AUHost::off(TaskI* task) {
  Payload p;
  int64_t node, channel, pitch;
  if (!p.read(task, 3) || !p.integer(0, &node) || !p.integer(1, &channel) || !p.integer(2, &pitch)) {
    reportError("*note-off*: the payload must be (node channel pitch)");
    return finish(task);
  }
  if (!channel_ok(*this, "*note-off*", channel)) return finish(task);
  FoundNode found;
  if (find_for_task(*this, node, found, NOTE_TRIES) && in_note_range(pitch)) {
    const au::Status s = found.node->unit->midiEventAt(uint8_t(0x80 | channel), uint8_t(pitch), 0, event_time(task));
    if (s != au::NoErr) midi_failed(*this, s, true);
  }
  finish(task);
}

void AUHost::start_note(TaskI* task) {
  Payload p;
  int64_t node, pitch, velocity, note;
  double rpitch, rvelocity;
  if (!p.read(task, 5) || !p.integer(0, &node) || !p.integer(2, &pitch) || !p.integer(3, &velocity) ||
      !p.integer(4, &note) || !p.real(2, &rpitch) || !p.real(3, &rvelocity)) {
    reportError("*note-start*: the payload must be (node channel pitch velocity note-id)");
    return finish(task);
  }
  FoundNode found;
  if (find_for_task(*this, node, found, NOTE_TRIES) && found.node->notes && in_note_range(pitch) &&
      in_note_range(velocity)) {
    const au::NoteParams params{2, float(rpitch), float(rvelocity)};
    uint32_t instance = 0;
    const au::Status s = found.node->unit->startNoteAt(0xFFFFFFFFu, 0, params, event_time(task), &instance);
    if (s != au::NoErr) midi_failed(*this, s, false);
    if (!found.node->notes->set(int32_t(note), instance))
      reportError("*note-start*: the node's note table is full; the note cannot be stopped by its id");
  }
  finish(task);
}

void AUHost::stop_note(TaskI* task) {
  Payload p;
  int64_t node, pitch, note;
  if (!p.read(task, 4) || !p.integer(0, &node) || !p.integer(2, &pitch) || !p.integer(3, &note)) {
    reportError("*note-stop*: the payload must be (node channel pitch note-id)");
    return finish(task);
  }
  FoundNode found;
  if (find_for_task(*this, node, found, NOTE_TRIES) && found.node->notes && in_note_range(pitch)) {
    const uint32_t instance = found.node->notes->take(int32_t(note));
    const au::Status s = found.node->unit->stopNoteAt(0, instance, event_time(task));
    if (s != au::NoErr) midi_failed(*this, s, false);
  }
  finish(task);
}

void AUHost::aumidi(TaskI* task) {
  Payload p;
  int64_t node, type, channel, data1, data2;
  if (!p.read(task, 5) || !p.integer(0, &node) || !p.integer(1, &type) || !p.integer(2, &channel) ||
      !p.integer(3, &data1) || !p.integer(4, &data2)) {
    reportError("*au:midi*: the payload must be (node type channel data1 data2)");
    return finish(task);
  }
  // A status byte is type 8..15 and channel 0..15; data bytes are 7-bit.
  if (type < 8 || type > 15 || channel < 0 || channel > 15 || data1 < 0 || data1 > 127 || data2 < 0 || data2 > 127) {
    reportError("*au:midi*: type must be 8..15, channel 0..15 and both data bytes 0..127");
    return finish(task);
  }
  FoundNode found;
  if (find_for_task(*this, node, found, NOTE_TRIES)) {
    const au::Status s =
        found.node->unit->midiEventAt(uint8_t(type * 16 + channel), uint8_t(data1), uint8_t(data2), event_time(task));
    if (s != au::NoErr) midi_failed(*this, s, false);
  }
  finish(task);
}

// System-exclusive data arrive as platform data objects, which come with
// the object bridge; until then the message is refused with a reason.
void AUHost::ausysex(TaskI* task) {
  reportError("*au:sysex*: data objects are not available yet (they come with the object bridge); nothing was sent");
  finish(task);
}

// ---- parameters and bypass -------------------------------------------------------------

void AUHost::setAUParam(TaskI* task) {
  Payload p;
  int64_t node, id, scope, element;
  double value;
  if (!p.read(task, 5) || !p.integer(0, &node) || !p.integer(1, &id) || !p.integer(2, &scope) ||
      !p.integer(3, &element) || !p.real(4, &value)) {
    reportError("*au:set-param*: the payload must be (node parameter-id scope element value)");
    return finish(task);
  }
  FoundNode found;
  if (find_for_task(*this, node, found, 1)) {
    const au::Status s = found.node->unit->setParameterAt(uint32_t(id), au::Scope(uint32_t(scope)), uint32_t(element),
                                                          float(value), event_time(task));
    if (s != au::NoErr) {
      if (!onRenderThread()) scheme_system_log("Error setting AudioUnit param");
      reportError("Error setting AudioUnit param");
    }
  }
  finish(task);
}

void AUHost::setBypassAU(TaskI* task) {
  Payload p;
  int64_t node;
  if (!p.read(task, 2) || !p.integer(0, &node)) {
    reportError("*au:set-bypass*: the payload must be (node flag)");
    return finish(task);
  }
  FoundNode found;
  if (find_for_task(*this, node, found, 1)) {
    const uint32_t flag = p.items[1] == p.obj->getScheme()->T ? 1 : 0;
    found.node->unit->setProperty(au::PropBypassEffect, au::ScopeGlobal, 0, &flag, sizeof flag);
  }
  finish(task);
}

// ---- sound slices -------------------------------------------------------------------------

namespace {

// A slice and the payload that keeps its data alive, released together once
// the player hands the slice back.
struct SliceRecord {
  au::ScheduledSlice slice;
  SchemeObj* payload;
};

}  // namespace

// The player calls this on the render thread once the slice has played (or
// while it is freed, on whatever thread frees it): the record and the
// payload go to the queue thread from the render thread, straight away
// elsewhere.
void AUHost::slice_callback(void*, au::ScheduledSlice* slice) {
  auto* record = reinterpret_cast<SliceRecord*>(slice);
  if (!onRenderThread()) return releaseSlice(record);
  // A full outbox leaks the record rather than freeing it here.
  if (!singleton.outbox_.push(OutboxEntry::ReleaseSlice, nullptr, nullptr, record))
    singleton.outboxFull_.fetch_add(1, std::memory_order_relaxed);
}

void AUHost::releaseSlice(void* object) {
  auto* record = static_cast<SliceRecord*>(object);
  scheme_system_log("Deleting Slice");
  delete record->payload;
  delete record;
}

// The sound is a C pointer to an audio buffer list of non-interleaved float
// channels (data objects and arrays come with the object bridge). Its
// payload stays alive, with what it keeps reachable, until the slice has
// played. Runs on the queue thread only (its callable is not run on the
// render thread), since it allocates the slice record.
void AUHost::scheduleSound(TaskI* task) {
  Payload p;
  int64_t node;
  if (!p.read(task, 2) || !p.integer(0, &node) || !is_cptr(p.items[1]) || cptr_value(p.items[1]) == nullptr) {
    reportError(p.count >= 2 && is_objc(p.items[1])
                    ? "*au:schedule-sound*: array objects are not available yet (they come with the object bridge)"
                    : "*au:schedule-sound*: the payload must be (node buffer-list-pointer)");
    return finish(task);
  }
  FoundNode found;
  if (!find_for_task(*this, node, found, 1)) return finish(task);
  auto* list = static_cast<au::AudioBufferList*>(cptr_value(p.items[1]));
  auto* record = new SliceRecord{};
  record->slice.timeStamp.sampleTime = -1.0;
  record->slice.timeStamp.flags = au::TimeStampSampleTimeValid;
  record->slice.completion = &AUHost::slice_callback;
  record->slice.user = nullptr;
  record->slice.flags = 0;
  // Each buffer holds one channel of 32-bit floats.
  record->slice.framesToRead = list->numberBuffers > 0 ? list->buffers[0].dataByteSize / uint32_t(sizeof(float)) : 0;
  record->slice.bufferList = list;
  auto* t = static_cast<Task<SchemeObj*>*>(task);
  record->payload = t->arg;
  const au::Status s =
      found.node->unit->setProperty(au::PropScheduleAudioSlice, au::ScopeGlobal, 0, &record->slice, sizeof record->slice);
  if (s != au::NoErr) {
    CPPBridge::error("Problem scheduling audio file playback");
    delete record;  // the payload stays with the task and goes with it
    return finish(task);
  }
  t->arg = nullptr;  // the record owns the payload now
}

// ---- speech ----------------------------------------------------------------------------------

void AUHost::speak(TaskI* task) {
  reportError("*au:speak-string*: speech is not available yet");
  finish(task);
}

void AUHost::setSpeechData(TaskI* task) {
  reportError("*au:set-speech-info*: speech is not available yet");
  finish(task);
}

}  // namespace tlv
