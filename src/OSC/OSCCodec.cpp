// OSC's byte format: fields, the encoding of Scheme values into a message,
// and the decoding of received messages and bundles into the texts of
// "io:osc:receive" calls.
// Thread: any (encoding reads the cells of a waiting task on the queue
// thread; decoding runs on each server's receive thread).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "CPPBridge/CPPBridge.h"
#include "OSC/OSC.h"

namespace tlv {

namespace {

// ---- helpers ----------------------------------------------------------------

uint32_t read_be32(const char* p) {
  // Plain char may be signed, so without the unsigned view a byte such as 0xFF would widen to -1
  // and its sign bits would overwrite the higher bytes in the OR.
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | uint32_t(u[3]);
}

void write_be32(std::string& out, uint32_t v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(b, 4);
}

// Rounds up to a multiple of four: 5 gives 8, 8 stays 8 and 0 stays 0. String fields can't use it,
// because a text of 8 bytes still needs a NUL after it.
size_t padded(size_t n) { return (n + 3) & ~size_t(3); }

void notify(const char* text) { CPPBridge::append(CPPBridge::Style::notification, text); }

// The number format of the texts: fixed point, 23 digits after the point.
void append_real(std::string& out, double v) {
  // The rest is a space, a sign, the point, 23 digits and the NUL, 336 bytes at most.
  char buf[400];  // DBL_MAX takes 309 digits before the point
  std::snprintf(buf, sizeof buf, " %.23f", v);
  out += buf;
}

// A string literal the reader reads back to exactly these bytes: quote and
// backslash escaped, every byte outside printable ASCII as \xHH, so no byte
// can end the literal or reach the reader outside it.
void append_literal(std::string& out, std::string_view bytes) {
  static const char HEX[] = "0123456789ABCDEF";
  out += " \"";
  // The unsigned loop variable keeps the table indexes within 0 to 15 for bytes of 0x80 and above.
  // A newline comes out as \x0A, with two digits even for small values.
  for (unsigned char b : bytes) {
    if (b == '"' || b == '\\') {
      out += '\\';
      out += char(b);
    } else if (b >= 0x20 && b < 0x7f) {
      out += char(b);
    } else {
      const char esc[4] = {'\\', 'x', HEX[b >> 4], HEX[b & 15]};
      out.append(esc, 4);
    }
  }
  out += '"';
}

void drop(const char* why) {
  notify((std::string("OSC ") + why + " - dropping message\n").c_str());
}

bool is_bundle(const char* data, const char* end) {
  // The length test comes first so that memcmp stays inside the datagram. The compared bytes
  // include the NUL, so an address like "#bundles" is taken for a message.
  return end - data >= 8 && std::memcmp(data, "#bundle\0", 8) == 0;
}

// ---- decoding ---------------------------------------------------------------

// One argument of a message onto the text; the bytes read, or -1 (reported).
int append_argument(std::string& text, char tag, const char* in, const char* end) {
  // The getters answer a positive size or -1, so n > 0 below means that the value was read and may
  // be appended; a failed read leaves the text as it was.
  int n = -1;
  switch (tag) {
    case 'i': {
      int32_t v;
      if ((n = OSC::getOSCInt(in, end, &v)) > 0) text += " " + std::to_string(v);
      break;
    }
    case 'h': {
      int64_t v;
      if ((n = OSC::getOSCLong(in, end, &v)) > 0) text += " " + std::to_string(v);
      break;
    }
    case 'f':
    case 'd':
    case 't': {
      double v = 0;
      float f = 0;
      n = tag == 'f' ? OSC::getOSCFloat32(in, end, &f)
                     : tag == 'd' ? OSC::getOSCFloat64(in, end, &v) : OSC::getOSCTimestamp(in, end, &v);
      if (tag == 'f') v = f;
      if (n > 0 && !std::isfinite(v)) {
        // "inf" or "nan" would read back as a symbol, a variable reference.
        drop(("argument (" + std::string(1, tag) + ") is not a finite number").c_str());
        return -1;
      }
      if (n > 0) append_real(text, v);
      break;
    }
    case 's':
    case 'b': {
      std::string_view v;
      n = tag == 's' ? OSC::getOSCString(in, end, &v) : OSC::getOSCData(in, end, &v);
      if (n > 0) append_literal(text, v);
      break;
    }
    // The width of an argument with an unknown tag is unknown too, so the arguments after it could
    // not be located and the whole message goes.
    default: {
      char line[80];
      std::snprintf(line, sizeof line, "Bad or unsuppored argument type (%c) - dropping message\n", tag);
      notify(line);
      return -1;
    }
  }
  if (n < 0) drop("argument runs past the end of the datagram");
  return n;
}

// A message in [data, end): address, type tags, arguments.
bool decode_message(const char* data, const char* end, double time, const OSCSink& sink) {
  std::string_view address, tags;
  const int a = OSC::getOSCString(data, end, &address);
  // The first failure is carried over before data + a is formed, as a would be -1 there. A message
  // that ends after its address also fails here, since the tag string needs at least one NUL.
  const int t = a < 0 ? -1 : OSC::getOSCString(data + a, end, &tags);
  if (t < 0) {
    drop("address or type tags run past the end of the datagram");
    return false;
  }
  // Zero is a success: a message without arguments consumes no argument bytes.
  return send_scheme_call(sink, time, address, tags, data + a + t, end) >= 0;
}

// A bundle in [data, end), its elements stepped by their sizes; nested
// bundles are walked with their own times. False when the rest was dropped.
bool decode_bundle(const char* data, const char* end, const OSCSink& sink, size_t* handed) {
  // Callers have checked is_bundle, so the 8 header bytes exist. The time tag read then proves 16
  // bytes, which makes the first element's position valid. A bundle of exactly 16 bytes is
  // complete and hands nothing on.
  double time = 0;
  if (OSC::getOSCTimestamp(data + 8, end, &time) < 0) {
    notify("OSC bundle ends inside its time tag - dropping bundle\n");
    return false;
  }
  const char* p = data + 16;
  while (p < end) {
    int32_t size = 0;
    // The order matters: the room left after the size field is only meaningful once those 4 bytes
    // were read. With a size field at offset 16 holding 12, the element spans 20 to 32 and the
    // next size is read at 32. A size of 0 passes here but fails as a message.
    if (OSC::getOSCInt(p, end, &size) < 0 || size < 0 || size > end - (p + 4)) {
      notify("OSC bundle element runs past the end of its bundle - dropping the rest of the bundle\n");
      return false;
    }
    const char* element = p + 4;
    const char* elementEnd = element + size;
    if (is_bundle(element, elementEnd)) {
      // A failure inside a nested bundle ends the enclosing ones as well. Messages handed on
      // before it stay delivered and counted.
      if (!decode_bundle(element, elementEnd, sink, handed)) return false;
    } else {
      if (!decode_message(element, elementEnd, time, sink)) {
        notify("OSC bundle element dropped - dropping the rest of the bundle\n");
        return false;
      }
      ++*handed;
    }
    p = elementEnd;
  }
  return true;
}

}  // namespace

// ---- field writers ----------------------------------------------------------

int OSC::setOSCInt(std::string& out, int32_t v) {
  write_be32(out, uint32_t(v));
  return 4;
}

int OSC::setOSCLong(std::string& out, int64_t v) {
  // The high word goes first, and the shift is done unsigned so that no sign bits are carried in.
  write_be32(out, uint32_t(uint64_t(v) >> 32));
  write_be32(out, uint32_t(uint64_t(v)));
  return 8;
}

int OSC::setOSCFloat32(std::string& out, float v) {
  // Copies the bit pattern instead of converting the value: 1.0f is written as 3F 80 00 00.
  uint32_t u;
  std::memcpy(&u, &v, 4);
  write_be32(out, u);
  return 4;
}

int OSC::setOSCFloat64(std::string& out, double v) {
  int64_t u;
  std::memcpy(&u, &v, 8);
  return setOSCLong(out, u);
}

int OSC::setOSCTimestamp(std::string& out, double t) {
  // Converting NaN or a value outside the range of uint32_t is undefined, so the time is confined
  // to that range before the cast below.
  const double clamped = std::isnan(t) ? 0.0 : std::fmin(std::fmax(t, 0.0), 4294967295.0);
  const uint32_t s = uint32_t(clamped);
  // The sum is taken in 64 bits and then wrapped to 32, as the field is. A time of 0.5 gives
  // 3187296000 seconds and the fraction 2147483648; from 1107671296 seconds after 2001 on, the
  // field starts again at 0.
  const uint32_t seconds = uint32_t((uint64_t(s) + uint64_t(SECONDS_1900_TO_2001)) & 0xffffffffu);
  const double fraction = std::fmin(std::fmax((clamped - double(s)) * 4294967296.0, 0.0), 4294967295.0);
  write_be32(out, seconds);
  write_be32(out, uint32_t(fraction));
  return 8;
}

int OSC::setOSCString(std::string& out, std::string_view text) {
  // Adding a whole word before rounding leaves room for the terminator: 3 bytes take 4, 4 bytes
  // take 8 and an empty text takes 4.
  const size_t size = (text.size() / 4 + 1) * 4;
  out.append(text);
  out.append(size - text.size(), '\0');
  return int(size);
}

int OSC::setOSCData(std::string& out, std::string_view bytes) {
  // The count excludes the padding. Five bytes are written as the count 5, the bytes and 3 NULs,
  // and the answer is 12.
  write_be32(out, uint32_t(bytes.size()));
  out.append(bytes);
  out.append(padded(bytes.size()) - bytes.size(), '\0');
  return int(4 + padded(bytes.size()));
}

// ---- field readers ----------------------------------------------------------

int OSC::getOSCInt(const char* in, const char* end, int32_t* v) {
  if (end - in < 4) return -1;
  *v = int32_t(read_be32(in));
  return 4;
}

int OSC::getOSCLong(const char* in, const char* end, int64_t* v) {
  if (end - in < 8) return -1;
  *v = int64_t(uint64_t(read_be32(in)) << 32 | read_be32(in + 4));
  return 8;
}

int OSC::getOSCFloat32(const char* in, const char* end, float* v) {
  if (end - in < 4) return -1;
  const uint32_t u = read_be32(in);
  std::memcpy(v, &u, 4);
  return 4;
}

int OSC::getOSCFloat64(const char* in, const char* end, double* v) {
  int64_t u;
  if (getOSCLong(in, end, &u) < 0) return -1;
  std::memcpy(v, &u, 8);
  return 8;
}

int OSC::getOSCTimestamp(const char* in, const char* end, double* t) {
  if (end - in < 8) return -1;
  // The subtraction below is done in signed 64 bits, so times before 2001 come out negative
  // instead of wrapping.
  const uint32_t seconds = read_be32(in), fraction = read_be32(in + 4);
  *t = seconds == 0 && fraction == 1
           ? 0.0
           : double(int64_t(seconds) - int64_t(SECONDS_1900_TO_2001)) + double(fraction) / 4294967296.0;
  return 8;
}

int OSC::getOSCString(const char* in, const char* end, std::string_view* text) {
  if (end <= in) return -1;
  const void* nul = std::memchr(in, '\0', size_t(end - in));
  if (nul == nullptr) return -1;
  const size_t n = size_t(static_cast<const char*>(nul) - in);
  // Must match the size setOSCString writes, or the next field would be read from the wrong place.
  // "abcd" with a single NUL at the end of the data is refused, because its field takes 8 bytes.
  const size_t size = (n / 4 + 1) * 4;
  if (size > size_t(end - in)) return -1;
  *text = std::string_view(in, n);
  return int(size);
}

int OSC::getOSCData(const char* in, const char* end, std::string_view* bytes) {
  int32_t n = 0;
  // A count with its top bit set reads as negative and is refused before the cast to size_t would
  // make it huge. Success also proves the 4 bytes that the next line subtracts.
  if (getOSCInt(in, end, &n) < 0 || n < 0) return -1;
  if (padded(size_t(n)) > size_t(end - in - 4)) return -1;
  *bytes = std::string_view(in + 4, size_t(n));
  return int(4 + padded(size_t(n)));
}

// For "/a/b/c" a count of 0 appends "a", 2 appends "c", 3 appends nothing and -1 appends "a/b/c".
// An address without a leading slash is counted from its first byte.
void OSC::getOSCStringSection(std::string_view address, std::string& out, int count) {
  std::string_view rest = address.substr(!address.empty() && address[0] == '/' ? 1 : 0);
  if (count < 0) {
    out.append(rest);
    return;
  }
  for (int i = 0; i < count; ++i) {
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return;
    rest.remove_prefix(slash + 1);
  }
  out.append(rest.substr(0, rest.find('/')));
}

// ---- encoding ---------------------------------------------------------------

namespace {

// One instance serves a whole message, nested lists included, so the visited count and the size
// check cover the total. Errors travel up as non-empty strings; args and tags are then left half
// filled and must be discarded by the caller.
struct Encoder {
  std::string& args;
  std::string& tags;
  OSCSettings settings;
  size_t visited = 0;  // elements seen: a circular list of skipped values ends here

