// Bitmaps: PNG decoding and refusal of damaged bytes, bundle resources with
// scale factors, pixel access byte order and premultiplied alpha, and the
// nine-part tiled bitmap.
#include <gtest/gtest.h>

#include <map>

#include "tests/support/kit_testing.h"

namespace VSTGUI {
namespace {

using ov1::testing::pixel_at;
using ov1::testing::png_bytes;

constexpr CColor red{255, 0, 0, 255};
constexpr CColor green{0, 255, 0, 255};
constexpr CColor blue{0, 0, 255, 255};

// Installs a resource reader that answers from `files` for as long as this object lives. The
// lambda captures `this`, so lookups read this object's map, and the destructor installs an empty
// reader so that lookups stop when the map goes.
struct resources {
    explicit resources(std::map<std::string, std::vector<unsigned char>> files) : files(std::move(files)) {
        setResourceReader([this](std::string const& name, std::vector<unsigned char>& data) {
            auto it = this->files.find(name);
            // An unknown name reports failure without touching `data`; the "nothing.png" load
            // below depends on this.
            if (it == this->files.end()) return false;
            data = it->second;
            return true;
        });
    }
    ~resources() { setResourceReader({}); }
    std::map<std::string, std::vector<unsigned char>> files;
};

TEST(kit_bitmap, png_bytes_decode_and_damaged_bytes_are_refused) {
    // A 3 × 2 image, all red except the pixel at (2, 1), so both a plain pixel and the last one
    // are checked.
    auto png = png_bytes(3, 2, [](int x, int y) { return x == 2 && y == 1 ? blue : red; });
    auto bitmap = IPlatformBitmap::createFromMemory(png.data(), static_cast<uint32_t>(png.size()));
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->getSize(), CPoint(3, 2));
    EXPECT_EQ(pixel_at(bitmap, 0, 0), red);
    EXPECT_EQ(pixel_at(bitmap, 2, 1), blue);

