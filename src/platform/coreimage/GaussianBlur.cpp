// The Gaussian blur: a horizontal pass over the input's rows, then a
// vertical pass over the result, each a 1-D kernel of 2K + 1 taps (K the
// whole part of 3 sigma) normalised to 1. Rows outside the input's extent
// are transparent and skipped.
// Thread: any (ImageNode.h).
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/coreimage/BlurKernels.h"
#include "platform/coreimage/FilterNodes.h"

namespace tlv::coreimage {

namespace {

// ---- helpers -------------------------------------------------------------------

// Standard deviations are held below this: larger blurs would ask for
// regions no image can have.
constexpr double LARGEST_SIGMA = double(1 << 16);
// The vertical pass's strips: 16 pixels, the AVX2 loop's width.
constexpr int STRIP_FLOATS = 64;

std::vector<float> kernel(double sigma, int reach) {
  std::vector<double> g(static_cast<size_t>(2 * reach + 1));
  double sum = 0;
  for (int k = -reach; k <= reach; k++) sum += g[static_cast<size_t>(k + reach)] = std::exp(-k * k / (2 * sigma * sigma));
  std::vector<float> w(g.size());
  for (size_t i = 0; i < g.size(); i++) w[i] = static_cast<float>(g[i] / sum);
  return w;
}

float* floats(PremultipliedPixel* p) { return reinterpret_cast<float*>(p); }
const float* floats(const PremultipliedPixel* p) { return reinterpret_cast<const float*>(p); }

// ---- node ------------------------------------------------------------------------

class BlurNode final : public ImageNode {
 public:
  BlurNode(NodeRef input, double sigma, int reach)
      : ImageNode(grown_extent(input->extent(), 3 * sigma)),
        input_(std::move(input)),
        reach_(reach),
        weights_(kernel(sigma, reach)) {}

  void render(Tile& out) const override {
    const Region r = intersection(out.region(), region_of(extent()));
    if (r.empty()) return;
    const int k = reach_, taps = 2 * k + 1;
    // The input's rows the output reaches, every column padded by K.
    const Region inputPixels = region_of(input_->extent());
    const int y0 = std::max(r.y - k, inputPixels.y), y1 = std::min(r.maxY() + k, inputPixels.maxY());
    if (y1 <= y0) return;
    const Tile in = coreimage::render(*input_, {r.x - k, y0, r.w + 2 * k, y1 - y0});

    // Horizontal: the rows of `across` are those of `in`, its columns r's.
    Tile across({r.x, y0, r.w, y1 - y0}, false);
    for (int y = y0; y < y1; y++) blur_row(floats(in.row(y)), floats(across.row(y)), r.w, weights_.data(), taps);
    // Vertical: output row y sums rows y - K to y + K of `across`, those it
    // has, a strip of columns at a time: the rows a strip's sums share stay
    // in the nearest cache from one output row to the next.
    const size_t stride = 4 * static_cast<size_t>(r.w);
    const int floatsAcross = 4 * r.w;
    for (int x = 0; x < floatsAcross; x += STRIP_FLOATS) {
      const int n = std::min(STRIP_FLOATS, floatsAcross - x);
      for (int y = r.y; y < r.maxY(); y++) {
        const int from = std::max(y - k, y0), to = std::min(y + k, y1 - 1);
        if (to < from) continue;
        // Rows lie from the top: `to` comes first in memory.
        blur_columns(floats(across.row(to)) + x, stride, floats(out.row(y) + (r.x - out.region().x)) + x, n,
                     weights_.data() + (k - (to - y)), to - from + 1);
      }
    }
  }

 private:
  static Extent grown_extent(const Extent& e, double by) {
    if (e.isInfinite() || e.isEmpty()) return e;
    return {e.x - by, e.y - by, e.w + 2 * by, e.h + 2 * by};
  }

  NodeRef input_;
  int reach_;
  std::vector<float> weights_;  // 2K + 1, symmetric
};

}  // namespace

// ---- entry point ---------------------------------------------------------------

NodeRef blur_node(NodeRef input, double sigma) {
  if (!(sigma > 0) || input->extent().isEmpty()) return input;
  sigma = std::min(sigma, LARGEST_SIGMA);
  const int reach = static_cast<int>(std::floor(3 * sigma));
  return std::make_shared<BlurNode>(std::move(input), sigma, reach);
}

}  // namespace tlv::coreimage
