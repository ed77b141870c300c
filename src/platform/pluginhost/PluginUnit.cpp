// The forwarding unit: builds one TalvoroCall per Unit call, mirrors the
// plug-in's shape into the unit's own buffers, and answers the plug-in's
// input pulls from the host's sources.
// Thread: see PluginUnit.h.
#include "platform/pluginhost/PluginUnit.h"

#include <dlfcn.h>

#include <cstring>

namespace tlv::au {

namespace {

// Zeroes the whole call, so argument fields that a method does not set reach the plug-in as zero.
// The size field tells the plug-in how large the caller's structure is.
TalvoroCall make_call(uint32_t selector) {
  TalvoroCall c;
  std::memset(&c, 0, sizeof c);
  c.size = sizeof c;
  c.selector = selector;
  return c;
}

// Reads one fixed-size property straight through the entry, so it also works before a PluginUnit
// exists. `instance` is a by-value parameter: the plug-in gets the address of this copy and cannot
// change the caller's pointer.
template <typename T>
Status read_plugin_value(TalvoroEntryFn entry, void* instance, uint32_t id, Scope scope, uint32_t element,
                         T* value) {
  TalvoroCall c = make_call(TALVORO_SELECT_GET_PROPERTY);
  uint32_t size = sizeof(T);
  c.args.property = TalvoroPropertyArgs{id, scope, element, 0, value, &size, nullptr};
  Status s = entry(&c, &instance);
  // The plug-in reports the bytes it wrote through `size`. Another count means another type: a
  // uint32_t read that comes back as 8 bytes is refused.
  if (s == NoErr && size != sizeof(T)) return ErrInvalidPropertyValue;
  return s;
}

}  // namespace

// Runs when the last share goes, whether that was held by the loader, a registered factory or a
// unit. The handle is null when dlopen failed.
PluginModule::~PluginModule() {
  if (handle != nullptr) dlclose(handle);
}

// ---- opening -------------------------------------------------------------------

Status PluginUnit::readShape(TalvoroEntryFn entry, void* instance, Shape* shape) {
  // Asks the plug-in for its bus counts, the channels of each bus, the sample rate and the slice
  // size. Each answer is checked before it sizes anything on the host's side. On failure `shape`
  // may be partly filled, so callers use it only after NoErr.
  uint32_t counts[2] = {0, 0};
  const Scope scopes[2] = {ScopeInput, ScopeOutput};
  for (int i = 0; i < 2; ++i) {
    if (Status s = read_plugin_value(entry, instance, PropElementCount, scopes[i], 0, &counts[i]); s != NoErr)
      return s;
    // Checked before the assign below, so a wild count from the plug-in cannot cause a huge
    // allocation or a long loop of format reads.
    if (counts[i] > MAX_ELEMENTS) return ErrInvalidPropertyValue;
    std::vector<uint32_t>& channels = i == 0 ? shape->inputs : shape->outputs;
    channels.assign(counts[i], 0);
    for (uint32_t e = 0; e < counts[i]; ++e) {
      StreamFormat f{};
      if (Status s = read_plugin_value(entry, instance, PropStreamFormat, scopes[i], e, &f); s != NoErr) return s;
      // The rate test is written as a negation so that NaN, which fails every comparison, is
      // refused along with zero and negative rates.
      if (f.channelsPerFrame == 0 || f.channelsPerFrame > MAX_ELEMENTS || !(f.sampleRate > 0.0))
        return ErrFormatNotSupported;
      channels[e] = f.channelsPerFrame;
      // One rate serves the whole unit and the last bus read sets it. Outputs follow inputs, so
      // with an input at 44100 and an output at 48000 the shape gets 48000.
      shape->rate = f.sampleRate;
    }
  }
  uint32_t frames = 0;
  if (Status s = read_plugin_value(entry, instance, PropMaximumFramesPerSlice, ScopeGlobal, 0, &frames); s != NoErr)
    return s;
  if (frames == 0 || frames > 65536) return ErrInvalidPropertyValue;
  shape->maxFrames = frames;
  return NoErr;
}

// Opens an instance, reads its shape, wraps it in a unit and then asks for the given channel
// counts. A bus that the lists do not mention keeps the plug-in's own format. Null is returned on
// failure, with the reason in `error` when one is given.
std::shared_ptr<PluginUnit> PluginUnit::open(std::shared_ptr<const PluginModule> module,
                                             const std::vector<uint32_t>& inputs,
                                             const std::vector<uint32_t>& outputs, std::string* error) {
  auto fail = [&](const char* what, Status s) -> std::shared_ptr<PluginUnit> {
    if (error != nullptr) *error = std::string(what) + " (status " + std::to_string(s) + ")";
    return nullptr;
  };
  if (module == nullptr || module->entry == nullptr) return fail("no plug-in entry", ErrComponentNotFound);
  void* instance = nullptr;
  TalvoroCall c = make_call(TALVORO_SELECT_OPEN);
  // An entry that reports success but stores no instance counts as a failure too, and then gets a
  // status of its own, since NoErr would mislead the caller.
  if (Status s = module->entry(&c, &instance); s != NoErr || instance == nullptr)
    return fail("the plug-in did not open", s != NoErr ? s : ErrFailedInitialization);
  Shape shape;
  if (Status s = readShape(module->entry, instance, &shape); s != NoErr) {
    // No unit owns the instance yet, so it has to be closed by hand. After the constructor below,
    // dropping the unit closes it through ~PluginUnit.
    TalvoroCall close = make_call(TALVORO_SELECT_CLOSE);
    module->entry(&close, &instance);
    return fail("the plug-in's elements could not be read", s);
  }
  std::shared_ptr<PluginUnit> unit(new PluginUnit(std::move(module), instance, shape));
  // The constructor cannot report a status, so the input callbacks are installed here, once the
  // object exists and its address can be handed out.
  if (Status s = unit->syncShape(); s != NoErr) return fail("the plug-in refused its input callbacks", s);
  const Scope scopes[2] = {ScopeInput, ScopeOutput};
  const std::vector<uint32_t>* given[2] = {&inputs, &outputs};
  for (int i = 0; i < 2; ++i) {
    for (uint32_t e = 0; e < given[i]->size(); ++e) {
      const StreamFormat f = canonicalFormat(unit->sampleRate(), (*given[i])[e]);
      // Goes through the override, so the plug-in decides first and the unit's own buffers follow
      // by way of syncShape. A list longer than the plug-in's buses is not cut short: the extra
      // element is offered to the plug-in as well.
      if (Status s = unit->setProperty(PropStreamFormat, scopes[i], e, &f, sizeof f); s != NoErr)
        return fail("the plug-in refused the channel count asked for", s);
    }
  }
  return unit;
}

// The base class is built before the members, so `module` is still valid for
// componentDescription() and is moved from only afterwards.
PluginUnit::PluginUnit(std::shared_ptr<const PluginModule> module, void* instance, const Shape& shape)
    : Unit(module->componentDescription(), shape.inputs, shape.outputs, shape.rate),
      module_(std::move(module)),
      instance_(instance) {
  // The base version is named explicitly: the override would send the value back to the plug-in it
  // was just read from.
  Unit::setProperty(PropMaximumFramesPerSlice, ScopeGlobal, 0, &shape.maxFrames, sizeof shape.maxFrames);
}

// The plug-in's code is still loaded during this call, because module_ gives up its share only
// after the destructor's body.
PluginUnit::~PluginUnit() {
  TalvoroCall c = make_call(TALVORO_SELECT_CLOSE);
  module_->entry(&c, &instance_);
}

// Only open and close change the storage; every other call gets a copy.
Status PluginUnit::call(TalvoroCall& c) const {
  void* instance = instance_;
  return module_->entry(&c, &instance);
}

// Makes the host's side match the plug-in again: elements, channels, rate, slice size and input
// callbacks. It runs on opening, after a property that changes the shape, and before initializing.
// While initialized it does nothing, so the buffers are not resized under a running render.
Status PluginUnit::syncShape() {
  if (isInitialized()) return NoErr;
  Shape shape;
  if (Status s = readShape(module_->entry, instance_, &shape); s != NoErr) return s;
  // Elements are created with one channel as a placeholder; the loops below then set the real
  // count of each bus.
  setElementCount(ScopeInput, uint32_t(shape.inputs.size()), 1);
  setElementCount(ScopeOutput, uint32_t(shape.outputs.size()), 1);
  for (uint32_t e = 0; e < shape.inputs.size(); ++e) setChannels(ScopeInput, e, shape.inputs[e]);
  for (uint32_t e = 0; e < shape.outputs.size(); ++e) setChannels(ScopeOutput, e, shape.outputs[e]);
  setSampleRate(shape.rate);
  Unit::setProperty(PropMaximumFramesPerSlice, ScopeGlobal, 0, &shape.maxFrames, sizeof shape.maxFrames);
  // Callbacks are installed on every sync because the number of inputs may have changed. The
  // plug-in keeps `this` as the refcon, so the unit must stay at its address until the instance is
  // closed.
  for (uint32_t bus = 0; bus < shape.inputs.size(); ++bus) {
    TalvoroCall c = make_call(TALVORO_SELECT_SET_INPUT_CALLBACK);
    c.args.input = TalvoroInputArgs{bus, 0, &PluginUnit::pull_from_host, this};
    if (Status s = call(c); s != NoErr) return s;
  }
  return NoErr;
}

// ---- lifecycle and properties --------------------------------------------------

Status PluginUnit::initialize() {
  // A plug-in may have changed its shape by itself since the last sync. This is the last chance to
  // follow it, as syncShape does nothing once the unit is initialized.
  if (Status s = syncShape(); s != NoErr) return s;
  TalvoroCall c = make_call(TALVORO_SELECT_INITIALIZE);
  if (Status s = call(c); s != NoErr) return s;
  // The base comes second, so a plug-in that refuses leaves the unit uninitialized. uninitialize
  // goes through the two in the opposite order.
  return Unit::initialize();
}

void PluginUnit::uninitialize() {
  Unit::uninitialize();
  TalvoroCall c = make_call(TALVORO_SELECT_UNINITIALIZE);
  call(c);
}

Status PluginUnit::getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable) {
  TalvoroCall c = make_call(TALVORO_SELECT_GET_PROPERTY_INFO);
  // The plug-in writes into locals, so callers may pass null for what they do not need, and their
  // variables stay unchanged when the call fails.
  uint32_t n = 0, w = 0;
  c.args.property = TalvoroPropertyArgs{id, scope, element, 0, nullptr, &n, &w};
  Status s = call(c);
  if (s == NoErr) {
    if (size != nullptr) *size = n;
    if (writable != nullptr) *writable = w != 0;
  }
  return s;
}

