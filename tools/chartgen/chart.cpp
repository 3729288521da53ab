// Draws the sample colour chart band by band, top to bottom.
#include "tools/chartgen/chart.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace sorvane::chartgen {

namespace {

using rgb = std::array<float, 3>;

// Maps 0..255 byte components to 0..1.
rgb from_bytes(int r, int g, int b) { return {r / 255.0f, g / 255.0f, b / 255.0f}; }

// Hue in degrees, saturation and lightness in 0..1.
rgb hsl(float hue, float s, float l) {
  // Chroma is full at lightness 0.5 and zero at 0 or 1. Example: hue 0, s 1, l 0.5 gives c = 1, x
  // = 0, m = 0, which is pure red.
  const float c = (1.0f - std::fabs(2.0f * l - 1.0f)) * s;
  // Picks sector 0..5 of the hue circle, 60 degrees each; hue 360 wraps to 0.
  const float h = std::fmod(hue, 360.0f) / 60.0f;
  const float x = c * (1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f));
  rgb v{};
  if (h < 1) v = {c, x, 0};
  else if (h < 2) v = {x, c, 0};
  else if (h < 3) v = {0, c, x};
  else if (h < 4) v = {0, x, c};
  else if (h < 5) v = {x, 0, c};
  else v = {c, 0, x};
  // Shifts all channels together so that lightness sets their midpoint.
  const float m = l - c / 2.0f;
  return {v[0] + m, v[1] + m, v[2] + m};
}

class painter {
 public:
  explicit painter(ofxhost::image& img) : img_(img) {}
  int width() const { return img_.width(); }
  int height() const { return img_.height(); }
  // Row counted from the top of the picture.
  void put(int x, int row, const rgb& c) {
    const OfxRectI& b = img_.bounds();
    // Picture row 0 maps to image row b.y2 - 1, so bands are laid out from the top whatever the
    // bounds.
    img_.set(b.x1 + x, b.y2 - 1 - row, {c[0], c[1], c[2], 1.0f});
  }
  template <class Colour>
  void band(int top, int bottom, Colour colour) {
    for (int row = top; row < bottom; ++row)
      for (int x = 0; x < width(); ++x) put(x, row, colour(x, row));
  }
  // Equal patches across the band, framed by a dark border.
  void patches(int top, int bottom, const std::vector<rgb>& colours) {
    // The border grows with width: 1 pixel below 960 wide, 2 at 960, 4 at 1920.
    const int border = std::max(1, width() / 480);
    const rgb frame{0.1f, 0.1f, 0.1f};
    const int n = static_cast<int>(colours.size());
    band(top, bottom, [&](int x, int row) {
      // The patch index comes from x, capped at n - 1. Edges use the same integer split, so
      // patches tile the width without gaps. With 10 patches across 200 pixels, x = 10 is patch 0,
      // spanning 0..19.
      const int i = std::min(n - 1, x * n / width());
      const int left = i * width() / n, right = (i + 1) * width() / n;
      const bool edge = x < left + border || x >= right - border || row < top + border || row >= bottom - border;
      return edge ? frame : colours[static_cast<std::size_t>(i)];
    });
  }

 private:
  ofxhost::image& img_;
};

}  // namespace

void draw_chart(ofxhost::image& chart) {
  painter p(chart);
  const int w = p.width(), h = p.height();
  // An empty image has nothing to draw.
  if (w == 0 || h == 0) return;
  // Band edges are rounded fractions of height, and each band starts where the previous one ends,
  // so the rows tile fully. At 100 rows, 0.10 maps to 10.
  const auto at = [h](double fraction) { return static_cast<int>(std::lround(fraction * h)); };
  // Runs from 0 at the left column to exactly 1 at the right; a one-pixel-wide image gets 0.
  const auto ramp = [w](int x) { return w > 1 ? static_cast<float>(x) / static_cast<float>(w - 1) : 0.0f; };

  p.band(at(0.00), at(0.10), [&](int x, int) { return rgb{ramp(x), ramp(x), ramp(x)}; });
  p.band(at(0.10), at(0.16), [&](int x, int) {
    // Eleven steps 0, 0.1 .. 1.0. x * 11 / w reaches 10 only in the last columns, from x = 182 of
    // 200.
    const float step = std::min(10, x * 11 / w) / 10.0f;
    return rgb{step, step, step};
  });
  p.band(at(0.16), at(0.23), [&](int x, int) { return rgb{ramp(x), 0, 0}; });
  p.band(at(0.23), at(0.30), [&](int x, int) { return rgb{0, ramp(x), 0}; });
  p.band(at(0.30), at(0.37), [&](int x, int) { return rgb{0, 0, ramp(x)}; });
  const int sweep_top = at(0.37), sweep_bottom = at(0.62);
  p.band(sweep_top, sweep_bottom, [&](int x, int row) {
    // Lightness falls from 0.9 on the top row to 0.1 on the bottom; a one-row sweep uses 0.5
    // throughout.
    const float down = sweep_bottom - sweep_top > 1
                           ? static_cast<float>(row - sweep_top) / static_cast<float>(sweep_bottom - sweep_top - 1)
                           : 0.5f;
    return hsl(360.0f * static_cast<float>(x) / static_cast<float>(w), 1.0f, 0.9f - 0.8f * down);
  });
  p.patches(at(0.62), at(0.81),
            {
                from_bytes(255, 224, 196),  // very light skin
                from_bytes(234, 192, 160),  // light skin
                from_bytes(194, 150, 130),  // medium light skin
                from_bytes(198, 134, 66),   // medium skin
                from_bytes(141, 85, 36),    // medium dark skin
                from_bytes(94, 58, 40),     // dark skin
                from_bytes(98, 122, 157),   // blue sky
                from_bytes(135, 190, 235),  // pale sky
                from_bytes(64, 110, 180),   // deep sky
                from_bytes(87, 108, 67),    // foliage
            });
  // The last band runs to the full height, so rounding never leaves bottom rows unpainted.
  p.patches(at(0.81), h,
            {
                rgb{1, 0, 0}, rgb{0, 1, 0}, rgb{0, 0, 1}, rgb{0, 1, 1}, rgb{1, 0, 1}, rgb{1, 1, 0},
                rgb{0, 0, 0}, rgb{0.4663f, 0.4663f, 0.4663f}, rgb{0.5f, 0.5f, 0.5f}, rgb{1, 1, 1},
            });
}

}  // namespace sorvane::chartgen
