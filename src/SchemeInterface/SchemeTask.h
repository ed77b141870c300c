// One unit of work on a process's FIFO: its kind, its argument and who asked.
// Thread: pushed by any thread under the process's guard, run by its executer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tlv {

class ClientConnection;
class QueueShare;

enum SchemeTaskType : int32_t {
  EVAL_REPLY = 0,        // arg: std::string* source (owned); reply to `client`, if any
  CALLBACK = 1,          // arg: SchemeObj* whose value is (procedure . arguments) (owned)
  RELEASE_CELL = 2,      // arg: the cell* whose one protection entry goes
  CALL_SYMBOL = 3,       // arg: SchemeObj* whose value names a global procedure (owned)
  CALL_SYMBOL_OBJC = 4,  // arg: a platform object reference handed to the interpreter; label: procedure name
  EVAL_SILENT = 5,       // arg: std::string* source (owned); label names the producer
};

struct SchemeTask {
  int64_t time = 0;         // sample clock when made (0 from the server)
  int64_t maxDuration = 0;  // samples: bound of CALL_SYMBOL*, CALLBACK calls
  void* arg = nullptr;
  std::string label;        // EVAL_REPLY: the client descriptor in decimal, or "IPC CALL"
  SchemeTaskType type = EVAL_SILENT;
  // EVAL_REPLY from the evaluation server: the connection the request came
  // on. Replies go to it, never to a descriptor number, which may be reused.
  std::shared_ptr<ClientConnection> client;
  // The producer's share of the FIFO the task counts in while it waits
  // there (QueueShare.h), or null; `shareBytes` is what it counted.
  std::shared_ptr<QueueShare> share;
  size_t shareBytes = 0;
};

}  // namespace tlv
