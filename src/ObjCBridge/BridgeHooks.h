// What the C++ libraries need of the platform's object runtime, as function
// pointers that do nothing until the Objective-C bridge fills them at start
// (tlv_bridge_init): making a thread known to the runtime, autorelease pools
// around each task and each queue drain, and the run-time functions of
// compiled code that work on platform objects.
// Thread: the pointers are written once by tlv_bridge_init before any other
// thread starts, and only read afterwards, by any thread.
#pragma once

namespace tlv {

struct BridgeHooks {
  // Makes the calling thread known to the object runtime; once per thread,
  // before its first message.
  void (*attachThread)();
  // Opens an autorelease pool on the calling thread; answers its token.
  void* (*pushPool)();
  // Drains the pool of that token (and any opened inside it).
  void (*popPool)(void* pool);
  // The bridge's run-time function of that name for compiled code
  // (llvm_objc_call and the others that need platform objects); null for a
  // name it does not have, and while there is no bridge.
  void* (*compiledCodeFunction)(const char* name) = nullptr;
};

extern BridgeHooks BRIDGE_HOOKS;

// An autorelease pool for a scope: drained when the scope ends, also when it
// ends by an exception.
class AutoreleasePool {
 public:
  AutoreleasePool() : pool_(BRIDGE_HOOKS.pushPool()) {}
  ~AutoreleasePool() { BRIDGE_HOOKS.popPool(pool_); }
  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;

 private:
  void* pool_;
};

}  // namespace tlv
