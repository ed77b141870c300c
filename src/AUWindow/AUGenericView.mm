// The generic parameter editor: controls made from the unit's rows, values
// read from the unit and set on it, and its listener, which hops to the
// main thread once per burst of changes.
// Thread: main; the listener's calls on whichever thread tells a change.
#import "AUWindow/AUGenericView.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "AUWindow/ParameterRows.h"
#include "platform/audiounit/ParameterListeners.h"
#include "platform/audiounit/Unit.h"
#include "platform/mainthread/MainThread.h"

@interface AUGenericView ()
- (void)layOut;
- (void)sliderMoved:(id)sender;
- (void)valueTyped:(id)sender;
- (void)elementTyped:(id)sender;
- (void)listen;
- (void)show:(float)value at:(const tlv::au::ParameterAddress&)address;
- (void)countUpdate;
@end

namespace tlv::auwindow {

namespace {

constexpr double WIDTH = 600, ROW = 26, MARGIN = 10;
constexpr double NAME_W = 180, SLIDER_W = 220, FIELD_W = 100, UNIT_W = 60;

NSString* ns(const std::string& s) { return [NSString stringWithUTF8String:s.c_str()]; }

NSTextField* label(NSView* parent, NSRect frame, NSString* text) {
  NSTextField* l = [[[NSTextField alloc] initWithFrame:frame] autorelease];
  [l setStringValue:text];
  [l setEditable:NO];
  [l setSelectable:NO];
  [l setBezeled:NO];
  [l setDrawsBackground:NO];
  [parent addSubview:l];
  return l;
}

}  // namespace

// The link between the listener, which any thread may call, and the view:
// `view` is set and cleared on the main thread only, and a hop that finds
// it cleared does nothing. The values told travel with the change: a unit
// that applies a timed change on its sample still answers the old value
// when it is told.
struct ViewLink {
  AUGenericView* view = nil;  // main thread only; not retained
  std::mutex mutex;           // guards the two below
  std::vector<std::pair<au::ParameterAddress, float>> told;
  bool everything = false;    // a preset: read every value back
  bool posted = false;        // a hop is on its way
};

class ViewListener final : public au::ParameterListener {
 public:
  explicit ViewListener(std::shared_ptr<ViewLink> link) : link_(std::move(link)) {}
  void parameterChanged(const au::Unit*, const au::ParameterAddress& a, float v) override {
    std::lock_guard<std::mutex> lock(link_->mutex);
    link_->told.emplace_back(a, v);
    post();
  }
  void unitChanged(const au::Unit*) override {
    std::lock_guard<std::mutex> lock(link_->mutex);
    link_->everything = true;
    post();
  }

 private:
  // One hop at a time; changes told meanwhile go with it. Caller holds the
  // link's mutex.
  void post() {
    if (link_->posted) return;
    link_->posted = true;
    std::weak_ptr<ViewLink> weak = link_;
    platform::MainThread::performLater([weak] {
      std::shared_ptr<ViewLink> link = weak.lock();
      if (!link) return;
      std::vector<std::pair<au::ParameterAddress, float>> told;
      bool everything;
      {
        std::lock_guard<std::mutex> lock(link->mutex);
        told.swap(link->told);
        everything = link->everything;
        link->everything = link->posted = false;
      }
      if (link->view == nil) return;
      if (everything) [link->view refreshValues];
      for (const auto& [address, value] : told) [link->view show:value at:address];
      [link->view countUpdate];
    });
  }
  std::shared_ptr<ViewLink> link_;
};

struct RowControls {
  size_t section;
  const ParameterRow* row;
  NSControl* slider;   // slider or check box
  NSTextField* field;
  NSTextField* name;
};

struct GenericViewState {
  std::shared_ptr<au::Unit> unit;
  std::vector<ScopeSection> sections;
  std::vector<uint32_t> shown;  // element shown, per section
  std::vector<NSTextField*> elementFields;  // per section; nil for one element
  std::vector<RowControls> rows;
  std::shared_ptr<ViewLink> link = std::make_shared<ViewLink>();
  ViewListener listener{link};
  unsigned long updates = 0;

  au::ParameterAddress address(const RowControls& r) const {
    return {r.row->id, sections[r.section].scope, shown[r.section]};
  }
};

}  // namespace tlv::auwindow

using tlv::auwindow::GenericViewState;
using tlv::auwindow::RowControls;

@interface AUGenericView ()
- (void)showRow:(const RowControls&)row value:(float)value;
@end

