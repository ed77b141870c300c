// The bytes of a platform data object that Scheme hands the router for a
// system-exclusive message.
// Thread: the audio host's queue thread (known to the object runtime).
#import <Foundation/Foundation.h>

#include <vector>

#include "MIDIRouter/MIDIRouter.h"
#include "ObjCBridge/ObjCTry.h"

namespace tlv {

bool midi_data_object_bytes(cell* c, std::vector<uint8_t>* out) {
  if (!is_objc(c)) return false;
  id object = static_cast<id>(objc_value(c));
  if (object == nil) return false;
  bool isData = false;
  try {
    objc_try([&] {
      isData = [object isKindOfClass:[NSData class]];
      if (!isData) return;
      NSData* data = object;
      const uint8_t* bytes = static_cast<const uint8_t*>([data bytes]);
      out->assign(bytes, bytes + [data length]);
    });
  } catch (const PlatformException&) {
    return false;
  }
  return isData;
}

}  // namespace tlv
