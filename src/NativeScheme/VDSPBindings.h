// The vDSP names the JIT binds in compiled code, beside the run-time group of
// CompiledCodeRuntime.h.
// Thread: any; the table is built once, on first use.
#pragma once

#include <vector>

#include "NativeScheme/CompiledCodeRuntime.h"

namespace tlv {

// Every vDSP function of our library that code.ir declares, in the order of
// its declarations there (by base name, each single-precision function
// before its double twin); each name is bound to the function of that name.
const std::vector<CompiledCodeBinding>& vdsp_bindings();

}  // namespace tlv
