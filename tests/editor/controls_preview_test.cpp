// The zoomable scroll view and the image preview inside it: zoom steps and
// caps, keyboard zoom and fit, centring, dragging; the preview's copies,
// conversions, orientation, fitting and buffer reuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "editor/ov_image_preview.h"
#include "editor/ov_scroll_view.h"
#include "tests/editor/controls_env.h"
#include "tests/support/allocation_probe.h"

namespace ov1 {
namespace {

using namespace VSTGUI;
using Preview = COVImagePreview<void>;

// An image over caller-owned pixels (the way hosts hand them in).
struct held_image {
    // Zero-fills every row, padding included, and sets row_bytes to the pixel bytes plus pad. For
    // example, 6 pixels of 16-bit ARGB (8 bytes each) with pad 8 give 56 bytes a row.
    held_image(uint64_t w, uint64_t h, uint32_t format, uint64_t pad = 0) {
        std::size_t const bpp = bytes_per_pixel(format);
        bytes.assign((w * bpp + pad) * h, 0);
        img.data = bytes.data();
        img.width = w;
        img.height = h;
        img.format = format;
        img.row_bytes = w * bpp + pad;
    }
    // Writes the four channels of pixel (x, y) in memory order. C must match the format's channel
    // size, since the column offset is x × 4 × sizeof(C): 4 bytes a pixel for uint8_t, 8 for
    // uint16_t and 16 for float.
    template <class C>
    void set(uint64_t x, uint64_t y, C c0, C c1, C c2, C c3) {
        C c[4] = {c0, c1, c2, c3};
        std::memcpy(img.data + y * img.row_bytes + x * 4 * sizeof(C), c, sizeof c);
    }
    std::vector<uint8_t> bytes;
    image img;
};

// An 800 × 600 frame holds a 530 × 600 scroll view at its origin, with both scrollbars auto-hidden
// and 12 wide, over a preview of the same size. Because frame is declared after component, the
// frame is closed and released before the component.
struct preview_fixture : ::testing::Test {
    preview_fixture() {
        frame->setBackgroundColor(CColor(47, 47, 47, 255));
        scroll = new COVScrollView(CRect(0, 0, 530, 600), CRect(0, 0, 530, 600),
                                   CScrollView::kHorizontalScrollbar | CScrollView::kVerticalScrollbar |
                                       CScrollView::kAutoHideScrollbars,
                                   12);
        scroll->setBackgroundColor(CColor(0, 0, 0, 255));
        preview = new Preview(CRect(0, 0, 530, 600), component);
        scroll->addView(preview);
        frame->addView(scroll);
    }
    // Hands in an image of w × h and turns it into the display bitmap.
    void show(uint64_t w, uint64_t h) {
        // src is destroyed when show returns, so the preview keeps only what setImage took from
        // it.
        held_image src(w, h, format_argb8);
        preview->setImage(src.img);
        preview->updateBitmap();
    }
    std::shared_ptr<icomponent_v1> component = std::make_shared<ccomponent_v1>();
    testing::open_frame frame{testing::offscreen_frame(800, 600)};
    COVScrollView* scroll;
    Preview* preview;
};

TEST_F(preview_fixture, wheel_zoom_steps_and_caps) {
    CPoint const where(265, 300);
    struct row {
        double start;
        int steps;
        CButtonState buttons;
        double expected;
    };
    // Wheel steps multiply the zoom by 1.09, or by 1.05 with Shift, and clamp it to 0.1–10.
    // 1.09^27 ≈ 10.25 caps at 10, and 9.5 × 1.09 ≈ 10.36 also gives 10. 1.09^-40 ≈ 0.032 is raised
    // to 0.1. A zoom of 0 stepped down becomes 0.1, but stepped up it stays 0, since 0 × 1.09 = 0.
    for (auto r : {row{1, 1, 0, 1.09}, row{1, 1, kShift, 1.05}, row{1, -1, 0, 1 / 1.09}, row{1, 27, 0, 10},
                   row{1, -40, 0, 0.1}, row{0, -1, 0, 0.1}, row{0, 1, 0, 0}, row{9.5, 1, 0, 10}}) {
        scroll->zoom = r.start;
        for (int i = 0; i < std::abs(r.steps); ++i)
            frame->platformOnMouseWheel(where, kMouseWheelAxisY, r.steps > 0 ? 1.f : -1.f, r.buttons);
        EXPECT_NEAR(scroll->zoom, r.expected, 1e-12) << r.start << " " << r.steps;
    }
}

TEST_F(preview_fixture, command_keys_zoom_and_fit) {
    show(1920, 1080);
    struct row {
        double start;
        int32_t character;
        unsigned char modifier;
        bool used;
        double expected;
    };
    // Control with + or − multiplies or divides the zoom by 1.1, or by 1.01 with Shift. 0.105 /
    // 1.1 ≈ 0.095 is raised to 0.1. Control+Alt+0 sets 1. Control+0 fits the 1920-wide image: 0.91
    // × 530 / 1920 ≈ 0.251. Keys without Control, or with other characters, are not used and leave
    // the zoom as it was.
    for (auto r : {row{9.5, '+', MODIFIER_CONTROL, true, 10}, row{1, '+', MODIFIER_CONTROL, true, 1.1},
                   row{1, '+', MODIFIER_CONTROL | MODIFIER_SHIFT, true, 1.01},
                   row{0.105, '-', MODIFIER_CONTROL, true, 0.1}, row{1, '-', MODIFIER_CONTROL, true, 1 / 1.1},
                   row{3, '0', MODIFIER_CONTROL | MODIFIER_ALTERNATE, true, 1},
                   row{3, '0', MODIFIER_CONTROL, true, 0.91 * 530 / 1920},
                   row{1, '+', 0, false, 1}, row{1, 'a', MODIFIER_CONTROL, false, 1}}) {
        scroll->zoom = r.start;
        VstKeyCode key;
        key.character = r.character;
        key.modifier = r.modifier;
        // onKeyDown answers 1 for a key it used and -1 otherwise.
        EXPECT_EQ(scroll->onKeyDown(key, frame), r.used ? 1 : -1) << char(r.character) << int(r.modifier);
        EXPECT_NEAR(scroll->zoom, r.expected, 1e-12) << char(r.character) << int(r.modifier);
    }
    // The frame hands keys to the scroll view, its keyboard hook.
    scroll->zoom = 1;
    VstKeyCode plus;
    plus.character = '+';
    plus.modifier = MODIFIER_CONTROL;
    EXPECT_TRUE(frame->platformOnKeyDown(plus));
    EXPECT_NEAR(scroll->zoom, 1.1, 1e-12);
    // removeView with false detaches the scroll view without releasing it, so the test must call
    // forget itself. Once detached, the frame no longer forwards keys to it.
    frame->removeView(scroll, false);
    EXPECT_FALSE(frame->platformOnKeyDown(plus));
    EXPECT_NEAR(scroll->zoom, 1.1, 1e-12);
    scroll->forget();
}

TEST_F(preview_fixture, first_image_fits_the_zoom_smaller_content_is_centred) {
    show(1920, 1080);
    // The first image sets the fit zoom. A later image keeps whatever zoom is current.
    EXPECT_NEAR(scroll->zoom, 0.91 * 530 / 1920, 1e-9);
    show(400, 300);  // later images keep the zoom
    EXPECT_NEAR(scroll->zoom, 0.91 * 530 / 1920, 1e-9);
    scroll->zoom = 1;
    scroll->applyZoom();
    // Content smaller than the view is centred: 400 × 300 in 530 × 600 gives left (530 − 400) / 2
    // = 65 and top (600 − 300) / 2 = 150.
    EXPECT_EQ(preview->getViewSize(), CRect(65, 150, 465, 450));
    // The bitmap fills the preview: drawn over its whole rectangle.
    EXPECT_NEAR(preview->getBackground()->getWidth(), 400, 1e-9);
    EXPECT_NEAR(preview->getBackground()->getHeight(), 300, 1e-9);
}

TEST_F(preview_fixture, a_wheel_step_before_the_first_image_keeps_its_zoom) {
    // One step down from the fixture's starting zoom lands on the 0.1 floor. Because a zoom has
    // now been chosen, the first image does not replace it with the fit.
    frame->platformOnMouseWheel(CPoint(100, 100), kMouseWheelAxisY, -1, 0);
    EXPECT_EQ(scroll->zoom, 0.1);
    show(1920, 1080);
    EXPECT_EQ(scroll->zoom, 0.1);
}

// At zoom 1 a 100 × 100 image fits the view. The wheel steps change the zoom to 1.09, back to 1,
// then to 1.09 again, and the content still fits. Neither the wheel nor a drag may then move the
// bars from the values set here.
TEST_F(preview_fixture, content_not_larger_than_the_view_leaves_the_bars_alone) {
    show(100, 100);
    scroll->zoom = 1;
    scroll->applyZoom();
    scroll->getHorizontalScrollbar()->setValue(0.3f);
    scroll->getVerticalScrollbar()->setValue(0.7f);
    for (float d : {1.f, -1.f, 1.f}) {
        EXPECT_TRUE(scroll->onWheel(CPoint(10, 10), kMouseWheelAxisY, d, 0));
        EXPECT_EQ(scroll->getHorizontalScrollbar()->getValue(), 0.3f);
        EXPECT_EQ(scroll->getVerticalScrollbar()->getValue(), 0.7f);
    }
    CPoint a(100, 100), b(150, 180);
    frame->platformOnMouseDown(a, kLButton);
    frame->platformOnMouseMoved(b, kLButton);
    frame->platformOnMouseUp(b, kLButton);
    EXPECT_EQ(scroll->getHorizontalScrollbar()->getValue(), 0.3f);
    EXPECT_EQ(scroll->getVerticalScrollbar()->getValue(), 0.7f);
}

TEST_F(preview_fixture, fit_without_an_image_changes_nothing) {
    scroll->zoom = 2;
    VstKeyCode fit;
    fit.character = '0';
    fit.modifier = MODIFIER_CONTROL;
    EXPECT_EQ(scroll->onKeyDown(fit, frame), 1);
    EXPECT_EQ(scroll->zoom, 2);
}

// At zoom 2 the content is 2000 × 2000, so both bars show.
TEST_F(preview_fixture, left_drag_moves_over_a_zoomed_image_but_not_from_the_bar_strips) {
    show(1000, 1000);
    scroll->zoom = 2;  // 2000 × 2000 in 530 × 600
    scroll->applyZoom();
    auto* h = scroll->getHorizontalScrollbar();
    auto* v = scroll->getVerticalScrollbar();
    ASSERT_TRUE(h->isVisible() && v->isVisible());
    float const h0 = h->getValue(), v0 = v->getValue();
    CPoint a(300, 300), b(200, 250);
    frame->platformOnMouseDown(a, kLButton);
    frame->platformOnMouseMoved(b, kLButton);
    frame->platformOnMouseUp(b, kLButton);
    // Dragging left and up shows more of the right and the bottom.
    EXPECT_NEAR(h->getValue(), h0 + 100.f / (2000 - 530), 1e-5);
    EXPECT_NEAR(v->getValue(), v0 + 50.f / (2000 - 600), 1e-5);
    // The preview's left edge follows the bar: −value × (2000 − (530 − 12)), so a value of 0.5
    // puts it at −741.
    EXPECT_NEAR(preview->getViewSize().left, -h->getValue() * (2000 - (530 - 12)), 1e-3);

    // x 525 lies in the last 12 pixels of the 530-wide view, on the vertical bar. A press there
    // must not record a content-drag start, so the start point keeps the value set just before.
    CPoint strip(525, 300);  // on the vertical bar
    scroll->dragStartPoint = CPoint(0, 0);
    scroll->onMouseDown(strip, kLButton);
    scroll->onMouseUp(strip, kLButton);
    EXPECT_EQ(scroll->dragStartPoint, CPoint(0, 0));
}

// A drag that starts on a bar's thumb belongs to the bar: the thumb follows
// the pointer, and the content moves with the bar.
TEST_F(preview_fixture, dragging_a_bar_thumb_moves_the_thumb_with_the_pointer) {
    show(1000, 1000);
    scroll->zoom = 2;
    scroll->applyZoom();
    // A content drag first, so that a stale start point is left behind.
    CPoint a(300, 300), b(280, 290);
    frame->platformOnMouseDown(a, kLButton);
    frame->platformOnMouseMoved(b, kLButton);
    frame->platformOnMouseUp(b, kLButton);
    struct {
        CScrollbar* bar;
        CPoint by;
    } const cases[] = {{scroll->getVerticalScrollbar(), CPoint(0, 40)},
                       {scroll->getHorizontalScrollbar(), CPoint(-30, 0)}};
    for (auto const& c : cases) {
        CScrollbar* other = c.bar == scroll->getVerticalScrollbar() ? scroll->getHorizontalScrollbar()
                                                                     : scroll->getVerticalScrollbar();
        float const v0 = c.bar->getValue(), other0 = other->getValue();
        // The thumb's travel is the track, inset by 1 on each side, minus the thumb's length. The
        // expected change in value is the pointer's move over that travel, so the thumb's centre
        // ends under the pointer.
        CRect const thumb = c.bar->getScrollerRect();
        CRect track = c.bar->getViewSize();
        track.inset(1, 1);
        bool const vertical = c.bar->getDirection() == CScrollbar::kVertical;
        double const free = vertical ? track.getHeight() - thumb.getHeight() : track.getWidth() - thumb.getWidth();
        CPoint from = thumb.getCenter();
        CPoint to = from + c.by;
        frame->platformOnMouseDown(from, kLButton);
        frame->platformOnMouseMoved(to, kLButton);
        frame->platformOnMouseUp(to, kLButton);
        double const moved = vertical ? c.by.y : c.by.x;
        EXPECT_NEAR(c.bar->getValue(), v0 + moved / free, 1e-5) << vertical;
        EXPECT_NEAR(c.bar->getScrollerRect().getCenter().x, to.x, 1.0) << vertical;
        EXPECT_NEAR(c.bar->getScrollerRect().getCenter().y, to.y, 1.0) << vertical;
        EXPECT_EQ(other->getValue(), other0) << vertical;
        double const shown_at = vertical ? preview->getViewSize().top : preview->getViewSize().left;
        // The content's offset uses the same formula as for a content drag: −value × (2000 − (view
        // side − 12)).
        EXPECT_NEAR(shown_at, -c.bar->getValue() * (2000 - (vertical ? 600 - 12 : 530 - 12)), 1e-3) << vertical;
    }
}

// Zooming out until the image fits and back in again brings back where each
// bar stood.
TEST_F(preview_fixture, zooming_back_in_restores_each_bar_to_its_own_place) {
    show(1000, 1000);
    scroll->zoom = 2;
    scroll->applyZoom();
    auto* h = scroll->getHorizontalScrollbar();
    auto* v = scroll->getVerticalScrollbar();
    h->setValue(0.2f);
    v->setValue(0.8f);
    // At 0.3 the 300 × 300 content fits, so the bar values set at this zoom play no part.
    // Returning to zoom 2 must bring back the 0.2 and 0.8 remembered from before.
    scroll->zoom = 0.3;
    scroll->applyZoom();
    h->setValue(0.5f);
    v->setValue(0.5f);
    scroll->zoom = 2;
    scroll->applyZoom();
    EXPECT_FLOAT_EQ(h->getValue(), 0.2f);
    EXPECT_FLOAT_EQ(v->getValue(), 0.8f);
}

TEST_F(preview_fixture, wheel_zoom_keeps_the_point_under_the_pointer) {
    show(1000, 1000);
    scroll->zoom = 2;
    scroll->applyZoom();
    // The content where its bars say, as after any move of a bar.
    scroll->valueChanged(scroll->getHorizontalScrollbar());
    scroll->valueChanged(scroll->getVerticalScrollbar());
    CRect const before = preview->getViewSize();
    CPoint const where(200, 300);
    // u and w are the pointer's position as a fraction of the content's width and height. After
    // the zoom to 2 × 1.09 = 2.18, the same fractions must land within a pixel of the pointer.
    double const u = (where.x - before.left) / before.getWidth();
    double const w = (where.y - before.top) / before.getHeight();
    frame->platformOnMouseWheel(where, kMouseWheelAxisY, 1, 0);
    CRect const after = preview->getViewSize();
    EXPECT_NEAR(scroll->zoom, 2.18, 1e-12);
    EXPECT_NEAR(after.left + u * after.getWidth(), where.x, 1.0);
    EXPECT_NEAR(after.top + w * after.getHeight(), where.y, 1.0);
}

// Reads the display bitmap's pixel (x, y).
CColor shown(Preview* preview, int x, int y) {
    // Reads from the display bitmap itself, not from the frame, so the view's position and scaling
    // do not matter.
    return testing::pixel_at(preview->getBackground()->getPlatformBitmap(), x, y);
}

TEST_F(preview_fixture, every_format_converts_to_opaque_8_bit) {
    struct row {
        char const* name;
        uint32_t format;
        double c[4];  // channels in memory order
        CColor expected;
    };
    // Every format comes out opaque, whatever its alpha. 16-bit ARGB and RGBA map 65535 to 255 and
    // 32768 to 128. In argb16_ae, 32768 already gives 255, 16384 gives 127, and 65535 and 40000
    // clip to 255. Floats map 1.0 to 255 and 0.5 to 127. Values above 1, including 1e9 and
    // infinity, give 255, and values below 0 or NaN give 0.
    for (auto r : {
             row{"argb8, alpha 0", format_argb8, {0, 10, 20, 30}, CColor(10, 20, 30, 255)},
             row{"argb16", format_argb16, {0, 65535, 32768, 0}, CColor(255, 128, 0, 255)},
             row{"argb16 ae", format_argb16_ae, {0, 32768, 16384, 0}, CColor(255, 127, 0, 255)},
             row{"argb16 ae above white", format_argb16_ae, {0, 65535, 40000, 1}, CColor(255, 255, 0, 255)},
             row{"argb float", format_argb_float, {0, 1.0, 0.5, 0}, CColor(255, 127, 0, 255)},
             row{"argb float out of range", format_argb_float, {1, 2.0, -0.2, NAN}, CColor(255, 0, 0, 255)},
             row{"argb float bright", format_argb_float, {1, 1.004, 1e9, INFINITY}, CColor(255, 255, 255, 255)},
             row{"rgba8", format_rgba8, {10, 20, 30, 0}, CColor(10, 20, 30, 255)},
             row{"rgba16", format_rgba16, {65535, 32768, 0, 0}, CColor(255, 128, 0, 255)},
             row{"rgba float", format_rgba_float, {1.0, 0.5, 0, 0}, CColor(255, 127, 0, 255)},
         }) {
        // The six pixels of a row form one group of four plus two left over, and each row carries
        // 8 bytes of padding. The pixels checked cover the first group, the leftover pixels and
        // both rows.
        held_image src(6, 2, r.format, 8);  // padded rows; groups of four and a rest
        for (uint64_t y = 0; y < 2; ++y) {
            for (uint64_t x = 0; x < 6; ++x) {
                // Picks the channel type from the pixel size, and the double values in the table
                // are narrowed to it.
                switch (bytes_per_pixel(r.format)) {
                case 4:
                    src.set<uint8_t>(x, y, r.c[0], r.c[1], r.c[2], r.c[3]);
                    break;
                case 8:
                    src.set<uint16_t>(x, y, r.c[0], r.c[1], r.c[2], r.c[3]);
                    break;
                default:
                    src.set<float>(x, y, r.c[0], r.c[1], r.c[2], r.c[3]);
                }
            }
        }
        preview->setImage(src.img);
        preview->updateBitmap();
        for (auto [x, y] : {std::pair{0, 0}, {3, 1}, {4, 0}, {5, 1}})
            EXPECT_TRUE(testing::same_colour(shown(preview, x, y), r.expected)) << r.name << " " << x;
    }
}

TEST(editor_image_preview, every_byte_order_gets_its_channels_and_opaque_alpha) {
    using access = IPlatformBitmapPixelAccess;
    struct row {
        access::PixelFormat order;
        uint8_t bytes[4];  // red 255, green 127, blue 0, alpha 255 in this order
    };
    for (uint32_t format : {uint32_t(format_argb8), uint32_t(format_argb_float)}) {
        held_image src(5, 1, format);
        for (uint64_t x = 0; x < 5; ++x) {
            if (format == format_argb8) src.set<uint8_t>(x, 0, 0, 255, 127, 0);
            else src.set<float>(x, 0, 0.f, 1.f, 0.5f, 0.f);
        }
        // Each order must place red 255, green 127, blue 0 and an alpha of 255 at its own byte
        // positions. Both the 8-bit source (green 127) and the float source (green 0.5) give these
        // bytes.
        for (auto r : {row{access::kARGB, {255, 255, 127, 0}}, row{access::kRGBA, {255, 127, 0, 255}},
                       row{access::kABGR, {255, 0, 127, 255}}, row{access::kBGRA, {0, 127, 255, 255}}}) {
            // out starts as all 1s, so any byte left unwritten would fail the comparison. Five
            // pixels make one group of four plus one more.
            std::vector<uint8_t> out(5 * 4, 1);
            preview_detail::convert_to_8bit(src.img, out.data(), 5 * 4, r.order);
            for (int x : {0, 3, 4})
                EXPECT_EQ(0, std::memcmp(out.data() + x * 4, r.bytes, 4)) << format << " order " << r.order << " x " << x;
        }
    }
}

TEST_F(preview_fixture, bottom_up_rows_show_the_last_memory_row_on_top) {
    for (uint32_t bottom_up : {0u, 1u}) {
        held_image src(2, 3, format_argb8);
        src.img.bottom_up = bottom_up;
        for (uint64_t x = 0; x < 2; ++x) {
            // In ARGB memory order, (255, 255, 0, 0) is opaque red and (255, 0, 0, 255) is opaque
            // blue.
            src.set<uint8_t>(x, 0, 255, 255, 0, 0);  // first memory row red
            src.set<uint8_t>(x, 2, 255, 0, 0, 255);  // last memory row blue
        }
        preview->setImage(src.img);
        preview->updateBitmap();
        CColor const red(255, 0, 0, 255), blue(0, 0, 255, 255);
        // With bottom_up set, the last memory row becomes display row 0, and the first becomes the
        // bottom row.
        EXPECT_TRUE(testing::same_colour(shown(preview, 1, 0), bottom_up ? blue : red)) << bottom_up;
        EXPECT_TRUE(testing::same_colour(shown(preview, 1, 2), bottom_up ? red : blue)) << bottom_up;
    }
}

// A host whose monitor conversion clears the red channel of 8-bit images.
class profile_host : public chost_v1 {
public:
    using chost_v1::chost_v1;
    bool has_working_color_profile() const override { return profile; }
    // Byte 1 of each 4-byte pixel is the red channel in ARGB order, so the conversion clears red
    // and leaves green and blue as they were.
    bool convert_to_monitor_color_profile(image& img) override {
        ++conversions;
        for (uint64_t y = 0; y < img.height; ++y)
            for (uint64_t x = 0; x < img.width; ++x) img.data[y * img.row_bytes + x * 4 + 1] = 0;
        return true;
    }
    bool profile = false;
    int conversions = 0;
};

// The image goes through the monitor conversion only when the host has a
// working colour profile.
TEST_F(preview_fixture, monitor_conversion_only_with_a_working_profile) {
    // The host is tied to the fixture's component, which gives the preview access to it.
    auto host = std::make_shared<profile_host>(component);
    component->initialize(host);
    for (bool profile : {false, true}) {
        host->profile = profile;
        host->conversions = 0;
        held_image src(2, 2, format_argb8);
        for (uint64_t y = 0; y < 2; ++y)
            for (uint64_t x = 0; x < 2; ++x) src.set<uint8_t>(x, y, 255, 200, 100, 50);
        preview->setImage(src.img);
        preview->updateBitmap();
        EXPECT_EQ(host->conversions, profile ? 1 : 0) << profile;
        // The source pixel holds red 200, green 100 and blue 50. Red becomes 0 only when the
        // conversion ran.
        EXPECT_TRUE(testing::same_colour(shown(preview, 1, 1), CColor(profile ? 0 : 200, 100, 50, 255))) << profile;
    }
}

TEST(editor_image_preview, bitmap_fits_the_view_and_is_drawn_centred) {
    auto component = std::make_shared<ccomponent_v1>();
    testing::open_frame frame{testing::offscreen_frame(530, 600)};
    frame->setBackgroundColor(CColor(0, 0, 0, 255));
    auto* preview = new Preview(CRect(0, 0, 530, 600), component);
    frame->addView(preview);
    // Every byte is 200, alpha included, and the preview still shows the image opaque.
    held_image src(1000, 500, format_argb8);
    std::fill(src.bytes.begin(), src.bytes.end(), 200);
    preview->setImage(src.img);
    preview->updateBitmap();
    // 1000 × 500 scaled to fit 530 × 600 gives 0.53 × 500 = 265 rows. Centred, they span y from
    // 167.5 to 432.5, so rows 168 and 431 show the image while rows 166 and 434 show the black
    // background.
    EXPECT_NEAR(preview->getBackground()->getWidth(), 530, 1e-9);
    EXPECT_NEAR(preview->getBackground()->getHeight(), 265, 1e-9);
    frame->getPlatformFrame()->redraw();
    CColor const image(200, 200, 200, 255), back(0, 0, 0, 255);
    for (auto [y, inside] : {std::pair{300, true}, {168, true}, {431, true}, {166, false}, {434, false}})
        EXPECT_TRUE(testing::same_colour(testing::frame_pixel(frame, 265, y), inside ? image : back)) << y;

    // Resizing the view scales the bitmap with it.
    preview->setViewSize(CRect(0, 0, 265, 300));
    EXPECT_NEAR(preview->getBackground()->getWidth(), 265, 1e-9);
    // Plain removeView also releases the preview before the frame is closed.
    frame->removeView(preview);
}

TEST_F(preview_fixture, same_sized_images_reuse_the_buffer) {
    // A 64 × 32 float ARGB image takes 64 × 32 × 16 = 32768 bytes. A peak allocation below that
    // shows that b reused a's buffer. c is one pixel wider and gets packed rows of 65 × 16 = 1040
    // bytes.
    held_image a(64, 32, format_argb_float), b(64, 32, format_argb_float), c(65, 32, format_argb_float);
    preview->setImage(a.img);
    uint8_t const* buffer = preview->getImage().data;
    allocation_probe::reset();
    preview->setImage(b.img);
    preview->updateBitmap();
    EXPECT_EQ(preview->getImage().data, buffer);
    EXPECT_LT(allocation_probe::peak(), 64u * 32u * 16u);
    preview->setImage(c.img);
    EXPECT_EQ(preview->getImage().width, 65u);
    EXPECT_EQ(preview->getImage().row_bytes, 65u * 16u);
}

TEST_F(preview_fixture, images_without_usable_pixels_are_ignored) {
    show(4, 4);
    uint8_t const* buffer = preview->getImage().data;
    SharedPointer<CBitmap> shownBitmap = preview->getBackground();
    uint8_t byte = 0;
    struct row {
        char const* name;
        uint64_t w, h, row_bytes;
        uint32_t format;
        uint8_t* data;
    };
    // huge × 4 is 2^64, which wraps to a row_bytes of 0. 2^32 rows of 2^34 bytes overflow 64 bits,
    // and 2^62 float pixels of 16 bytes overflow a single row. 15 bytes are too few for a row of
    // four 4-byte pixels.
    uint64_t const huge = uint64_t{1} << 62;
    for (auto r : {row{"no format", 4, 4, 16, format_none, &byte}, row{"unknown format", 4, 4, 16, 7, &byte},
                   row{"0 x 0", 0, 0, 0, format_argb8, &byte}, row{"no data", 4, 4, 16, format_argb8, nullptr},
                   row{"bytes overflow", uint64_t{1} << 32, uint64_t{1} << 32, uint64_t{1} << 34, format_argb8, &byte},
                   row{"huge sides", huge, huge, huge * 4, format_argb8, &byte},
                   row{"row overflow", huge, 1, 0, format_argb_float, &byte},
                   row{"short rows", 4, 4, 15, format_argb8, &byte}}) {
        // Each case points at a single byte, so the preview must reject the image before reading
        // any pixel.
        image img;
        img.data = r.data;
        img.width = r.w;
        img.height = r.h;
        img.row_bytes = r.row_bytes;
        img.format = r.format;
        allocation_probe::reset();
        preview->setImage(img);
        img.data = nullptr;  // the image never owned it
        // A rejected image allocates nothing, marks no bitmap for update and keeps the buffer of
        // the last good image.
        EXPECT_EQ(allocation_probe::peak(), 0u) << r.name;
        EXPECT_FALSE(preview->isBitmapDirty()) << r.name;
        EXPECT_EQ(preview->getImage().data, buffer) << r.name;
    }
    preview->updateBitmap();
    // The bitmap shown before the bad images stays in place.
    EXPECT_EQ(preview->getBackground(), shownBitmap.get());
}

TEST_F(preview_fixture, hidden_preview_drops_the_conversion_until_the_next_image) {
    show(4, 4);
    CBitmap* old = preview->getBackground();
    // While hidden, a new image is not converted and leaves no pending update. Making the preview
    // visible again does not bring that conversion back.
    preview->setVisible(false);
    show(8, 8);
    EXPECT_EQ(preview->getBackground(), old);
    EXPECT_FALSE(preview->isBitmapDirty());
    preview->setVisible(true);
    preview->updateBitmap();  // nothing waits
    EXPECT_EQ(preview->getBackground(), old);
    show(8, 8);
    EXPECT_NE(preview->getBackground(), old);

    // Without its component the preview converts nothing.
    CBitmap* current = preview->getBackground();
    // Once the fixture drops its component pointer, a new image no longer changes the display
    // bitmap.
    component.reset();
    show(6, 6);
    EXPECT_EQ(preview->getBackground(), current);
}

}  // namespace
}  // namespace ov1
