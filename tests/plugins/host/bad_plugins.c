/* Shared objects the loader must pass over: an entry of another ABI, and
 * one whose only function has another name than its entry's (it allocates
 * and locks, so tests see the render-thread counter reach into a shared
 * object opened with dlopen).
 * Thread: the loader's. */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "platform/audiounit/ComponentEntry.h"

#ifdef TLV_BAD_ABI
OSStatus TalvoroBadAbiEntry(TalvoroCall* call, void** storage) {
  (void)storage;
  if (call->selector != TALVORO_SELECT_DESCRIBE) return -10863;
  memset(call->args.describe, 0, sizeof *call->args.describe);
  call->args.describe->abi = TALVORO_ENTRY_ABI + 98;
  strcpy(call->args.describe->className, "TalvoroBadAbi");
  return 0;
}
#else
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static void* volatile kept;

OSStatus TalvoroNoEntryOpen(TalvoroCall* call, void** storage) {
  (void)call, (void)storage;
  pthread_mutex_lock(&lock);
  kept = malloc(16);
  free(kept);
  pthread_mutex_unlock(&lock);
  return 0;
}
#endif
