// The unit base: element bookkeeping, the common properties, buffered
// rendering once per block, notifications and input pulling.
// Thread: see Unit.h.
#include "platform/audiounit/Unit.h"

#include <algorithm>
#include <cstring>

namespace tlv::au {

namespace {

// Points the buffers of `io` at `samples` (channel c at c × frames) where
// they are null, else copies. Thread: audio render.
void deliver(AudioBufferList& io, float* samples, uint32_t channels, uint32_t stride, uint32_t frames) {
  // The smaller count bounds the loop, so neither the caller's list nor the unit's channels are
  // overrun. A stereo bus pulled with a one-buffer list delivers channel 0 only.
  const uint32_t n = std::min(io.numberBuffers, channels);
  for (uint32_t c = 0; c < n; ++c) {
    AudioBuffer& b = io.buffers[c];
    // Channels lie `stride` samples apart however short the block is. With a stride of 4096 and
    // 512 frames, channel 1 starts at sample 4096, not at 512.
    float* from = samples + size_t(c) * stride;
    if (b.data == nullptr) {
      // The caller now reads the unit's own memory, which holds this block only until the bus
      // renders its next one.
      b.data = from;
    } else if (b.data != from) {
      // Reached only when the buffers differ. memcpy must not be given the same memory as source
      // and target.
      std::memcpy(b.data, from, frames * sizeof(float));
    }
    b.numberChannels = 1;
    b.dataByteSize = frames * sizeof(float);
  }
}

// Copies one property value out and reports its size. T is deduced from the argument, so the
// argument's type fixes how many bytes the host gets: 0.0 gives a double, the bypass flag a
// uint32_t.
template <typename T>
Status read_value(const T& value, void* data, uint32_t* ioSize) {
  // A buffer that is too small is refused outright and *ioSize stays as it was; a larger one is
  // accepted and *ioSize shrinks to the bytes written.
  if (data == nullptr || ioSize == nullptr || *ioSize < sizeof(T)) return ErrParam;
  std::memcpy(data, &value, sizeof(T));
  *ioSize = sizeof(T);
  return NoErr;
}

}  // namespace

Unit::Unit(const ComponentDescription& description, std::vector<uint32_t> inputChannels,
           std::vector<uint32_t> outputChannels, double rate)
    : description_(description),
      inputChannels_(std::move(inputChannels)),
      outputChannels_(std::move(outputChannels)),
      rate_(rate) {
  // inputs_ is a fixed array of MAX_ELEMENTS entries that setInputSource and inputSource index
  // unchecked, so the bus count must never pass it.
  if (inputChannels_.size() > MAX_ELEMENTS) inputChannels_.resize(MAX_ELEMENTS);
  if (outputChannels_.size() > MAX_ELEMENTS) outputChannels_.resize(MAX_ELEMENTS);
}

Unit::~Unit() = default;

// Sizes the buffers from the channel counts and maxFrames_ as they stand now. That is why
// setProperty and setElementCount refuse to change these while the unit is initialized: renderBus
// computes its offsets from the same values.
Status Unit::initialize() {
  // Clearing before the resize builds fresh OutputBus entries, so the remembered time stamps go
  // back to their defaults and no block from an earlier run passes as already rendered.
  outputs_.clear();
  outputs_.resize(outputChannels_.size());
  for (size_t b = 0; b < outputs_.size(); ++b)
    outputs_[b].samples.assign(size_t(std::max(outputChannels_[b], 1u)) * maxFrames_, 0.0f);
  // One scratch buffer per input, with room for at least one channel. A stereo input at 4096
  // frames gets 8192 floats.
  inputScratch_.clear();
  for (uint32_t ch : inputChannels_) inputScratch_.emplace_back(size_t(std::max(ch, 1u)) * maxFrames_, 0.0f);
  // Must stay last. The release store pairs with the acquire load in isInitialized, so a render
  // thread that sees true also sees the finished buffers.
  initialized_.store(true, std::memory_order_release);
  return NoErr;
}

// Only the flag changes. The buffers stay allocated until the next initialize, and renderBus
// refuses new pulls from here on.
void Unit::uninitialize() { initialized_.store(false, std::memory_order_release); }

Status Unit::setElementCount(Scope scope, uint32_t count, uint32_t channels) {
  if (isInitialized()) return ErrCannotDoInCurrentContext;
  // The global scope has exactly one element. Without this test the choice below would treat it as
  // the output scope and resize the outputs.
  if (scope == ScopeGlobal) return ErrInvalidScope;
  if (count > MAX_ELEMENTS) return ErrInvalidPropertyValue;
  (scope == ScopeInput ? inputChannels_ : outputChannels_).resize(count, channels);
  return NoErr;
}

Status Unit::checkElement(Scope scope, uint32_t element) const {
  switch (scope) {
    case ScopeGlobal: return element == 0 ? NoErr : ErrInvalidElement;
    case ScopeInput: return element < inputChannels_.size() ? NoErr : ErrInvalidElement;
    case ScopeOutput: return element < outputChannels_.size() ? NoErr : ErrInvalidElement;
  }
  // Reached for a value outside the three scopes, which a host can pass as a plain number.
  return ErrInvalidScope;
}

// Answers in layers: parameter descriptions, tail time, whatever parameters_ knows, then the
// common properties. getProperty follows the same order, and the sizes given here must match what
// it writes.
Status Unit::getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable) {
  if (scope > ScopeOutput) return ErrInvalidScope;
  // For these two properties `element` carries a parameter id, not a bus, so checkElement must not
  // see it. The virtual getters decide, which lets a derived unit describe parameters of its own.
  if (id == PropParameterInfo || id == PropParameterValueStrings) {
    ParameterInfo info{};
    Status s = id == PropParameterInfo ? getParameterInfo(scope, element, info) : getParameterValueStrings(scope, element);
    if (s != NoErr) return s;
    if (size != nullptr) *size = id == PropParameterInfo ? uint32_t(sizeof info) : 0;
    if (writable != nullptr) *writable = false;
    return NoErr;
  }
  if (id == PropTailTime) {
    if (!supportsTail()) return ErrInvalidProperty;
    if (size != nullptr) *size = sizeof(double);
    if (writable != nullptr) *writable = false;
    return NoErr;
  }
  // ErrInvalidProperty from parameters_ means the id is not one of its own, so the search goes on.
  // Any other result, success or error, is final.
  if (Status s = parameters_.getPropertyInfo(id, scope, element, size); s != ErrInvalidProperty) {
    if (s == NoErr && writable != nullptr) *writable = false;
    return s;
  }
  uint32_t n = 0;
  bool w = false;
  switch (id) {
    case PropBypassEffect:
      // Bypass passes an input through, so a unit without inputs does not have the property at
      // all, rather than having it read-only.
      if (inputCount() == 0 || scope != ScopeGlobal) return ErrInvalidProperty;
      n = sizeof(uint32_t), w = true;
      break;
    case PropSupportedNumChannels: n = sizeof(ChannelInfo); break;
    case PropHostCallbacks: n = sizeof(HostCallbacks), w = true; break;
    case PropAUHostIdentifier: n = sizeof(HostIdentifier), w = true; break;
    case PropStreamFormat: n = sizeof(StreamFormat), w = streamFormatWritable(scope, element); break;
    case PropElementCount: n = sizeof(uint32_t); break;
    case PropMaximumFramesPerSlice: n = sizeof(uint32_t), w = true; break;
    default: return ErrInvalidProperty;
  }
  // The count belongs to the scope as a whole. With the element check, a unit without inputs would
  // answer ErrInvalidElement for input element 0 instead of letting the host learn that the count
  // is 0.
  if (id != PropElementCount) {
    if (Status s = checkElement(scope, element); s != NoErr) return s;
  }
  if (size != nullptr) *size = n;
  if (writable != nullptr) *writable = w;
  return NoErr;
}

