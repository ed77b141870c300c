// Start-up of the Objective-C bridge: the platform object runtime on this
// thread, the bridge hooks of the C++ libraries, the interpreter's release
// and description of the objects that object cells hold, and the bridge
// object; then, for a program that serves port messages, the bridge's port.
// Thread: main, as the first line of main, before any other thread starts;
// the port before any process starts.
#pragma once

extern "C" void tlv_bridge_init();

// Opens the bridge object's port: TCP port $TLV_BRIDGE_PORT (7008 when
// unset) on the address (null or "0.0.0.0": every interface), and
// "io:send-port-message" addresses $TLV_BRIDGE_SEND_PORT (the same port
// when unset). False, after an error line with the port and the reason,
// when the port cannot be opened: the bridge then has none.
extern "C" bool tlv_bridge_open(const char* address);
