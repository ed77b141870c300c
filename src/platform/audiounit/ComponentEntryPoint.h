// The kit's side of a plug-in entry: ComponentEntryPoint<T>::dispatch answers
// every selector of ComponentEntry.h on a unit class T, so a plug-in's
// exported Talvoro<Class>Entry is one line. No exception leaves dispatch.
// Thread: the caller's; render calls on the audio render thread.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/audiounit/ComponentEntry.h"
#include "platform/audiounit/Unit.h"

namespace tlv::au {

// T derives from Unit and names itself with three static members:
//   static constexpr ComponentDescription DESCRIPTION;  its codes
//   static constexpr const char* CLASS_NAME;              "TalvoroSampler"
//   static constexpr const char* NAME;                    "Talvoro: Sampler"
// and is constructed from its description or by default. Its version is
// T::VERSION where it has one, else 0x00010000.
template <class T>
class ComponentEntryPoint {
 public:
  static OSStatus dispatch(TalvoroCall* call, void** storage) noexcept {
    if (call == nullptr || call->size < offsetof(TalvoroCall, args)) return ErrParam;
    try {
      switch (call->selector) {
        case TALVORO_SELECT_DESCRIBE: return describe(call);
        case TALVORO_SELECT_OPEN: return open(storage);
        case TALVORO_SELECT_CLOSE: return close(storage);
        default: break;
      }
      Instance* self = storage != nullptr ? static_cast<Instance*>(*storage) : nullptr;
      if (self == nullptr) return ErrUninitialized;
      if (call->size < sizeof(TalvoroCall)) return ErrParam;
      return forward(self, call->selector, call->args);
    } catch (...) {
      // An exception (an allocation that failed, a broken invariant) leaves
      // the call undone; the host sees a status, never the exception.
      return ErrCannotDoInCurrentContext;
    }
  }

 private:
  // A host's input callback as the entry received it.
  struct HostInput {
    TalvoroInputProc proc;
    void* refcon;
  };
  // What the storage holds: the unit, and the input sources its input
  // callbacks are published through (written only while uninitialized).
  struct Instance {
    template <class... A>
    explicit Instance(A&&... a) : unit(std::forward<A>(a)...) {}
    T unit;
    InputSource inputs[Unit::MAX_ELEMENTS];
    HostInput hostInputs[Unit::MAX_ELEMENTS];
  };

  // The unit's pull of an input element, handed to the host's callback.
  // Thread: audio render.
  static Status call_host_input(void* refcon, uint32_t* flags, const TimeStamp* ts, uint32_t bus, uint32_t frames,
                                AudioBufferList* data) {
    const HostInput* in = static_cast<const HostInput*>(refcon);
    return in->proc(in->refcon, flags, ts, bus, frames, data);
  }

  static OSStatus describe(TalvoroCall* call) {
    TalvoroDescription* d = call->size >= sizeof(TalvoroCall) ? call->args.describe : nullptr;
    if (d == nullptr) return ErrParam;
    std::memset(d, 0, sizeof *d);
    d->abi = TALVORO_ENTRY_ABI;
    d->type = T::DESCRIPTION.type;
    d->subtype = T::DESCRIPTION.subtype;
    d->manufacturer = T::DESCRIPTION.manufacturer;
    if constexpr (requires { T::VERSION; })
      d->version = T::VERSION;
    else
      d->version = 0x00010000;
    copy_text(d->className, T::CLASS_NAME);
    copy_text(d->name, T::NAME);
    return NoErr;
  }

  static OSStatus open(void** storage) {
    if (storage == nullptr) return ErrParam;
    if (*storage != nullptr) return ErrCannotDoInCurrentContext;  // already open
    if constexpr (std::is_constructible_v<T, const ComponentDescription&>)
      *storage = new Instance(T::DESCRIPTION);
    else
      *storage = new Instance();
    return NoErr;
  }

  static OSStatus close(void** storage) {
    if (storage == nullptr) return ErrParam;
    delete static_cast<Instance*>(*storage);
    *storage = nullptr;
    return NoErr;
  }

