// The MIDI router's making, its registration into each process, its natives
// and its two send operations.
// Thread: natives on the calling process's executer; sendMIDI and
// sendMIDISysEx on the audio host's queue thread (their callables are never
// run on the render thread, which hands them on).
#include "MIDIRouter/MIDIRouter.h"

#include <cstdio>
#include <string>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeRegistry.h"
#include "SchemeInterface/AreaRegistry.h"
#include "SchemeInterface/SchemeInterface.h"
#include "SchemeInterface/SchemeObj.h"
#include "scheme/heap.h"
#include "scheme/native_args.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

std::atomic<MIDIRouter*> MIDIRouter::singleton{nullptr};

namespace {

std::mutex& making_mutex() {
  static std::mutex m;
  return m;
}

// An endpoint id travels in Scheme as a C-pointer cell's value; it is never
// dereferenced, only looked up again by the back end.
void* reference_of(int32_t id) { return reinterpret_cast<void*>(uintptr_t(uint32_t(id))); }
int32_t id_of(void* reference) { return int32_t(uint32_t(uintptr_t(reference))); }

// A name as a listing shows it: cut to fit a buffer of `size` bytes (its
// NUL included) without splitting a UTF-8 character; a missing one as
// "(unknown)".
std::string listed(const std::string& name, size_t size) {
  if (name.empty()) return "(unknown)";
  if (name.size() < size) return name;
  size_t end = size - 1;
  while (end > 0 && (uint8_t(name[end]) & 0xC0) == 0x80) end--;
  return name.substr(0, end);
}

void notify(const char* fmt, int index, const std::string& a) {
  char line[512];
  std::snprintf(line, sizeof line, fmt, index, a.c_str());
  CPPBridge::notification(line);
}

// The router for a native, or null with the error line when MIDI is not
// available.
MIDIRouter* available_router(const char* native) {
  MIDIRouter* router = MIDIRouter::ensure();
  if (router->backend() != nullptr) return router;
  CPPBridge::error((std::string(native) + ": MIDI is not available").c_str());
  return nullptr;
}

// The payload list of a task, its owner deleting it on every path.
struct TaskList {
  explicit TaskList(TaskI* task) : task(task) {
    auto* t = dynamic_cast<Task<SchemeObj*>*>(task);
    if (t != nullptr && t->arg != nullptr) list = t->arg->getValue();
  }
  ~TaskList() { task->deleteArg(); }
  TaskList(const TaskList&) = delete;
  TaskList& operator=(const TaskList&) = delete;

  // The n-th element, or null when the list is shorter.
  cell* item(int n) const {
    cell* l = list;
    for (int i = 0; i < n && l != nullptr && is_pair(l); i++) l = cdr(l);
    return l != nullptr && is_pair(l) ? car(l) : nullptr;
  }

  TaskI* task;
  cell* list = nullptr;
};

bool integer_in(cell* c, int64_t low, int64_t high, int64_t* out) {
  if (c == nullptr || !is_num_integer(c)) return false;
  *out = ivalue(c);
  return *out >= low && *out <= high;
}

// How many bytes of a short message to send for a status byte and the data
// bytes the payload gives (one or two), or 0 when they do not make one
// message: a channel message and the system common messages F1 to F3 take
// exactly their own count of data bytes; a message of no data bytes (F6, F8
// to FF but F9 and FD) goes as its status byte alone, the payload's one data
// byte being 0, as the list cannot leave it out; system-exclusive bytes (F0,
// F7) go through "*io:midi-sysex-out*", and the undefined F4, F5, F9 and FD
// are no message.
int message_length(uint8_t status, int dataBytes, int64_t data1) {
  switch (status) {
    case 0xF0:
    case 0xF4:
    case 0xF5:
    case 0xF7:
    case 0xF9:
    case 0xFD: return 0;
    default: break;
  }
  const int wanted = midi::data_bytes_of(status);
  if (wanted == 0) return dataBytes == 1 && data1 == 0 ? 1 : 0;
  return wanted == dataBytes ? 1 + dataBytes : 0;
}

}  // namespace

