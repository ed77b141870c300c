// The area registries each process's executer runs at start-up, between the
// audio host's and the native library's: the MIDI router's, OSC's, the
// graphics engine's. Each area adds its registry from its own source file.
// Thread: registries are added while the program loads, before `main`; the
// list is read by every executer afterwards.
#pragma once

#include <vector>

namespace tlv {

class SchemeInterface;

// An area's registry: defines the area's natives, globals and callables in
// one process. Runs on that process's executer thread.
using AreaInit = void (*)(SchemeInterface* process);
// What an area drops of a process that goes away (its servers, callables,
// queued work). Runs on the thread that destroys the process, after its
// threads have stopped and before it leaves the process registries.
using AreaForget = void (*)(SchemeInterface* process);

// Define one at namespace scope with external "C" linkage in the area's
// file, and name it to the linker in the area's CMakeLists (a library member
// nothing else names is not linked):
//   extern "C" const tlv::AreaRegistry tlv_area_osc{2, &initOSC, &forgetOSC};
//   target_link_options(lib INTERFACE "LINKER:--undefined=tlv_area_osc")
// Lower ranks run first: the MIDI router 1, OSC 2, graphics 3.
class AreaRegistry {
 public:
  AreaRegistry(int rank, AreaInit init, AreaForget forget = nullptr);
};

// Every registry added so far, in the order of their ranks.
std::vector<AreaInit> area_registries();
// Every area's forget, in the reverse order of their ranks.
std::vector<AreaForget> area_forgets();

}  // namespace tlv
