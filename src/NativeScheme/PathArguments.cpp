// Text and path arguments of natives.
// Thread: executer of the calling process.
#include "NativeScheme/PathArguments.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "CPPBridge/CPPBridge.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {

// "~" and "~/..." name the user's home folder, "~name/..." that user's.
std::string expand_tilde(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  const size_t slash = path.find('/');
  // In "~ann/x" the slash is at 4, giving user "ann" and rest "/x". In "~/x" the name has length
  // 0, which selects the caller's own home.
  const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::string rest = slash == std::string::npos ? "" : path.substr(slash);
  const char* home = nullptr;
  if (user.empty()) {
    // HOME wins whenever it is set, even to an empty string; the password database is asked only
    // when it is missing.
    home = std::getenv("HOME");
    if (home == nullptr) {
      const passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
  } else {
    const passwd* pw = getpwnam(user.c_str());
    home = pw ? pw->pw_dir : nullptr;
  }
  // An unknown user leaves the path as given, tilde included.
  return home ? std::string(home) + rest : path;
}

}  // namespace

std::string_view string_bytes(cell* args, int n) {
  cell* s = argument(args, n);
  const char* text = string_value(s);
  // The length comes from the cell, not from a search for a NUL. The view borrows the cell's
  // bytes, so it must not outlive them.
  return {text, static_cast<size_t>(s->_object._string._length)};
}

std::optional<std::string> plain_path_argument(cell* args, int n, const char* native) {
  const std::string_view bytes = string_bytes(args, n);
  if (bytes.find('\0') != std::string_view::npos) {
    CPPBridge::error((std::string(native) + ": the path holds a NUL byte").c_str());
    return std::nullopt;
  }
  return std::string(bytes);
}

std::optional<std::string> path_argument(cell* args, int n, const char* native) {
  std::optional<std::string> path = plain_path_argument(args, n, native);
  // Expansion follows the NUL check, so getpwnam sees the whole name.
  if (path) *path = expand_tilde(*path);
  return path;
}

}  // namespace tlv