MIDIRouter* MIDIRouter::ensure() {
  MIDIRouter* router = singleton.load(std::memory_order_acquire);
  if (router != nullptr) return router;
  std::lock_guard<std::mutex> lock(making_mutex());
  router = singleton.load(std::memory_order_acquire);
  if (router == nullptr) {
    std::string why;
    std::unique_ptr<midi::Backend> backend = midi::open_backend(&why);
    if (!backend) CPPBridge::error(("MIDI is not available: " + why).c_str());
    router = new MIDIRouter(std::move(backend));  // until release()
    singleton.store(router, std::memory_order_release);
  }
  return router;
}

void MIDIRouter::release() {
  std::lock_guard<std::mutex> lock(making_mutex());
  delete singleton.exchange(nullptr, std::memory_order_acq_rel);
}

MIDIRouter::MIDIRouter(std::unique_ptr<midi::Backend> backend) : backend_(std::move(backend)) {
  if (!backend_) return;
  scheme_logf(scheme_system_log, "MIDI: %s", backend_->kind());
  if (backend_->virtualSource() == 0) {
    CPPBridge::error("Error creating virtual midi output");
    scheme_system_log("ERROR Creating Virtual MIDI Output");
  }
}

MIDIRouter::~MIDIRouter() {
  backend_.reset();
  std::lock_guard<std::mutex> lock(callablesMutex_);
  for (const auto& c : callables_) CM::unpublish(c.get());
}

std::string MIDIRouter::receivingProcess() const {
  std::lock_guard<std::mutex> lock(nameMutex_);
  return receiving_;
}

void MIDIRouter::setReceivingProcess(const std::string& name) {
  std::lock_guard<std::mutex> lock(nameMutex_);
  receiving_ = name;
}

// ---- registration ---------------------------------------------------------------------

// Sends allocate and lock: the render thread hands them to the queue thread.
// The back ends hold each message until its sample, so they are sent ahead.
CM* MIDIRouter::makeCallable(Member member) {
  auto c = std::make_unique<CMI<MIDIRouter>>(this, member);
  c->runsOnRenderThread = false;
  c->sendsAhead = true;
  CM::publish(c.get());
  std::lock_guard<std::mutex> lock(callablesMutex_);
  callables_.push_back(std::move(c));
  return callables_.back().get();
}

void MIDIRouter::schemeInit(SchemeInterface* process) {
  process->addGlobalCptr("*io:midi-out*", makeCallable(&MIDIRouter::sendMIDI));
  process->addGlobalCptr("*io:midi-sysex-out*", makeCallable(&MIDIRouter::sendMIDISysEx));
  process->addGlobalCptr("*io:midi-virtual-device*", reference_of(backend_ ? backend_->virtualSource() : 0));
  process->addForeignFunc("io:midi-source", connectMIDISource);
  process->addForeignFunc("io:midi-destination", connectMIDIDestination);
  process->addForeignFunc("io:print-midi-devices", printMIDIDevices);
  process->addForeignFunc("io:print-midi-sources", printMIDISources);
  process->addForeignFunc("io:print-midi-destinations", printMIDIDestinations);
  process->addForeignFunc("io:print-midi-id", printMIDIID);
  process->addForeignFunc("io:midi-register-events", registerMIDIInput);
}

// ---- natives --------------------------------------------------------------------------

// A source asked for before the input port exists is connected when it
// appears; its id is answered either way.
cell* MIDIRouter::connectMIDISource(scheme* sc, cell* args) {
  const int64_t index = integer_argument(args, 0);
  MIDIRouter* router = available_router("io:midi-source");
  if (router == nullptr) return sc->F;
  const std::vector<midi::Endpoint> sources = router->backend_->sources();
  if (index < 0 || index >= int64_t(sources.size())) {
    CPPBridge::error("Bad MIDI Source");
    return sc->F;
  }
  const int32_t id = sources[size_t(index)].id;
  {
    std::lock_guard<std::mutex> lock(router->stateMutex_);
    if (router->inputMade_)
      router->backend_->connectSource(id);
    else
      router->waitingSources_.push_back(id);
  }
  return mk_integer(sc, id);
}

