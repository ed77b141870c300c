// A unit whose work is done by a plug-in in a shared object: every call
// goes through the plug-in's entry (ComponentEntry.h), and the host's inputs
// reach the plug-in as input callbacks.
// Thread: as Unit.h: configuration on non-real-time threads, render on the
// audio render thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/audiounit/ComponentEntry.h"
#include "platform/audiounit/Unit.h"

namespace tlv::au {

// A loaded shared object and its entry. Closed (dlclose) when the last
// unit and registration holding it let go; its code stays mapped.
struct PluginModule {
  PluginModule() = default;
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;
  ~PluginModule();

  std::string path;
  std::string stem;  // the file name without "lib" and ".so": the entry is stem + "Entry"
  void* handle = nullptr;
  TalvoroEntryFn entry = nullptr;
  TalvoroDescription description{};

  ComponentDescription componentDescription() const {
    return ComponentDescription{description.type, description.subtype, description.manufacturer, 0, 0};
  }
};

class PluginUnit final : public Unit {
 public:
  // Opens an instance of the module's unit and, where `inputs` or
  // `outputs` give channel counts, sets them as stream formats. Null with
  // *error set when the plug-in refuses.
  static std::shared_ptr<PluginUnit> open(std::shared_ptr<const PluginModule> module,
                                          const std::vector<uint32_t>& inputs = {},
                                          const std::vector<uint32_t>& outputs = {}, std::string* error = nullptr);
  ~PluginUnit() override;  // closes the instance

  Status initialize() override;
  void uninitialize() override;
  Status getPropertyInfo(uint32_t id, Scope scope, uint32_t element, uint32_t* size, bool* writable) override;
  Status getProperty(uint32_t id, Scope scope, uint32_t element, void* data, uint32_t* ioSize) override;
  Status setProperty(uint32_t id, Scope scope, uint32_t element, const void* data, uint32_t size) override;
  // Through the plug-in's parameter-info, value-strings, stream-format and
  // tail properties; the version is the one its entry described.
  Status getParameterInfo(Scope scope, uint32_t id, ParameterInfo& info) override;
  Status getParameterValueStrings(Scope scope, uint32_t id) override;
  bool streamFormatWritable(Scope scope, uint32_t element) override;
  bool supportsTail() const override;
  uint32_t version() const override { return module_->description.version; }
  Status getParameter(uint32_t id, Scope scope, uint32_t element, float* value) override;
  Status setParameterAt(uint32_t id, Scope scope, uint32_t element, float value, uint64_t sampleTime) override;
  Status reset(Scope scope, uint32_t element) override;
  Status getClassInfo(plist::Value* out) override;
  Status setClassInfo(const plist::Value& info) override;
  const char* name() const override { return module_->description.name; }
  Status midiEventAt(uint8_t status, uint8_t data1, uint8_t data2, uint64_t sampleTime) override;
  Status sysEx(const uint8_t* data, uint32_t length) override;
  Status startNoteAt(uint32_t instrument, uint32_t group, const NoteParams& params, uint64_t sampleTime,
                     uint32_t* instance) override;
  Status stopNoteAt(uint32_t group, uint32_t instance, uint64_t sampleTime) override;

  const PluginModule& module() const { return *module_; }

 protected:
  // The plug-in renders into `io`; a failure leaves silence there.
  // Thread: audio render. No allocation, no locks.
  Status render(uint32_t* flags, const TimeStamp& ts, uint32_t bus, uint32_t frames, AudioBufferList& io) override;

 private:
  struct Shape {
    std::vector<uint32_t> inputs, outputs;  // channels per element
    double rate = 44100.0;
    uint32_t maxFrames = 4096;
  };

  PluginUnit(std::shared_ptr<const PluginModule> module, void* instance, const Shape& shape);
  static Status readShape(TalvoroEntryFn entry, void* instance, Shape* shape);
  Status call(TalvoroCall& c) const;
  // Mirrors the plug-in's elements, channels, rate and slice size into this
  // unit's own, then hands the plug-in an input callback per input element.
  // Only while uninitialized.
  Status syncShape();
  // The plug-in's pull of input element `bus`: this unit's source renders
  // into `data`; no source answers ErrNoConnection. Thread: audio render.
  static OSStatus pull_from_host(void* refcon, uint32_t* flags, const void* timeStamp, uint32_t bus,
                                 uint32_t frames, void* data);

  std::shared_ptr<const PluginModule> module_;  // outlives the instance: declared first
  void* instance_ = nullptr;
};

}  // namespace tlv::au
