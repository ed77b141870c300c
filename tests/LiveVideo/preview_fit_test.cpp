// The preview view's placement by hand: a display aspect fitted into
// bounds of either shape, the same aspect, bounds away from the origin,
// and sizes that leave nothing to draw.
#include <gtest/gtest.h>

#include "LiveVideo/PreviewFit.h"

namespace tlv_test {
namespace {

using tlv::livevideo::FitRect;
using tlv::livevideo::preview_fit;

TEST(PreviewFitTest, TheDisplayAspectFitsIntoTheBounds) {
  struct row {
    FitRect bounds;
    double displayWidth, displayHeight;
    FitRect fit;
    const char* why;
  } rows[] = {
      {{0, 0, 800, 400}, 640, 480, {400.0 / 3, 0, 1600.0 / 3, 400}, "wide bounds: full height, centred across"},
      {{0, 0, 400, 800}, 640, 480, {0, 250, 400, 300}, "tall bounds: full width, centred up and down"},
      {{0, 0, 320, 240}, 640, 480, {0, 0, 320, 240}, "the same aspect fills them"},
      {{10, 20, 800, 400}, 640, 480, {10 + 400.0 / 3, 20, 1600.0 / 3, 400}, "bounds away from the origin"},
      {{0, 0, 800, 400}, 0, 480, {}, "no display size yet"},
      {{0, 0, 0, 400}, 640, 480, {}, "bounds without a width"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    const FitRect f = preview_fit(r.bounds, r.displayWidth, r.displayHeight);
    EXPECT_DOUBLE_EQ(f.x, r.fit.x);
    EXPECT_DOUBLE_EQ(f.y, r.fit.y);
    EXPECT_DOUBLE_EQ(f.width, r.fit.width);
    EXPECT_DOUBLE_EQ(f.height, r.fit.height);
  }
}

}  // namespace
}  // namespace tlv_test
