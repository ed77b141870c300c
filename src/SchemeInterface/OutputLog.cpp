// The output port of a process: a stdio stream over two bounded texts.
// Thread: executer of the owning process.
#include "SchemeInterface/OutputLog.h"

#include <cstring>

namespace tlv {

namespace {

constexpr size_t KEEP_BEFORE = 4 * OutputLog::LIMIT;  // trimmed back to LIMIT past this

void keep_tail(std::string& s, size_t n) {
  if (s.size() > n) s.erase(0, s.size() - n);
}

}  // namespace

OutputLog::OutputLog() {
  cookie_io_functions_t io{};
  io.write = &OutputLog::write;
  file_ = fopencookie(this, "w", io);
  if (file_ != nullptr) std::setvbuf(file_, nullptr, _IOFBF, 4096);
}

OutputLog::~OutputLog() {
  if (file_ != nullptr) std::fclose(file_);
}

ssize_t OutputLog::write(void* cookie, const char* buf, size_t n) {
  auto* self = static_cast<OutputLog*>(cookie);
  if (self->marked_) {
    if (self->after_.size() < LIMIT) self->after_.append(buf, std::min(n, LIMIT - self->after_.size()));
  } else {
    self->before_.append(buf, n);
    if (self->before_.size() > KEEP_BEFORE) keep_tail(self->before_, LIMIT);
  }
  return static_cast<ssize_t>(n);
}

void OutputLog::flush() {
  if (file_ != nullptr) std::fflush(file_);
}

void OutputLog::markError() {
  flush();
  // A second error in one evaluation (an error hook failing): the first
  // one's text becomes earlier output.
  before_ += after_;
  keep_tail(before_, LIMIT);
  after_.clear();
  marked_ = true;
}

std::string OutputLog::takeErrorText() {
  flush();
  std::string text;
  if (marked_) {
    keep_tail(before_, LIMIT - after_.size());
    text = before_ + after_;
  } else {
    keep_tail(before_, LIMIT);
    text = before_;
  }
  clear();
  return text;
}

void OutputLog::trim() {
  flush();
  before_ += after_;
  after_.clear();
  marked_ = false;
  keep_tail(before_, LIMIT);
}

void OutputLog::clear() {
  flush();
  before_.clear();
  after_.clear();
  marked_ = false;
}

std::string reply_text_without_nul(const std::string& text) {
  if (std::memchr(text.data(), '\0', text.size()) == nullptr) return text;
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\0')
      out += "\\x00";
    else
      out += c;
  }
  return out;
}

}  // namespace tlv
