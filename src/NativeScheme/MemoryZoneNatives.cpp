// Memory zones for compiled code, handed to Scheme as C pointers that do not
// own them. A pointer is checked before it is trusted as a zone or a block,
// and the default zone is never destroyed.
// Thread: executer of the calling process.
#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"
#include "platform/memzone/MemoryZone.h"
#include "scheme/native_args.h"

namespace tlv {

cell* NativeScheme::createMallocZone(scheme* sc, cell*) { return mk_cptr(sc, MemoryZone::create()); }

cell* NativeScheme::defaultMallocZone(scheme* sc, cell*) { return mk_cptr(sc, MemoryZone::defaultZone()); }

cell* NativeScheme::destroyMallocZone(scheme* sc, cell* args) {
  void* zone = cptr_value(argument(args, 0));
  if (zone == MemoryZone::defaultZone()) {
    CPPBridge::error("sys:destrop-mzone: the default zone cannot be destroyed");
    return sc->F;
  }
  if (!MemoryZone::destroy(zone)) {
    CPPBridge::error("sys:destrop-mzone: the pointer is no memory zone (or was destroyed already)");
    return sc->F;
  }
  return sc->T;
}

cell* NativeScheme::copyToDefaultZone(scheme* sc, cell* args) {
  void* copy = MemoryZone::copyToDefaultZone(cptr_value(argument(args, 0)));
  if (copy == nullptr) {
    CPPBridge::error("sys:copy-to-dmzone: the pointer is no block of a memory zone");
    return sc->F;
  }
  return mk_cptr(sc, copy);
}

extern "C" const NativeRows tlv_native_rows_memory_zones{
    {357, "sys:create-mzone", NativeScheme::createMallocZone},
    {358, "sys:default-mzone", NativeScheme::defaultMallocZone},
    {359, "sys:destrop-mzone", NativeScheme::destroyMallocZone},
    {360, "sys:copy-to-dmzone", NativeScheme::copyToDefaultZone},
};

}  // namespace tlv
