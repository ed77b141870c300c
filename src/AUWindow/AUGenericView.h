// The generic parameter editor of one unit: per scope a heading (with an
// element field where the scope has several elements or its parameters
// several values) and a row per parameter: name, a slider over its range
// (a check box for a switch), a value field and the unit text. It follows
// the unit: a change told by the parameter listeners reaches the view on
// the main thread; its own changes set the unit from the main thread and
// tell the other listeners. The view holds its unit alive.
// Thread: main.
#pragma once

#import <AppKit/AppKit.h>

#include <memory>

namespace tlv::au {
class Unit;
}
namespace tlv::auwindow {
struct GenericViewState;
}

@interface AUGenericView : NSView {
 @public
  tlv::auwindow::GenericViewState* state_;
}
- (id)initWithAudioUnit:(const std::shared_ptr<tlv::au::Unit>*)unit;
// The unit's name, for the window title.
- (NSString*)unitName;
// The value field of the first row, which takes the first typing.
- (NSTextField*)firstValueField;
// Reads every shown value back from the unit.
- (void)refreshValues;
// Controls by row (rows counted over the sections in order); for tests.
- (NSUInteger)rowCount;
- (NSControl*)sliderAtRow:(NSUInteger)row;  // an NSSlider, or an NSButton check box
- (NSTextField*)valueFieldAtRow:(NSUInteger)row;
- (NSString*)nameAtRow:(NSUInteger)row;
// The element field of a section; nil when the section has one element.
- (NSTextField*)elementFieldOfSection:(NSUInteger)section;
- (NSUInteger)sectionCount;
// Changes applied since the view opened, told by other listeners; for tests.
- (unsigned long)updatesApplied;
@end
