// Objects and messages: creating platform objects, sending any message by
// its signature's type encodings, and object references in C pointers.
// Thread: executer of the calling process.
#import <Foundation/Foundation.h>

#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"

namespace tlv {

extern "C" const NativeRows tlv_native_rows_objc_messages{};

}  // namespace tlv
