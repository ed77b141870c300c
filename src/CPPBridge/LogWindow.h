// The log window controller as natives reach it: emptying the window and
// writing its whole text to a file. The application shell provides one when
// it has a window; a headless run has none.
// Thread: any; the implementation performs the work on the main thread.
#pragma once

#include <string>

namespace CPPBridge {

class LogWindow {
 public:
  virtual ~LogWindow() = default;
  // Empties the log window; returns when it is empty.
  virtual void clear() = 0;
  // Writes the window's whole text to the path as UTF-8, replacing the file
  // at once; write errors are ignored.
  virtual void writeToFile(const std::string& path) = 0;
};

}  // namespace CPPBridge
