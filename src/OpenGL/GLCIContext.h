// Core Image drawing into an OpenGL canvas: a Core Image context whose
// target is the GL context current on the drawing thread. The source
// region is rendered into memory as premultiplied floats and drawn as a
// texture on the destination quad, with the GL state the caller set
// (viewport, matrices, blending).
// Thread: the holder of the canvas's context lock.
#pragma once

#import "platform/coreimage/CIContext.h"

@interface CIContext (OpenGL)
// A context drawing with the GL context current at each draw. Both
// arguments are unused: the current context is the canvas's, made so by
// the caller's lock.
+ (CIContext*)contextWithCGLContext:(void*)context pixelFormat:(void*)format options:(NSDictionary*)options;
@end

namespace tlv::opengl {
// A new context of the category's (autoreleased); calling it links the
// category in, as nothing names a category's symbols.
CIContext* gl_cicontext();
}  // namespace tlv::opengl
