// The host's task operations: notes, MIDI, system-exclusive messages,
// parameter and bypass changes and scheduled sound slices, each reaching
// its unit at the task's own due sample.
// Thread: the queue thread, or the audio render thread for tasks of the
// audio-unit queue: there no allocation, no locks, no exceptions; errors
// leave through the render outbox.
#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "AUHost/AUHost.h"
#include "AUHost/TaskPayload.h"
#include "CPPBridge/CPPBridge.h"
#include "ObjCBridge/BridgeHooks.h"
#include "SchemeInterface/SchemeObj.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

namespace {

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
    return finish_task(task);
  }
  if (!channel_ok(*this, "*note-on*", channel)) return finish_task(task);
  FoundNode found;
  if (!find_for_task(*this, node, found, NOTE_TRIES)) {
    char line[96];
    std::snprintf(line, sizeof line, "Error getting node from graph: %s,%li\n", au::statusText(au::ErrNodeNotFound),
                  long(au::ErrNodeNotFound));
    if (onRenderThread())
      outbox_.push(OutboxEntry::LogError, nullptr, line);
    else
      writeRepeated(line, true);
    return finish_task(task);
  }
  if (in_note_range(pitch) && in_note_range(velocity)) {
    const au::Status s =
        found.node->unit->midiEventAt(uint8_t(0x90 | channel), uint8_t(pitch), uint8_t(velocity), event_time(task));
    if (s != au::NoErr) midi_failed(*this, s, true);
  }
  finish_task(task);
}

void AUHost::off(TaskI* task) {
  Payload p;
  int64_t node, channel, pitch;
  if (!p.read(task, 3) || !p.integer(0, &node) || !p.integer(1, &channel) || !p.integer(2, &pitch)) {
    reportError("*note-off*: the payload must be (node channel pitch)");
    return finish_task(task);
  }
  if (!channel_ok(*this, "*note-off*", channel)) return finish_task(task);
  FoundNode found;
  if (find_for_task(*this, node, found, NOTE_TRIES) && in_note_range(pitch)) {
    const au::Status s = found.node->unit->midiEventAt(uint8_t(0x80 | channel), uint8_t(pitch), 0, event_time(task));
    if (s != au::NoErr) midi_failed(*this, s, true);
  }
  finish_task(task);
}

