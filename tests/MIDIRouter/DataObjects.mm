// Test support from the platform's object runtime (see DataObjects.h).
// Thread: a process's executer (test:data); the test's (the reader).
#import <Foundation/Foundation.h>

#include "DataObjects.h"
#include "scheme/native_args.h"

namespace {
bool read_plist_data(const std::string& document, tlv_test::Bytes* out);
}  // namespace

namespace tlv_test {

cell* test_data_object(scheme* sc, cell* args) {
  NSMutableData* data = [NSMutableData data];
  for (cell* l = args; is_pair(l); l = cdr(l)) {
    const uint8_t b = uint8_t(ivalue(car(l)));
    [data appendBytes:&b length:1];
  }
  return mk_objc(sc, [data retain]);
}

bool platform_plist_data(const std::string& document, Bytes* out) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  const bool found = read_plist_data(document, out);
  [pool drain];
  return found;
}

}  // namespace tlv_test

namespace {

bool read_plist_data(const std::string& document, tlv_test::Bytes* out) {
  NSData* text = [NSData dataWithBytes:document.data() length:document.size()];
  NSString* error = nil;
  id value = [NSPropertyListSerialization propertyListFromData:text
                                              mutabilityOption:NSPropertyListImmutable
                                                        format:nullptr
                                              errorDescription:&error];
  if (![value isKindOfClass:[NSData class]]) return false;
  const uint8_t* bytes = static_cast<const uint8_t*>([value bytes]);
  out->assign(bytes, bytes + [value length]);
  return true;
}

}  // namespace

namespace tlv_test {

std::string sysex_document(const std::string& text) {
  const size_t open = text.find('"'), close = text.rfind('"');
  if (open == std::string::npos || close <= open) return "";
  std::string doc;
  for (size_t i = open + 1; i < close; i++) {
    if (text[i] == '\\' && i + 1 < close) i++;
    doc += text[i];
  }
  return doc;
}

}  // namespace tlv_test
