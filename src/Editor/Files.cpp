// Save targets, atomic writes, file text and the HTML form.
// Thread: main.
#include "Editor/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Shell/ReplConnection.h"
#include "Shell/ShellRules.h"

namespace tlv::editor {

namespace {

// Chooses where and in what form a save goes, replaces a file's contents in one step, and converts
// between file bytes, editor text and HTML. save_target works on the path string alone and touches
// no file. The writer reports trouble as a message built from errno, so an empty result is the
// sign of success.
std::string extension_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= name || dot + 1 == path.size()) return {};
  return path.substr(dot + 1);
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string failure(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

// Extensions are compared case-sensitively, and a dot that opens the file name starts none:
// "a/.scm" becomes "a/.scm.scm". "foo." gains only "scm", while "foo.txt" becomes "foo.txt.scm".
SaveTarget save_target(const std::string& path) {
  const std::string ext = extension_of(path);
  if (ext.empty() && !path.empty() && path.back() == '.') return {path + "scm", SaveKind::plain};
  if (ext.empty()) return {path + ".scm", SaveKind::plain};
  if (ext == "scm") return {path, SaveKind::plain};
  if (ext == "rtfd") return {path, SaveKind::rtfd};
  if (ext == "rtf") return {path, SaveKind::rtf};
  if (ext == "html") return {path, SaveKind::html};
  return {path + ".scm", SaveKind::plain};
}

std::string write_file_atomically(const std::string& path, const std::string& bytes) {
  // The temporary file shares the target's folder because rename cannot cross file systems.
  // mkstemp writes the name it chose into `temp`, which the rename and unlink below use.
  std::string temp = folder_of(path) + "/.tlv-save-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return failure("cannot write beside", path);
  // An existing file keeps its permissions; a new one gets the umask's.
  struct stat old {};
  mode_t mode;
  if (::stat(path.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    // The umask can be read only by setting it, so it is put back at once. With a mask of 022 a
    // new file gets 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  bool ok = ::fchmod(fd, mode) == 0;
  // write may take fewer bytes than asked, so the loop goes on from `done`; a call interrupted by
  // a signal is repeated.
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave `path` naming an
  // incomplete file.
  ok = ok && ::fsync(fd) == 0;
  std::string why = ok ? std::string() : failure("cannot write", path);
  // The descriptor is closed on failure too, but the first reason is the one kept.
  if (::close(fd) != 0 && why.empty()) why = failure("cannot write", path);
  if (why.empty() && ::rename(temp.c_str(), path.c_str()) != 0) why = failure("cannot replace", path);
  if (!why.empty()) ::unlink(temp.c_str());
  return why;
}

std::u16string decode_file_text(const std::string& bytes) {
  std::string_view b(bytes);
  if (b.substr(0, 3) == "\xEF\xBB\xBF") b.remove_prefix(3);
  if (tlv::valid_utf8(std::string(b))) return utf16(b);
  std::u16string latin;
  latin.reserve(bytes.size());
  // This runs over `bytes`, not `b`, so a dropped byte-order mark comes back here as three
  // characters. Byte E9 becomes U+00E9.
  for (unsigned char c : bytes) latin += static_cast<char16_t>(c);
  return latin;
}

std::string coloured_html(const std::string& title, Text text, const std::vector<ColourSpan>& spans) {
  using tlv::shell::html_escape;
  std::string out = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"us-ascii\">\n<title>" + html_escape(title) +
                    "</title>\n</head>\n<body>\n<pre>";
  size_t at = 0;
  for (const ColourSpan& s : spans) {
    // Spans must come in ascending order. One that overlaps a span already written or runs past
    // the text is skipped without moving `at`, so its characters still appear, uncoloured.
    if (!s.range.found() || s.range.location < at || s.range.end() > text.size()) continue;
    out += html_escape(utf8(text.substr(at, s.range.location - at)));
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", s.red & 0xFF, s.green & 0xFF, s.blue & 0xFF);
    out += "<span style=\"color: " + std::string(colour) + "\">" + html_escape(utf8(text.substr(s.range.location, s.range.length))) +
           "</span>";
    at = s.range.end();
  }
  return out + html_escape(utf8(text.substr(at))) + "</pre>\n</body>\n</html>\n";
}

}  // namespace tlv::editor
