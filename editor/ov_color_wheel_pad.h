// The colour-wheel pad: an XY pad over the theme's wheel image whose handle
// direction from the centre is the Angle (0 up, 90 left, 180 down, 270
// right) and whose distance from the centre, relative to the wheel's radius,
// is the Strength (0 to 100). The handle ring never leaves the wheel.
#pragma once

#include <cstdint>

#include "framework/value_types.h"
#include "platform/toolkit/vstgui.h"

namespace ov1 {

class COVColorWheelXYPad : public VSTGUI::CXYPad {
public:
    static constexpr uint32_t kAngleTag = uid_from_name_c("Angle", 5);
    static constexpr uint32_t kStrengthTag = uid_from_name_c("Strength", 8);

    explicit COVColorWheelXYPad(VSTGUI::CRect const& size);
    COVColorWheelXYPad(COVColorWheelXYPad const& other) = default;
    ~COVColorWheelXYPad() override;

    VSTGUI::CView* newCopy() const override;
    void draw(VSTGUI::CDrawContext* context) override;
    // Right button alone: back to the default (centre), Angle and Strength
    // 0, as one edit. Left button alone: the kit pad's dragging.
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, VSTGUI::CButtonState const& buttons) override;
    // Inside the pad's inscribed ellipse scaled by the wheel's radius.
    bool hitTest(VSTGUI::CPoint const& where, VSTGUI::CButtonState const& buttons = VSTGUI::CButtonState(-1)) override;
    // The pad ignores the wheel.
    bool onWheel(VSTGUI::CPoint const& where, VSTGUI::CMouseWheelAxis const& axis, float const& distance,
                 VSTGUI::CButtonState const& buttons) override;
    // The packed point, with the angle and strength derived from it.
    void setValue(float value) override;
    // The handle's diameter; also sets the wheel's radius fraction.
    void setRoundRectRadius(VSTGUI::CCoord const& radius) override;

    uint32_t getAngleTag() const { return angleTag; }
    uint32_t getStrengthTag() const { return strengthTag; }
    // Move the handle to a strength (percent) or an angle (degrees).
    virtual void setStrength(float percent);
    virtual void setAngle(float degrees);
    float getStrength() const { return strength; }
    float getAngle() const { return angle; }
    float getRadiusFraction() const { return radiusFraction; }

protected:
    float radiusFraction = 1.f;
    uint32_t angleTag = kAngleTag;
    uint32_t strengthTag = kStrengthTag;
    float angle = 0.f;
    float strength = 0.f;
};

}  // namespace ov1