Status Unit::getProperty(uint32_t id, Scope scope, uint32_t element, void* data, uint32_t* ioSize) {
  if (scope > ScopeOutput) return ErrInvalidScope;
  switch (id) {
    case PropParameterInfo: {
      // A description goes back whole; a refusal only the flags the unit
      // set (the kit's units mark an unknown parameter readable and
      // writable), and nothing where it set none.
      if (data == nullptr || ioSize == nullptr || *ioSize < sizeof(ParameterInfo)) return ErrParam;
      // Zeroed first, so that flags left at 0 after a refusal show that the unit set none.
      ParameterInfo info{};
      const Status s = getParameterInfo(scope, element, info);
      if (s == NoErr) {
        std::memcpy(data, &info, sizeof info);
        *ioSize = sizeof info;
      } else if (info.flags != 0) {
        std::memcpy(static_cast<char*>(data) + offsetof(ParameterInfo, flags), &info.flags, sizeof info.flags);
      }
      return s;
    }
    case PropParameterValueStrings:
      if (Status s = getParameterValueStrings(scope, element); s != NoErr) return s;
      if (ioSize != nullptr) *ioSize = 0;
      return NoErr;
    case PropTailTime:
      if (!supportsTail()) return ErrInvalidProperty;
      // The literal is a double, matching the sizeof(double) that getPropertyInfo reports.
      return read_value(0.0, data, ioSize);
    default: break;
  }
  // Same rule as in getPropertyInfo: only ErrInvalidProperty lets the common properties below have
  // their turn.
  if (Status s = parameters_.getProperty(id, scope, element, data, ioSize); s != ErrInvalidProperty) return s;
  switch (id) {
    case PropBypassEffect:
      if (inputCount() == 0 || scope != ScopeGlobal) return ErrInvalidProperty;
      return read_value(bypass_.load(std::memory_order_relaxed), data, ioSize);
    case PropSupportedNumChannels: {
      // One configuration: the channels of the first input and output bus.
      ChannelInfo info{int16_t(inputChannels_.empty() ? 0 : inputChannels_[0]),
                       int16_t(outputChannels_.empty() ? 0 : outputChannels_[0])};
      return read_value(info, data, ioSize);
    }
    case PropHostCallbacks: return read_value(hostCallbacks_, data, ioSize);
    case PropAUHostIdentifier: return read_value(hostIdentifier_, data, ioSize);
    case PropStreamFormat: {
      // The global scope has no format of its own and answers with that of output 0. With no
      // outputs, element 0 still passes checkElement, and the scope test after it refuses the
      // request.
      if (scope == ScopeGlobal && element == 0 && !outputChannels_.empty())
        return read_value(canonicalFormat(rate_, outputChannels_[0]), data, ioSize);
      if (Status s = checkElement(scope, element); s != NoErr) return s;
      if (scope == ScopeGlobal) return ErrInvalidScope;
      uint32_t ch = scope == ScopeInput ? inputChannels_[element] : outputChannels_[element];
      return read_value(canonicalFormat(rate_, ch), data, ioSize);
    }
    case PropElementCount: {
      // The global scope counts as one element, in line with checkElement, which accepts only
      // element 0 there.
      uint32_t n = scope == ScopeGlobal ? 1u : scope == ScopeInput ? inputCount() : outputCount();
      return read_value(n, data, ioSize);
    }
    case PropMaximumFramesPerSlice: return read_value(maxFrames_, data, ioSize);
    default: return ErrInvalidProperty;
  }
}

