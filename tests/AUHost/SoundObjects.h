// Test support from the platform's object runtime: array objects holding a
// sound as "*au:schedule-sound*" takes it, well or badly made.
// Thread: a process's executer.
#pragma once

#include "scheme/scheme.h"

namespace tlv_test {

// (test:sound layout frames channels): an array object over a buffer list
// of `channels` buffers of `frames` floats, sample i of channel c being
// (c + 1) * (i + 1) / frames. Layouts: "apart" (element 0 the list, element 1
// the samples), "together" (the samples after the list in element 0), and
// the bad ones: "outside" (the samples in no element of the array), "beyond"
// (the last buffer one float past the samples' end), "cut" (as "apart", the
// list one byte short of its buffers), "empty" (no element), "no-data"
// (element 0 a string).
cell* test_sound(scheme* sc, cell* args);

}  // namespace tlv_test
