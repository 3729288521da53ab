// Points, rectangles, colours and 2-D transforms of the kit. Coordinates are
// frame units (points) as doubles; a rectangle is (left, top, right, bottom).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace VSTGUI {

using CCoord = double;
using UTF8String = std::string;
using UTF8StringPtr = char const*;

// Mutators change the point in place and return it for chaining; the operators return new points.
struct CPoint {
    CCoord x = 0;
    CCoord y = 0;
    constexpr CPoint() = default;
    constexpr CPoint(CCoord x, CCoord y) : x(x), y(y) {}
    CPoint& offset(CCoord dx, CCoord dy) {
        x += dx;
        y += dy;
        return *this;
    }
    CPoint& offset(CPoint const& p) { return offset(p.x, p.y); }
    CPoint& offsetInverse(CPoint const& p) { return offset(-p.x, -p.y); }
    CPoint operator+(CPoint const& o) const { return {x + o.x, y + o.y}; }
    CPoint operator-(CPoint const& o) const { return {x - o.x, y - o.y}; }
    CPoint operator-() const { return {-x, -y}; }
    CPoint& operator+=(CPoint const& o) { return offset(o); }
    CPoint& operator-=(CPoint const& o) { return offsetInverse(o); }
    // Exact double comparison: (0.1 + 0.2, 0) differs from (0.3, 0).
    bool operator==(CPoint const& o) const { return x == o.x && y == o.y; }
    bool operator!=(CPoint const& o) const { return !(*this == o); }
};

// Nothing keeps left <= right or top <= bottom; normalize() restores that, and isEmpty() counts
// inverted rectangles as empty.
struct CRect {
    CCoord left = 0;
    CCoord top = 0;
    CCoord right = 0;
    CCoord bottom = 0;

    constexpr CRect() = default;
    constexpr CRect(CCoord l, CCoord t, CCoord r, CCoord b) : left(l), top(t), right(r), bottom(b) {}
    // The second point is a size, not a corner: origin (10, 20), size (30, 40) gives (10, 20, 40,
    // 60).
    CRect(CPoint const& origin, CPoint const& size)
        : left(origin.x), top(origin.y), right(origin.x + size.x), bottom(origin.y + size.y) {}

