// What the native compiler's natives share: the engine, prepared once for
// the natives (late bindings of run-time names, the answer of an erased
// function's native stub), and the report of calls trapped since the last.
// Thread: executer of the calling process.
#pragma once

#include <string>

namespace tlv {

namespace platform {
class JITEngine;
}

// The engine, or null with an error line when the compiler was never set
// up. Calls that reached erased functions since the last report are
// reported first, as one error line.
platform::JITEngine* compiler_engine_or_report();
// Makes the engine ready for the natives; a second call does nothing.
// Thread: any.
void compiler_prepare_engine(platform::JITEngine& engine);
// A notification line in the log window.
void compiler_notify(const std::string& text);

}  // namespace tlv
