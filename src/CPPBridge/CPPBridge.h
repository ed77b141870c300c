// The log bridge: lines for the log window from any code, in three styles.
// With no window (headless) the lines go to standard output, errors marked
// ":ERROR: " and notifications ":NOTE: ".
// Thread: any; each call appends whole, so lines from different threads
// interleave by line and never inside one.
#pragma once

#include <cstddef>

namespace CPPBridge {

enum class Style { normal, error, notification };

// Receives every append: the style and the text, unchanged.
using Sink = void (*)(Style style, const char* text, size_t length);

// "%s\n" in the normal style.
void log(const char* text);
// The text alone, no line feed, normal style.
void lognbr(const char* text);
// ":ERROR: %s\n" in the error style.
void error(const char* text);
// "%s\n" in the notification style.
void notification(const char* text);
// The log window controller's own appends: the text unchanged, no prefix and
// no line feed added.
void append(Style style, const char* text);

// A developer line (the system log): standard output, never the log window.
void systemLog(const char* text);

// Replaces where appends go (null: standard output again). Set it before the
// threads that log start, or accept that a line in flight goes to the old sink.
void setSink(Sink sink);

// The interpreter core's hooks routed here: log, error and notification lines
// to this bridge, the system log to standard error, the core's own lines to
// standard output.
void installSchemeHooks();

}  // namespace CPPBridge
