// The colour-wheel pad: angle and strength from the packed point and back,
// the handle ring kept on the wheel, the right-click reset.
#include "editor/ov_color_wheel_pad.h"

#include <cmath>
#include <numbers>

namespace ov1 {

using namespace VSTGUI;

COVColorWheelXYPad::COVColorWheelXYPad(CRect const& size) : CXYPad(size) {}

COVColorWheelXYPad::~COVColorWheelXYPad() = default;

CView* COVColorWheelXYPad::newCopy() const { return new COVColorWheelXYPad(*this); }

void COVColorWheelXYPad::setRoundRectRadius(CCoord const& radius) {
    if (radius != getRoundRectRadius()) CXYPad::setRoundRectRadius(radius);
    // The handle's centre stays half a diameter inside the pad, and the
    // ring's line reaches out by half the frame width: the wheel's usable
    // radius shrinks by the difference.
    double const W = getWidth();
    double const r = (W - (radius - getFrameWidth()) / 2) / W;
    // A pad without width (or a handle larger than it) keeps the previous
    // radius, so strengths stay finite.
    if (W > 0 && r > 0 && std::isfinite(r)) radiusFraction = static_cast<float>(r);
}

void COVColorWheelXYPad::setValue(float v) {
    CXYPad::setValue(v);
    float x, y;
    calculateXY(getValue(), x, y);
    double const X = 2.0 * x - 1.0, Y = 2.0 * y - 1.0;
    double const d = std::sqrt(X * X + Y * Y);
    if (d == 0) {
        // The centre has no direction: the angle stays as it was.
        strength = 0.f;
        return;
    }
    double a = std::atan2(-X, -Y);
    if (a < 0) a += 2 * std::numbers::pi;
    float deg = static_cast<float>(a * 180.0 / std::numbers::pi);
    angle = deg >= 360.f ? 0.f : deg;
    double const rel = d / radiusFraction;
    strength = rel > 1.0 ? 100.f : static_cast<float>(100.0 * rel);
}

void COVColorWheelXYPad::setAngle(float degrees) {
    if (degrees == getAngle() || !std::isfinite(degrees)) return;
    angle = degrees;
    float const f = -0.01f * strength * radiusFraction;
    float const s = std::sin(degrees * 0.017453292f);
    float const c = std::cos(degrees * 0.017453292f);
    setValue(calculateValue((f * s + 1.f) / 2.f, (f * c + 1.f) / 2.f));
    invalid();
}

void COVColorWheelXYPad::setStrength(float percent) {
    if (percent == getStrength() || !std::isfinite(percent)) return;
    strength = percent;
    float const f = -0.01f * percent * radiusFraction;
    double const a = getAngle() * std::numbers::pi / 180.0;
    float const s = static_cast<float>(std::sin(a));
    float const c = static_cast<float>(std::cos(a));
    setValue(calculateValue((f * s + 1.f) / 2.f, (f * c + 1.f) / 2.f));
    invalid();
}

void COVColorWheelXYPad::draw(CDrawContext* context) {
    drawBack(context);
    float x, y;
    calculateXY(getValue(), x, y);
    double X = 2.0 * x - 1.0, Y = 2.0 * y - 1.0;
    double const d = std::sqrt(X * X + Y * Y);
    double const R = radiusFraction;
    double px = x, py = y;
    if (d > R) {
        // Outside the wheel (a corner of the pad): the ring sits on the
        // wheel's edge in the same direction.
        X = R * X / d;
        Y = R * Y / d;
        px = (X + 1) / 2;
        py = (Y + 1) / 2;
    }
    CCoord const dia = getRoundRectRadius();
    CPoint const c(size.left + dia / 2 + (size.getWidth() - dia) * px, size.top + dia / 2 + (size.getHeight() - dia) * py);
    context->saveGlobalState();
    context->setLineWidth(getFrameWidth());
    context->setFrameColor(getFrameColor());
    context->setFillColor(getFontColor());
    context->setDrawMode(CDrawMode(kAntiAliasing | kNonIntegralMode));
    context->drawEllipse(CRect(c.x - dia / 2, c.y - dia / 2, c.x + dia / 2, c.y + dia / 2), kDrawFilledAndStroked);
    context->restoreGlobalState();
    setDirty(false);
}

CMouseEventResult COVColorWheelXYPad::onMouseDown(CPoint& where, CButtonState const& buttons) {
    if (buttons.getButtonState() == kRButton) {
        if (getValue() == getDefaultValue()) return kMouseEventNotHandled;
        beginEdit();
        setValue(getDefaultValue());
        angle = 0.f;
        strength = 0.f;
        valueChanged();
        invalid();
        endEdit();
        return kMouseEventHandled;
    }
    if (buttons.getButtonState() == kLButton) return CXYPad::onMouseDown(where, buttons);
    return kMouseEventNotHandled;
}

bool COVColorWheelXYPad::hitTest(CPoint const& where, CButtonState const& buttons) {
    CPoint const c = size.getCenter();
    double const hw = size.getWidth() / 2, hh = size.getHeight() / 2;
    if (!(hw > 0 && hh > 0)) return false;
    double const ex = (where.x - c.x) / hw, ey = (where.y - c.y) / hh;
    double const R = radiusFraction;
    if (ex * ex + ey * ey > R * R) return false;
    return CView::hitTest(where, buttons);
}

bool COVColorWheelXYPad::onWheel(CPoint const&, CMouseWheelAxis const&, float const&, CButtonState const&) {
    return false;
}

}  // namespace ov1
