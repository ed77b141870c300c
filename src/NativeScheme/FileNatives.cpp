// File natives: the working directory, file names, existence, deleting,
// moving, listing and making directories. Paths are UTF-8; all but the
// working directory's expand a leading "~". A path holding a NUL byte is
// refused before anything is touched.
// Thread: executer of the calling process.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {

// "~" and "~/..." name the user's home folder, "~name/..." that user's.
std::string expand_tilde(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  const size_t slash = path.find('/');
  const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::string rest = slash == std::string::npos ? "" : path.substr(slash);
  const char* home = nullptr;
  if (user.empty()) {
    home = std::getenv("HOME");
    if (home == nullptr) {
      const passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
  } else {
    const passwd* pw = getpwnam(user.c_str());
    home = pw ? pw->pw_dir : nullptr;
  }
  return home ? std::string(home) + rest : path;
}

// The bytes of a string argument, NULs included: the cell keeps its length.
std::string_view string_bytes(cell* args, int n) {
  cell* s = argument(args, n);
  const char* text = string_value(s);
  return {text, static_cast<size_t>(s->_object._string._length)};
}

// A path argument as given, or nothing when the string holds a NUL byte: the
// system calls would stop at the NUL and act on a shorter path than the one
// given. The refusal is an error line naming the native.
std::optional<std::string> plain_path_argument(cell* args, int n, const char* native) {
  const std::string_view bytes = string_bytes(args, n);
  if (bytes.find('\0') != std::string_view::npos) {
    CPPBridge::error((std::string(native) + ": the path holds a NUL byte").c_str());
    return std::nullopt;
  }
  return std::string(bytes);
}

// As above, with a leading "~" expanded.
std::optional<std::string> path_argument(cell* args, int n, const char* native) {
  std::optional<std::string> path = plain_path_argument(args, n, native);
  if (path) *path = expand_tilde(*path);
  return path;
}

// Every "/" becomes "div", then every "?" becomes "qmark". Neither
// replacement makes the other's character, so one pass over the bytes gives
// what the two replacements in turn give.
std::string file_name_text(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char ch : name) {
    if (ch == '/')
      out += "div";
    else if (ch == '?')
      out += "qmark";
    else
      out += ch;
  }
  return out;
}

// Never replaces the destination. A file system that cannot refuse to
// replace in the rename itself is checked just before an ordinary rename.
bool move_no_replace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) return false;
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

cell* NativeScheme::cwd(scheme* sc, cell* args) {
  if (has_argument(args, 0)) {
    const std::optional<std::string> path = plain_path_argument(args, 0, "io:cwd");
    if (!path || chdir(path->c_str()) != 0) return sc->F;
  }
  std::error_code ec;
  const std::string here = std::filesystem::current_path(ec).string();
  CPPBridge::append(CPPBridge::Style::notification, here.c_str());
  return sc->T;
}

// A name whose text would not fit a string cell is refused, not cut.
cell* NativeScheme::tlvFileName(scheme* sc, cell* args) {
  const std::string name = file_name_text(string_bytes(args, 0));
  if (name.size() > size_t(INT32_MAX)) {
    CPPBridge::error("io:validate-filename: the name is too long for a string");
    return sc->F;
  }
  return mk_counted_string(sc, name.data(), int32_t(name.size()));
}

cell* NativeScheme::existsFile(scheme* sc, cell* args) {
  const std::optional<std::string> path = path_argument(args, 0, "io:file-exists?");
  struct stat st;
  return path && stat(path->c_str(), &st) == 0 ? sc->T : sc->F;
}

cell* NativeScheme::deleteFile(scheme* sc, cell* args) {
  const std::optional<std::string> path = path_argument(args, 0, "io:delete-file");
  if (!path) return sc->F;
  std::error_code ec;
  const auto removed = std::filesystem::remove_all(*path, ec);
  return !ec && removed > 0 && removed != static_cast<std::uintmax_t>(-1) ? sc->T : sc->F;
}

// Both paths are checked before anything moves.
cell* NativeScheme::movePath(scheme* sc, cell* args) {
  const std::optional<std::string> from = path_argument(args, 0, "io:move-file");
  if (!from) return sc->F;
  const std::optional<std::string> to = path_argument(args, 1, "io:move-file");
  return to && move_no_replace(*from, *to) ? sc->T : sc->F;
}

cell* NativeScheme::directoryContents(scheme* sc, cell* args) {
  const std::optional<std::string> path = path_argument(args, 0, "io:directory-list");
  if (!path) return sc->F;
  DIR* dir = opendir(path->c_str());
  if (dir == nullptr) {
    CPPBridge::error("Directory does not exist");
    return sc->F;
  }
  std::string names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!names.empty()) names += '\n';
    names += name;
  }
  closedir(dir);
  return mk_counted_string(sc, names.data(), int32_t(names.size()));
}

cell* NativeScheme::createDirectory(scheme* sc, cell* args) {
  const std::optional<std::string> path = path_argument(args, 0, "io:make-directory");
  return path && mkdir(path->c_str(), 0777) == 0 ? sc->T : sc->F;
}

extern "C" const NativeRows tlv_native_rows_files{
    {14, "io:cwd", NativeScheme::cwd},
    {15, "io:validate-filename", NativeScheme::tlvFileName},
    {128, "io:file-exists?", NativeScheme::existsFile},
    {129, "io:delete-file", NativeScheme::deleteFile},
    {130, "io:move-file", NativeScheme::movePath},
    {131, "io:directory-list", NativeScheme::directoryContents},
    {132, "io:make-directory", NativeScheme::createDirectory},
};

}  // namespace tlv
