// The application's REPL connections and their names, two parallel lists
// whose index i is also the index of process i in the process registry:
// a connection to a process of this application sits at that process's
// index, and a connection to another application's process comes with a
// placeholder entry (the first process again) appended with it. A closed
// connection leaves all three at once, so the indices never drift apart.
// Thread: adding on the main thread; lookups, writes and removals (a
// closing connection's read thread) on any thread, under one mutex.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Shell/ReplConnection.h"

namespace tlv {

class ReplList {
 public:
  // What a removal writes besides the list change, and where replies go.
  ReplList();

  // Makes a connection titled `name`, appends it and its name (and, with
  // `placeholder`, the registry's first process again) and connects it.
  // False when the connection could not be made; it stays in the lists
  // unless it closed (a server that ended before its greeting).
  // Thread: main.
  bool connect(const std::string& name, const std::string& host, int port, bool placeholder);

  // Index of the first connection named so; -1 when there is none.
  int indexOf(const std::string& name) const;
  // Sends the text on connection `index`; false (nothing sent) for an index
  // outside the list.
  bool write(const std::string& text, int index) const;
  std::shared_ptr<ReplConnection> at(int index) const;
  std::vector<std::string> names() const;
  size_t size() const;

  // Where replies go: the editor's markup once there is one; until then
  // the system log. Thread: any, on the read threads.
  using ReplySink = void (*)(const std::string& reply);
  void setReplySink(ReplySink sink);

  // Closes every connection and leaves the lists as they are (shut-down).
  // Thread: main.
  void closeAll();

 private:
  void remove(ReplConnection& closed);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<ReplConnection>> repls_;  // under mutex_
  std::vector<std::string> names_;                      // under mutex_, same index
  std::atomic<bool> closing_{false};                    // closeAll: closes no longer change the lists
  std::atomic<ReplySink> sink_{nullptr};
};

}  // namespace tlv