Status Unit::setProperty(uint32_t id, Scope scope, uint32_t element, const void* data, uint32_t size) {
  if (scope > ScopeOutput) return ErrInvalidScope;
  switch (id) {
    case PropStreamFormat: {
      // `size` may be larger than the structure; only the leading sizeof(StreamFormat) bytes are
      // read. The copy into a local also means the host's pointer needs no particular alignment.
      if (data == nullptr || size < sizeof(StreamFormat)) return ErrParam;
      if (scope == ScopeGlobal) return ErrInvalidScope;
      if (Status s = checkElement(scope, element); s != NoErr) return s;
      StreamFormat f;
      std::memcpy(&f, data, sizeof f);
      // An initialized unit takes the format it already has.
      if (isInitialized() && scope != ScopeGlobal && checkElement(scope, element) == NoErr) {
        const uint32_t ch = scope == ScopeInput ? inputChannels_[element] : outputChannels_[element];
        if (f.formatID == FormatLinearPCM && f.channelsPerFrame == ch && f.sampleRate == rate_ &&
            f.bitsPerChannel == 32 && (f.formatFlags & FormatFlagIsNonInterleaved) != 0)
          return NoErr;
      }
      // Only the canonical layout renders here: 32-bit float, non-interleaved.
      if (f.formatID != FormatLinearPCM || (f.formatFlags & (FormatFlagIsFloat | FormatFlagIsNonInterleaved)) !=
                                                (FormatFlagIsFloat | FormatFlagIsNonInterleaved) ||
          f.bitsPerChannel != 32 || f.channelsPerFrame == 0 || f.channelsPerFrame > 64 || !(f.sampleRate > 0.0))
        return ErrFormatNotSupported;
      // Comes after the format test, so an initialized unit still tells a host that a layout is
      // unsupported, and answers with the context error only for a usable format that differs from
      // the current one.
      if (isInitialized()) return ErrCannotDoInCurrentContext;
      (scope == ScopeInput ? inputChannels_ : outputChannels_)[element] = f.channelsPerFrame;
      // The unit has a single rate. Setting 48000 on one input also changes the rate that its
      // other inputs and its outputs report.
      rate_ = f.sampleRate;
      return NoErr;
    }
    case PropMaximumFramesPerSlice: {
      if (data == nullptr || size < sizeof(uint32_t)) return ErrParam;
      // The buffers were allocated for the old maximum, and channel offsets are multiples of
      // maxFrames_. Raising it under a live unit would make renderBus address memory past their
      // end.
      if (isInitialized()) return ErrCannotDoInCurrentContext;
      uint32_t n;
      std::memcpy(&n, data, sizeof n);
      // The upper bound keeps allocations finite: 64 channels of 65536 frames come to 4194304
      // floats for one bus.
      if (n == 0 || n > 65536) return ErrInvalidPropertyValue;
      maxFrames_ = n;
      return NoErr;
    }
    case PropBypassEffect: {
      if (inputCount() == 0 || scope != ScopeGlobal) return ErrInvalidProperty;
      if (data == nullptr || size < sizeof(uint32_t)) return ErrParam;
      uint32_t v;
      std::memcpy(&v, data, sizeof v);
      // Any non-zero value is stored as 1, so reading the property back gives 0 or 1. Relaxed
      // order is enough because the flag publishes no other data; renderBus picks it up at the
      // next block it renders.
      bypass_.store(v != 0 ? 1 : 0, std::memory_order_relaxed);
      return NoErr;
    }
    case PropHostCallbacks:
      if (data == nullptr || size < sizeof(HostCallbacks)) return ErrParam;
      std::memcpy(&hostCallbacks_, data, sizeof hostCallbacks_);
      return NoErr;
    case PropAUHostIdentifier:
      if (data == nullptr || size < sizeof(HostIdentifier)) return ErrParam;
      std::memcpy(&hostIdentifier_, data, sizeof hostIdentifier_);
      return NoErr;
    case PropMakeConnection:
    case PropSetRenderCallback:
      // Connections and input callbacks are made through the graph, which
      // owns the sources the render thread reads.
      return ErrCannotDoInCurrentContext;
    default: return ErrInvalidProperty;
  }
}

