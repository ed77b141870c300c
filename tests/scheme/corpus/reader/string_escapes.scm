"a\"b\\c\n\t\r\x41z"
(string-length "\x00\x00")
"\x4"
"\xZZ"
"ends with a backslash\