void AUHost::start_note(TaskI* task) {
  Payload p;
  int64_t node, pitch, velocity, note;
  double rpitch, rvelocity;
  if (!p.read(task, 5) || !p.integer(0, &node) || !p.integer(2, &pitch) || !p.integer(3, &velocity) ||
      !p.integer(4, &note) || !p.real(2, &rpitch) || !p.real(3, &rvelocity)) {
    reportError("*note-start*: the payload must be (node channel pitch velocity note-id)");
    return finish_task(task);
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
  finish_task(task);
}

void AUHost::stop_note(TaskI* task) {
  Payload p;
  int64_t node, pitch, note;
  if (!p.read(task, 4) || !p.integer(0, &node) || !p.integer(2, &pitch) || !p.integer(3, &note)) {
    reportError("*note-stop*: the payload must be (node channel pitch note-id)");
    return finish_task(task);
  }
  FoundNode found;
  if (find_for_task(*this, node, found, NOTE_TRIES) && found.node->notes && in_note_range(pitch)) {
    const uint32_t instance = found.node->notes->take(int32_t(note));
    const au::Status s = found.node->unit->stopNoteAt(0, instance, event_time(task));
    if (s != au::NoErr) midi_failed(*this, s, false);
  }
  finish_task(task);
}

void AUHost::aumidi(TaskI* task) {
  Payload p;
  int64_t node, type, channel, data1, data2;
  if (!p.read(task, 5) || !p.integer(0, &node) || !p.integer(1, &type) || !p.integer(2, &channel) ||
      !p.integer(3, &data1) || !p.integer(4, &data2)) {
    reportError("*au:midi*: the payload must be (node type channel data1 data2)");
    return finish_task(task);
  }
  // A status byte is type 8..15 and channel 0..15; data bytes are 7-bit.
  if (type < 8 || type > 15 || channel < 0 || channel > 15 || data1 < 0 || data1 > 127 || data2 < 0 || data2 > 127) {
    reportError("*au:midi*: type must be 8..15, channel 0..15 and both data bytes 0..127");
    return finish_task(task);
  }
  FoundNode found;
  if (find_for_task(*this, node, found, NOTE_TRIES)) {
    const au::Status s =
        found.node->unit->midiEventAt(uint8_t(type * 16 + channel), uint8_t(data1), uint8_t(data2), event_time(task));
    if (s != au::NoErr) midi_failed(*this, s, false);
  }
  finish_task(task);
}

// The message is a platform data object of F0 ... F7; the unit copies the
// bytes it keeps before the call returns. Runs on the queue thread only (its
// callable is not run on the render thread): it reads the object.
void AUHost::ausysex(TaskI* task) {
  Payload p;
  int64_t node;
  if (!p.read(task, 2) || !p.integer(0, &node)) {
    reportError("*au:sysex*: the payload must be (node data-object)");
    return finish_task(task);
  }
  const void* bytes = nullptr;
  size_t length = 0;
  if (!is_objc(p.items[1]) || !BRIDGE_HOOKS.dataBytes(objc_value(p.items[1]), &bytes, &length)) {
    reportError("*au:sysex*: the message must be a data object; nothing was sent");
    return finish_task(task);
  }
  const auto* b = static_cast<const uint8_t*>(bytes);
  if (length == 0 || length > UINT32_MAX) {
    reportError(length == 0 ? "*au:sysex*: the data object is empty; nothing was sent"
                            : "*au:sysex*: the message is longer than 4 GiB; nothing was sent");
    return finish_task(task);
  }
  if (length < 2 || b[0] != 0xF0 || b[length - 1] != 0xF7) {
    reportError("*au:sysex*: a system-exclusive message runs from F0 to F7; nothing was sent");
    return finish_task(task);
  }
  FoundNode found;
  if (find_for_task(*this, node, found, NOTE_TRIES)) {
    char description[256] = "";
    scheme_get_hooks().objc_describe(objc_value(p.items[1]), description, sizeof description);
    scheme_logf(scheme_system_log, "Sending Sys Ex Message: %s  length: %d", description, int(length));
    const au::Status s = found.node->unit->sysEx(b, uint32_t(length));
    if (s != au::NoErr) {
      char line[96];
      std::snprintf(line, sizeof line, "Error sending MIDI Sys Ex Message: %li", long(s));
      reportError(line);
    }
  }
  finish_task(task);
}

// ---- parameters and bypass -------------------------------------------------------------

void AUHost::setAUParam(TaskI* task) {
  Payload p;
  int64_t node, id, scope, element;
  double value;
  if (!p.read(task, 5) || !p.integer(0, &node) || !p.integer(1, &id) || !p.integer(2, &scope) ||
      !p.integer(3, &element) || !p.real(4, &value)) {
    reportError("*au:set-param*: the payload must be (node parameter-id scope element value)");
    return finish_task(task);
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
  finish_task(task);
}

void AUHost::setBypassAU(TaskI* task) {
  Payload p;
  int64_t node;
  if (!p.read(task, 2) || !p.integer(0, &node)) {
    reportError("*au:set-bypass*: the payload must be (node flag)");
    return finish_task(task);
  }
  FoundNode found;
  if (find_for_task(*this, node, found, 1)) {
    const uint32_t flag = p.items[1] == p.obj->getScheme()->T ? 1 : 0;
    found.node->unit->setProperty(au::PropBypassEffect, au::ScopeGlobal, 0, &flag, sizeof flag);
  }
  finish_task(task);
}

// ---- sound slices -------------------------------------------------------------------------

namespace {

// A slice handed to a player, with what keeps its samples alive: the
// payload of the pointer form (the caller's buffer list, played where it
// lies) or the sound of the array form (a buffer list and samples of the
// host's own, copied from the objects). Made on the queue thread; the player
// hands it back on the render thread, which sends it to the queue thread
// through the outbox (ReleaseSlice), or on the thread that frees the player;
// releaseSlice destroys it there, with its payload or sound.
struct SliceRecord {
  au::ScheduledSlice slice;  // first: the player's slice is the record
  SchemeObj* payload;        // pointer form; else null
  std::byte* sound;          // array form (new[]); else null
};

constexpr uint32_t MAX_SOUND_BUFFERS = 64;

// A data object of an array, as its bytes.
struct DataRange {
  uintptr_t begin = 0, end = 0;
  bool holds(const void* p, uint32_t bytes) const {
    const auto at = reinterpret_cast<uintptr_t>(p);
    return at >= begin && at <= end && bytes <= end - at;
  }
};

bool data_range(void* object, DataRange* out) {
  const void* bytes = nullptr;
  size_t length = 0;
  if (!BRIDGE_HOOKS.dataBytes(object, &bytes, &length)) return false;
  out->begin = reinterpret_cast<uintptr_t>(bytes);
  out->end = out->begin + length;
  return true;
}

// The array's data objects (element 0 first, as the list): buffers may lie
// in any of them, and nowhere else.
bool sound_ranges(void* array, std::vector<DataRange>* ranges, const char** why) {
  size_t count = 0;
  if (!BRIDGE_HOOKS.arrayCount(array, &count)) {
    *why = "*au:schedule-sound*: the sound must be an array object; nothing was scheduled";
    return false;
  }
  void* first = nullptr;
  DataRange list;
  if (count == 0 || !BRIDGE_HOOKS.arrayElement(array, 0, &first) || !data_range(first, &list)) {
    *why = "*au:schedule-sound*: element 0 of the array must be a data object holding an audio buffer list";
    return false;
  }
  ranges->push_back(list);
  for (size_t i = 1; i < count; ++i) {
    void* element = nullptr;
    DataRange r;
    if (BRIDGE_HOOKS.arrayElement(array, i, &element) && data_range(element, &r)) ranges->push_back(r);
  }
  return true;
}

// The buffer list of element 0 (copied out: the object's bytes need not be
// aligned), checked against the array's data: 1 to 64 buffers of one
// channel of floats each, all of their bytes inside the array's data
// objects. False with the reason otherwise.
using SoundList = au::AudioBufferListN<MAX_SOUND_BUFFERS>;

bool sound_list(const std::vector<DataRange>& ranges, SoundList* list, const char** why) {
  const DataRange& r = ranges[0];
  const size_t length = r.end - r.begin;
  uint32_t n = 0;
  if (length >= 8) std::memcpy(&n, reinterpret_cast<const void*>(r.begin), sizeof n);
  if (length < 8 || n == 0 || n > MAX_SOUND_BUFFERS || length < au::audioBufferListSize(n)) {
    *why = "*au:schedule-sound*: element 0 is no audio buffer list (1 to 64 buffers, 16 bytes each after 8)";
    return false;
  }
  std::memcpy(list, reinterpret_cast<const void*>(r.begin), au::audioBufferListSize(n));
  for (uint32_t b = 0; b < n; ++b) {
    const au::AudioBuffer& buffer = list->buffers[b];
    bool inside = buffer.data != nullptr && buffer.numberChannels <= 1 && buffer.dataByteSize % sizeof(float) == 0;
    inside = inside && std::any_of(ranges.begin(), ranges.end(),
                                   [&](const DataRange& d) { return d.holds(buffer.data, buffer.dataByteSize); });
    if (!inside) {
      *why = "*au:schedule-sound*: a buffer of the list lies outside the array's data objects, or is no channel "
             "of 32-bit floats; nothing was scheduled";
      return false;
    }
  }
  return true;
}

// A copy of the list and its samples in one block of the host's own, the
// list first; null when there is no memory for it.
std::byte* copy_sound(const au::AudioBufferList& from) {
  const size_t head = au::audioBufferListSize(from.numberBuffers);
  size_t total = head;
  for (uint32_t b = 0; b < from.numberBuffers; ++b) total += (size_t(from.buffers[b].dataByteSize) + 15) & ~size_t(15);
  auto* block = new (std::nothrow) std::byte[total];
  if (block == nullptr) return nullptr;
  auto* list = reinterpret_cast<au::AudioBufferList*>(block);
  std::memcpy(list, &from, head);
  size_t at = head;
  for (uint32_t b = 0; b < from.numberBuffers; ++b) {
    list->buffers[b].data = block + at;
    std::memcpy(block + at, from.buffers[b].data, from.buffers[b].dataByteSize);
    at += (size_t(from.buffers[b].dataByteSize) + 15) & ~size_t(15);
  }
  return block;
}

}  // namespace

// The player calls this on the render thread once the slice has played (or
// while it is freed, on whatever thread frees it): the record goes to the
// queue thread from the render thread, straight away elsewhere.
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
  delete[] record->sound;
  delete record;
}

// The sound is an array object whose element 0 is a data object holding an
// audio buffer list of non-interleaved float channels, the samples in data
// objects of the same array: list and samples are copied here, so the
// render thread reads only the host's memory and the payload goes at once.
// Or it is a C pointer to such a list, played where it lies: the payload
// then stays alive, with what it keeps reachable, until the slice has
// played. Runs on the queue thread only (its callable is not run on the
// render thread): it reads the objects and allocates.
void AUHost::scheduleSound(TaskI* task) {
  Payload p;
  int64_t node;
  const bool pointer = p.read(task, 2) && is_cptr(p.items[1]) && cptr_value(p.items[1]) != nullptr;
  if (p.count < 2 || !p.integer(0, &node) || !(pointer || is_objc(p.items[1]))) {
    reportError("*au:schedule-sound*: the payload must be (node array-object)");
    return finish_task(task);
  }
  const au::AudioBufferList* list = nullptr;
  std::byte* sound = nullptr;
  if (pointer) {
    list = static_cast<au::AudioBufferList*>(cptr_value(p.items[1]));
  } else {
    std::vector<DataRange> ranges;
    SoundList from;
    const char* why = nullptr;
    if (!sound_ranges(objc_value(p.items[1]), &ranges, &why) || !sound_list(ranges, &from, &why)) {
      reportError(why);
      return finish_task(task);
    }
    if ((sound = copy_sound(from.list())) == nullptr) {
      reportError("*au:schedule-sound*: no memory for a copy of the sound; nothing was scheduled");
      return finish_task(task);
    }
    list = reinterpret_cast<const au::AudioBufferList*>(sound);
  }
  FoundNode found;
  if (!find_for_task(*this, node, found, 1)) {
    delete[] sound;
    return finish_task(task);
  }
  auto* record = new SliceRecord{};
  record->slice.timeStamp.sampleTime = -1.0;
  record->slice.timeStamp.flags = au::TimeStampSampleTimeValid;
  record->slice.completion = &AUHost::slice_callback;
  record->slice.user = nullptr;
  record->slice.flags = 0;
  // Each buffer holds one channel of 32-bit floats.
  record->slice.framesToRead = list->numberBuffers > 0 ? list->buffers[0].dataByteSize / uint32_t(sizeof(float)) : 0;
  record->slice.bufferList = const_cast<au::AudioBufferList*>(list);
  auto* t = static_cast<Task<SchemeObj*>*>(task);
  record->payload = pointer ? t->arg : nullptr;
  record->sound = sound;
  const au::Status s =
      found.node->unit->setProperty(au::PropScheduleAudioSlice, au::ScopeGlobal, 0, &record->slice, sizeof record->slice);
  if (s != au::NoErr) {
    CPPBridge::error("Problem scheduling audio file playback");
    delete[] record->sound;
    delete record;  // the payload stays with the task and goes with it
    return finish_task(task);
  }
  if (pointer)
    t->arg = nullptr;  // the record owns the payload now
  else
    finish_task(task);
}

}  // namespace tlv
