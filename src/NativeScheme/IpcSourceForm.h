// The source form in which the inter-process natives send a value: text
// that the target process reads back as the same value. Strings are
// escaped, reals carry 17 significant digits, a closure given directly
// becomes its lambda text; what has no readable form has no source form.
// Thread: executer of the calling process.
#pragma once

#include <optional>
#include <string>

#include "scheme/scheme.h"

namespace tlv {

// The value's source form, preceded by one space; nothing when the value
// (or anything inside it) cannot be sent.
std::optional<std::string> ipc_source_form(scheme* sc, cell* value);

// A string literal: the text in double quotes with `\` and `"` escaped.
std::string ipc_string_literal(const std::string& text);

// The error line of a value without a source form.
extern const char* const IPC_UNSUPPORTED_TYPE;

}  // namespace tlv
