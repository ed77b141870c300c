// What the natives reach of the application shell: its REPL list and the
// process creation and connection requests it performs on the main thread.
// The shell provides one for the whole run (tlv::NativeScheme::SHELL);
// programs without a shell have none.
// Thread: any; each operation says where its work runs.
#pragma once

#include <string>

namespace tlv {

class ShellServices {
 public:
  virtual ~ShellServices() = default;
  // Index of the REPL connection of that name; -1 when there is none.
  virtual int indexOfRepl(const std::string& name) = 0;
  // Sends the text on REPL connection `index`; false for an index outside
  // the list (nothing is sent).
  virtual bool writeStringToRepl(const std::string& text, int index) = 0;
  // Creates and starts a process with its REPL connection, on the main
  // thread, waiting until it is done (the bind alert included). True when a
  // process started. Thread: any (hop, waits).
  virtual bool newProcess(const std::string& name, int port) = 0;
  // Asks the main thread to connect a REPL to a process of another
  // application; returns at once. Thread: any (hop, does not wait).
  virtual void connectToProcess(const std::string& name, const std::string& host, int port) = 0;
  // Opens the editor window of a node's unit (`generic`: the plain generic
  // view window instead), on the main thread, waiting.
  // A shell without windows opens none. Thread: any (hop, waits).
  enum class ViewOpened { opened, noWindows, noSuchNode };
  virtual ViewOpened openAUView(int /*node*/, bool /*generic*/) { return ViewOpened::noWindows; }
};

}  // namespace tlv