cell* MIDIRouter::connectMIDIDestination(scheme* sc, cell* args) {
  const int64_t index = integer_argument(args, 0);
  MIDIRouter* router = available_router("io:midi-destination");
  if (router == nullptr) return sc->F;
  const std::vector<midi::Endpoint> destinations = router->backend_->destinations();
  if (index < 0 || index >= int64_t(destinations.size())) {
    CPPBridge::error("Bad MIDI Destination");
    return sc->F;
  }
  return mk_cptr(sc, reference_of(destinations[size_t(index)].id));
}

cell* MIDIRouter::printMIDIDevices(scheme* sc, cell*) {
  MIDIRouter* router = available_router("io:print-midi-devices");
  if (router == nullptr) return sc->F;
  CPPBridge::notification("MIDI Devices");
  const std::vector<midi::Device> devices = router->backend_->devices();
  for (size_t i = 0; i < devices.size(); i++) {
    char line[256];
    std::snprintf(line, sizeof line, "%d: name=%s, manuf=%s, model=%s", int(i), listed(devices[i].name, 64).c_str(),
                  listed(devices[i].manufacturer, 64).c_str(), listed(devices[i].model, 64).c_str());
    CPPBridge::notification(line);
  }
  CPPBridge::notification("-----------");
  return sc->NIL;
}

cell* MIDIRouter::printMIDISources(scheme* sc, cell*) {
  MIDIRouter* router = available_router("io:print-midi-sources");
  if (router == nullptr) return sc->F;
  CPPBridge::notification("MIDI Sources");
  const std::vector<midi::Endpoint> sources = router->backend_->sources();
  for (size_t i = 0; i < sources.size(); i++) notify("%d: name=%s", int(i), listed(sources[i].name, 64));
  CPPBridge::notification("---------");
  return sc->NIL;
}

cell* MIDIRouter::printMIDIDestinations(scheme* sc, cell*) {
  MIDIRouter* router = available_router("io:print-midi-destinations");
  if (router == nullptr) return sc->F;
  CPPBridge::notification("MIDI Destinations");
  const std::vector<midi::Endpoint> destinations = router->backend_->destinations();
  for (size_t i = 0; i < destinations.size(); i++) notify("%d: name=%s", int(i), listed(destinations[i].name, 256));
  CPPBridge::notification("---------");
  return sc->NIL;
}

// An id no source or destination has: an error line and #f.
cell* MIDIRouter::printMIDIID(scheme* sc, cell* args) {
  cell* id = argument(args, 0);
  if (!is_num_integer(id)) return sc->F;
  MIDIRouter* router = available_router("io:print-midi-id");
  if (router == nullptr) return sc->F;
  for (const auto& list : {router->backend_->sources(), router->backend_->destinations()})
    for (const midi::Endpoint& e : list)
      if (e.id == ivalue(id)) {
        CPPBridge::notification(listed(e.name, 256).c_str());
        return sc->T;
      }
  char line[96];
  std::snprintf(line, sizeof line, "io:print-midi-id: no MIDI source or destination has the id %lld",
                static_cast<long long>(ivalue(id)));
  CPPBridge::error(line);
  return sc->F;
}

// The input port and virtual destination are made once; later calls change
// only the receiving process.
cell* MIDIRouter::registerMIDIInput(scheme* sc, cell* args) {
  MIDIRouter* router = available_router("io:midi-register-events");
  if (router == nullptr) return sc->F;
  std::string name = "primary process";
  if (has_argument(args, 0)) {
    name = string_value(argument(args, 0));
    try {
      SchemeInterface::I(name);
    } catch (const SchemeInterfaceLookupError&) {
      CPPBridge::append(CPPBridge::Style::error, "Process does not exist!");
      return sc->F;
    }
  }
  router->setReceivingProcess(name);
  std::lock_guard<std::mutex> lock(router->stateMutex_);
  if (router->inputMade_) return sc->T;
  std::string why;
  if (!router->backend_->openInput(router, &why)) {
    CPPBridge::error("Error creating virtual midi input");
    scheme_logf(scheme_system_log, "ERROR Creating Virtual MIDI Input %s", why.c_str());
    return sc->T;
  }
  router->inputMade_ = true;
  scheme_system_log("Created Virutal MIDI Input");
  router->connectWaitingSources();
  return sc->T;
}

