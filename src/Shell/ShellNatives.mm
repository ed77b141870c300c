// Natives that reach the application shell: the interpreter's known names,
// the editor buffers' text, the general pasteboard, the documentation
// dictionary and the calling process's name.
// Thread: executer of the calling process; "sys:get-text-buffer" waits for
// the main thread, where the buffers are edited.
#import <AppKit/AppKit.h>

#include <mutex>
#include <string>

#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"
#include "ObjCBridge/ObjCCells.h"
#include "ObjCBridge/ObjCTry.h"
#include "SchemeInterface/SchemeInterface.h"
#import "Shell/TalvoroResources.h"
#import "Shell/TextStoreContainer.h"
#include "platform/mainthread/MainThread.h"
#include "scheme/heap.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {

TalvoroResources* delegate() { return static_cast<TalvoroResources*>(NativeScheme::RESOURCES.load()); }

cell* fail(scheme* sc, const std::string& line) {
  CPPBridge::error(line.c_str());
  return sc->F;
}

// A Scheme string or an object cell holding a platform string.
NSString* text_argument(cell* c) {
  if (is_string(c)) return nsstring_of(c);
  id o = objc_object(c);
  return [o isKindOfClass:[NSString class]] ? o : nil;
}

}  // namespace

cell* NativeScheme::getDefinedKeywords(scheme* sc, cell*) {
  NSMutableArray* names = [[NSMutableArray alloc] init];
  {
    std::lock_guard<std::mutex> lock(sc->names_mutex);
    for (const std::string& n : sc->known_names) {
      NSString* s = [NSString stringWithUTF8String:n.c_str()];
      if (s != nil) [names addObject:s];
    }
  }
  return mk_objc(sc, names);
}

// The copy is made on the main thread, where the editor changes the text.
cell* NativeScheme::getTextBuffer(scheme* sc, cell* args) {
  const int64_t index = integer_argument(args, 0);
  TalvoroResources* d = delegate();
  if (d == nil || [d vardict] == nil) return fail(sc, "sys:get-text-buffer: there are no editor buffers in this run");
  NSString* copy = nil;
  platform::MainThread::performAndWait([&] {
    NSMutableArray* buffers = [d vardict];
    if (index >= 0 && static_cast<NSUInteger>(index) < [buffers count])
      copy = [[[[buffers objectAtIndex:static_cast<NSUInteger>(index)] text] string] copy];
  });
  if (copy == nil) return fail(sc, "sys:get-text-buffer: there is no buffer " + std::to_string(index));
  return mk_objc(sc, copy);
}

cell* NativeScheme::setPasteboard(scheme* sc, cell* args) {
  NSString* text = text_argument(argument(args, 0));
  if (text == nil) return fail(sc, "sys:set-pasteboard: the argument is no string");
  try {
    objc_try([&] {
      NSPasteboard* board = [NSPasteboard generalPasteboard];
      [board declareTypes:[NSArray arrayWithObject:NSStringPboardType] owner:nil];
      [board setString:text forType:NSStringPboardType];
    });
  } catch (const PlatformException& e) {
    return fail(sc, std::string("sys:set-pasteboard: ") + e.what());
  }
  return sc->T;
}

cell* NativeScheme::getDocumentationDict(scheme* sc, cell*) {
  TalvoroResources* d = delegate();
  return mk_objc_retained(sc, d ? [d getDocumentation] : nil);
}

cell* NativeScheme::getNameOfCurrentProcess(scheme* sc, cell* args) {
  std::string name;
  try {
    name = SchemeInterface::I(sc)->getName();
  } catch (const SchemeInterfaceLookupError& e) {
    return fail(sc, std::string("ipc:get-process-name: ") + e.what());
  }
  if (!has_argument(args, 0)) return mk_string(sc, name.c_str());
  id dictionary = objc_object(argument(args, 0));
  if (![dictionary isKindOfClass:[NSDictionary class]])
    return fail(sc, "ipc:get-process-name: the argument is no dictionary");
  id entry = [dictionary objectForKey:[NSString stringWithUTF8String:name.c_str()]];
  if (entry == nil) return mk_string(sc, name.c_str());
  NSString* text = [entry isKindOfClass:[NSString class]] ? entry : [entry description];
  return mk_string(sc, [text UTF8String]);
}

extern "C" const NativeRows tlv_native_rows_shell{
    {8, "sys:get-keywords", NativeScheme::getDefinedKeywords},
    {142, "sys:get-text-buffer", NativeScheme::getTextBuffer},
    {145, "sys:set-pasteboard", NativeScheme::setPasteboard},
    {294, "sys:get-documentation-dictionary", NativeScheme::getDocumentationDict},
    {355, "ipc:get-process-name", NativeScheme::getNameOfCurrentProcess},
};

}  // namespace tlv
