// The delegate's editor windows of hosted units: openAUView: and
// openAUCocoaView: by node number, and audioUnitEditorClosed:, which
// releases a controller whose window closed.
// Thread: main.
#import "Shell/TalvoroResources.h"

#include <memory>

#include "AUHost/AUHost.h"
#import "AUWindow/AUWindow.h"

// A category is reached by no symbol: this one is named to the linker.
extern "C" const int tlv_shell_au_editors = 0;

namespace {

// The node's unit, the graph's pending changes applied first; null when
// the graph knows no such node.
std::shared_ptr<tlv::au::Unit> updated_unit(id node) {
  if (![node respondsToSelector:@selector(intValue)]) return nullptr;
  std::shared_ptr<tlv::au::Unit> unit = tlv::AUHost::singleton.nodeUnit([node intValue]);
  if (unit) tlv::AUHost::singleton.updateGraph();
  return unit;
}

}  // namespace

@implementation TalvoroResources (AUEditors)

// The controller lives until its window closes and it sends
// audioUnitEditorClosed:; the delegate keeps no reference of its own.
- (BOOL)openAUView:(id)node {
  std::shared_ptr<tlv::au::Unit> unit = updated_unit(node);
  if (!unit || ![self windowed]) return NO;
  return [[AUWindow alloc] initWithAudioUnit:&unit forceGeneric:NO delegate:self] != nil;
}

- (BOOL)openAUCocoaView:(id)node {
  std::shared_ptr<tlv::au::Unit> unit = updated_unit(node);
  if (!unit || ![self windowed]) return NO;
  tlv::auwindow::open_generic_view_window(unit);
  return YES;
}

// Sent from inside the window's closing: the controller goes once that is
// over.
- (void)audioUnitEditorClosed:(id)controller {
  [controller autorelease];
}

@end
