// The natives that reach the primary editor: the editor object, its message
// board, the replacement of a buffer's text and the evaluation callback.
// Each acts on the main thread and waits for it; headless, and until an
// editor exists, each is an error line and #f (the message board's text "").
// Thread: executer of the calling process (hop to main, waits).
#import <AppKit/AppKit.h>

#include <algorithm>
#include <string>

#include "CPPBridge/CPPBridge.h"
#import "Editor/SchemeDocument.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"
#include "ObjCBridge/ObjCCells.h"
#import "Shell/TalvoroResources.h"
#import "Shell/TextStoreContainer.h"
#include "platform/mainthread/MainThread.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {

// The primary editor. Thread: main.
SchemeDocument* primary_editor() {
  auto* d = static_cast<TalvoroResources*>(NativeScheme::RESOURCES.load());
  return d ? [d getSchemeEditor] : nil;
}

cell* no_editor(scheme* sc, const char* native) {
  CPPBridge::error((std::string(native) + ": there is no editor in this run").c_str());
  return sc->F;
}

// A Scheme string or an object cell holding a platform string; nil otherwise.
NSString* text_of(cell* c) {
  if (is_string(c)) return nsstring_of(c);
  if (!is_objc(c)) return nil;
  id o = objc_object(c);
  return [o isKindOfClass:[NSString class]] ? o : nil;
}
bool is_text(cell* c) { return is_string(c) || is_objc(c); }

}  // namespace

cell* NativeScheme::getSchemeEditor(scheme* sc, cell*) {
  SchemeDocument* editor = nil;
  platform::MainThread::performAndWait([&] { editor = [primary_editor() retain]; });
  if (editor == nil) return no_editor(sc, "sys:get-scheme-editor");
  return mk_objc(sc, editor);
}

// The editor whose window is key, else the primary one.
cell* NativeScheme::getStringFromMessageBar(scheme* sc, cell*) {
  std::string text;
  bool found = false;
  platform::MainThread::performAndWait([&] {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    id responder = [[NSApp keyWindow] firstResponder];
    SchemeDocument* editor = [responder isKindOfClass:[SchemeDocument class]] ? responder : primary_editor();
    if (editor != nil) {
      found = true;
      const char* utf8 = [[editor getMessageBoard] UTF8String];
      text = utf8 ? utf8 : "";
    }
    [pool drain];
  });
  if (!found) no_editor(sc, "sys:get-string-from-message-bar");
  return mk_string(sc, text.c_str());
}

// (buffer text) overwrites from 0, as far as the buffer goes and beyond;
// (buffer location text) inserts; (buffer location length text) replaces.
cell* NativeScheme::setTextBuffer(scheme* sc, cell* args) {
  const int64_t buffer = integer_argument(args, 0);
  int64_t location = 0, length = -1;
  NSString* text = nil;
  if (is_text(argument(args, 1))) {
    text = text_of(argument(args, 1));
  } else if (is_text(argument(args, 2))) {
    location = integer_argument(args, 1);
    length = 0;
    text = text_of(argument(args, 2));
  } else {
    location = integer_argument(args, 1);
    length = integer_argument(args, 2);
    text = text_of(argument(args, 3));
  }
  if (text == nil) {
    CPPBridge::error("sys:set-text-buffer: the text is no string");
    return sc->F;
  }
  bool editor = false;
  std::string refused;
  platform::MainThread::performAndWait([&] {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    SchemeDocument* e = primary_editor();
    if (e != nil) {
      editor = true;
      int64_t n = length;
      if (n < 0) {  // as much of the buffer as the text covers
        NSArray* buffers = [e->_resources vardict];
        const int64_t have = buffer >= 0 && static_cast<uint64_t>(buffer) < [buffers count]
                                 ? static_cast<int64_t>([[static_cast<TextStoreContainer*>([buffers objectAtIndex:buffer]) text] length])
                                 : 0;
        n = std::min<int64_t>(static_cast<int64_t>([text length]), have);
      }
      NSArray* request = [NSArray arrayWithObjects:[NSNumber numberWithLongLong:buffer],
                                                   [NSNumber numberWithLongLong:location],
                                                   [NSNumber numberWithLongLong:n], text, nil];
      if (NSString* why = [e replaceTextFor:request]) refused = [why UTF8String];
    }
    [pool drain];
  });
  if (!editor) return no_editor(sc, "sys:set-text-buffer");
  if (!refused.empty()) {
    CPPBridge::error(("sys:set-text-buffer: " + refused).c_str());
    return sc->F;
  }
  return sc->T;
}

cell* NativeScheme::registerForEvalStringCallbacks(scheme* sc, cell* args) {
  NSString* function = text_of(argument(args, 0));
  NSString* process = text_of(argument(args, 1));
  if (function == nil || process == nil) {
    CPPBridge::error("sys:register-for-eval-callbacks: a function name and a process name, as strings");
    return sc->F;
  }
  bool editor = false;
  platform::MainThread::performAndWait([&] {
    SchemeDocument* e = primary_editor();
    if (e == nil) return;
    editor = true;
    [e setEvalCallbackFunction:function];
    [e setEvalCallbackProcess:process];
  });
  return editor ? sc->T : no_editor(sc, "sys:register-for-eval-callbacks");
}

extern "C" const NativeRows tlv_native_rows_editor{
    {10, "sys:get-scheme-editor", NativeScheme::getSchemeEditor},
    {13, "sys:get-string-from-message-bar", NativeScheme::getStringFromMessageBar},
    {143, "sys:set-text-buffer", NativeScheme::setTextBuffer},
    {144, "sys:register-for-eval-callbacks", NativeScheme::registerForEvalStringCallbacks},
};

}  // namespace tlv
