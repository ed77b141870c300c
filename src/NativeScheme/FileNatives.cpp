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
#include "NativeScheme/PathArguments.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {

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
