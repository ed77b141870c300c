// The readers of the movies Scheme has opened, keyed by the address a
// movie's C pointer cell holds. A cell never owns its reader: every use
// looks the address up here, so a destroyed or unknown movie is refused
// instead of read through. One registry for the program (open_movies):
// the movie natives and the audio loaders both look movies up in it.
// Thread: any; the map's mutex guards the map, each entry's its reader.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/movie/MovieReader.h"

namespace tlv::movie {

class MovieSessions {
 public:
  struct Entry {
    std::mutex mutex;  // held around every use of the reader
    std::unique_ptr<MovieReader> reader;
  };

  // The cell's value for the new movie.
  void* add(std::unique_ptr<MovieReader> reader) {
    auto entry = std::make_shared<Entry>();
    void* key = reader.get();
    entry->reader = std::move(reader);
    std::lock_guard<std::mutex> lock(mutex_);
    map_[uintptr_t(key)] = std::move(entry);
    return key;
  }
  // Null for an address no movie has (any more).
  std::shared_ptr<Entry> find(void* key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = map_.find(uintptr_t(key));
    return it == map_.end() ? nullptr : it->second;
  }
  // The reader is freed once no request holds it. False when unknown.
  bool remove(void* key) {
    std::shared_ptr<Entry> gone;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = map_.find(uintptr_t(key));
    if (it == map_.end()) return false;
    gone = std::move(it->second);
    map_.erase(it);
    return true;
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return map_.size();
  }

 private:
  std::mutex mutex_;
  std::map<uintptr_t, std::shared_ptr<Entry>> map_;
};

// The program's registry.
MovieSessions& open_movies();

}  // namespace tlv::movie