    // Three byte runs that must be refused: the first half of a valid PNG, another format's
    // signature, and the 8-byte PNG signature with nothing after it.
    std::vector<unsigned char> truncated(png.begin(), png.begin() + png.size() / 2);
    std::vector<unsigned char> not_png = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
    std::vector<unsigned char> signature_only(png.begin(), png.begin() + 8);
    for (auto const* bytes : {&truncated, &not_png, &signature_only}) {
        EXPECT_FALSE(IPlatformBitmap::createFromMemory(bytes->data(), static_cast<uint32_t>(bytes->size())));
    }
    // A null pointer and a zero length are refused as well, whatever the other argument says.
    EXPECT_FALSE(IPlatformBitmap::createFromMemory(nullptr, 100));
    EXPECT_FALSE(IPlatformBitmap::createFromMemory(png.data(), 0));
}

TEST(kit_bitmap, resources_load_by_name_and_scale_sets_the_size_in_units) {
    resources files({{"button.png", png_bytes(40, 20, [](int, int) { return green; })}});
    auto bitmap = makeOwned<CBitmap>(CResourceDescription("button.png"));
    ASSERT_TRUE(bitmap->isLoaded());
    EXPECT_EQ(bitmap->getSize(), CPoint(40, 20));
    // The size is reported in units, so a 40 × 20 pixel bitmap at scale 2 reports 20 × 10.
    bitmap->getPlatformBitmap()->setScaleFactor(2);
    EXPECT_EQ(bitmap->getSize(), CPoint(20, 10));

    auto missing = makeOwned<CBitmap>(CResourceDescription("nothing.png"));
    EXPECT_FALSE(missing->isLoaded());
    EXPECT_EQ(missing->getWidth(), 0);
    // Drawing an empty bitmap draws nothing and does not fail.
    auto c = COffscreenContext::create(CPoint(4, 4));
    missing->draw(c, CRect(0, 0, 4, 4));
}

TEST(kit_bitmap, pixel_access_reports_its_byte_order_and_stores_premultiplied_colours) {
    // A 2 × 1 bitmap, so the access has exactly two pixels to step over.
    auto bitmap = makeOwned<CBitmap>(2.0, 1.0);
    {
        auto* access = CBitmapPixelAccess::create(bitmap);
        ASSERT_NE(access, nullptr);
        EXPECT_EQ(access->getBitmapWidth(), 2u);
        access->setColor(CColor(10, 20, 30, 255));
        CColor back;
        access->getColor(back);
        EXPECT_EQ(back, CColor(10, 20, 30, 255));
        // Stepping returns true while it stays on a pixel; the second step runs past the second
        // pixel and returns false.
        ASSERT_TRUE(++*access);
        access->setColor(CColor(64, 0, 0, 128));  // premultiplied: red 128 unpremultiplied
        EXPECT_FALSE(++*access);

        // The raw bytes are in the order the access reports.
        uint8_t const* p = access->getAddress();
        auto format = access->getPixelFormat();
        // Row f gives the byte offsets of R, G, B and A for pixel format f. With row {3, 0, 1, 2},
        // red is read from p[3] and alpha from p[2]. The first pixel has alpha 255, so
        // premultiplying leaves its bytes at 10, 20 and 30.
        int const order[4][4] = {{3, 0, 1, 2}, {0, 1, 2, 3}, {3, 2, 1, 0}, {2, 1, 0, 3}};  // index of R,G,B,A
        EXPECT_EQ(p[order[format][0]], 10);
        EXPECT_EQ(p[order[format][1]], 20);
        EXPECT_EQ(p[order[format][2]], 30);
        EXPECT_EQ(p[order[format][3]], 255);
        // The access is released before the bitmap is drawn below.
        access->forget();
    }
    EXPECT_FALSE(CBitmapPixelAccess::create(bitmap, false));  // only premultiplied access is offered

    // Drawn over white, the half-transparent pixel shows its colour at half
    // strength: the stored values were taken as premultiplied.
    auto c = COffscreenContext::create(CPoint(2, 1));
    c->beginDraw();
    c->setFillColor(CColor(255, 255, 255, 255));
    c->drawRect(CRect(0, 0, 2, 1), kDrawFilled);
    bitmap->draw(c, CRect(0, 0, 2, 1));
    c->endDraw();
    CColor mixed = pixel_at(c->getBitmap()->getPlatformBitmap(), 1, 0);
    // Premultiplied over white gives src + 255 × (1 − 128/255): red 64 + 127 = 191, and green 0 +
    // 127 = 127.
    EXPECT_NEAR(mixed.red, 64 + 127, 1);
    EXPECT_NEAR(mixed.green, 127, 1);
}

TEST(kit_bitmap, nine_part_bitmap_keeps_corners_and_tiles_edges_and_centre) {
    // 6 × 6: 2-pixel corners red, edges green, centre blue.
    auto png = png_bytes(6, 6, [](int x, int y) {
        // A pixel lies in an outer band when it is in the first or last two columns (ex) or rows
        // (ey). It is a corner when it is in both, an edge when in one, and the centre when in
        // neither.
        bool ex = x < 2 || x >= 4, ey = y < 2 || y >= 4;
        return ex && ey ? red : (ex || ey ? green : blue);
    });
    auto bitmap = makeOwned<CNinePartTiledBitmap>(
        IPlatformBitmap::createFromMemory(png.data(), static_cast<uint32_t>(png.size())),
        CNinePartTiledDescription(2, 2, 2, 2));
    // 15 × 11 is not a multiple of the 2-pixel tiles, so the edges and centre end on partial
    // tiles.
    auto c = COffscreenContext::create(CPoint(15, 11));
    c->beginDraw();
    bitmap->draw(c, CRect(0, 0, 15, 11));
    c->endDraw();
    auto* p = c->getBitmap()->getPlatformBitmap().get();
    struct probe {
        int x, y;
        CColor c;
    };
    // Each probe is near a corner, a far edge or the last centre tile: (13, 0) is in the top-right
    // corner, and (12, 8) is in the centre just above the bottom band.
    for (auto [x, y, colour] : {probe{0, 0, red}, probe{14, 10, red}, probe{13, 0, red}, probe{1, 9, red},
                                probe{7, 0, green}, probe{0, 5, green}, probe{14, 5, green}, probe{12, 10, green},
                                probe{2, 2, blue}, probe{7, 5, blue}, probe{12, 8, blue}}) {
        EXPECT_EQ(pixel_at(p, x, y), colour) << x << "," << y;
    }
}

}  // namespace
}  // namespace VSTGUI