  std::string list(cell* x, int depth) {
    for (; is_pair(x); x = cdr(x)) {
      // The size check below can't end a circular list of values that encode to nothing, as
      // neither string grows.
      if (++visited > OSC::MAX_DATAGRAM) return "OSC Error: the argument list is circular or too long";
      if (std::string why = value(car(x), depth); !why.empty()) return why;
      if (args.size() + tags.size() > OSC::MAX_DATAGRAM) return "Error: OSC message too large: UDP 8k message MAX";
    }
    // A list ends at its first non-pair, so the tail of a dotted list is ignored, and an empty
    // list succeeds without output.
    return "";
  }

  std::string value(cell* v, int depth) {
    if (is_string(v)) {
      std::string_view text(v->_object._string._svalue, size_t(v->_object._string._length));
      // A reader would take the first NUL as the end of the string and look for the following
      // arguments too early.
      if (text.find('\0') != std::string_view::npos) return "OSC Error: a string argument holds a NUL byte";
      tags += 's';
      OSC::setOSCString(args, text);
    } else if (is_pair(v)) {
      // Bounds the recursion between list and value, including a list that contains itself as an
      // element.
      if (depth >= OSC::MAX_NESTING) return "OSC Error: arguments nested deeper than 256 lists";
      // Brackets exist in the tags alone: (1 (2 3)) adds "i[ii]" and, with 32-bit integers, 12
      // argument bytes.
      tags += '[';
      if (std::string why = list(v, depth + 1); !why.empty()) return why;
      tags += ']';
    } else if (is_objc(v)) {
      return object(v);
    } else if (is_number(v) && is_integer(v)) {
      tags += settings.integerTag;
      // The 32-bit form keeps the low 32 bits, so 4294967297 is sent as 1.
      if (settings.integerTag == 'h')
        OSC::setOSCLong(args, ivalue(v));
      else
        OSC::setOSCInt(args, int32_t(uint32_t(uint64_t(ivalue(v)))));
    } else if (is_number(v)) {
      tags += settings.realTag;
      if (settings.realTag == 'd')
        OSC::setOSCFloat64(args, rvalue(v));
      else
        OSC::setOSCFloat32(args, float(rvalue(v)));
    }
    // Vectors, symbols, booleans, characters, the empty list: nothing.
    return "";
  }