  static OSStatus forward(Instance* self, uint32_t selector, const decltype(TalvoroCall::args)& a) {
    T& u = self->unit;
    switch (selector) {
      case TALVORO_SELECT_INITIALIZE: return u.initialize();
      case TALVORO_SELECT_UNINITIALIZE: u.uninitialize(); return NoErr;
      case TALVORO_SELECT_RESET: return u.reset(Scope(a.reset.scope), a.reset.element);
      case TALVORO_SELECT_GET_PROPERTY_INFO: return propertyInfo(u, a.property);
      case TALVORO_SELECT_GET_PROPERTY: {
        const TalvoroPropertyArgs& p = a.property;
        return u.getProperty(p.id, Scope(p.scope), p.element, p.data, p.ioSize);
      }
      case TALVORO_SELECT_SET_PROPERTY: {
        const TalvoroPropertyArgs& p = a.property;
        return u.setProperty(p.id, Scope(p.scope), p.element, p.data, p.size);
      }
      case TALVORO_SELECT_GET_PARAMETER: {
        const TalvoroParameterArgs& p = a.parameter;
        if (p.valueOut == nullptr) return ErrParam;
        return u.getParameter(p.id, Scope(p.scope), p.element, p.valueOut);
      }
      case TALVORO_SELECT_SET_PARAMETER: {
        const TalvoroParameterArgs& p = a.parameter;
        return u.setParameterAt(p.id, Scope(p.scope), p.element, p.value, p.sampleTime);
      }
      case TALVORO_SELECT_RENDER: return render(u, a.render);
      case TALVORO_SELECT_MIDI_EVENT:
        return u.midiEventAt(a.midi.status, a.midi.data1, a.midi.data2, a.midi.sampleTime);
      case TALVORO_SELECT_SYSEX:
        if (a.midi.bytes == nullptr && a.midi.length != 0) return ErrParam;
        return u.sysEx(a.midi.bytes, a.midi.length);
      case TALVORO_SELECT_START_NOTE: {
        if (a.note.params == nullptr) return ErrParam;
        NoteParams params;
        std::memcpy(&params, a.note.params, sizeof params);
        uint32_t instance = 0;
        Status s = u.startNoteAt(a.note.instrument, a.note.group, params, a.note.sampleTime, &instance);
        if (a.note.instanceOut != nullptr) *a.note.instanceOut = instance;
        return s;
      }
      case TALVORO_SELECT_STOP_NOTE: return u.stopNoteAt(a.note.group, a.note.instance, a.note.sampleTime);
      case TALVORO_SELECT_SET_INPUT_CALLBACK: return inputCallback(self, a.input);
      default: return ErrCannotDoInCurrentContext;  // a selector of a later ABI
    }
  }

  static OSStatus propertyInfo(T& u, const TalvoroPropertyArgs& p) {
    bool writable = false;
    Status s = u.getPropertyInfo(p.id, Scope(p.scope), p.element, p.ioSize, &writable);
    if (s == NoErr && p.writable != nullptr) *p.writable = writable ? 1 : 0;
    return s;
  }

  // Thread: audio render. No allocation, no locks.
  static OSStatus render(T& u, const TalvoroRenderArgs& r) {
    if (r.timeStamp == nullptr || r.data == nullptr) return ErrParam;
    auto* io = static_cast<AudioBufferList*>(r.data);
    return u.renderBus(r.flags, *static_cast<const TimeStamp*>(r.timeStamp), r.bus, r.frames, *io);
  }

  // The host's input reaches the unit as a callback source of its input
  // element; the unit's own pulling calls it on the render thread.
  static OSStatus inputCallback(Instance* self, const TalvoroInputArgs& in) {
    T& u = self->unit;
    if (u.isInitialized()) return ErrCannotDoInCurrentContext;
    if (in.bus >= u.inputCount()) return ErrInvalidElement;
    if (in.proc == nullptr) {
      u.setInputSource(in.bus, nullptr);
      return NoErr;
    }
    self->hostInputs[in.bus] = HostInput{in.proc, in.refcon};
    InputSource& source = self->inputs[in.bus];
    source = InputSource{};
    source.callback = RenderCallback{&call_host_input, &self->hostInputs[in.bus]};
    u.setInputSource(in.bus, &source);
    return NoErr;
  }

  template <size_t N>
  static void copy_text(char (&to)[N], const char* from) {
    std::strncpy(to, from != nullptr ? from : "", N - 1);
    to[N - 1] = '\0';
  }
};

}  // namespace tlv::au
