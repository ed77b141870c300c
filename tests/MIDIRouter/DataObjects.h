// Test support from the platform's object runtime: data objects for
// system-exclusive sends, and the platform's own reading of the
// property-list documents io:sysex receives.
// Thread: a process's executer (test:data); the test's (the reader).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scheme/scheme.h"

namespace tlv_test {

using Bytes = std::vector<uint8_t>;

// A new data object cell of the listed byte values: (test:data 240 1 247).
cell* test_data_object(scheme* sc, cell* args);
// The bytes of the one data element of an XML property-list document, as
// the platform's own property-list reader finds them; false when it does not.
bool platform_plist_data(const std::string& document, Bytes* out);
// The document of an io:sysex text: its Scheme string read back (the
// backslashes before double quotes taken out).
std::string sysex_document(const std::string& text);

}  // namespace tlv_test
