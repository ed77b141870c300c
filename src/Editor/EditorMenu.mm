// The Editor menu: the core's list of the editor's actions and their keys
// as menu items for the first responder.
// Thread: main.
#import "Editor/Editor.h"

#include "Editor/Keys.h"
#include "Editor/PlatformText.h"

namespace tlv::editor {

void add_editor_menu(NSMenu* main) {
  NSMenu* editor = [[[NSMenu alloc] initWithTitle:@"Editor"] autorelease];
  NSMenu* marks = nil;
  for (const MenuItem& i : editor_menu()) {
    NSMenu* into = editor;
    if (!i.submenu.empty()) {
      if (marks == nil) {
        marks = [[[NSMenu alloc] initWithTitle:ns_utf8(i.submenu)] autorelease];
        [[editor addItemWithTitle:ns_utf8(i.submenu) action:NULL keyEquivalent:@""] setSubmenu:marks];
      }
      into = marks;
    }
    NSMenuItem* item = [into addItemWithTitle:ns_utf8(i.title)
                                       action:NSSelectorFromString(ns_utf8(i.action))
                                keyEquivalent:ns_string(i.key)];
    if (!i.key.empty())
      [item setKeyEquivalentModifierMask:(i.command ? NSUInteger(NSCommandKeyMask) : 0u) |
                                          (i.control ? NSUInteger(NSControlKeyMask) : 0u)];
    [item setTarget:nil];
  }
  [[main addItemWithTitle:@"Editor" action:NULL keyEquivalent:@""] setSubmenu:editor];
}

}  // namespace tlv::editor