Status PluginUnit::getProperty(uint32_t id, Scope scope, uint32_t element, void* data, uint32_t* ioSize) {
  TalvoroCall c = make_call(TALVORO_SELECT_GET_PROPERTY);
  // `ioSize` is handed on as it is: the room in `data` on the way in, the plug-in's answer on the
  // way out.
  c.args.property = TalvoroPropertyArgs{id, scope, element, 0, data, ioSize, nullptr};
  return call(c);
}

Status PluginUnit::setProperty(uint32_t id, Scope scope, uint32_t element, const void* data, uint32_t size) {
  TalvoroCall c = make_call(TALVORO_SELECT_SET_PROPERTY);
  // The cast only fits the argument structure, which getProperty shares and which holds a
  // non-const pointer. Here the size travels by value and there is no size to give back.
  c.args.property = TalvoroPropertyArgs{id, scope, element, size, const_cast<void*>(data), nullptr, nullptr};
  Status s = call(c);
  // What changes the shape is only accepted while uninitialized.
  if (s == NoErr && (id == PropStreamFormat || id == PropElementCount || id == PropMaximumFramesPerSlice))
    return syncShape();
  return s;
}

// The parameter's id travels in the element field, as it does for the value strings below.
Status PluginUnit::getParameterInfo(Scope scope, uint32_t id, ParameterInfo& info) {
  uint32_t size = sizeof info;
  return getProperty(PropParameterInfo, scope, id, &info, &size);
}

