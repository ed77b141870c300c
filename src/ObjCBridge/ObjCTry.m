/* The one place where platform exceptions are caught: runs the body and, when
   it raises an NSException, copies the exception's name and reason out and
   answers 1. C++ exceptions from the body unwind through this frame.
   Thread: any attached thread. */
#import <Foundation/Foundation.h>

#include <string.h>

static void copy_text(NSString* text, char* out, size_t size) {
  if (size == 0) return;
  const char* utf8 = text ? [text UTF8String] : "";
  if (utf8 == NULL) utf8 = "";
  strncpy(out, utf8, size - 1);
  out[size - 1] = '\0';
}

int tlv_objc_try(void (*body)(void* context), void* context, char* name, size_t nameSize, char* reason,
                 size_t reasonSize) {
  @try {
    body(context);
    return 0;
  } @catch (NSException* e) {
    copy_text([e name], name, nameSize);
    copy_text([e reason], reason, reasonSize);
    return 1;
  }
}