  std::string object(cell* v) {
    std::string bytes;
    double seconds = 0;
    switch (osc_object_argument(v, &bytes, &seconds)) {
      case OSCObjectKind::data:
        if (bytes.size() > OSC::MAX_DATAGRAM) return "Error: OSC message too large: UDP 8k message MAX";
        tags += 'b';
        OSC::setOSCData(args, bytes);
        break;
      case OSCObjectKind::date:
        tags += 't';
        OSC::setOSCTimestamp(args, seconds);
        break;
      // The error is reported but the empty answer below lets encoding go on, so the message is
      // sent without this argument.
      case OSCObjectKind::other: CPPBridge::error("Bad object type"); break;
    }
    return "";
  }
};

}  // namespace

std::string OSC::processArgs(cell* list, std::string& args, std::string& tags, const OSCSettings& settings) {
  // The encoder holds its own copy of the settings, so one message uses the same number tags
  // throughout.
  Encoder e{args, tags, settings};
  return e.list(list, 0);
}

std::string OSC::assemble(std::string_view address, std::string_view tags, std::string_view args) {
  std::string datagram;
  // Each of the two strings gains at most 4 NULs, hence the 8. The arguments are already padded
  // and go in unchanged.
  datagram.reserve(address.size() + tags.size() + args.size() + 8);
  setOSCString(datagram, address);
  setOSCString(datagram, tags);
  datagram.append(args);
  return datagram;
}

// ---- decoding entry points --------------------------------------------------

// The brackets must pair up, or the text's parentheses would not.
int64_t send_scheme_call(const OSCSink& sink, double time, std::string_view address, std::string_view tags,
                         const char* args, const char* end) {
  // Address "/a" with tags ",i" and the value 5 becomes (io:osc:receive 0.000... "/a" 5), the
  // zeros running to 23 digits.
  std::string text = "(io:osc:receive";
  append_real(text, time);
  append_literal(text, address);
  const char* p = args;
  int open = 0;
  // Starts at 1 to pass over the leading comma; an empty tag string runs no round.
  for (size_t i = 1; i < tags.size(); ++i) {
    const char tag = tags[i];
    if (tag == '[') {
      text += " (list ";
      ++open;
    } else if (tag == ']') {
      // Leaving at once keeps open at -1 for the check below. Counting on would let "][" end at 0
      // and pass.
      if (--open < 0) break;
      text += ')';
    } else {
      const int n = append_argument(text, tag, p, end);
      if (n < 0) return -1;
      p += n;
    }
  }
  if (open != 0) {
    drop("type tags have unbalanced array brackets");
    return -1;
  }
  text += ')';
  // The sink is reached only after every argument was decoded, so a dropped message leaves no
  // partial call. Bytes left over after the last tag are no error.
  sink(std::move(text));
  return p - args;
}

size_t osc_decode_datagram(const char* data, size_t size, const OSCSink& sink) {
  const char* end = data + size;
  size_t handed = 0;
  if (is_bundle(data, end)) {
    // The result is not needed: handed already counts what went out before a failure.
    decode_bundle(data, end, sink, &handed);
  } else if (decode_message(data, end, 0.0, sink)) {
    handed = 1;
  }
  return handed;
}

}  // namespace tlv
