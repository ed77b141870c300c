// The editor window, built in code: the process menu, the clock, the add and
// remove buttons above; the buffer table and the text in scroll views; the
// message board below. Its views are the editor's outlets.
// Thread: main.
#import "Editor/Editor.h"

#include <cfloat>

#import "Editor/SchemeDocument.h"
#import "Shell/TalvoroResources.h"

namespace tlv::editor {

namespace {

constexpr double BAR = 30, BOARD = 24, TABLE_WIDTH = 150;

NSButton* button(NSRect frame, NSString* title, SEL action, id target) {
  NSButton* b = [[[NSButton alloc] initWithFrame:frame] autorelease];
  [b setTitle:title];
  [b setBezelStyle:NSRoundedBezelStyle];
  [b setAction:action];
  [b setTarget:target];
  return b;
}

NSScrollView* scroller(NSRect frame) {
  NSScrollView* s = [[[NSScrollView alloc] initWithFrame:frame] autorelease];
  [s setHasVerticalScroller:YES];
  [s setBorderType:NSBezelBorder];
  return s;
}

}  // namespace

SchemeDocument* make_editor(TalvoroResources* resources) {
  const NSRect frame = NSMakeRect(10, 225, 720, 645);
  NSWindow* window = [[NSWindow alloc] initWithContentRect:frame
                                                 styleMask:NSTitledWindowMask | NSClosableWindowMask |
                                                           NSMiniaturizableWindowMask | NSResizableWindowMask
                                                   backing:NSBackingStoreBuffered
                                                     defer:NO];
  [window setReleasedWhenClosed:NO];
  [window setTitle:@"Editor"];
  NSView* content = [window contentView];
  const NSSize size = [content bounds].size;

  NSScrollView* textScroll =
      scroller(NSMakeRect(TABLE_WIDTH, BOARD, size.width - TABLE_WIDTH, size.height - BAR - BOARD));
  [textScroll setAutoresizingMask:NSViewWidthSizable | NSViewHeightSizable];
  const NSSize inner = [textScroll contentSize];
  SchemeDocument* editor = [[[SchemeDocument alloc] initWithFrame:NSMakeRect(0, 0, inner.width, inner.height)]
      autorelease];
  [editor setMinSize:NSMakeSize(0, inner.height)];
  [editor setMaxSize:NSMakeSize(FLT_MAX, FLT_MAX)];
  [editor setVerticallyResizable:YES];
  [editor setHorizontallyResizable:NO];
  [editor setAutoresizingMask:NSViewWidthSizable];
  [[editor textContainer] setContainerSize:NSMakeSize(inner.width, FLT_MAX)];
  [[editor textContainer] setWidthTracksTextView:YES];
  [editor setRichText:YES];
  [textScroll setDocumentView:editor];
  [content addSubview:textScroll];

  NSScrollView* tableScroll = scroller(NSMakeRect(0, BOARD, TABLE_WIDTH, size.height - BAR - BOARD));
  [tableScroll setAutoresizingMask:NSViewHeightSizable];
  NSTableView* table = [[[NSTableView alloc] initWithFrame:NSMakeRect(0, 0, TABLE_WIDTH, 100)] autorelease];
  NSTableColumn* column = [[[NSTableColumn alloc] initWithIdentifier:@"name"] autorelease];
  [[column headerCell] setStringValue:@"Buffers"];
  [column setWidth:TABLE_WIDTH - 20];
  [column setEditable:NO];
  [table addTableColumn:column];
  [table setDataSource:editor];
  [table setTarget:editor];
  [table setAction:@selector(changeTextStorage:)];
  [tableScroll setDocumentView:table];
  [content addSubview:tableScroll];

  const double top = size.height - BAR + 3;
  NSPopUpButton* popup = [[[NSPopUpButton alloc] initWithFrame:NSMakeRect(8, top, 200, 24) pullsDown:NO] autorelease];
  [popup setTarget:editor];
  [popup setAction:@selector(changeSchemeInterpreter:)];
  [popup setAutoresizingMask:NSViewMinYMargin];
  [content addSubview:popup];
  NSButton* clock = button(NSMakeRect(216, top, 90, 24), @"00:00:00", @selector(resetClock:), editor);
  [clock setAutoresizingMask:NSViewMinYMargin];
  [content addSubview:clock];
  NSButton* add = button(NSMakeRect(size.width - 68, top, 28, 24), @"+", @selector(addBuffer:), editor);
  NSButton* remove = button(NSMakeRect(size.width - 36, top, 28, 24), @"-", @selector(removeBuffer:), editor);
  [add setAutoresizingMask:NSViewMinXMargin | NSViewMinYMargin];
  [remove setAutoresizingMask:NSViewMinXMargin | NSViewMinYMargin];
  [content addSubview:add];
  [content addSubview:remove];

  NSTextField* board = [[[NSTextField alloc] initWithFrame:NSMakeRect(4, 2, size.width - 8, BOARD - 4)] autorelease];
  [board setEditable:NO];
  [board setSelectable:YES];
  [board setBezeled:NO];
  [board setDrawsBackground:NO];
  [board setAutoresizingMask:NSViewWidthSizable];
  [content addSubview:board];

  editor->_resources = resources;
  editor->_popup = popup;
  editor->_bufferView = table;
  editor->_messageView = board;
  editor->_add = add;
  editor->_remove = remove;
  editor->_editor_window = window;
  editor->_clock_button = clock;
  [editor awakeFromNib];
  return editor;
}

}  // namespace tlv::editor
