// Request framing: splits received bytes into request texts.
// Thread: the framer's owner.
#include "SchemeInterface/RequestFramer.h"

#include <cstring>

namespace tlv {

// Carries an unfinished request over between calls in the members, so one request may arrive in
// many pieces. With a limit of 4, "ab", NUL, "c", 0x17 completes "ab"; a fifth byte before 0x17
// counts one overflow.
size_t RequestFramer::feed(const char* data, size_t n, std::vector<std::string>& completed) {
  size_t overflows = 0;
  while (n > 0) {
    const char* end = static_cast<const char*>(std::memchr(data, END_OF_REQUEST, n));
    const size_t span = end ? static_cast<size_t>(end - data) : n;
    bytes_ += span;
    if (!skipping_ && bytes_ > limit_) {
      overflows++;
      text_.clear();
      text_.shrink_to_fit();
      skipping_ = true;
    }
    if (!skipping_ && !afterNul_) {
      const char* nul = static_cast<const char*>(std::memchr(data, '\0', span));
      text_.append(data, nul ? static_cast<size_t>(nul - data) : span);
      afterNul_ = nul != nullptr;
    }
    if (end == nullptr) return overflows;
    if (!skipping_) completed.push_back(std::move(text_));
    // A moved-from string has unspecified content, so this clear is what starts the next request
    // empty.
    reset();
    data = end + 1;
    n -= span + 1;
  }
  return overflows;
}

void RequestFramer::reset() {
  text_.clear();
  bytes_ = 0;
  afterNul_ = skipping_ = false;
}

}  // namespace tlv
