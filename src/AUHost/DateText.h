// Date texts as seconds since 1 January 2001 00:00:00 GMT: a text longer than
// 22 characters in the fixed form "YYYY-MM-DD HH:MM:SS +HHMM", a shorter one
// as a local date, with or without its time ("2011-05-04 12:30",
// "04/05/2011").
// Thread: any.
#pragma once

namespace tlv {

// False, and *seconds unchanged, when the text is no date of those forms.
bool parse_date_text(const char* text, double* seconds);

}  // namespace tlv
