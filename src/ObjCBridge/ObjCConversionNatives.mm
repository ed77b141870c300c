// Values and collections: strings, numbers, arrays, dictionaries, colours,
// vectors, formatted strings and tuple searches between Scheme and the
// platform.
// Thread: executer of the calling process.
#import <Foundation/Foundation.h>

#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"

namespace tlv {

extern "C" const NativeRows tlv_native_rows_objc_conversions{};

}  // namespace tlv
