// The bridge hooks' defaults: programs without the Objective-C bridge have no
// platform objects, so there is nothing to attach or drain.
// Thread: see BridgeHooks.h.
#include "ObjCBridge/BridgeHooks.h"

namespace tlv {

namespace {
void no_attach() {}
void* no_pool() { return nullptr; }
void no_pop(void*) {}
}  // namespace

BridgeHooks BRIDGE_HOOKS{no_attach, no_pool, no_pop};

}  // namespace tlv
