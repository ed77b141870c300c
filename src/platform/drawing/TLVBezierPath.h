// Our path: an NSBezierPath (so the platform's class tests hold) whose
// geometry is its own, guarded by a lock of its own, with tight bounds,
// a non-zero winding hit test and transforms; drawing takes a copy of any
// path's elements.
// Thread: any; every message takes the path's guard for its own work only,
// so a path changed by one thread and drawn by another is never torn.
#pragma once

#import <AppKit/NSBezierPath.h>

#include "platform/drawing/PathGeometry.h"

namespace tlv::drawing {
struct PathStore;
}

@interface TLVBezierPath : NSBezierPath {
  tlv::drawing::PathStore* store_;  // owned
}
// A new path (autoreleased) holding the geometry, line width and winding
// rule given.
+ (TLVBezierPath*)pathWithGeometry:(tlv::drawing::PathGeometry)geometry;
// The geometry and its guard, for geometry_of.
- (tlv::drawing::PathStore*)pathStore;
@end

namespace tlv::drawing {

// A copy of a path's geometry and line width: under its guard for ours,
// element by element for the platform's own paths.
PathGeometry geometry_of(NSBezierPath* path);

}  // namespace tlv::drawing
