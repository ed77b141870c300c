// File natives: the working directory, file names, existence, deleting,
// moving, listing and making directories. Paths are UTF-8; all but the
// working directory's expand a leading "~".
// Thread: executer of the calling process.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

std::string path_argument(cell* args, int n) { return expand_tilde(string_value(argument(args, n))); }

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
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
  if (has_argument(args, 0) && chdir(string_value(argument(args, 0))) != 0) return sc->F;
  std::error_code ec;
  const std::string here = std::filesystem::current_path(ec).string();
  CPPBridge::append(CPPBridge::Style::notification, here.c_str());
  return sc->T;
}

cell* NativeScheme::tlvFileName(scheme* sc, cell* args) {
  const std::string name = replace_all(replace_all(string_value(argument(args, 0)), "/", "div"), "?", "qmark");
  return mk_counted_string(sc, name.data(), int32_t(name.size()));
}

cell* NativeScheme::existsFile(scheme* sc, cell* args) {
  struct stat st;
  return stat(path_argument(args, 0).c_str(), &st) == 0 ? sc->T : sc->F;
}

cell* NativeScheme::deleteFile(scheme* sc, cell* args) {
  std::error_code ec;
  const auto removed = std::filesystem::remove_all(path_argument(args, 0), ec);
  return !ec && removed > 0 && removed != static_cast<std::uintmax_t>(-1) ? sc->T : sc->F;
}

cell* NativeScheme::movePath(scheme* sc, cell* args) {
  return move_no_replace(path_argument(args, 0), path_argument(args, 1)) ? sc->T : sc->F;
}

cell* NativeScheme::directoryContents(scheme* sc, cell* args) {
  DIR* dir = opendir(path_argument(args, 0).c_str());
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
  return mkdir(path_argument(args, 0).c_str(), 0777) == 0 ? sc->T : sc->F;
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