Status Unit::getParameterInfo(Scope scope, uint32_t id, ParameterInfo& info) {
  return parameters_.info(id, scope, info);
}

Status Unit::getParameterValueStrings(Scope, uint32_t) { return ErrInvalidProperty; }

bool Unit::streamFormatWritable(Scope, uint32_t) { return true; }

Status Unit::getParameter(uint32_t id, Scope scope, uint32_t element, float* value) {
  return parameters_.get(id, scope, element, value);
}

Status Unit::setParameterAt(uint32_t id, Scope scope, uint32_t element, float value, uint64_t) {
  return parameters_.set(id, scope, element, value);
}

Status Unit::reset(Scope, uint32_t) { return NoErr; }

// ---- class information -----------------------------------------------------------

// "data": for each parameter value, its id, scope and element (u32 each)
// and the value (f32), little-endian as the machine stores them.
Status Unit::getClassInfo(plist::Value* out) {
  if (out == nullptr) return ErrParam;
  std::vector<uint8_t> data;
  auto put = [&](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    data.insert(data.end(), b, b + n);
  };
  // Indexed parameters exist once, in the global scope at element 0; the definitions that follow
  // have one entry per element. Three indexed parameters and one definition with two elements give
  // five entries, 80 bytes.
  for (uint32_t id = 0; id < parameters_.indexedCount(); ++id) {
    float v = 0;
    parameters_.get(id, ScopeGlobal, 0, &v);
    const uint32_t scope = ScopeGlobal, e = 0;
    put(&id, 4), put(&scope, 4), put(&e, 4), put(&v, 4);
  }
  for (const auto& d : parameters_.definitions()) {
    for (uint32_t e = 0; e < d.elements; ++e) {
      float v = 0;
      parameters_.get(d.id, d.scope, e, &v);
      // Widened into a uint32_t so that exactly four bytes are written, whatever the width of the
      // enum.
      const uint32_t scope = d.scope;
      put(&d.id, 4), put(&scope, 4), put(&e, 4), put(&v, 4);
    }
  }
  *out = classInfoWith(std::move(data));
  return NoErr;
}

