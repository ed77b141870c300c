// Start-up of the Objective-C bridge: the platform object runtime on this
// thread, the bridge hooks of the C++ libraries, and the interpreter's
// release and description of the objects that object cells hold.
// Thread: main, as the first line of main, before any other thread starts.
#pragma once

extern "C" void tlv_bridge_init();