@implementation AUGenericView

- (id)initWithAudioUnit:(const std::shared_ptr<tlv::au::Unit>*)unit {
  if ((self = [super initWithFrame:NSMakeRect(0, 0, tlv::auwindow::WIDTH, 100)]) == nil) return nil;
  state_ = new GenericViewState;
  state_->unit = *unit;
  state_->sections = tlv::auwindow::parameter_sections(*state_->unit);
  state_->shown.assign(state_->sections.size(), 0);
  state_->link->view = self;
  [self layOut];
  [self refreshValues];
  [self listen];
  return self;
}

- (void)dealloc {
  tlv::au::ParameterListeners::shared().removeAll(&state_->listener);
  state_->link->view = nil;
  delete state_;
  [super dealloc];
}

- (BOOL)isFlipped {
  return YES;
}

- (void)layOut {
  using namespace tlv::auwindow;
  double y = MARGIN;
  for (size_t s = 0; s < state_->sections.size(); s++) {
    const ScopeSection& section = state_->sections[s];
    label(self, NSMakeRect(MARGIN, y, NAME_W, ROW - 4), ns(std::string(scope_name(section.scope)) + " parameters"));
    NSTextField* element = nil;
    if (section.elements > 1) {
      label(self, NSMakeRect(MARGIN + NAME_W + 5, y, 120, ROW - 4),
            ns("Element (0-" + std::to_string(section.elements - 1) + ")"));
      element = [[[NSTextField alloc] initWithFrame:NSMakeRect(MARGIN + NAME_W + 130, y, 60, ROW - 4)] autorelease];
      [element setStringValue:@"0"];
      [element setTag:NSInteger(s)];
      [element setTarget:self];
      [element setAction:@selector(elementTyped:)];
      [self addSubview:element];
    }
    state_->elementFields.push_back(element);
    y += ROW;
    for (const ParameterRow& row : section.rows) {
      RowControls r{s, &row, nil, nil, nil};
      const NSInteger tag = NSInteger(state_->rows.size());
      r.name = label(self, NSMakeRect(MARGIN, y, NAME_W, ROW - 4), ns(row.name));
      const NSRect sliderFrame = NSMakeRect(MARGIN + NAME_W + 5, y, SLIDER_W, ROW - 4);
      if (row.boolean) {
        NSButton* box = [[[NSButton alloc] initWithFrame:sliderFrame] autorelease];
        [box setButtonType:NSSwitchButton];
        [box setTitle:@""];
        r.slider = box;
      } else {
        NSSlider* slider = [[[NSSlider alloc] initWithFrame:sliderFrame] autorelease];
        [slider setMinValue:row.minValue];
        [slider setMaxValue:row.maxValue];
        [slider setContinuous:YES];
        r.slider = slider;
      }
      [r.slider setTag:tag];
      [r.slider setTarget:self];
      [r.slider setAction:@selector(sliderMoved:)];
      [self addSubview:r.slider];
      r.field = [[[NSTextField alloc]
          initWithFrame:NSMakeRect(MARGIN + NAME_W + SLIDER_W + 10, y, FIELD_W, ROW - 4)] autorelease];
      [r.field setTag:tag];
      [r.field setTarget:self];
      [r.field setAction:@selector(valueTyped:)];
      [self addSubview:r.field];
      label(self, NSMakeRect(MARGIN + NAME_W + SLIDER_W + FIELD_W + 15, y, UNIT_W, ROW - 4), ns(row.unitText));
      state_->rows.push_back(r);
      y += ROW;
    }
  }
  // Tab goes down the value fields, then to the element fields.
  NSTextField* previous = nil;
  for (RowControls& r : state_->rows) {
    if (previous != nil) [previous setNextKeyView:r.field];
    previous = r.field;
  }
  for (NSTextField* e : state_->elementFields)
    if (e != nil) {
      if (previous != nil) [previous setNextKeyView:e];
      previous = e;
    }
  [self setFrameSize:NSMakeSize(WIDTH, y + MARGIN)];
}

// Every address the rows can show, so a change to a slot not shown now is
// read when it is chosen.
- (void)listen {
  tlv::au::ParameterListeners& listeners = tlv::au::ParameterListeners::shared();
  for (const RowControls& r : state_->rows) {
    const tlv::auwindow::ScopeSection& section = state_->sections[r.section];
    for (uint32_t e = 0; e < section.elements; e++)
      listeners.add(state_->unit.get(), {r.row->id, section.scope, e}, &state_->listener);
  }
}

