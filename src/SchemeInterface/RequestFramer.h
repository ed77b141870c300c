// Request framing of the evaluation protocol: bytes in, request texts out.
// A request ends at 0x17; its text ends at its first NUL; one that grows past
// the size limit before its 0x17 is dropped whole. No sockets, no logging.
// Thread: the one that owns the framer (a connection's: the server thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tlv {

class RequestFramer {
 public:
  static constexpr char END_OF_REQUEST = 0x17;
  // A request of more bytes than this before its 0x17 is dropped (about 10 MB).
  static constexpr uint64_t MAX_REQUEST_BYTES = 10242ull * 1024;

  explicit RequestFramer(uint64_t maxRequestBytes = MAX_REQUEST_BYTES) : limit_(maxRequestBytes) {}

  // Splits the bytes at each 0x17 and appends each request they complete to
  // `completed`, in order, without its 0x17. Answers how many requests
  // passed the limit in these bytes: each is dropped up to its 0x17.
  // A completed text never holds 0x17 or NUL and has at most the limit's bytes.
  size_t feed(const char* data, size_t n, std::vector<std::string>& completed);

  // Bytes of text held for the request being collected: at most the limit.
  size_t heldBytes() const { return text_.size(); }
  // Forgets the request being collected.
  void reset();

 private:
  uint64_t limit_;
  std::string text_;    // the text so far: bytes before the first NUL
  uint64_t bytes_ = 0;  // bytes received for the request, NULs and all
  bool afterNul_ = false;  // a NUL ended the text: the rest up to 0x17 is dropped
  bool skipping_ = false;  // past the limit: everything up to the next 0x17 is dropped
};

}  // namespace tlv
