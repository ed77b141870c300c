// The payload of a scheduled task and the return of its environment's
// protection to the owning process.
// Thread: made on the executer; deleted on any thread.
#include "SchemeInterface/SchemeObj.h"

#include <exception>
#include <string>

#include "CPPBridge/CPPBridge.h"
#include "SchemeInterface/SchemeInterface.h"
#include "scheme/heap.h"

namespace tlv {

SchemeObj::SchemeObj(scheme* sc, cell* v, cell* env) : interpreter(sc), environment(env), value(v) {
  gc_protect(sc, env);
  gc_protect(sc, v);
}

SchemeObj::~SchemeObj() noexcept {
  if (environment == nullptr) return;
  try {
    SchemeInterface* process = SchemeInterface::I(interpreter);
    process->createSchemeTask(environment, "destroy SchemeObj", RELEASE_CELL);
    process->createSchemeTask(value, "destroy SchemeObj", RELEASE_CELL);
  } catch (const std::exception& e) {
    CPPBridge::error((std::string("SchemeObj release lost: ") + e.what()).c_str());
  } catch (...) {
    CPPBridge::error("SchemeObj release lost");
  }
}

}  // namespace tlv