// The three codes are written as 64-bit integers under the same keys that classInfoEntries
// compares. Version and name are informative here: restoring looks at neither.
plist::Value Unit::classInfoWith(std::vector<uint8_t> data) const {
  plist::Dict info;
  info["version"] = plist::Value(int64_t(0));
  info["type"] = plist::Value(int64_t(description_.type));
  info["subtype"] = plist::Value(int64_t(description_.subtype));
  info["manufacturer"] = plist::Value(int64_t(description_.manufacturer));
  info["name"] = plist::Value(std::string(name()));
  info["data"] = plist::Value(plist::Data(std::move(data)));
  return plist::Value(std::move(info));
}

// The returned pointer refers into `info` and is valid only as long as that value lives and is not
// changed.
const plist::Data* Unit::classInfoEntries(const plist::Value& info, const ComponentDescription& codes) {
  const plist::Dict* d = info.dict();
  if (d == nullptr) return nullptr;
  auto code = [&](const char* key) -> int64_t {
    auto it = d->find(key);
    const int64_t* v = it == d->end() ? nullptr : it->second.integer();
    // -1 stands for a key that is missing or holds something other than an integer.
    return v != nullptr ? *v : -1;
  };
  if (code("type") != int64_t(codes.type) || code("subtype") != int64_t(codes.subtype) ||
      code("manufacturer") != int64_t(codes.manufacturer))
    return nullptr;
  auto it = d->find("data");
  const plist::Data* data = it == d->end() ? nullptr : it->second.data();
  // An entry takes 16 bytes, so 40 bytes (two and a half entries) are refused. Zero bytes pass,
  // and such a preset restores nothing.
  return data != nullptr && data->size() % 16 == 0 ? data : nullptr;
}

// Works in two passes, checking the whole list before setting anything, so one bad entry cannot
// leave the unit half restored.
Status Unit::setClassInfo(const plist::Value& info) {
  const plist::Data* data = classInfoEntries(info, description_);
  if (data == nullptr) return ErrInvalidPropertyValue;
  // Must mirror the layout getClassInfo writes: three u32 and one f32, 16 bytes without padding.
  // Changing a member breaks both the division below and the presets already saved.
  struct Entry {
    uint32_t id, scope, element;
    float value;
  };
  std::vector<Entry> entries(data->size() / 16);
  // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (!entries.empty()) std::memcpy(entries.data(), data->data(), data->size());
  for (const Entry& e : entries)
    if (e.scope > ScopeOutput || parameters_.check(e.id, Scope(e.scope), e.element, e.value) != NoErr)
      return ErrInvalidPropertyValue;
  // Goes through the virtual setter, so a unit that handles its parameters itself sees the
  // restored values too. Time 0 asks for them at once.
  for (const Entry& e : entries) setParameterAt(e.id, Scope(e.scope), e.element, e.value, 0);
  return NoErr;
}
Status Unit::midiEventAt(uint8_t, uint8_t, uint8_t, uint64_t) { return ErrInvalidProperty; }
Status Unit::sysEx(const uint8_t*, uint32_t) { return ErrInvalidProperty; }
Status Unit::startNoteAt(uint32_t, uint32_t, const NoteParams&, uint64_t, uint32_t*) { return ErrInvalidProperty; }
Status Unit::stopNoteAt(uint32_t, uint32_t, uint64_t) { return ErrInvalidProperty; }

