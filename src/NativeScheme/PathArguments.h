// Reading text and path arguments of natives: the bytes of a string by its
// length, and paths refused when they hold a NUL byte (the system calls would
// stop at it and act on a shorter path than the one given).
// Thread: executer of the calling process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "scheme/cell.h"

namespace tlv {

// The bytes of the n-th argument, a string, NULs included.
std::string_view string_bytes(cell* args, int n);
// The n-th argument as a path as given; nothing, with an error line naming
// the native, when it holds a NUL byte.
std::optional<std::string> plain_path_argument(cell* args, int n, const char* native);
// As above, with a leading "~" (the user's home folder) or "~name" expanded.
std::optional<std::string> path_argument(cell* args, int n, const char* native);

}  // namespace tlv
