// The drawing context on cairo: fills and strokes, clipping and the state
// stack, anti-aliasing, paths, bitmaps with offset, alpha and scale, line
// styles, text measured with the layout it is drawn with, and the limits of
// offscreen contexts.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "tests/support/kit_testing.h"

namespace VSTGUI {
namespace {

using ov1::testing::pixel_at;

constexpr CColor red{255, 0, 0, 255};
constexpr CColor blue{0, 0, 255, 255};
constexpr CColor none{0, 0, 0, 0};

// Makes an offscreen context of w × h units at the given scale and opens it with beginDraw. The
// result is used without a null check, so only sizes that create accepts (see the last test)
// belong here. Pass it to pixels once all drawing is done.
SharedPointer<COffscreenContext> context(double w, double h, double scale = 1) {
    auto c = COffscreenContext::create(CPoint(w, h), scale);
    c->beginDraw();
    return c;
}

// Ends drawing and returns the context's platform bitmap as a raw pointer, so it is usable only
// while c lives. Call it once per context, after the last drawing call.
IPlatformBitmap* pixels(COffscreenContext* c) {
    c->endDraw();
    return c->getBitmap()->getPlatformBitmap().get();
}

TEST(kit_drawing, rectangles_fill_and_stroke_within_their_bounds) {
    auto c = context(10, 10);
    c->setFillColor(red);
    c->setFrameColor(blue);
    c->setLineWidth(1);
    // With a 1-unit line the stroke lands on pixels 2 and 7 of each axis and the fill on 3..6,
    // while 1 and 8 stay empty. The shape therefore keeps inside the rect's right and bottom edge
    // and does not spill one pixel past it.
    c->drawRect(CRect(2, 2, 8, 8), kDrawFilledAndStroked);
    auto* p = pixels(c);
    struct probe {
        int x, y;
        CColor c;
    };
    for (auto [x, y, colour] : {probe{1, 1, none}, probe{2, 2, blue}, probe{7, 7, blue}, probe{8, 8, none},
                                probe{3, 3, red}, probe{6, 4, red}, probe{2, 5, blue}, probe{7, 5, blue}}) {
        // The coordinates are printed on failure so the pixel that failed is named.
        EXPECT_EQ(pixel_at(p, x, y), colour) << x << "," << y;
    }
}

TEST(kit_drawing, clip_and_colours_come_back_with_the_saved_state) {
    auto c = context(10, 10);
    c->setFillColor(red);
    // The saved state holds the red fill and no clip. Both are changed below and must come back
    // with restoreGlobalState.
    c->saveGlobalState();
    c->setClipRect(CRect(0, 0, 5, 5));
    c->setFillColor(blue);
    c->drawRect(CRect(0, 0, 10, 10), kDrawFilled);
    CRect clip;
    EXPECT_EQ(c->getClipRect(clip), CRect(0, 0, 5, 5));
    c->restoreGlobalState();
    EXPECT_EQ(c->getFillColor(), red);
    // This fill shows at 7,7 only because the 0..5 clip was dropped by the restore.
    c->drawRect(CRect(5, 5, 10, 10), kDrawFilled);
    auto* p = pixels(c);
    EXPECT_EQ(pixel_at(p, 4, 4), blue);
    EXPECT_EQ(pixel_at(p, 6, 2), none);  // clipped away
    EXPECT_EQ(pixel_at(p, 7, 7), red);   // the clip was restored
}

TEST(kit_drawing, clip_follows_the_transform) {
    auto c = context(20, 20);
    {
        // The translation holds for this block only, so the clip given inside is in translated
        // units: device pixels 10..15 on each axis. The fill spans device 0..20, yet 12,12 is
        // painted while 5,5 and 16,16 lie outside the moved clip.
        CDrawContext::Transform t(*c, CGraphicsTransform().translate(10, 10));
        c->setClipRect(CRect(0, 0, 5, 5));
        c->setFillColor(red);
        c->drawRect(CRect(-10, -10, 10, 10), kDrawFilled);
    }
    auto* p = pixels(c);
    EXPECT_EQ(pixel_at(p, 12, 12), red);
    EXPECT_EQ(pixel_at(p, 5, 5), none);
    EXPECT_EQ(pixel_at(p, 16, 16), none);
}

// Edge alphas of a filled ellipse: only 0 and 255 without anti-aliasing.
std::set<int> edge_alphas(CDrawMode mode) {
    auto c = context(20, 20);
    c->setDrawMode(mode);
    c->setFillColor(red);
    c->drawEllipse(CRect(1, 1, 19, 19), kDrawFilled);
    auto* p = pixels(c);
    // A set keeps each distinct alpha once, so its size counts the coverage levels found over the
    // ellipse, not the pixels.
    std::set<int> alphas;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) alphas.insert(pixel_at(p, x, y).alpha);
    return alphas;
}

TEST(kit_drawing, anti_aliasing_switches_on_and_off) {
    // Aliased drawing leaves only full and empty pixels. Anti-aliased edges add partial coverages,
    // so more than three distinct values show that smoothing took effect.
    EXPECT_EQ(edge_alphas(kAliasing), (std::set<int>{0, 255}));
    EXPECT_GT(edge_alphas(kAntiAliasing).size(), 3u);
}

TEST(kit_drawing, rounded_rectangle_leaves_its_corners_and_zero_radius_is_square) {
    for (double radius : {0.0, 6.0}) {
        auto c = context(20, 20);
        // Aliasing keeps corner pixels all or nothing, so exact colour compares work.
        c->setDrawMode(kAliasing);
        c->setFillColor(red);
        CGraphicsPath* path = c->createGraphicsPath();
        path->addRoundRect(CRect(0, 0, 20, 20), radius);
        c->drawGraphicsPath(path, CDrawContext::kPathFilled);
        path->forget();
        auto* p = pixels(c);
        EXPECT_EQ(pixel_at(p, 10, 10), red) << radius;
        // With radius 6 the arc leaves the outermost corner pixels uncovered. With radius 0 the
        // path is a plain rectangle and they are filled. The top-edge pixel 10,0 is filled in both
        // cases.
        EXPECT_EQ(pixel_at(p, 0, 0), radius > 0 ? none : red) << radius;
        EXPECT_EQ(pixel_at(p, 19, 19), radius > 0 ? none : red) << radius;
        EXPECT_EQ(pixel_at(p, 10, 0), red) << radius;
    }
}

TEST(kit_drawing, dashed_lines_leave_gaps) {
    auto c = context(40, 3);
    c->setFrameColor(red);
    c->setLineWidth(1);
    // Dash 4 on, 4 off with butt caps, starting at x 0: pixels 0..3 are drawn, 4..7 are a gap and
    // 8..11 are drawn again, hence the probes at 1, 5 and 9.
    c->setLineStyle(CLineStyle(CLineStyle::kLineCapButt, CLineStyle::kLineJoinMiter, 0, {4, 4}));
    c->drawLine(CPoint(0, 1), CPoint(40, 1));
    auto* p = pixels(c);
    EXPECT_EQ(pixel_at(p, 1, 1), red);
    EXPECT_EQ(pixel_at(p, 5, 1), none);
    EXPECT_EQ(pixel_at(p, 9, 1), red);
}

TEST(kit_drawing, bitmap_part_drawn_from_its_offset_with_alpha_and_scale) {
    // Four columns: red, green, blue, white.
    CColor const columns[] = {red, {0, 255, 0, 255}, blue, {255, 255, 255, 255}};
    auto png = ov1::testing::png_bytes(4, 2, [&](int x, int) { return columns[x]; });
    auto source = IPlatformBitmap::createFromMemory(png.data(), static_cast<uint32_t>(png.size()));
    ASSERT_TRUE(source);

    auto c = context(4, 2);
    // Copies the bitmap part that starts at source column 2 into destination 0..2: column 0 shows
    // blue and column 1 white.
    c->drawBitmap(source, CRect(0, 0, 2, 2), CPoint(2, 0));
    // Source column 2 is red, drawn at alpha 0.5 into destination column 2. Stored premultiplied,
    // both red and alpha come out near 128 (255 × 0.5). Column 3 is outside both destinations and
    // stays transparent.
    c->drawBitmap(source, CRect(2, 0, 3, 2), CPoint(0, 0), 0.5f);
    auto* p = pixels(c);
    EXPECT_EQ(pixel_at(p, 0, 0), blue);
    EXPECT_EQ(pixel_at(p, 1, 1), (CColor{255, 255, 255, 255}));
    CColor half = pixel_at(p, 2, 0);  // premultiplied
    EXPECT_NEAR(half.alpha, 128, 1);
    EXPECT_NEAR(half.red, 128, 1);
    EXPECT_EQ(pixel_at(p, 3, 0), none);

    // At scale factor 2 the 4 × 2 pixels are 2 × 1 units: a 2-unit wide
    // destination at scale 2 shows all four columns.
    source->setScaleFactor(2);
    auto z = context(2, 1, 2);
    z->drawBitmap(source, CRect(0, 0, 2, 1));
    auto* q = pixels(z);
    // Each device pixel must equal its source column exactly, with no blur from resampling.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(pixel_at(q, x, 0), columns[x]) << x;
}

TEST(kit_drawing, text_is_measured_with_the_layout_it_is_drawn_with) {
    auto c = context(200, 20);
    c->setFont(kNormalFont);
    c->setFontColor(red);
    // Measured before drawing with the same font. The 40..90 bounds only check that the width is
    // plausible.
    CCoord width = c->getStringWidth("Hue: 100.00");
    EXPECT_GT(width, 40);
    EXPECT_LT(width, 90);
    c->drawString("Hue: 100.00", CRect(10, 0, 200, 20), kLeftText);
    auto* p = pixels(c);
    // first and last become the leftmost and rightmost columns holding any ink. The inner break
    // stops at the first painted row, since one is enough to mark a column.
    int first = -1, last = -1;
    for (int x = 0; x < 200; ++x) {
        for (int y = 0; y < 20; ++y) {
            if (pixel_at(p, x, y).alpha > 0) {
                if (first < 0) first = x;
                last = x;
                break;
            }
        }
    }
    // Left-aligned text starts at the rect edge 10, allowing 2 units of side bearing. Its right
    // end must match 10 + width within 2 units, which fails if drawing lays the text out
    // differently from the measure.
    EXPECT_GE(first, 10);
    EXPECT_LE(first, 12);
    EXPECT_NEAR(last + 1, 10 + width, 2);

    // Centred and right-aligned text use the same measure.
    auto r = context(100, 20);
    r->setFont(kNormalFont);
    r->setFontColor(red);
    r->drawString("Hue", CRect(0, 0, 100, 20), kRightText);
    auto* rp = pixels(r);
    int rightmost = -1;
    for (int x = 0; x < 100; ++x)
        for (int y = 0; y < 20; ++y)
            if (pixel_at(rp, x, y).alpha > 0) rightmost = x;
    // Right alignment must put the last inked column at the rect's right edge 100.
    EXPECT_NEAR(rightmost + 1, 100, 2);

    // Unhinted metrics: the width in units does not depend on the zoom, and
    // "Arial" has Arial's metrics (Liberation Sans).
    auto z = context(200, 20, 2);
    z->setFont(kNormalFont);
    EXPECT_NEAR(z->getStringWidth("Hue: 100.00"), width, 0.5);
    // Four W must measure exactly four single W, so no per-glyph rounding creeps in.
    EXPECT_NEAR(c->getStringWidth("WWWW"), 4 * c->getStringWidth("W"), 0.01);
    EXPECT_NEAR(c->getStringWidth("W"), 12 * 0.944, 0.2);  // Arial's advance of W: 1933/2048 em
}

TEST(kit_drawing, offscreen_contexts_refuse_sizes_they_cannot_make) {
    struct row {
        double w, h, scale;
        bool made;
    };
    // Each row gives width, height, scale and whether create should succeed. Sub-unit width, zero
    // height, NaN, a million units, 10000 units at scale 2 and scale 0 are refused, while the
    // fractional 21.5 × 3 is accepted.
    for (auto r : {row{10, 10, 1, true}, row{0.5, 10, 1, false}, row{10, 0, 1, false}, row{NAN, 10, 1, false},
                   row{1e6, 10, 1, false}, row{10000, 10, 2, false}, row{10, 10, 0, false}, row{21.5, 3, 1, true}}) {
        auto c = COffscreenContext::create(CPoint(r.w, r.h), r.scale);
        EXPECT_EQ(c.get() != nullptr, r.made) << r.w << " x " << r.h << " @" << r.scale;
    }
    // The frame overload refuses a null frame and a frame never opened, and succeeds for an opened
    // offscreen frame.
    EXPECT_FALSE(COffscreenContext::create(nullptr, 10, 10));
    auto unopened = makeOwned<CFrame>(CRect(0, 0, 10, 10));
    EXPECT_FALSE(COffscreenContext::create(unopened, 10, 10));
    auto frame = ov1::testing::offscreen_frame(10, 10);
    EXPECT_TRUE(COffscreenContext::create(frame, 10, 10));
    frame->close();
}

}  // namespace
}  // namespace VSTGUI
