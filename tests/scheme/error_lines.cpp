// Collects error lines sent through the embedding hooks, for tests.
#include <mutex>
#include <string>

#include "scheme/scheme_hooks.h"
#include "scheme_fixture.h"

namespace {
// Gathers hook lines in one shared string. The outermost ErrorLines installs the hook and removes
// it at the end; each new one clears the text, including what an enclosing one had collected.
std::mutex mu;
std::string captured;
int depth = 0;
void capture(const char* text) {
  std::lock_guard<std::mutex> lock(mu);
  captured += text;
  captured += "\n";
}
}  // namespace

ErrorLines::ErrorLines() {
  std::lock_guard<std::mutex> lock(mu);
  captured.clear();
  if (depth++ == 0) {
    scheme_hooks h{};
    h.error = capture;
    scheme_set_hooks(h);
  }
}

ErrorLines::~ErrorLines() {
  std::lock_guard<std::mutex> lock(mu);
  if (--depth == 0) scheme_set_hooks(scheme_hooks{});
}

const std::string& ErrorLines::text() const { return captured; }