Status Unit::addRenderNotify(RenderProc proc, void* refcon) {
  if (proc == nullptr) return ErrParam;
  // Relaxed is enough here, since only the configuration side changes the count; the release store
  // below is what publishes the new entry to the render thread.
  uint32_t n = notifyCount_.load(std::memory_order_relaxed);
  if (n >= MAX_NOTIFIES) return ErrCannotDoInCurrentContext;
  // The same pair may be added twice and is then called twice per render; removeRenderNotify takes
  // away one of them per call.
  notifies_[n] = RenderNotify{proc, refcon};
  notifyCount_.store(n + 1, std::memory_order_release);
  return NoErr;
}

Status Unit::removeRenderNotify(RenderProc proc, void* refcon) {
  if (isInitialized()) return ErrCannotDoInCurrentContext;
  uint32_t n = notifyCount_.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < n; ++i) {
    if (notifies_[i].proc == proc && notifies_[i].refcon == refcon) {
      // Shifting down keeps the remaining notifications in the order they were added: removing B
      // from A, B, C leaves A, C and a count of 2.
      for (uint32_t j = i + 1; j < n; ++j) notifies_[j - 1] = notifies_[j];
      notifyCount_.store(n - 1, std::memory_order_release);
      return NoErr;
    }
  }
  return ErrParam;
}

// Renders into the unit's own samples first and only then hands them to the caller. That detour is
// what lets several consumers pull the same bus in one block and get identical audio.
Status Unit::renderBus(uint32_t* flags, const TimeStamp& ts, uint32_t bus, uint32_t frames, AudioBufferList& io) {
  if (!isInitialized()) return ErrUninitialized;
  if (bus >= outputs_.size()) return ErrInvalidElement;
  // The channel spacing in the buffers is maxFrames_, so a longer block would run into the next
  // channel and, on the last one, past the end.
  if (frames > maxFrames_) return ErrTooManyFramesToProcess;
  uint32_t none = 0;
  // With no flags from the caller, a local takes their place, so the code below can read and set
  // them without testing for null.
  uint32_t& f = flags != nullptr ? *flags : none;
  // The count is read once, so a notification added while this block renders is not called with
  // RenderPost without having had its RenderPre.
  const uint32_t notifies = bus == 0 ? notifyCount_.load(std::memory_order_acquire) : 0;
  for (uint32_t i = 0; i < notifies; ++i) {
    // A fresh copy for each call: what a notification writes into its flags reaches neither the
    // render nor the next notification.
    uint32_t pre = f | RenderPre;
    notifies_[i].proc(notifies_[i].refcon, &pre, &ts, bus, frames, &io);
  }
  OutputBus& out = outputs_[bus];
  const uint32_t channels = std::max(outputChannels_[bus], 1u);
  if (out.renderedAt != ts.sampleTime || out.renderedHostTime != ts.hostTime) {
    // The list is local and points into memory allocated by initialize, so rendering needs no
    // allocation.
    RenderBufferList<MAX_ELEMENTS> own;
    own.numberBuffers = channels;
    for (uint32_t c = 0; c < channels; ++c)
      own.buffers[c] = AudioBuffer{1, frames * uint32_t(sizeof(float)), out.samples.data() + size_t(c) * maxFrames_};
    // Bypass replaces the render with a pull of the input of the same number, or input 0 when
    // there is none. With one input and two outputs, both outputs pull input 0.
    out.renderedStatus = bypass_.load(std::memory_order_relaxed) != 0 && inputCount() > 0
                             ? pullInput(bus < inputCount() ? bus : 0, &f, ts, frames, own.list())
                             : render(&f, ts, bus, frames, own.list());
    // Stamped even when the render failed, so a failure is not retried within the block; later
    // pulls get the stored status instead.
    out.renderedAt = ts.sampleTime;
    out.renderedHostTime = ts.hostTime;
  }
  deliver(io, out.samples.data(), channels, maxFrames_, frames);
  for (uint32_t i = 0; i < notifies; ++i) {
    uint32_t post = (f & ~RenderPre) | RenderPost;
    notifies_[i].proc(notifies_[i].refcon, &post, &ts, bus, frames, &io);
  }
  return out.renderedStatus;
}

