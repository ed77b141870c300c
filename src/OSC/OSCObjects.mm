// Platform objects as OSC arguments: a data object is a blob, a date a time
// tag; the encoder asks here what an object cell holds.
// Thread: the audio host's queue thread (known to the object runtime).
#import <Foundation/Foundation.h>

#include "OSC/OSC.h"
#include "ObjCBridge/ObjCTry.h"

namespace tlv {

OSCObjectKind osc_object_argument(cell* c, std::string* bytes, double* secondsSince2001) {
  if (!is_objc(c)) return OSCObjectKind::other;
  id object = static_cast<id>(objc_value(c));
  if (object == nil) return OSCObjectKind::other;
  OSCObjectKind kind = OSCObjectKind::other;
  try {
    objc_try([&] {
      if ([object isKindOfClass:[NSData class]]) {
        NSData* data = object;
        bytes->assign(static_cast<const char*>([data bytes]), [data length]);
        kind = OSCObjectKind::data;
      } else if ([object isKindOfClass:[NSDate class]]) {
        *secondsSince2001 = [static_cast<NSDate*>(object) timeIntervalSinceReferenceDate];
        kind = OSCObjectKind::date;
      }
    });
  } catch (const PlatformException&) {
    return OSCObjectKind::other;
  }
  return kind;
}

}  // namespace tlv
