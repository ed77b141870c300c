// The stub text that makes a compiled function callable from Scheme: it
// takes the interpreter's argument list, converts each element by its type
// code, calls the target and makes a cell of the result.
// Thread: any (pure but for the one look at the bridge hooks).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/jit/JITEngine.h"

namespace tlv {

// The type codes of "llvm:ffi"; both codes of a pair mean the same.
enum NativeTypeCode : int {
  CODE_VOID = -1,
  CODE_DOUBLE = 0,
  CODE_FLOAT = 1,
  CODE_INT64 = 2,   // and 3
  CODE_INT32 = 4,   // and 5
  CODE_INT8 = 6,    // and 7
  CODE_INT1 = 8,
  CODE_DOUBLE_POINTER = 9,
  CODE_FLOAT_POINTER = 10,
  CODE_INT64_POINTER = 11,  // and 12
  CODE_INT32_POINTER = 13,  // and 14
  CODE_BYTE_POINTER = 15,   // and 16
  CODE_INT1_POINTER = 17,
  CODE_STRING = 90,
  CODE_OBJECT = 91,
  CODE_CELL = 92,
};

struct NativeStubRequest {
  std::string name;  // the target, without "@"
  bool saveStack = false;
  bool rest = false;
  int returnCode = CODE_VOID;
  std::vector<int> argumentCodes;
};

// Why a request cannot make a stub for this target, or nothing when it can:
// unknown codes, codes that need platform objects in a program without the
// Objective-C bridge, and codes whose IR types or count differ from the
// target's signature.
std::optional<std::string> native_stub_refusal(const NativeStubRequest& request,
                                               const platform::IRSignature& target);

// The stub's IR text, "<name>_stub", for a target of that signature.
std::string native_stub_text(const NativeStubRequest& request, const platform::IRSignature& target);

}  // namespace tlv
