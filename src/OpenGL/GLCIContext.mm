// Core Image drawing into an OpenGL canvas (GLCIContext.h).
// Thread: the holder of the canvas's context lock.
#import "OpenGL/GLCIContext.h"

#include <GL/gl.h>

#include <cmath>
#include <vector>

@interface TLVGLCIContext : CIContext
@end

@implementation TLVGLCIContext

- (BOOL)drawImage:(CIImage*)image inRect:(NSRect)inRect fromRect:(NSRect)fromRect {
  const double x0 = std::floor(fromRect.origin.x), y0 = std::floor(fromRect.origin.y);
  const double x1 = std::ceil(fromRect.origin.x + fromRect.size.width);
  const double y1 = std::ceil(fromRect.origin.y + fromRect.size.height);
  const double w = x1 - x0, h = y1 - y0;
  if (image == nil || !(w >= 1) || !(h >= 1) || w * h > 64.0 * 1024 * 1024) return NO;
  const size_t rowBytes = static_cast<size_t>(w) * 4 * sizeof(float);
  std::vector<float> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  if (![self render:image
           toBitmap:pixels.data()
           rowBytes:static_cast<ptrdiff_t>(rowBytes)
             bounds:NSMakeRect(x0, y0, w, h)
             format:kCIFormatRGBAf
         colorSpace:nil])
    return NO;
  GLint unpackBuffer = 0, alignment = 4, rowLength = 0, skipRows = 0, skipPixels = 0, bound = 0;
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
  glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skipRows);
  glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skipPixels);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  if (unpackBuffer != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  const GLboolean textured = glIsEnabled(GL_TEXTURE_2D);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_RGBA, GL_FLOAT,
               pixels.data());
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  // The rendered rows run from the top: texture row 0 is the region's top.
  const float sx = static_cast<float>((fromRect.origin.x - x0) / w);
  const float sy = static_cast<float>((y1 - (fromRect.origin.y + fromRect.size.height)) / h);
  const float ex = static_cast<float>((fromRect.origin.x + fromRect.size.width - x0) / w);
  const float ey = static_cast<float>((y1 - fromRect.origin.y) / h);
  const float dx = static_cast<float>(inRect.origin.x), dy = static_cast<float>(inRect.origin.y);
  const float dw = static_cast<float>(inRect.size.width), dh = static_cast<float>(inRect.size.height);
  glBegin(GL_QUADS);
  glTexCoord2f(sx, ey), glVertex2f(dx, dy);
  glTexCoord2f(ex, ey), glVertex2f(dx + dw, dy);
  glTexCoord2f(ex, sy), glVertex2f(dx + dw, dy + dh);
  glTexCoord2f(sx, sy), glVertex2f(dx, dy + dh);
  glEnd();
  glDeleteTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  if (!textured) glDisable(GL_TEXTURE_2D);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, skipRows);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, skipPixels);
  if (unpackBuffer != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
  return YES;
}

@end

@implementation CIContext (OpenGL)

+ (CIContext*)contextWithCGLContext:(void*)context pixelFormat:(void*)format options:(NSDictionary*)options {
  return [[[TLVGLCIContext alloc] init] autorelease];
}

@end

namespace tlv::opengl {
CIContext* gl_cicontext() { return [CIContext contextWithCGLContext:nullptr pixelFormat:nullptr options:nil]; }
}  // namespace tlv::opengl