// Tells by its status whether the parameter has value strings; the strings themselves are not
// fetched.
Status PluginUnit::getParameterValueStrings(Scope scope, uint32_t id) {
  return getPropertyInfo(PropParameterValueStrings, scope, id, nullptr, nullptr);
}

bool PluginUnit::streamFormatWritable(Scope scope, uint32_t element) {
  bool writable = false;
  return getPropertyInfo(PropStreamFormat, scope, element, nullptr, &writable) == NoErr && writable;
}

// Builds its call directly because getPropertyInfo is not const. A plug-in that knows the tail
// time property has a tail, whatever its present value.
bool PluginUnit::supportsTail() const {
  TalvoroCall c = make_call(TALVORO_SELECT_GET_PROPERTY_INFO);
  uint32_t size = 0, writable = 0;
  c.args.property = TalvoroPropertyArgs{PropTailTime, ScopeGlobal, 0, 0, nullptr, &size, &writable};
  return call(c) == NoErr;
}

// ---- parameters and notes ------------------------------------------------------

Status PluginUnit::getParameter(uint32_t id, Scope scope, uint32_t element, float* value) {
  if (value == nullptr) return ErrParam;
  TalvoroCall c = make_call(TALVORO_SELECT_GET_PARAMETER);
  c.args.parameter = TalvoroParameterArgs{id, scope, element, 0.0f, 0, value};
  return call(c);
}

