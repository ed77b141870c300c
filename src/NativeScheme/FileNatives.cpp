// File natives: the working directory, file names, existence, deleting,
// moving, listing and making directories. Paths are UTF-8; all but the
// working directory's expand a leading "~". A path holding a NUL byte is
// refused before anything is touched, and so is a delete or move of a folder
// that holds the user's files as a whole (the root, the home folder, the
// library folders).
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
#include <utility>
#include <vector>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"
#include "NativeScheme/PathArguments.h"
#include "SchemeInterface/SchemeInterface.h"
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

// A folder whose loss takes the user's files with it: the root folder, the
// home folder (as $HOME names it and as the password database does), its
// Library folder and the process's user library folder, and each folder
// that holds one of them. Known by device and inode, so that no spelling of
// the path ("~/.", "//", a trailing "/", a link on the way) slips past.
struct kept_folder {
  dev_t device;
  ino_t inode;
  std::string what;  // "the home folder", "a folder holding the home folder"
};

// Adds the folder and those that hold it, up to the root.
void keep_with_holders(const std::string& path, const std::string& what, std::vector<kept_folder>& kept) {
  char real[PATH_MAX];
  if (path.empty() || realpath(path.c_str(), real) == nullptr) return;
  std::filesystem::path at(real);
  for (bool itself = true;; itself = false) {
    struct stat st;
    if (stat(at.c_str(), &st) == 0) kept.push_back({st.st_dev, st.st_ino, itself ? what : "a folder holding " + what});
    if (at == at.root_path()) return;
    at = at.parent_path();
  }
}

// Listed from the most precise name to the least: the first match names it.
std::vector<kept_folder> kept_folders(scheme* sc) {
  std::vector<std::pair<std::string, std::string>> named = {{"/", "the root folder"}};
  const passwd* pw = getpwuid(getuid());
  for (const char* home : {std::getenv("HOME"), pw ? pw->pw_dir : nullptr}) {
    if (home == nullptr || *home == '\0') continue;
    named.push_back({home, "the home folder"});
    named.push_back({std::string(home) + "/Library", "the user's library folder"});
  }
  try {
    named.push_back({SchemeInterface::I(sc)->getOptions().userLibrary(), "the user's library folder"});
  } catch (const SchemeInterfaceLookupError&) {
  }
  std::vector<kept_folder> kept;
  for (const auto& [path, what] : named) keep_with_holders(path, what, kept);
  return kept;
}

// Why the path may not be removed or moved away whole, or nothing. A link
// is never refused: removing or moving it leaves what it names alone.
std::optional<std::string> kept_refusal(scheme* sc, const char* native, const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  for (const kept_folder& k : kept_folders(sc))
    if (k.device == st.st_dev && k.inode == st.st_ino)
      return std::string(native) + ": refused: " + path + " is " + k.what;
  return std::nullopt;
}

// Refused with the error line naming the path.
bool refused(scheme* sc, const char* native, const std::string& path) {
  const std::optional<std::string> why = kept_refusal(sc, native, path);
  if (why) CPPBridge::error(why->c_str());
  return why.has_value();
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
  if (!path || refused(sc, "io:delete-file", *path)) return sc->F;
  std::error_code ec;
  const auto removed = std::filesystem::remove_all(*path, ec);
  return !ec && removed > 0 && removed != static_cast<std::uintmax_t>(-1) ? sc->T : sc->F;
}

// Both paths are checked before anything moves.
cell* NativeScheme::movePath(scheme* sc, cell* args) {
  const std::optional<std::string> from = path_argument(args, 0, "io:move-file");
  if (!from || refused(sc, "io:move-file", *from)) return sc->F;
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
