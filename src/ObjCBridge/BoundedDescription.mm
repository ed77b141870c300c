// Bounded descriptions of platform objects: a walk that finds whether the
// platform's own description is safe, and the bridge's rendering when not.
// Thread: any attached thread.
#import <Foundation/Foundation.h>

#include "ObjCBridge/BoundedDescription.h"

#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "ObjCBridge/ObjCTry.h"

namespace tlv {

namespace {

bool is_collection(id o) {
  return [o isKindOfClass:[NSArray class]] || [o isKindOfClass:[NSDictionary class]] ||
         [o isKindOfClass:[NSSet class]];
}

// The elements a collection describes: an array's or a set's objects, a
// dictionary's keys and values in turn (keys sorted when they all compare,
// as the platform writes them).
std::vector<id> elements_of(id o) {
  std::vector<id> out;
  if ([o isKindOfClass:[NSDictionary class]]) {
    NSArray* keys = [o allKeys];
    bool comparable = true;
    for (NSUInteger i = 0; i < [keys count] && comparable; i++)
      comparable = [[keys objectAtIndex:i] isKindOfClass:[NSString class]];
    if (comparable) keys = [keys sortedArrayUsingSelector:@selector(compare:)];
    for (NSUInteger i = 0; i < [keys count]; i++) {
      id key = [keys objectAtIndex:i];
      out.push_back(key);
      out.push_back([o objectForKey:key]);
    }
    return out;
  }
  NSArray* all = [o isKindOfClass:[NSSet class]] ? [o allObjects] : o;
  out.reserve([all count]);
  for (NSUInteger i = 0; i < [all count]; i++) out.push_back([all objectAtIndex:i]);
  return out;
}

std::string utf8(NSString* s) {
  const char* text = s ? [s UTF8String] : "";
  return text ? text : "";
}

// "<NSMutableArray: 0x...>": a collection not described further.
std::string class_and_address(id o) {
  char line[256];
  std::snprintf(line, sizeof line, "<%s: %p>", [NSStringFromClass([o class]) UTF8String], static_cast<void*>(o));
  return line;
}

// Whether the platform's description of `o` stays within the bounds: it
// nests no deeper, meets no collection inside itself and walks no more
// elements (counted as often as they are met). `open` holds the collections
// around the one walked.
bool describable(id o, int depth, std::unordered_set<id>& open, size_t& walked) {
  if (!is_collection(o)) return true;
  if (depth >= MAX_DESCRIBED_NESTING || !open.insert(o).second) return false;
  bool ok = true;
  for (id e : elements_of(o)) {
    if (++walked > MAX_DESCRIBED_ELEMENTS || !describable(e, depth + 1, open, walked)) {
      ok = false;
      break;
    }
  }
  open.erase(o);
  return ok;
}

// The bridge's own rendering, in the platform's shapes: "(a, b)" for arrays
// and sets, "{k = v; }" for dictionaries; what is not a collection as the
// platform quotes it inside an array. Stops once `out` is full.
class Renderer {
 public:
  explicit Renderer(size_t maxBytes) : max_(maxBytes) {}
  void write(id o, int depth) {
    if (full()) return;
    if (!is_collection(o)) return append(leaf(o));
    if (depth >= MAX_DESCRIBED_NESTING || open_.count(o) != 0) return append(class_and_address(o));
    open_.insert(o);
    const bool dictionary = [o isKindOfClass:[NSDictionary class]];
    append(dictionary ? "{" : "(");
    const std::vector<id> elements = elements_of(o);
    for (size_t i = 0; i < elements.size() && !full(); i++) {
      if (!dictionary && i > 0) append(", ");
      write(elements[i], depth + 1);
      if (dictionary) append(i % 2 == 0 ? " = " : "; ");
    }
    append(dictionary ? "}" : ")");
    open_.erase(o);
  }
  // A text longer than asked ends in "...".
  std::string take() {
    if (out_.size() > max_) out_.replace(max_ >= 3 ? max_ - 3 : 0, std::string::npos, max_ >= 3 ? "..." : "");
    return std::move(out_);
  }

 private:
  static std::string leaf(id o) {
    std::string text = utf8([[NSArray arrayWithObject:o] description]);
    return text.size() >= 2 ? text.substr(1, text.size() - 2) : text;
  }
  // One byte past the size asked shows that the text is longer.
  bool full() const { return out_.size() > max_; }
  void append(const std::string& text) {
    if (!full()) out_.append(text, 0, max_ + 1 - out_.size());
  }

  size_t max_;
  std::string out_;
  std::unordered_set<id> open_;  // the collections around the one written
};

}  // namespace

std::string bounded_description(void* object, size_t maxBytes) {
  // Drained also when the description raises.
  struct Pool {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    ~Pool() { [pool drain]; }
  } pool;
  std::string text;
  objc_try([&] {
    id o = static_cast<id>(object);
    std::unordered_set<id> open;
    size_t walked = 0;
    if (o == nil) {
      text = "nil";
    } else if (describable(o, 0, open, walked)) {
      text = utf8([o description]);
      if (text.size() > maxBytes)
        text.replace(maxBytes >= 3 ? maxBytes - 3 : 0, std::string::npos, maxBytes >= 3 ? "..." : "");
    } else {
      Renderer r(maxBytes);
      r.write(o, 0);
      text = r.take();
    }
  });
  return text;
}

}  // namespace tlv
