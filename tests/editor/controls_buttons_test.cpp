// The image button, the progress bar and the rounded slider, in an
// offscreen frame with synthetic mouse input.
#include <gtest/gtest.h>

#include <cmath>

#include "editor/ov_buttons.h"
#include "editor/ov_slider.h"
#include "platform/system/native_window.h"
#include "tests/editor/controls_env.h"

namespace ov1 {
namespace {

using namespace VSTGUI;
using testing::frame_pixel;
using testing::same_colour;

// Face colours of the normal and pressed halves, and the four icon frames: off or on, normal or
// hover.
constexpr CColor kNormalFace{10, 10, 10, 255}, kPressedFace{200, 200, 200, 255};
constexpr CColor kOffNormal{255, 0, 0, 255}, kOffHover{0, 255, 0, 255}, kOnNormal{0, 0, 255, 255},
    kOnHover{255, 255, 0, 255};

struct button_fixture : ::testing::Test {
    button_fixture() {
        // Face 40 × 40 for a 40 × 20 button: normal half above the pressed.
        resources.add("face.png", 40, 40, [](int, int y) { return y < 20 ? kNormalFace : kPressedFace; });
        // Icon sheet 16 × 16: four 8 × 8 frames.
        icon = testing::painted_bitmap(16, 16, [](int x, int y) {
            // The top row is the off state and the bottom row the on state; the left column is
            // normal and the right column hover.
            if (y < 8) return x < 8 ? kOffNormal : kOffHover;
            return x < 8 ? kOnNormal : kOnHover;
        });
    }
    COVButton* make(CTextButton::Style style) {
        // A 40 × 20 button with tag 7 reports to spy; the frame takes it as a child.
        auto* b = new COVButton(CRect(10, 10, 50, 30), &spy, 7, style, "face.png");
        b->setIcon(icon);
        frame->addView(b);
        return b;
    }
    CColor face() {
        // Redraws first so the sample shows the current state. (12, 12) lies inside the button
        // near its corner, clear of the icon.
        frame->getPlatformFrame()->redraw();
        return frame_pixel(frame, 12, 12);
    }
    CColor iconPixel() {
        frame->getPlatformFrame()->redraw();
        return frame_pixel(frame, 30, 20);  // the icon sits at (26, 16, 34, 24)
    }
    testing::memory_resources resources;
    testing::kit_spy spy;
    SharedPointer<CBitmap> icon;
    testing::open_frame frame{testing::offscreen_frame(100, 50)};
};

TEST_F(button_fixture, click_sequences_report_values_and_show_face_and_icon_frames) {
    // Outside is still inside the 100 × 50 frame but off the button.
    CPoint const inside(30, 20), outside(90, 45);
    struct row {
        char const* name;
        CTextButton::Style style;
        bool drag_out;
        CButtonState press;
        char const* log;
        CColor icon_while_pressed;
        CColor face_while_pressed;
        CColor icon_after;
    };
    for (auto r : {
             // Push: maximum then minimum; the icon keeps the off row.
             row{"push", CTextButton::kKickStyle, false, kLButton, "b v1 v0 e", kOffHover, kPressedFace, kOffHover},
             // Toggle: one change, then the on row.
             row{"toggle", CTextButton::kOnOffStyle, false, kLButton, "b v1 e", kOffHover, kPressedFace, kOnHover},
             // Dragged out and released: no change is reported; the pointer
             // leaves the button only when the capture ends.
             row{"drag-out", CTextButton::kKickStyle, true, kLButton, "b e", kOffHover, kPressedFace, kOffNormal},
             // Right and middle clicks do nothing.
             row{"right", CTextButton::kKickStyle, false, kRButton, "", kOffHover, kNormalFace, kOffHover},
             row{"middle", CTextButton::kOnOffStyle, false, kMButton, "", kOffHover, kNormalFace, kOffHover},
         }) {
        spy.log.clear();
        // Each row gets a fresh button, which is removed at the end so rows do not stack.
        COVButton* b = make(r.style);
        // The pointer moves in first, so the button is hovered and the icon shows its hover
        // column.
        frame->platformOnMouseMoved(inside, 0);
        frame->platformOnMouseDown(inside, r.press);
        if (r.drag_out) frame->platformOnMouseMoved(outside, r.press);
        EXPECT_TRUE(same_colour(face(), r.face_while_pressed)) << r.name;
        EXPECT_TRUE(same_colour(iconPixel(), r.icon_while_pressed)) << r.name;
        // The pressed state is required only for left clicks; right and middle rows pass this
        // check either way.
        EXPECT_TRUE(b->isPressed() || !(r.press & kLButton)) << r.name;
        frame->platformOnMouseUp(r.drag_out ? outside : inside, r.press);
        EXPECT_EQ(spy.joined(), r.log) << r.name;
        EXPECT_FALSE(b->isPressed()) << r.name;
        EXPECT_TRUE(same_colour(face(), kNormalFace)) << r.name;
        EXPECT_TRUE(same_colour(iconPixel(), r.icon_after)) << r.name;
        // The pointer leaves and the button is removed, so no hover state carries into the next
        // row.
        frame->platformOnMouseMoved(outside, 0);
        frame->removeView(b);
    }
}

TEST_F(button_fixture, cancel_restores_the_entry_value_and_its_icon_row) {
    COVButton* b = make(CTextButton::kOnOffStyle);
    b->setValue(1.f);
    CPoint inside(30, 20);
    frame->platformOnMouseDown(inside, kLButton);
    // An on/off button shows the opposite value while it is tracking.
    EXPECT_EQ(b->getValue(), 0.f);  // tracking shows the opposite
    b->onMouseCancel();
    EXPECT_EQ(b->getValue(), 1.f);
    EXPECT_FALSE(b->isPressed());
    EXPECT_TRUE(b->isOn());
    // The cancelled edit has a begin and an end but no value in between.
    EXPECT_EQ(spy.joined(), "b e");
    EXPECT_TRUE(same_colour(face(), kNormalFace));
}

TEST_F(button_fixture, set_value_switches_on_above_one_half_without_telling_the_listener) {
    COVButton* b = make(CTextButton::kOnOffStyle);
    // 0.5 is still off, since only values above one half switch on; 3 is stored as given.
    for (auto [v, on] : {std::pair{0.5f, false}, {0.51f, true}, {0.f, false}, {3.f, true}}) {
        b->setValue(v);
        EXPECT_EQ(b->isOn(), on) << v;
        EXPECT_EQ(b->getValue(), v);  // not bounded
    }
    EXPECT_TRUE(spy.log.empty());
}

TEST(editor_progress_bar, fills_the_left_fraction) {
    testing::open_frame frame{testing::offscreen_frame(120, 20)};
    frame->setBackgroundColor(CColor(0, 0, 0, 255));
    // The bar spans x 10 to 110 and y 5 to 15; samples are taken at offsets from its left edge
    // along y = 10.
    auto* bar = new COVProgressBar(CRect(10, 5, 110, 15));
    frame->addView(bar);
    CColor const green(26, 186, 0, 255);
    // At 0.5 the fill reaches offset 50, so offset 49 is filled and offset 51 is not.
    for (auto [progress, filled_up_to] : {std::pair{0.f, 0}, {0.5f, 50}, {1.f, 100}}) {
        bar->progress = progress;
        bar->invalid();
        frame->getPlatformFrame()->redraw();
        for (int x : {1, 49, 51, 99}) {
            bool const expect_filled = x < filled_up_to;
            EXPECT_EQ(same_colour(frame_pixel(frame, 10 + x, 10), green), expect_filled) << progress << " x=" << x;
        }
        // y = 3 lies above the bar's top at 5.
        EXPECT_FALSE(same_colour(frame_pixel(frame, 10 + 50, 3), green));  // nothing above the bar
    }
}

struct slider_fixture : ::testing::Test {
    slider_fixture() {
        handle = testing::painted_bitmap(20, 20, [](int, int) { return CColor(220, 220, 220, 255); });
        // The tests below show a range of 0 to 200 with 100 as the reset value.
        slider = new COVRoundedGreySlider(CRect(0, 0, 200, 38), &spy, 5, 0, 180, handle, "Hue");
        frame->setBackgroundColor(CColor(47, 47, 47, 255));
        frame->addView(slider);
    }
    // The fake clock is advanced by hand to end wheel runs.
    testing::kit_clock clock;
    testing::kit_spy spy;
    SharedPointer<CBitmap> handle;
    testing::open_frame frame{testing::offscreen_frame(220, 50)};
    COVRoundedGreySlider* slider;
};

TEST_F(slider_fixture, right_click_resets_as_one_edit_other_clicks_do_not) {
    struct row {
        float start;
        CButtonState buttons;
        float after;
        char const* log;
    };
    for (auto r : {row{37.5f, kRButton, 100.f, "b v100 e"}, row{100.f, kRButton, 100.f, "b v100 e"},
                   row{37.5f, kLButton | kControl, 100.f, "b v100 e"},  // Control-click counts as right
                   row{37.5f, kMButton, 37.5f, ""}, row{37.5f, kLButton, 37.5f, ""}}) {
        slider->setValue(r.start);
        spy.log.clear();
        ov1::platform::view_event e;
        CPoint beside(190, 25);  // right of the handle: touch mode ignores it
        CButtonState buttons = r.buttons;
        // Control-click goes through the platform frame's event mapping instead of
        // platformOnMouseDown, with button 1 and the Control modifier.
        if (buttons & kControl) {
            // Through the platform mapping, which turns Control-click into
            // the right button.
            e.type = ov1::platform::view_event::kind::pointer_down;
            e.x = beside.x;
            e.y = beside.y;
            e.button = 1;
            e.modifiers = ov1::platform::modifier_control;
            frame->getPlatformFrame()->handleEvent(e);
            e.type = ov1::platform::view_event::kind::pointer_up;
            frame->getPlatformFrame()->handleEvent(e);
        } else {
            frame->platformOnMouseDown(beside, buttons);
            frame->platformOnMouseUp(beside, buttons);
        }
        EXPECT_EQ(slider->getValue(), r.after) << r.start << " " << int32_t(r.buttons);
        EXPECT_EQ(spy.joined(), r.log) << r.start << " " << int32_t(r.buttons);
    }
}

TEST_F(slider_fixture, wheel_moves_along_its_axis_in_tenths_and_a_run_is_one_edit) {
    struct row {
        CMouseWheelAxis axis;
        float distance;
        CButtonState buttons;
        float after;
    };
    // One X-axis step moves a tenth of the 200 range (20); Shift moves 2; a negative distance
    // moves down; the Y axis leaves the value at 100.
    for (auto r : {row{kMouseWheelAxisX, 1, 0, 120}, row{kMouseWheelAxisX, 1, kShift, 102},
                   row{kMouseWheelAxisX, -1, 0, 80}, row{kMouseWheelAxisY, 1, 0, 100}}) {
        slider->setValue(100);
        frame->platformOnMouseWheel(CPoint(100, 25), r.axis, r.distance, r.buttons);
        EXPECT_FLOAT_EQ(slider->getValue(), r.after) << r.axis << " " << r.distance << " " << int32_t(r.buttons);
        // Waiting 600 ends the run before the next row.
        clock.advance(600);
    }
    spy.log.clear();
    slider->setValue(100);
    // Two steps 300 apart form one run: a single begin and two values. The end is logged once a
    // further 600 has passed, though not after 300.
    frame->platformOnMouseWheel(CPoint(100, 25), kMouseWheelAxisX, 1, 0);
    clock.advance(300);
    frame->platformOnMouseWheel(CPoint(100, 25), kMouseWheelAxisX, 1, 0);
    clock.advance(300);
    EXPECT_EQ(spy.joined(), "b v120 v140");
    clock.advance(300);
    EXPECT_EQ(spy.joined(), "b v120 v140 e");

    slider->wheelEnabled = false;
    // A disabled wheel is not handled, so onWheel returns false.
    EXPECT_FALSE(slider->onWheel(CPoint(100, 25), kMouseWheelAxisX, 1, 0));
}

TEST_F(slider_fixture, normalised_values_are_bounded) {
    // Values outside 0 to 1 are clamped to the range, and NaN gives the minimum.
    for (auto [n, v] : {std::pair{1.3f, 200.f}, {-0.1f, 0.f}, {0.25f, 50.f}, {NAN, 0.f}}) {
        slider->setValueNormalized(n);
        EXPECT_EQ(slider->getValue(), v) << n;
    }
    // A zero range gives a normalised value of 0.
    slider->setMax(0.f);
    slider->setMin(0.f);
    EXPECT_EQ(slider->getValueNormalized(), 0.f);
}

TEST_F(slider_fixture, draws_name_value_maximum_ticks_track_and_handle) {
    slider->setValue(100);
    frame->getPlatformFrame()->redraw();
    auto context = COffscreenContext::create(CPoint(10, 10));
    auto font = makeOwned<CFontDesc>("Arial", 10);
    context->setFont(font);
    // "Hue:" is measured in Arial 10 on a separate context to find where the name ends and the
    // value begins.
    int const nameWidth = static_cast<int>(std::ceil(context->getStringWidth("Hue:")));
    ASSERT_GT(nameWidth, 5);
    // In the text row: grey glyphs of the name before its measured width,
    // white glyphs of the value after it, grey glyphs of "200.00" at the
    // right.
    auto count = [&](int x0, int x1, auto&& test) {
        int n = 0;
        // Only the top 10 rows, the text row, are counted.
        for (int y = 0; y < 10; ++y)
            for (int x = x0; x < x1; ++x) n += test(frame_pixel(frame, x, y)) ? 1 : 0;
        return n;
    };
    // Glyph pixels are blended with the background: the value's are
    // brighter than any of the grey texts'.
    auto white = [](CColor c) { return c.red > 180 && c.red == c.green && c.green == c.blue; };
    auto grey = [](CColor c) { return c.red > 110 && c.red < 170 && c.red == c.green && c.green == c.blue; };
    EXPECT_GT(count(0, nameWidth, grey), 0);
    EXPECT_EQ(count(0, nameWidth, white), 0);
    EXPECT_GT(count(nameWidth, nameWidth + 40, white), 0);
    EXPECT_GT(count(150, 200, grey), 0);
    EXPECT_EQ(count(150, 200, white), 0);
    // Ticks at the default's handle centre (90 + 10), above and below the
    // track; the track's dark fill beside the handle.
    CColor const tick(100, 100, 100, 255);
    // The ticks sit at x = 100 at y = 12 and y = 36; (40, 24) is track fill and (95, 24) lies
    // inside the 20-wide handle centred on 100.
    EXPECT_TRUE(same_colour(frame_pixel(frame, 100, 12), tick));
    EXPECT_TRUE(same_colour(frame_pixel(frame, 100, 36), tick));
    EXPECT_TRUE(same_colour(frame_pixel(frame, 40, 24), CColor(35, 35, 35, 255)));
    EXPECT_TRUE(same_colour(frame_pixel(frame, 95, 24), CColor(220, 220, 220, 255)));  // handle

    // Away from the default the ticks stay at the default, not at the handle.
    slider->setValue(37.5f);
    slider->invalid();
    frame->getPlatformFrame()->redraw();
    // With the handle at 37.5, every tick pixel still has to fall within 98 to 102, around the
    // default.
    for (int y : {12, 36}) {
        std::vector<int> ticks;
        for (int x = 0; x < 200; ++x)
            if (same_colour(frame_pixel(frame, x, y), tick)) ticks.push_back(x);
        ASSERT_FALSE(ticks.empty()) << y;
        EXPECT_GE(ticks.front(), 98) << y;
        EXPECT_LE(ticks.back(), 102) << y;
    }
}

}  // namespace
}  // namespace ov1
