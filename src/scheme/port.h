// The port record: the object of a port cell and of each nested-load level.
// Thread: owner of the interpreter.
#pragma once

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
