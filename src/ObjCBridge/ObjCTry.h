// Platform exceptions as C++ exceptions. g++ cannot catch an NSException in
// Objective-C++, so every platform call that may raise runs through
// objc_try: a plain Objective-C trampoline catches the NSException there and
// objc_try throws it again as a PlatformException. C++ exceptions thrown by
// the call pass through unchanged.
// Thread: any attached thread.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

extern "C" int tlv_objc_try(void (*body)(void* context), void* context, char* name, size_t nameSize, char* reason,
                            size_t reasonSize);

namespace tlv {

// An NSException, by its name and reason; what() is the reason.
class PlatformException : public std::runtime_error {
 public:
  PlatformException(std::string name, const std::string& reason) : std::runtime_error(reason), name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

template <typename F>
void objc_try(F&& body) {
  char name[256] = "";
  char reason[2048] = "";
  auto call = [](void* context) { (*static_cast<F*>(context))(); };
  if (tlv_objc_try(call, &body, name, sizeof name, reason, sizeof reason) != 0) throw PlatformException(name, reason);
}

}  // namespace tlv
