// The nodes filters make: colour matrices over straight colours, the
// compositing operations, a separable Gaussian blur, affine transforms,
// pixellation and a zoom blur, and the gradient and checkerboard
// generators (infinite extents).
// Thread: any (ImageNode.h).
#pragma once

#include "platform/coreimage/ImageNode.h"

namespace tlv::coreimage {

// out = m · (r, g, b, a) + bias on straight colours, rows red, green,
// blue, alpha; results held to 0 to 1, then premultiplied.
struct ColourMatrix {
  double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  double bias[4] = {0, 0, 0, 0};

  bool isIdentity() const;
  // This, then `next`.
  ColourMatrix then(const ColourMatrix& next) const;
  static ColourMatrix alphaScale(double f);
};

// Within the input's extent only: pixels outside it stay transparent.
NodeRef colour_matrix_node(NodeRef input, const ColourMatrix& m);

enum class Compositing { sourceOver, multiply, addition };
// The foreground over (multiplied with, added to) the background; the
// extent is both extents' union.
NodeRef composite_node(Compositing op, NodeRef foreground, NodeRef background);

// Premultiplied samples convolved with a Gaussian of standard deviation
// `sigma` in two passes, cut at 3 sigma; outside the input's extent it is
// transparent. The extent grows by 3 sigma on every side.
NodeRef blur_node(NodeRef input, double sigma);

// The input moved by the transform (y up), sampled bilinearly within its
// extent: the output's extent is the transformed extent's bounding box and
// nothing outside the transformed image is drawn.
NodeRef affine_node(NodeRef input, const drawing::Affine& t);

// Squares of `scale` pixels, one centred on `centre`, each the colour of
// the input at its centre.
NodeRef pixellate_node(NodeRef input, drawing::Point centre, double scale);
// Each point the mean of the input along the line towards the centre, over
// `amount` pixels (or to the centre, when nearer).
NodeRef zoom_blur_node(NodeRef input, drawing::Point centre, double amount);

// Straight colours, infinite extents.
NodeRef linear_gradient_node(drawing::Point p0, drawing::Point p1, const drawing::Colour& c0, const drawing::Colour& c1);
NodeRef radial_gradient_node(drawing::Point centre, double r0, double r1, const drawing::Colour& c0,
                             const drawing::Colour& c1);
// Squares of `width` pixels, a corner at the centre, colour0 up and right
// of it; a sharpness below 1 blends the squares over a band of their edges.
NodeRef checkerboard_node(drawing::Point centre, const drawing::Colour& c0, const drawing::Colour& c1, double width,
                          double sharpness);

}  // namespace tlv::coreimage
