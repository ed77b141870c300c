// The application as main starts it: the options it runs with and the one
// entry that runs it windowed or headless until it is told to stop.
// Thread: main.
#pragma once

#include <string>
#include <vector>

#include "SchemeInterface/SchemeInterface.h"

namespace tlv::shell {

struct ShellOptions {
  std::string resources;       // the resources folder
  int primaryPort = 7010;
  int utilityPort = 7021;
  ProcessOptions process;      // bind address, the user's library folder
  bool windowed = false;       // decided by main before anything else
  std::vector<std::string> files;  // opened in the editor once it is there (windowed)
};

// Runs start-up, serves until SIGINT, SIGTERM or the application's own
// terminate, and shuts down; answers the exit status. The caller has
// blocked SIGINT and SIGTERM in every thread.
int run(const ShellOptions& options);

// Whether an X display opens, and its name for an error line.
bool display_opens(std::string* name);

}  // namespace tlv::shell
