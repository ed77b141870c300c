// A process's output port: what evaluations write, kept so that an error
// reply carries the output written since the previous error in front of its
// location text, in at most 255 bytes that always end with the location text.
// Thread: executer of the owning process.
#pragma once

#include <cstdio>
#include <string>

namespace tlv {

class OutputLog {
 public:
  static constexpr size_t LIMIT = 255;  // bytes of an error text

  OutputLog();
  ~OutputLog();
  OutputLog(const OutputLog&) = delete;
  OutputLog& operator=(const OutputLog&) = delete;

  // The stream the interpreter's output port writes to.
  FILE* file() const { return file_; }
  // The interpreter is about to write an error's location text: bytes from
  // here on are that error's, bytes before it earlier output.
  void markError();
  // The error text: earlier output cut from the front so that the error's own
  // text (from the last mark; all of it cut to LIMIT) fits in LIMIT bytes.
  // Clears the log.
  std::string takeErrorText();
  // Keeps only the output an error text could still show.
  void trim();
  void clear();

 private:
  static ssize_t write(void* cookie, const char* buf, size_t n);
  void flush();

  FILE* file_ = nullptr;
  std::string before_;  // output before the mark; its last LIMIT bytes matter
  std::string after_;   // output since the mark; its first LIMIT bytes matter
  bool marked_ = false;
};

// A reply never carries a NUL before its end: each NUL byte of a text
// becomes the four characters \x00.
std::string reply_text_without_nul(const std::string& text);

}  // namespace tlv
