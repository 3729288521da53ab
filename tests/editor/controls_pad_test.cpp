// The colour-wheel pad: angle and strength from points and back, the
// right-click reset, the ring kept on the wheel.
#include <gtest/gtest.h>

#include <cmath>

#include "editor/ov_color_wheel_pad.h"
#include "tests/editor/controls_env.h"

namespace ov1 {
namespace {

using namespace VSTGUI;

struct pad_fixture : ::testing::Test {
    pad_fixture() {
        pad = new COVColorWheelXYPad(CRect(0, 0, 300, 300));
        pad->setListener(&spy);
        pad->setBackColor(CColor(0, 0, 0, 255));
        pad->setFrameWidth(2.5);
        pad->setRoundRectRadius(12);
        pad->setDefaultValue(0.50005f);
        pad->setValue(0.50005f);
        pad->setFontColor(CColor(255, 255, 255, 0));
        pad->setFrameColor(CColor(87, 87, 87, 255));
        frame->addView(pad);
        pad->setFrameWidth(3);
    }
    testing::kit_spy spy;
    testing::open_frame frame{testing::offscreen_frame(300, 300)};
    COVColorWheelXYPad* pad;
};

TEST_F(pad_fixture, angle_and_strength_of_points) {
    float const R = pad->getRadiusFraction();
    EXPECT_FLOAT_EQ(R, 1.f - 4.75f / 300.f);
    struct row {
        float x, y;
        float angle;
        float strength;  // before the division by R
    };
    for (auto r : {row{0.4f, 0.1f, 14.0362f, 82.4621f}, row{0.8f, 0.6f, 251.5651f, 63.2456f},
                   row{0.25f, 0.25f, 45.f, 70.7107f}, row{0.75f, 0.75f, 225.f, 70.7107f},
                   // Points on the centre lines take their direction too.
                   row{0.5f, 0.1f, 0.f, 80.f}, row{0.1f, 0.5f, 90.f, 80.f}, row{0.5f, 0.9f, 180.f, 80.f},
                   row{0.9f, 0.5f, 270.f, 80.f},
                   // A corner lies beyond the wheel: strength 100.
                   row{0.f, 0.f, 45.f, 1000.f}}) {
        pad->setValue(CXYPad::calculateValue(r.x, r.y));
        EXPECT_NEAR(pad->getAngle(), r.angle, 0.01) << r.x << "," << r.y;
        EXPECT_NEAR(pad->getStrength(), std::min(100.f, r.strength / R), 0.01) << r.x << "," << r.y;
    }
    // The centre has no direction: the last angle stays, strength 0.
    pad->setValue(CXYPad::calculateValue(0.1f, 0.5f));
    pad->setValue(0.50005f);
    EXPECT_EQ(pad->getAngle(), 90.f);
    EXPECT_EQ(pad->getStrength(), 0.f);
    // Nothing undefined reaches the parameters.
    pad->setValue(NAN);
    EXPECT_TRUE(std::isfinite(pad->getAngle()));
    EXPECT_TRUE(std::isfinite(pad->getStrength()));
}

TEST(editor_color_wheel_pad, set_angle_and_strength_place_the_handle) {
    COVColorWheelXYPad pad(CRect(0, 0, 300, 300));  // R = 1
    pad.setStrength(50);
    float x, y;
    CXYPad::calculateXY(pad.getValue(), x, y);
    EXPECT_NEAR(x, 0.5f, 1e-6);
    EXPECT_NEAR(y, 0.25f, 1e-6);
    pad.setAngle(90);
    CXYPad::calculateXY(pad.getValue(), x, y);
    EXPECT_NEAR(x, 0.25f, 1e-6);
    EXPECT_NEAR(y, 0.5f, 1e-6);
    EXPECT_NEAR(pad.getAngle(), 90.f, 0.2);
    EXPECT_NEAR(pad.getStrength(), 50.f, 0.2);
    for (float a : {0.f, 33.f, 135.f, 200.f, 359.f}) {
        pad.setAngle(a);
        EXPECT_NEAR(pad.getAngle(), a, 0.2) << a;
        EXPECT_NEAR(pad.getStrength(), 50.f, 0.2) << a;
    }
    // Strength 0 puts the handle at the centre and keeps the angle.
    pad.setStrength(0);
    EXPECT_EQ(pad.getValue(), CXYPad::calculateValue(0.5f, 0.5f));
    EXPECT_NEAR(pad.getAngle(), 359.f, 0.2);
    pad.setStrength(80);
    EXPECT_NEAR(pad.getAngle(), 359.f, 0.2);
    EXPECT_NEAR(pad.getStrength(), 80.f, 0.2);
    float const before = pad.getValue();
    pad.setAngle(NAN);
    pad.setStrength(NAN);
    EXPECT_EQ(pad.getValue(), before);
}

TEST_F(pad_fixture, right_click_resets_once_and_the_wheel_does_nothing) {
    CPoint where(150, 150);
    EXPECT_EQ(frame->platformOnMouseDown(where, kRButton), kMouseEventNotHandled);
    EXPECT_EQ(spy.joined(), "");

    pad->setValue(CXYPad::calculateValue(0.25f, 0.25f));
    frame->platformOnMouseDown(where, kRButton);
    frame->platformOnMouseUp(where, kRButton);
    EXPECT_EQ(spy.joined(), "b v0.50005 e");
    EXPECT_EQ(pad->getValue(), 0.50005f);
    EXPECT_EQ(pad->getAngle(), 0.f);
    EXPECT_EQ(pad->getStrength(), 0.f);

    pad->setValue(CXYPad::calculateValue(0.25f, 0.25f));
    spy.log.clear();
    EXPECT_FALSE(pad->onWheel(where, kMouseWheelAxisY, 1, 0));
    EXPECT_FALSE(frame->platformOnMouseWheel(where, kMouseWheelAxisY, 1, 0));
    EXPECT_EQ(pad->getValue(), CXYPad::calculateValue(0.25f, 0.25f));
    EXPECT_EQ(spy.joined(), "");
}

TEST_F(pad_fixture, hits_only_inside_the_wheel) {
    for (auto [x, y, hit] : {std::tuple{150., 150., true}, {150., 5., true}, {150., 1., false},
                             // Inside R (0.984) but outside R squared (0.969) of the half size.
                             {150., 2., false}, {5., 5., false},
                             {299., 150., false}}) {
        EXPECT_EQ(pad->hitTest(CPoint(x, y)), hit) << x << "," << y;
    }
}

TEST_F(pad_fixture, drag_into_a_corner_keeps_the_ring_on_the_wheel) {
    // Press inside the wheel, drag to the top-left corner.
    CPoint start(150, 100), corner(0, 0);
    frame->platformOnMouseDown(start, kLButton);
    frame->platformOnMouseMoved(corner, kLButton);
    frame->platformOnMouseUp(corner, kLButton);
    EXPECT_EQ(pad->getValue(), 0.f);
    EXPECT_EQ(pad->getStrength(), 100.f);
    EXPECT_NEAR(pad->getAngle(), 45.f, 0.01);
    EXPECT_EQ(spy.log.front(), "b");
    EXPECT_EQ(spy.log.back(), "e");

    frame->getPlatformFrame()->redraw();
    double const R = pad->getRadiusFraction();
    double const p = (1 - R / std::sqrt(2.0)) / 2;  // the ring's centre on the wheel's edge
    double const c = 6 + 288 * p;
    CColor const ring(87, 87, 87, 255);
    // The ring's line (radius 6, 3 wide) on the wheel; nothing of it in
    // the corner.
    EXPECT_TRUE(testing::same_colour(testing::frame_pixel(frame, int(c + 6), int(c)), ring));
    EXPECT_TRUE(testing::same_colour(testing::frame_pixel(frame, int(c), int(c)), CColor(0, 0, 0, 255)));
    EXPECT_FALSE(testing::same_colour(testing::frame_pixel(frame, 12, 6), ring));
}

}  // namespace
}  // namespace ov1