Status PluginUnit::setParameterAt(uint32_t id, Scope scope, uint32_t element, float value, uint64_t sampleTime) {
  TalvoroCall c = make_call(TALVORO_SELECT_SET_PARAMETER);
  // The argument structure serves get and set: here the value and the sample time are filled in
  // and the result pointer stays null, while getParameter does the reverse.
  c.args.parameter = TalvoroParameterArgs{id, scope, element, value, sampleTime, nullptr};
  return call(c);
}

Status PluginUnit::reset(Scope scope, uint32_t element) {
  TalvoroCall c = make_call(TALVORO_SELECT_RESET);
  c.args.reset = TalvoroResetArgs{scope, element};
  return call(c);
}

Status PluginUnit::midiEventAt(uint8_t status, uint8_t data1, uint8_t data2, uint64_t sampleTime) {
  TalvoroCall c = make_call(TALVORO_SELECT_MIDI_EVENT);
  c.args.midi = TalvoroMidiArgs{status, data1, data2, 0, 0, sampleTime, nullptr};
  return call(c);
}

Status PluginUnit::sysEx(const uint8_t* data, uint32_t length) {
  TalvoroCall c = make_call(TALVORO_SELECT_SYSEX);
  // Uses the MIDI structure with its three message bytes at zero; only the length and the data
  // pointer carry the message.
  c.args.midi = TalvoroMidiArgs{0, 0, 0, 0, length, 0, data};
  return call(c);
}

Status PluginUnit::startNoteAt(uint32_t instrument, uint32_t group, const NoteParams& params, uint64_t sampleTime,
                               uint32_t* instance) {
  TalvoroCall c = make_call(TALVORO_SELECT_START_NOTE);
  // The last field is where the plug-in stores the new note's instance number, which the caller
  // later gives to stopNoteAt to end that note.
  c.args.note = TalvoroNoteArgs{instrument, group, 0, 0, &params, sampleTime, instance};
  return call(c);
}

Status PluginUnit::stopNoteAt(uint32_t group, uint32_t instance, uint64_t sampleTime) {
  TalvoroCall c = make_call(TALVORO_SELECT_STOP_NOTE);
  c.args.note = TalvoroNoteArgs{0, group, instance, 0, nullptr, sampleTime, nullptr};
  return call(c);
}

// ---- class information ---------------------------------------------------------

