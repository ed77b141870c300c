// Method signatures as the bridge's sends read them ("objc:call", "objc:make"
// and compiled code's llvm_objc_call): type encodings read once per (class,
// selector), one invocation kept per signature, and the owned-result rule.
// Thread: any attached thread; the signature cache is shared by every thread
// and takes its own mutex.
#pragma once

#import <Foundation/Foundation.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace tlv {

// ---- types -------------------------------------------------------------------

// The structures that cross as Scheme lists, picked by the prefix of their
// encoding: ranges of whole numbers, points, sizes and rects of reals.
enum class objc_shape { none, range, point, size, rect };

// A numeric field of such a structure: where it lies in the structure's
// bytes and its encoding character.
struct objc_field {
  size_t offset;  // bytes from the structure's start
  char code;
  size_t size;  // bytes
};

// One type encoding of a method signature, read once when the signature is
// first used.
struct objc_type {
  std::string encoding;         // as the signature gives it, qualifiers included
  char code = 'v';              // the first character once the qualifiers r n N o O R V are gone
  bool untypedPointer = false;  // "^v"
  size_t size = 0;              // bytes, as NSGetSizeAndAlignment gives them
  objc_shape argumentShape = objc_shape::none;
  objc_shape resultShape = objc_shape::none;  // results take the CGRange names too
  std::vector<objc_field> fields;             // a list structure's numeric fields, in order
};

// A method signature with its types read, per (class, selector). Entries
// live as long as the program, as classes do, and never change once made:
// the signature is retained once.
struct objc_signature {
  NSMethodSignature* methodSignature = nil;
  std::vector<objc_type> arguments;  // positions 2, 3, ...
  objc_type result;
  size_t largestArgument = 0;  // bytes
  size_t resultLength = 0;     // bytes, as the signature's methodReturnLength
  // An invocation of this signature kept between sends, retained: making one
  // prepares its call frame afresh. A send takes it and gives it back; a send
  // that finds none (another thread's, or a nested one) makes its own.
  mutable std::atomic<NSInvocation*> spare{nil};
};

// ---- helpers -----------------------------------------------------------------

inline bool objc_is_integer_code(char c) { return c != '\0' && std::strchr("cCsSiIlLqQ", c) != nullptr; }
inline bool objc_is_real_code(char c) { return c == 'f' || c == 'd'; }

// Zeroed bytes for one argument or result: on the stack when they fit, as
// nearly all do, else on the heap.
class objc_scratch {
 public:
  explicit objc_scratch(size_t n) : n_(n) {
    if (n > sizeof local_)
      heap_.assign(n, 0);
    else
      std::memset(local_, 0, n);
  }
  unsigned char* data() { return n_ > sizeof local_ ? heap_.data() : local_; }
  void clear() { std::memset(data(), 0, n_); }

 private:
  size_t n_;
  alignas(16) unsigned char local_[128];
  std::vector<unsigned char> heap_;
};

// ---- entry points ------------------------------------------------------------

// The signature of the target's method for the selector, read once per
// (class, selector); class methods are keyed by the metaclass. Null when the
// target does not respond or gives no signature (an object that only
// forwards). Platform calls: inside objc_try.
const objc_signature* objc_signature_of(id target, SEL selector);

// An invocation of one signature for one send: the signature's spare when it
// is free, else a new one; given back as the spare when the send is over,
// unless the send marked it raised (the method raised, or the send ended by
// an exception: the invocation's state is then not known).
class objc_pooled_invocation {
 public:
  explicit objc_pooled_invocation(const objc_signature& s);
  ~objc_pooled_invocation();
  objc_pooled_invocation(const objc_pooled_invocation&) = delete;
  objc_pooled_invocation& operator=(const objc_pooled_invocation&) = delete;

  NSInvocation* get() const { return invocation_; }
  void markRaised() { raised_ = true; }

 private:
  bool forget();

  const objc_signature& s_;
  NSInvocation* invocation_ = nil;
  bool raised_ = false;
};

// Methods of these families hand over a reference they own, so their object
// results take no retain of their own: alloc, new, copy, mutableCopy (the
// family word, then the end or a character that is no lower-case letter;
// leading underscores do not count).
bool objc_returns_owned(const char* selectorName);

}  // namespace tlv