// Caller holds stateMutex_.
void MIDIRouter::connectWaitingSources() {
  for (int32_t id : waitingSources_) backend_->connectSource(id);
  waitingSources_.clear();
}

cell* MIDIRouter::midiInputProcess(scheme* sc, cell* args) {
  const std::string name = string_value(argument(args, 0));
  MIDIRouter* router = available_router("io:set-midi-server-process");
  if (router == nullptr) return sc->F;
  router->setReceivingProcess(name);
  return sc->T;
}

// ---- sending ----------------------------------------------------------------------------

// A status byte is type 8 to 15 and channel 0 to 15, data bytes 0 to 127,
// as many as the status takes: anything else would send another message than
// the one asked for, or a malformed one. The message leaves at the task's
// own sample.
void MIDIRouter::sendMIDI(TaskI* task) {
  TaskList p(task);
  cell* destination = p.item(0);
  if (destination == nullptr || !is_cptr(destination)) {
    CPPBridge::error("Invalid MIDI destination");
    return;
  }
  int64_t type, channel, data1, data2 = 0;
  const bool three = p.item(4) != nullptr;
  if (!integer_in(p.item(1), 8, 15, &type) || !integer_in(p.item(2), 0, 15, &channel) ||
      !integer_in(p.item(3), 0, 127, &data1) || (three && !integer_in(p.item(4), 0, 127, &data2))) {
    CPPBridge::error("Invalid MIDI message");
    return;
  }
  const uint8_t bytes[3] = {uint8_t(type * 16 + channel), uint8_t(data1), uint8_t(data2)};
  const int length = message_length(bytes[0], three ? 2 : 1, data1);
  if (length == 0) {
    CPPBridge::error("Invalid MIDI message");
    return;
  }
  const int32_t id = id_of(cptr_value(destination));
  if (id == 0) return;
  if (!backend_) {
    CPPBridge::error("*io:midi-out*: MIDI is not available");
    return;
  }
  if (id == backend_->virtualSource()) {
    if (!backend_->publishAt(bytes, size_t(length), task->time))
      CPPBridge::error("Error sending MIDI data to virtual device");
  } else if (!backend_->sendAt(id, bytes, size_t(length), task->time)) {
    CPPBridge::error("Error sending MIDI data to device");
  }
}

// The message goes as it is (its F0 and F7 framing is the caller's), at the
// task's sample; to our virtual source it is published, as sendMIDI does.
void MIDIRouter::sendMIDISysEx(TaskI* task) {
  TaskList p(task);
  cell* destination = p.item(0);
  if (destination == nullptr || !is_cptr(destination)) {
    CPPBridge::error("Invalid MIDI destination");
    return;
  }
  std::vector<uint8_t> bytes;
  cell* data = p.item(1);
  if (data == nullptr || !midi_data_object_bytes(data, &bytes)) {
    CPPBridge::error("Invalid MIDI system-exclusive data: a data object is needed");
    return;
  }
  const int32_t id = id_of(cptr_value(destination));
  if (id == 0) return;
  if (!backend_) {
    CPPBridge::error("*io:midi-sysex-out*: MIDI is not available");
    return;
  }
  const bool sent =
      !bytes.empty() && (id == backend_->virtualSource() ? backend_->publishAt(bytes.data(), bytes.size(), task->time)
                                                         : backend_->sendAt(id, bytes.data(), bytes.size(), task->time));
  if (!sent) {
    CPPBridge::error("Error sending MIDI data");
    return;
  }
  scheme_system_log("SysEx Message Successfully Sent");
}

// ---- the area's registry and its row of the native library's table ----------------------

namespace {
void midi_router_init(SchemeInterface* process) { MIDIRouter::ensure()->schemeInit(process); }
}  // namespace

extern "C" const AreaRegistry tlv_area_midi_router{1, &midi_router_init};

extern "C" const NativeRows tlv_native_rows_midi_router{
    {146, "io:set-midi-server-process", MIDIRouter::midiInputProcess},
};

}  // namespace tlv