- (void)countUpdate {
  state_->updates++;
}

// Shows a value told for an address, in the row that shows it now.
- (void)show:(float)value at:(const tlv::au::ParameterAddress&)a {
  for (const RowControls& r : state_->rows) {
    const tlv::au::ParameterAddress shown = state_->address(r);
    if (shown.id == a.id && shown.scope == a.scope && shown.element == a.element) [self showRow:r value:value];
  }
}

- (void)showRow:(const RowControls&)r value:(float)v {
  if ([r.slider isKindOfClass:[NSButton class]])
    [(NSButton*)r.slider setState:v != 0 ? NSOnState : NSOffState];
  else
    [r.slider setDoubleValue:v];
  // A field being typed in keeps what is typed.
  if ([r.field currentEditor] == nil) [r.field setStringValue:tlv::auwindow::ns(tlv::auwindow::value_text(v))];
}

- (void)refreshValues {
  for (const RowControls& r : state_->rows) {
    const tlv::au::ParameterAddress a = state_->address(r);
    float v = 0;
    const bool known = state_->unit->getParameter(a.id, a.scope, a.element, &v) == tlv::au::NoErr;
    [r.slider setEnabled:known];
    [r.field setEnabled:known];
    if (known) [self showRow:r value:v];
  }
}

// Sets the row's parameter on the unit and tells the other listeners; the
// render thread sees only the value.
- (void)setRow:(const RowControls&)r value:(float)value {
  const tlv::au::ParameterAddress a = state_->address(r);
  if (state_->unit->setParameterAt(a.id, a.scope, a.element, value, 0) != tlv::au::NoErr) {
    [self refreshValues];
    return;
  }
  tlv::au::ParameterListeners::shared().notify(state_->unit.get(), a, value, &state_->listener);
  [self showRow:r value:value];
  [r.field setStringValue:tlv::auwindow::ns(tlv::auwindow::value_text(value))];
}

- (void)sliderMoved:(id)sender {
  const NSInteger i = [sender tag];
  if (i < 0 || size_t(i) >= state_->rows.size()) return;
  const RowControls& r = state_->rows[size_t(i)];
  const float v = [sender isKindOfClass:[NSButton class]] ? ([sender state] == NSOnState ? 1.0f : 0.0f)
                                                          : float([sender doubleValue]);
  [self setRow:r value:v];
}

- (void)valueTyped:(id)sender {
  const NSInteger i = [sender tag];
  if (i < 0 || size_t(i) >= state_->rows.size()) return;
  const RowControls& r = state_->rows[size_t(i)];
  const std::string text = [[sender stringValue] UTF8String];
  if (std::optional<float> v = tlv::auwindow::typed_value(*r.row, text))
    [self setRow:r value:*v];
  else
    [self refreshValues];
  [sender selectText:nil];
}

- (void)elementTyped:(id)sender {
  const NSInteger s = [sender tag];
  if (s < 0 || size_t(s) >= state_->sections.size()) return;
  const uint32_t count = state_->sections[size_t(s)].elements;
  const long e = std::max(0L, std::min(long(count) - 1, long([sender intValue])));
  state_->shown[size_t(s)] = uint32_t(e);
  [sender setStringValue:[NSString stringWithFormat:@"%ld", e]];
  [self refreshValues];
}

- (NSString*)unitName {
  return [NSString stringWithUTF8String:state_->unit->name()];
}
- (NSTextField*)firstValueField {
  return state_->rows.empty() ? nil : state_->rows.front().field;
}
- (NSUInteger)rowCount {
  return state_->rows.size();
}
- (NSControl*)sliderAtRow:(NSUInteger)row {
  return row < state_->rows.size() ? state_->rows[row].slider : nil;
}
- (NSTextField*)valueFieldAtRow:(NSUInteger)row {
  return row < state_->rows.size() ? state_->rows[row].field : nil;
}
- (NSString*)nameAtRow:(NSUInteger)row {
  return row < state_->rows.size() ? [state_->rows[row].name stringValue] : nil;
}
- (NSTextField*)elementFieldOfSection:(NSUInteger)section {
  return section < state_->elementFields.size() ? state_->elementFields[section] : nil;
}
- (NSUInteger)sectionCount {
  return state_->sections.size();
}
- (unsigned long)updatesApplied {
  return state_->updates;
}

@end
