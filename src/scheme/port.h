// The port record: the object of a port cell and of each nested-load level.
// Thread: owner of the interpreter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum port_kinds : uint8_t {
  port_file = 0x01,
  port_string = 0x02,
  port_input = 0x10,
  port_output = 0x20,
};

struct port {
  uint8_t kind;
  union {
    struct {
      FILE* file;
      int32_t closeit;  // non-zero: the file is closed when the port is released
    } stdio;
    struct {
      char* start;
      char* past_the_end;  // the text is [start, past_the_end)
      char* curr;          // read or write position
    } string;
  } rep;
};

// Opens the file of a file port or a load with fopen's mode ("r", "w" or
// "a+"), refusing what would act on another file or block the evaluation:
// a path holding a NUL byte (the system would stop at it), and anything but
// a regular file (a FIFO blocks in open() until a writer comes, a device may
// block in every read or never end). Null when refused, with *refusal set
// to the reason; null with *refusal null when the file cannot be opened.
FILE* port_open_file(const char* path, size_t length, const char* mode, const char** refusal);