// The plug-in's global parameters, asked through the entry, in Unit's
// "data" layout (id, scope, element, value), so presets of a plug-in read
// and write as those of any unit.
Status PluginUnit::getClassInfo(plist::Value* out) {
  if (out == nullptr) return ErrParam;
  uint32_t size = 0;
  bool writable = false;
  std::vector<uint32_t> ids;
  // The first query gives only the byte size. A plug-in without a parameter list, or with an empty
  // one, still gets class information, just without entries.
  if (getPropertyInfo(PropParameterList, ScopeGlobal, 0, &size, &writable) == NoErr && size >= sizeof(uint32_t)) {
    ids.resize(size / sizeof(uint32_t));
    size = uint32_t(ids.size() * sizeof(uint32_t));
    if (Status s = getProperty(PropParameterList, ScopeGlobal, 0, ids.data(), &size); s != NoErr) return s;
    // The plug-in may have written fewer ids than it announced: 12 bytes announced and 8 written
    // leave two ids.
    ids.resize(size / sizeof(uint32_t));
  }
  std::vector<uint8_t> data;
  for (uint32_t id : ids) {
    float v = 0;
    // A parameter that cannot be read is left out, so one failure does not cost the whole preset.
    if (getParameter(id, ScopeGlobal, 0, &v) != NoErr) continue;
    const uint32_t entry[4] = {id, ScopeGlobal, 0, 0};
    const size_t at = data.size();
    // Each entry takes 16 bytes: id, scope and element in the first 12, the float in the last 4.
    // Three readable parameters give 48 bytes.
    data.resize(at + 16);
    std::memcpy(data.data() + at, entry, 12);
    std::memcpy(data.data() + at + 12, &v, 4);
  }
  *out = classInfoWith(std::move(data));
  return NoErr;
}

Status PluginUnit::setClassInfo(const plist::Value& info) {
  const plist::Data* data = classInfoEntries(info, description());
  if (data == nullptr) return ErrInvalidPropertyValue;
  Status result = NoErr;
  for (size_t at = 0; at < data->size(); at += 16) {
    uint32_t address[3];
    float value;
    std::memcpy(address, data->data() + at, 12);
    std::memcpy(&value, data->data() + at + 12, 4);
    // The number is checked before the cast to Scope. Entries ahead of this one have already been
    // set and stay so.
    if (address[1] > ScopeOutput) return ErrInvalidPropertyValue;
    // A refused parameter does not stop the rest, so a preset with an id unknown to this plug-in
    // still sets the others. The last failure is what the caller gets.
    if (Status s = setParameterAt(address[0], Scope(address[1]), address[2], value, 0); s != NoErr) result = s;
  }
  return result;
}

// ---- rendering -----------------------------------------------------------------

Status PluginUnit::render(uint32_t* flags, const TimeStamp& ts, uint32_t bus, uint32_t frames,
                          AudioBufferList& io) {
  TalvoroCall c = make_call(TALVORO_SELECT_RENDER);
  c.args.render = TalvoroRenderArgs{flags, &ts, bus, frames, &io};
  Status s = call(c);
  // A failed render may leave old or half-written samples, so each buffer is cleared: 512 frames
  // are 2048 bytes. The silence flag is added to the flags already set, and the status still
  // reports the failure.
  if (s != NoErr) {
    for (uint32_t b = 0; b < io.numberBuffers; ++b)
      if (io.buffers[b].data != nullptr) std::memset(io.buffers[b].data, 0, size_t(frames) * sizeof(float));
    if (flags != nullptr) *flags |= RenderOutputIsSilence;
  }
  return s;
}

// The plug-in calls this during its render to get input. Being static, it finds its unit through
// the refcon that syncShape installed, then hands the pull to pullInput.
OSStatus PluginUnit::pull_from_host(void* refcon, uint32_t* flags, const void* timeStamp, uint32_t bus,
                                    uint32_t frames, void* data) {
  auto* self = static_cast<PluginUnit*>(refcon);
  if (timeStamp == nullptr || data == nullptr || bus >= self->inputCount()) return ErrParam;
  const InputSource* source = self->inputSource(bus);
  // A bus counts as connected when it has a source unit or a callback. Otherwise the plug-in gets
  // ErrNoConnection and its buffers are left untouched.
  if (source == nullptr || (source->unit == nullptr && source->callback.proc == nullptr)) return ErrNoConnection;
  return self->pullInput(bus, flags, *static_cast<const TimeStamp*>(timeStamp), frames,
                         *static_cast<AudioBufferList*>(data));
}

}  // namespace tlv::au
