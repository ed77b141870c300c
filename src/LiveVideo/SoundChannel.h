// What the grabber's sound-input channel offers its effect chain: the
// component channel's property calls by class and id (four-character
// codes), listeners for the properties that notify, and the pre-mix
// callback the channel calls on its audio thread with each captured block.
// No grabber here has sound input; tests give a channel of their own.
// Thread: properties on non-real-time threads; the pre-mix callback on the
// channel's audio thread.
#pragma once

#include <cstdint>

#include "platform/audiounit/AudioUnitTypes.h"

namespace tlv::livevideo {

// The pre-mix callback ('audo' '_mxc'): a block of `packets` frames in
// `buffer`, processed in place. Thread: the channel's audio thread.
using PreMixProc = int32_t (*)(void* reference, uint32_t* flags, const au::TimeStamp* ts, uint32_t packets,
                               au::AudioBufferList* buffer);
struct PreMixCallback {
  PreMixProc proc;
  void* reference;
};

// Called by the channel when a property that notifies changes.
using PropertyListener = void (*)(void* reference, uint32_t propertyClass, uint32_t propertyId);

// Property classes and ids of the sound channel.
namespace sgaudio {
constexpr uint32_t ClassInfo = au::fourcc("pnfo"), IdList = au::fourcc("list");
constexpr uint32_t ClassRecord = au::fourcc("audr"), ClassOutput = au::fourcc("audo"),
                   ClassPreview = au::fourcc("audp");
constexpr uint32_t IdStreamFormat = au::fourcc("frmt"), IdChannelMap = au::fourcc("cmap"),
                   IdDeviceAttributes = au::fourcc("deva"), IdDeviceList = au::fourcc("#dva"),
                   IdPreMixCallback = au::fourcc("_mxc"), IdPreMixFormat = au::fourcc("_mcf");
constexpr uint32_t NotifiesListeners = 0x100;  // a 'list' entry's flag
}  // namespace sgaudio

// One entry of the 'pnfo' 'list' property (20 bytes).
struct PropertyEntry {
  uint32_t propertyClass, propertyId, type, size, flags;
};

class SoundChannel {
 public:
  virtual ~SoundChannel() = default;
  // 0, or a negative status.
  virtual int32_t getPropertyInfo(uint32_t propertyClass, uint32_t propertyId, uint32_t* type, uint32_t* size,
                                  uint32_t* flags) = 0;
  virtual int32_t getProperty(uint32_t propertyClass, uint32_t propertyId, uint32_t size, void* address,
                              uint32_t* used) = 0;
  virtual int32_t setProperty(uint32_t propertyClass, uint32_t propertyId, uint32_t size, const void* address) = 0;
  virtual int32_t addPropertyListener(uint32_t propertyClass, uint32_t propertyId, PropertyListener listener,
                                      void* reference) = 0;
};

}  // namespace tlv::livevideo
