// The REPL lists and their alignment with the process registry.
// Thread: see ReplList.h.
#include "Shell/ReplList.h"

#include "CPPBridge/CPPBridge.h"
#include "SchemeInterface/SchemeInterface.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

ReplList::ReplList() = default;

bool ReplList::connect(const std::string& name, const std::string& host, int port, bool placeholder) {
  auto repl = std::make_shared<ReplConnection>(name);
  repl->onReply([this](ReplConnection&, const std::string& reply) {
    if (ReplySink sink = sink_.load())
      sink(reply);
    else
      scheme_system_log(reply.c_str());
  });
  repl->onClose([this](ReplConnection& closed) { remove(closed); });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (placeholder) {
      // The placeholder repeats the first process; with none there is no
      // registry entry to repeat and the connection must not be made.
      std::vector<SchemeInterface*> all = SchemeInterface::instances();
      if (all.empty()) {
        CPPBridge::error(("Cannot connect to " + name + ": this application runs no process").c_str());
        return false;
      }
      SchemeInterface::appendInstance(all.front());
    }
    repls_.push_back(repl);
    names_.push_back(name);
  }
  // Outside the lock: a failed greeting closes the connection within this call, and its handler,
  // remove, takes mutex_, which is not recursive.
  return repl->connectToProcessAtHostname(host, port);
}

void ReplList::remove(ReplConnection& closed) {
  // During closeAll the lists stay as they are and no error line is written here.
  if (closing_.load()) return;
  std::string title;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < repls_.size(); i++) {
      if (repls_[i].get() != &closed) continue;
      // One index serves the registry and both lists, so all three drop the entry together under
      // the lock; otherwise later indexes would name different processes.
      SchemeInterface::removeInstance(i);
      repls_.erase(repls_.begin() + static_cast<std::ptrdiff_t>(i));
      names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(i));
      // closed is still valid after the erase, because the thread inside close() holds a reference
      // of its own.
      title = closed.getTitle();
      break;
    }
  }
  if (!title.empty())
    CPPBridge::append(CPPBridge::Style::error, ("Process " + title + " closed due to communications error\n").c_str());
}

// The first match wins when names repeat. The index holds only until the next removal: taking out
// entry 0 turns entry 1 into entry 0.
int ReplList::indexOf(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < names_.size(); i++)
    if (names_[i] == name) return static_cast<int>(i);
  return -1;
}

std::shared_ptr<ReplConnection> ReplList::at(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < 0 || static_cast<size_t>(index) >= repls_.size()) return nullptr;
  return repls_[static_cast<size_t>(index)];
}

bool ReplList::write(const std::string& text, int index) const {
  std::shared_ptr<ReplConnection> repl = at(index);
  if (!repl) return false;
  // Runs without mutex_, since a failed write closes the connection and remove then takes that
  // lock. The true below means that the index was found, not that the text was sent.
  repl->writeString(text);
  return true;
}

std::vector<std::string> ReplList::names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return names_;
}

size_t ReplList::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return repls_.size();
}

void ReplList::setReplySink(ReplySink sink) { sink_.store(sink); }

void ReplList::closeAll() {
  std::vector<std::shared_ptr<ReplConnection>> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    all = repls_;
  }
  // Set before the first close, as each close can run remove on this thread.
  closing_.store(true);
  for (auto& r : all) r->close();
}

}  // namespace tlv