    CCoord getWidth() const { return right - left; }
    CCoord getHeight() const { return bottom - top; }
    // Keeps the left edge; only the right one moves.
    CRect& setWidth(CCoord w) {
        right = left + w;
        return *this;
    }
    CRect& setHeight(CCoord h) {
        bottom = top + h;
        return *this;
    }
    CPoint getTopLeft() const { return {left, top}; }
    CPoint getTopRight() const { return {right, top}; }
    CPoint getBottomLeft() const { return {left, bottom}; }
    CPoint getBottomRight() const { return {right, bottom}; }
    CPoint getSize() const { return {getWidth(), getHeight()}; }
    // E.g. (0, 0, 10, 20) has centre (5, 10).
    CPoint getCenter() const { return {left + getWidth() / 2, top + getHeight() / 2}; }
    CRect& setTopLeft(CPoint const& p) {
        left = p.x;
        top = p.y;
        return *this;
    }
    CRect& setSize(CPoint const& s) {
        right = left + s.x;
        bottom = top + s.y;
        return *this;
    }
    CRect& offset(CCoord dx, CCoord dy) {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
        return *this;
    }
    CRect& offset(CPoint const& p) { return offset(p.x, p.y); }
    CRect& offsetInverse(CPoint const& p) { return offset(-p.x, -p.y); }
    // Keeps the size; e.g. (5, 5, 15, 25).moveTo(0, 0) gives (0, 0, 10, 20).
    CRect& moveTo(CCoord x, CCoord y) { return offset(x - left, y - top); }
    CRect& moveTo(CPoint const& p) { return moveTo(p.x, p.y); }
    // Shrinks each side by dx or dy: (0, 0, 10, 10).inset(2, 3) gives (2, 3, 8, 7); negative
    // values grow it, and large ones invert it.
    CRect& inset(CCoord dx, CCoord dy) {
        left += dx;
        right -= dx;
        top += dy;
        bottom -= dy;
        return *this;
    }
    CRect& inset(CPoint const& p) { return inset(p.x, p.y); }
    CRect& extend(CCoord dx, CCoord dy) { return inset(-dx, -dy); }
    // Moved so that its top-left corner is at the origin.
    CRect& originize() { return offset(-left, -top); }
    // Swaps edges per axis: (10, 0, 0, 5) becomes (0, 0, 10, 5).
    CRect& normalize() {
        if (left > right) std::swap(left, right);
        if (top > bottom) std::swap(top, bottom);
        return *this;
    }
    // A zero-width or zero-height rectangle counts as empty.
    bool isEmpty() const { return right <= left || bottom <= top; }
    // Left and top edges inclusive, right and bottom exclusive.
    bool pointInside(CPoint const& p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    // Shared edges count as inside: a rectangle is inside itself.
    bool rectInside(CRect const& r) const {
        return r.left >= left && r.right <= right && r.top >= top && r.bottom <= bottom;
    }
    // Strict tests, so rectangles that only touch do not overlap: (0, 0, 10, 10) and (10, 0, 20,
    // 10) give false.
    bool rectOverlap(CRect const& r) const {
        return right > r.left && left < r.right && bottom > r.top && top < r.bottom;
    }
    // Intersection; an empty rectangle when they do not overlap.
    CRect& bound(CRect const& r) {
        left = std::max(left, r.left);
        top = std::max(top, r.top);
        // Right and bottom never drop below left and top: (0, 0, 10, 10) bound (20, 20, 30, 30)
        // gives (20, 20, 20, 20), empty rather than inverted.
        right = std::max(left, std::min(right, r.right));
        bottom = std::max(top, std::min(bottom, r.bottom));
        return *this;
    }
    CRect& unite(CRect const& r) {
        // An empty operand is skipped and an empty this takes r's value, so a default (0, 0, 0, 0)
        // never pulls the union toward the origin.
        if (r.isEmpty()) return *this;
        if (isEmpty()) return *this = r;
        left = std::min(left, r.left);
        top = std::min(top, r.top);
        right = std::max(right, r.right);
        bottom = std::max(bottom, r.bottom);
        return *this;
    }
    // Centred in `r`, size kept.
    CRect& centerInside(CRect const& r) {
        CPoint c = r.getCenter();
        // E.g. a 10×10 rectangle in (0, 0, 100, 50): the centre is (50, 25), so it moves to (45,
        // 20).
        return moveTo(c.x - getWidth() / 2, c.y - getHeight() / 2);
    }
    // Grown outwards to whole numbers.
    CRect& makeIntegral() {
        // E.g. (0.5, 1.2, 9.1, 9.9) becomes (0, 1, 10, 10).
        left = std::floor(left);
        top = std::floor(top);
        right = std::ceil(right);
        bottom = std::ceil(bottom);
        return *this;
    }
    bool operator==(CRect const& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(CRect const& o) const { return !(*this == o); }
};

struct CColor {
    // A default colour is opaque white.
    uint8_t red = 255;
    uint8_t green = 255;
    uint8_t blue = 255;
    uint8_t alpha = 255;
    constexpr CColor() = default;
    constexpr CColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) : red(r), green(g), blue(b), alpha(a) {}
    bool operator==(CColor const& o) const {
        return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
    }
    bool operator!=(CColor const& o) const { return !(*this == o); }
};

// Transparent keeps white colour channels with zero alpha.
inline constexpr CColor kTransparentCColor{255, 255, 255, 0};
inline constexpr CColor kBlackCColor{0, 0, 0, 255};
inline constexpr CColor kWhiteCColor{255, 255, 255, 255};
inline constexpr CColor kGreyCColor{127, 127, 127, 255};
inline constexpr CColor kRedCColor{255, 0, 0, 255};
inline constexpr CColor kGreenCColor{0, 255, 0, 255};
inline constexpr CColor kBlueCColor{0, 0, 255, 255};
inline constexpr CColor kMagentaCColor{255, 0, 255, 255};

// An affine transform x' = m11 x + m12 y + dx, y' = m21 x + m22 y + dy.
struct CGraphicsTransform {
    // Defaults form the identity transform.
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
    CGraphicsTransform& translate(double x, double y) {
        dx += x;
        dy += y;
        return *this;
    }
    CGraphicsTransform& translate(CPoint const& p) { return translate(p.x, p.y); }
    // Scales rows, translation included, so the scale applies after the existing transform:
    // translate(10, 0) then scale(2, 2) maps (1, 0) to (22, 0).
    CGraphicsTransform& scale(double sx, double sy) {
        m11 *= sx;
        m12 *= sx;
        dx *= sx;
        m21 *= sy;
        m22 *= sy;
        dy *= sy;
        return *this;
    }
    CPoint transform(CPoint p) const { return {m11 * p.x + m12 * p.y + dx, m21 * p.x + m22 * p.y + dy}; }
    // This transform applied after `t`.
    CGraphicsTransform operator*(CGraphicsTransform const& t) const {
        CGraphicsTransform r;
        r.m11 = m11 * t.m11 + m12 * t.m21;
        r.m12 = m11 * t.m12 + m12 * t.m22;
        r.m21 = m21 * t.m11 + m22 * t.m21;
        r.m22 = m21 * t.m12 + m22 * t.m22;
        // The result's translation is t's translation mapped by this matrix plus this one's: with
        // this a scale by 2 and t translate(5, 0), dx is 10, so (1, 0) maps to (12, 0).
        r.dx = m11 * t.dx + m12 * t.dy + dx;
        r.dy = m21 * t.dx + m22 * t.dy + dy;
        return r;
    }
};

}  // namespace VSTGUI
