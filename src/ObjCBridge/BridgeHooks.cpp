// The bridge hooks' defaults: programs without the Objective-C bridge have no
// platform objects, so there is nothing to attach or drain.
// Thread: see BridgeHooks.h.
#include "ObjCBridge/BridgeHooks.h"

namespace tlv {

namespace {
void no_attach() {}
void* no_pool() { return nullptr; }
void no_pop(void*) {}
bool no_data(void*, const void**, size_t*) { return false; }
bool no_count(void*, size_t*) { return false; }
bool no_element(void*, size_t, void**) { return false; }
bool no_data_view(void*, DataView*) { return false; }
bool no_image_view(void*, ImageView*) { return false; }
void* no_object() { return nullptr; }
void* no_owned_data(void*, size_t) { return nullptr; }
bool no_add(void*, void*) { return false; }
bool no_add_string(void*, const char*) { return false; }
bool no_add_number(void*, double, char) { return false; }
bool no_set_string(void*, const char*, const char*) { return false; }
bool no_set_number(void*, const char*, double, char) { return false; }
void no_release(void*) {}
}  // namespace

BridgeHooks BRIDGE_HOOKS{no_attach,    no_pool,       no_pop,         nullptr,       no_data,
                         no_count,     no_element,    no_data_view,   no_image_view, no_object,
                         no_object,    no_owned_data, no_add,         no_add_string, no_add_number,
                         no_set_string, no_set_number, no_release};

}  // namespace tlv
