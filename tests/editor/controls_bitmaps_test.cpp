// Bundle images at a scale factor, stretched images and the per-size cache
// of nine-part tiled images.
#include <gtest/gtest.h>

#include "editor/ov_bitmaps.h"
#include "tests/editor/controls_env.h"

namespace ov1 {
namespace {

using namespace VSTGUI;
using testing::painted_bitmap;
using testing::pixel_at;

// Column x of the source carries red = x, so every result column tells
// which source column it came from.
CColor column_colour(int x, int) { return CColor(static_cast<uint8_t>(x), 40, 80, 255); }

TEST(editor_bitmaps, stretched_columns_come_from_the_ends_and_one_middle_column) {
    testing::open_frame frame{testing::offscreen_frame(10, 10)};
    auto source = painted_bitmap(100, 4, column_colour);
    struct row {
        int width;
        int x;
        int source_column;
    };
    // 100 -> 300: both quarters kept, the middle repeats column 25.
    // 100 -> 40: no middle; the right quarter is drawn at 15..40 over the
    // left one.
    for (auto r : {row{300, 0, 0}, row{300, 24, 24}, row{300, 25, 25}, row{300, 150, 25}, row{300, 274, 25},
                   row{300, 275, 75}, row{300, 299, 99}, row{40, 0, 0}, row{40, 14, 14}, row{40, 15, 75},
                   row{40, 39, 99}}) {
        auto result = createScaledBitmap(frame, source, r.width);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->getWidth(), r.width);
        EXPECT_EQ(result->getHeight(), 4);
        CColor c = pixel_at(result->getPlatformBitmap(), r.x, 2);
        EXPECT_EQ(c.red, r.source_column) << r.width << " x=" << r.x;
        EXPECT_EQ(c.alpha, 255);
    }
}

TEST(editor_bitmaps, scaled_bundle_image_and_its_stretch_height_in_whole_units) {
    testing::memory_resources resources;
    resources.add("menu.png", 200, 43, column_colour);  // 100 × 21.5 units at scale 2
    auto image = owned(new COVBitmap(CResourceDescription("menu.png"), 2.0));
    EXPECT_EQ(image->getWidth(), 100);
    EXPECT_EQ(image->getHeight(), 21.5);
    testing::open_frame frame{testing::offscreen_frame(10, 10)};
    auto stretched = createScaledBitmap(frame, image, 300);
    ASSERT_TRUE(stretched);
    EXPECT_EQ(stretched->getHeight(), 21);
    EXPECT_EQ(stretched->getWidth(), 300);

    auto missing = owned(new COVBitmap(CResourceDescription("nothing.png"), 2.0));
    EXPECT_FALSE(missing->isLoaded());
    EXPECT_EQ(missing->getWidth(), 0);
}

TEST(editor_bitmaps, no_offscreen_context_gives_no_stretched_bitmap) {
    testing::open_frame frame{testing::offscreen_frame(10, 10)};
    auto unopened = makeOwned<CFrame>(CRect(0, 0, 10, 10));
    auto source = painted_bitmap(100, 4, column_colour);
    auto empty = makeOwned<CBitmap>();
    EXPECT_FALSE(createScaledBitmap(nullptr, source, 300));
    EXPECT_FALSE(createScaledBitmap(unopened, source, 300));
    EXPECT_FALSE(createScaledBitmap(frame, source, 0));
    EXPECT_FALSE(createScaledBitmap(frame, source, 100000));
    EXPECT_FALSE(createScaledBitmap(frame, empty, 300));  // no height
    EXPECT_FALSE(createScaledBitmap(frame, nullptr, 300));
}

struct nine_part : ::testing::Test {
    // A 9 × 9 image: blue corners, green edges, red centre; insets 3.
    nine_part() {
        auto png = testing::png_bytes(9, 9, [](int x, int y) {
            bool const ex = x < 3 || x >= 6, ey = y < 3 || y >= 6;
            if (ex && ey) return CColor(0, 0, 255, 255);
            if (ex || ey) return CColor(0, 255, 0, 255);
            return CColor(255, 0, 0, 255);
        });
        auto platform = IPlatformBitmap::createFromMemory(png.data(), static_cast<uint32_t>(png.size()));
        auto source = owned(new CNinePartTiledBitmap(platform, CNinePartTiledDescription(3, 3, 3, 3)));
        cached = owned(new CCachedNinePartTiledBitmap(source));
    }
    // Draws the cached bitmap into `rect` of a fresh 100 × 100 context and
    // returns the pixel at (x, y).
    CColor drawn(CRect const& rect, int x, int y) {
        auto context = COffscreenContext::create(CPoint(100, 100));
        context->beginDraw();
        cached->draw(context, rect);
        context->endDraw();
        return pixel_at(context->getBitmap()->getPlatformBitmap(), x, y);
    }
    SharedPointer<CCachedNinePartTiledBitmap> cached;
    testing::open_frame frame{testing::offscreen_frame(10, 10)};
};

TEST_F(nine_part, prepared_size_draws_the_rendering_and_any_other_size_the_placeholder) {
    cached->cacheForSize(frame, 40, 30);
    struct row {
        CRect rect;
        int x, y;
        CColor expected;
    };
    CColor const magenta(255, 0, 255, 255);
    for (auto r : {row{CRect(10, 10, 50, 40), 11, 11, CColor(0, 0, 255, 255)},   // corner
                   row{CRect(10, 10, 50, 40), 30, 11, CColor(0, 255, 0, 255)},   // top edge
                   row{CRect(10, 10, 50, 40), 30, 25, CColor(255, 0, 0, 255)},   // centre
                   row{CRect(10, 10, 50.5, 40), 30, 25, magenta},                // half a unit wider
                   row{CRect(10, 10, 50, 39), 30, 25, magenta},
                   row{CRect(10, 10, 40, 50), 20, 25, magenta}}) {
        EXPECT_TRUE(testing::same_colour(drawn(r.rect, r.x, r.y), r.expected))
            << r.rect.getWidth() << "x" << r.rect.getHeight() << " at " << r.x << "," << r.y;
    }
}

TEST_F(nine_part, sizes_that_cannot_be_rendered_add_no_entry) {
    auto unopened = makeOwned<CFrame>(CRect(0, 0, 10, 10));
    cached->cacheForSize(frame, 0.5, 30);
    cached->cacheForSize(frame, 30, 0);
    cached->cacheForSize(nullptr, 30, 30);
    cached->cacheForSize(unopened, 30, 30);
    cached->cacheForSize(frame, 40000, 30);  // beyond any offscreen surface
    EXPECT_EQ(cached->cachedBitmap(0.5, 30), nullptr);
    EXPECT_EQ(cached->cachedBitmap(30, 0), nullptr);
    EXPECT_EQ(cached->cachedBitmap(30, 30), nullptr);
    EXPECT_EQ(cached->cachedBitmap(40000, 30), nullptr);
    EXPECT_TRUE(testing::same_colour(drawn(CRect(0, 0, 30, 30), 15, 15), CColor(255, 0, 255, 255)));

    // A size is rendered once; asking again keeps the first rendering.
    cached->cacheForSize(frame, 30, 30);
    CBitmap* first = cached->cachedBitmap(30, 30);
    ASSERT_NE(first, nullptr);
    cached->cacheForSize(frame, 30, 30);
    EXPECT_EQ(cached->cachedBitmap(30, 30), first);
}

}  // namespace
}  // namespace ov1