// Makes no checks: `bus` must be an existing output of an initialized unit and `frames` at most
// maxFrames_. The layout must stay the one renderBus uses, since it delivers from these same
// samples.
void Unit::ownOutputBuffers(uint32_t bus, uint32_t frames, AudioBufferList& list) {
  OutputBus& out = outputs_[bus];
  const uint32_t channels = std::max(outputChannels_[bus], 1u);
  list.numberBuffers = channels;
  for (uint32_t c = 0; c < channels; ++c)
    list.buffers[c] = AudioBuffer{1, frames * uint32_t(sizeof(float)), out.samples.data() + size_t(c) * maxFrames_};
}

// Writes the same three fields renderBus keeps. `ts` must be the stamp of the block being
// rendered, because renderBus compares both times for exact equality.
void Unit::markRendered(uint32_t bus, const TimeStamp& ts, Status status) {
  OutputBus& out = outputs_[bus];
  out.renderedAt = ts.sampleTime;
  out.renderedHostTime = ts.hostTime;
  out.renderedStatus = status;
}

// Tries a connected unit first, then a callback, then silence. A connected unit is pulled through
// its own renderBus, so one call here can run the whole chain of units upstream.
Status Unit::pullInput(uint32_t bus, uint32_t* flags, const TimeStamp& ts, uint32_t frames, AudioBufferList& io) {
  if (bus >= inputScratch_.size()) return ErrInvalidElement;
  // Loaded once and used throughout, so a connection the graph swaps during the call cannot mix
  // the old source with the new one.
  const InputSource* source = inputSource(bus);
  if (source != nullptr && source->unit != nullptr) {
    Status s = source->unit->renderBus(flags, ts, source->bus, frames, io);
    // A source with fewer channels than this input: its last channel feeds
    // the rest (a mono source plays on both sides of a stereo input).
    const uint32_t given = std::max(source->unit->outputChannels(source->bus), 1u);
    // For a mono source on a stereo input, `given` is 1 and `wanted` is 2, so the loop runs once
    // and copies buffer 0 into buffer 1. With enough source channels it does not run.
    const uint32_t wanted = std::min(io.numberBuffers, std::max(inputChannels_[bus], 1u));
    for (uint32_t c = given; c < wanted; ++c) {
      // The source fills in pointers only for the channels it has, so the extra ones may still be
      // null and get this input's scratch memory. Writing into the source's own samples would
      // spoil them for its other consumers.
      if (io.buffers[c].data == nullptr) io.buffers[c].data = inputScratch_[bus].data() + size_t(c) * maxFrames_;
      std::memcpy(io.buffers[c].data, io.buffers[given - 1].data, frames * sizeof(float));
      io.buffers[c].numberChannels = 1;
      io.buffers[c].dataByteSize = frames * sizeof(float);
    }
    return s;
  }
  std::vector<float>& scratch = inputScratch_[bus];
  const uint32_t channels = std::max(inputChannels_[bus], 1u);
  for (uint32_t c = 0; c < std::min(io.numberBuffers, channels); ++c) {
    // Null pointers are filled in before the callback runs, so it finds memory to write to;
    // pointers the caller supplied are kept.
    if (io.buffers[c].data == nullptr) io.buffers[c].data = scratch.data() + size_t(c) * maxFrames_;
    io.buffers[c].numberChannels = 1;
    io.buffers[c].dataByteSize = frames * sizeof(float);
  }
  if (source != nullptr && source->callback.proc != nullptr)
    return source->callback.proc(source->callback.refcon, flags, &ts, bus, frames, &io);
  // With neither unit nor callback the buffers are zeroed explicitly, since scratch or caller
  // memory may still hold an earlier block. The flag then tells the consumer that the block is
  // silent.
  for (uint32_t c = 0; c < std::min(io.numberBuffers, channels); ++c)
    std::memset(io.buffers[c].data, 0, frames * sizeof(float));
  if (flags != nullptr) *flags |= RenderOutputIsSilence;
  return NoErr;
}

}  // namespace tlv::au
