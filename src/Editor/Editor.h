// The editor as the application shell makes it: an editor window built in
// code around a new SchemeDocument, and the Editor menu.
// Thread: main.
#pragma once

#import <AppKit/AppKit.h>

@class SchemeDocument;
@class TalvoroResources;

namespace tlv::editor {

// A new editor window, shown, its editor set up and showing buffer 0.
SchemeDocument* make_editor(TalvoroResources* resources);

// Adds the Editor menu, every action of the editor with its key
// equivalent, to the main menu; the actions go to the first responder.
void add_editor_menu(NSMenu* main);

}  // namespace tlv::editor
