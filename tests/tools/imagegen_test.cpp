// The editor's images as the build made them: every name with its pixel
// size, and the layouts the controls rely on (face halves, the four frames
// of an icon sheet, the menu's arrow part, the two not-available pictures).
#include <cairo.h>
#include <gtest/gtest.h>

#include <string>

namespace {

struct png {
    explicit png(std::string const& name)
        : surface(cairo_image_surface_create_from_png((std::string(SORVANE_RESOURCE_DIR) + "/" + name).c_str())) {}
    ~png() { cairo_surface_destroy(surface); }
    bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(surface); }
    int height() const { return cairo_image_surface_get_height(surface); }
    // Premultiplied ARGB of one pixel.
    uint32_t at(int x, int y) const {
        auto const* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
        return reinterpret_cast<uint32_t const*>(row)[x];
    }
    // Sum of one premultiplied channel (shift 16 red, 8 green) in a
    // rectangle: how much light the drawing puts there.
    double light(int x0, int y0, int w, int h, int shift = 8) const {
        cairo_surface_flush(surface);
        double sum = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) sum += (at(x, y) >> shift) & 0xff;
        return sum;
    }
    // Pixels brighter than `level` (green) in a rectangle.
    int bright(int x0, int y0, int w, int h, unsigned level) const {
        int n = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) n += ((at(x, y) >> 8) & 0xff) > level;
        return n;
    }
    // Columns with any visible pixel, first and last (-1 when none).
    std::pair<int, int> ink_columns(uint32_t background) const {
        int first = -1, last = -1;
        for (int x = 0; x < width(); ++x)
            for (int y = 0; y < height(); ++y)
                if (((at(x, y) >> 8) & 0xff) > ((background >> 8) & 0xff) + 60) {
                    if (first < 0) first = x;
                    last = x;
                    break;
                }
        return {first, last};
    }
    cairo_surface_t* surface;
};

TEST(EditorImages, NamesAndPixelSizes) {
    struct {
        char const* name;
        int width, height;
    } const images[] = {
        {"panel_top.png", 12, 12},          {"panel_first.png", 12, 12},
        {"button.png", 23, 44},             {"button_lut.png", 46, 44},
        {"preset_menu.png", 360, 44},       {"preset_menu_clicked.png", 360, 44},
        {"logo_small.png", 220, 44},        {"help.png", 64, 64},
        {"save.png", 64, 64},               {"delete.png", 64, 64},
        {"delete_disabled.png", 64, 64},    {"lut_export.png", 144, 64},
        {"step_back.png", 32, 32},          {"step_forward.png", 32, 32},
        {"close.png", 64, 64},              {"reset.png", 64, 64},
        {"bypass.png", 64, 64},             {"icon_load.png", 64, 64},
        {"slider_handle.png", 24, 24},      {"theme_not_available.png", 600, 600},
        {"theme_nicht_verfuegbar.png", 600, 600},
    };
    for (auto const& i : images) {
        png p(i.name);
        ASSERT_TRUE(p.ok()) << i.name;
        EXPECT_EQ(p.width(), i.width) << i.name;
        EXPECT_EQ(p.height(), i.height) << i.name;
    }
}

TEST(EditorImages, FacesHoldNormalAbovePressed) {
    for (char const* name : {"button.png", "button_lut.png"}) {
        png p(name);
        int const half = p.height() / 2;
        // The normal face is the lighter one; each half is a complete face
        // with its own border at top and bottom.
        EXPECT_GT(p.light(2, 2, p.width() - 4, half - 4), p.light(2, half + 2, p.width() - 4, half - 4)) << name;
        for (int y : {0, half - 1, half, 2 * half - 1}) EXPECT_GT((p.at(p.width() / 2, y) >> 24) & 0xff, 0u) << y;
    }
}

TEST(EditorImages, IconSheetsHaveFourFrames) {
    struct {
        char const* name;
        bool on_row_differs;
    } const sheets[] = {{"help.png", true},     {"save.png", true},     {"delete.png", true},
                        {"lut_export.png", true}, {"step_back.png", true}, {"step_forward.png", true},
                        {"close.png", true},    {"reset.png", true},    {"bypass.png", true},
                        {"icon_load.png", true}, {"delete_disabled.png", false}};
    for (auto const& s : sheets) {
        png p(s.name);
        int const fw = p.width() / 2, fh = p.height() / 2;
        double const normal = p.light(0, 0, fw, fh), hovered = p.light(fw, 0, fw, fh);
        double const on = p.light(0, fh, fw, fh);
        EXPECT_GT(normal, 0) << s.name;
        if (s.on_row_differs) {
            EXPECT_GT(hovered, normal * 1.1) << s.name;
            // The on row is the accent colour: green without red.
            EXPECT_LT(p.light(0, fh, fw, fh, 16), 0.5 * p.light(0, 0, fw, fh, 16)) << s.name;
        } else {
            EXPECT_EQ(hovered, normal) << s.name;
            EXPECT_EQ(on, normal) << s.name;
        }
    }
    // Undo and redo are mirror images.
    png back("step_back.png"), forward("step_forward.png");
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(back.at(x, y), forward.at(15 - x, y)) << x << "," << y;
}

TEST(EditorImages, MenuArrowLiesInTheRightmost17Units) {
    for (char const* name : {"preset_menu.png", "preset_menu_clicked.png"}) {
        png p(name);
        int const arrow = 17 * 2;  // scale 2
        int const w = p.width(), h = p.height();
        EXPECT_GT(p.bright(w - arrow, 4, arrow - 4, h - 8, 150), 20) << name;
        EXPECT_EQ(p.bright(0, 4, w - arrow, h - 8, 150), 0) << name;
        // The stretched middle repeats one column: the left three quarters
        // carry nothing but the field.
        for (int x = 8; x < w * 3 / 4; ++x) ASSERT_EQ(p.at(x, h / 2), p.at(8, h / 2)) << name << " x " << x;
    }
}

TEST(EditorImages, NotAvailablePicturesSayItInTheirLanguage) {
    png en("theme_not_available.png"), de("theme_nicht_verfuegbar.png");
    uint32_t const background = en.at(300, 150);
    auto const en_ink = en.ink_columns(background), de_ink = de.ink_columns(background);
    // Both texts are centred; "Theme nicht verfügbar" is the wider one.
    EXPECT_NEAR((en_ink.first + en_ink.second) / 2.0, 300, 4);
    EXPECT_NEAR((de_ink.first + de_ink.second) / 2.0, 300, 4);
    EXPECT_GT(de_ink.second - de_ink.first, en_ink.second - en_ink.first);
}

}  // namespace
