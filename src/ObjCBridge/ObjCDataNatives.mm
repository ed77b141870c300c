// Typed byte buffers: elements of data objects by machine type, scaled
// sample conversions, vectors to and from buffers, windows, bitmap copies.
// Thread: executer of the calling process.
#import <Foundation/Foundation.h>

#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"

namespace tlv {

extern "C" const NativeRows tlv_native_rows_objc_data{};

}  // namespace tlv
