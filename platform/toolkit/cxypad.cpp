// The XY pad: packed value, handle drawing, dragging and the wheel.
#include "platform/toolkit/cxypad.h"

#include <cmath>

#include "platform/toolkit/cdrawcontext.h"

namespace VSTGUI {

CXYPad::CXYPad(CRect const& s) : CParamDisplay(s) {
    setMax(2.f);
}

float CXYPad::calculateValue(float x, float y) {
    // x keeps three decimals; y, also rounded to thousandths, is shifted four decimal places lower
    // so both fit in one float: x 0.25 and y 0.5 give 0.25 + 500·0.0000001 = 0.25005.
    x = std::floor(x * 1000.f + 0.5f) * 0.001f;
    y = std::floor(y * 1000.f + 0.5f) * 0.0000001f;
    return x + y;
}

void CXYPad::calculateXY(float v, float& x, float& y) {
    x = std::floor(v * 1000.f + 0.5f) * 0.001f;
    // Rounding v·1000 recovers x because y adds at most 0.0001; the remainder times 10^7 then
    // gives y's thousandths: 0.25005 gives x 0.25 and (0.00005·10^7 = 500)·0.001 = 0.5.
    y = std::floor((v - x) * 10000000.f + 0.5f) * 0.001f;
}

void CXYPad::boundValues(float& x, float& y) {
    // x == x is false only for NaN, which becomes 0.
    x = x == x ? std::clamp(x, 0.f, 1.f) : 0.f;
    y = y == y ? std::clamp(y, 0.f, 1.f) : 0.f;
}

void CXYPad::draw(CDrawContext* context) {
    drawBack(context);
    float x, y;
    calculateXY(getValue(), x, y);
    CCoord d = roundRectRadius;
    // The centre travels over the size minus one diameter: width 100, diameter 10 and x 0.5 put it
    // at left + 5 + 45.
    CPoint c(size.left + d / 2 + (size.getWidth() - d) * x, size.top + d / 2 + (size.getHeight() - d) * y);
    CRect r(c.x - d / 2, c.y - d / 2, c.x + d / 2, c.y + d / 2);
    context->saveGlobalState();
    context->setDrawMode(CDrawMode(kAntiAliasing | kNonIntegralMode));
    context->setLineWidth(frameWidth);
    context->setFrameColor(frameColor);
    context->setFillColor(fontColor);
    context->drawEllipse(r, kDrawFilledAndStroked);
    context->restoreGlobalState();
    setDirty(false);
}

CMouseEventResult CXYPad::onMouseDown(CPoint& where, CButtonState const& buttons) {
    if (!buttons.isLeftButton()) return kMouseEventNotHandled;
    // When checkDefaultValue takes the click, no tracking starts, so later moves and the release
    // are refused.
    if (checkDefaultValue(buttons)) return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    startValue = getValue();
    mouseStartPoint = where;
    tracking = true;
    beginEdit();
    // Treating the press as a move makes the handle jump to the pointer at once.
    return onMouseMoved(where, buttons);
}

CMouseEventResult CXYPad::onMouseMoved(CPoint& where, CButtonState const& buttons) {
    if (!tracking) return kMouseEventNotHandled;
    // Moves without the left button change nothing but still count as handled.
    if (!(buttons & kLButton)) return kMouseEventHandled;
    if (stopTrackingOnMouseExit && !size.pointInside(where)) {
        tracking = false;
        endEdit();
        return kMouseMoveEventHandledButDontNeedMoreEvents;
    }
    CCoord d = roundRectRadius;
    CCoord w = size.getWidth() - d, h = size.getHeight() - d;
    // The inverse of the mapping in draw; a pad no larger than the handle maps to 0.
    float x = w > 0 ? static_cast<float>((where.x - size.left - d / 2) / w) : 0.f;
    float y = h > 0 ? static_cast<float>((where.y - size.top - d / 2) / h) : 0.f;
    boundValues(x, y);
    float before = getValue();
    setValue(calculateValue(x, y));
    if (getValue() != before) valueChanged();
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CXYPad::onMouseUp(CPoint&, CButtonState const&) {
    if (!tracking) return kMouseEventNotHandled;
    tracking = false;
    endEdit();
    return kMouseEventHandled;
}

CMouseEventResult CXYPad::onMouseCancel() {
    if (!tracking) return kMouseEventNotHandled;
    tracking = false;
    // Cancel restores the value from the press, and it notifies only if the drag changed that
    // value.
    if (getValue() != startValue) {
        setValue(startValue);
        valueChanged();
        invalid();
    }
    endEdit();
    return kMouseEventHandled;
}

bool CXYPad::onWheel(CPoint const&, CMouseWheelAxis const& axis, float const& distance, CButtonState const& buttons) {
    if (!getMouseEnabled()) return false;
    float x, y;
    calculateXY(getValue(), x, y);
    float step = distance * wheelInc;
    // The zoom modifier cuts the step to a tenth, for fine moves.
    if (buttons & kZoomModifier) step *= 0.1f;
    if (axis == kMouseWheelAxisX) x += step;
    else y -= step;  // wheel up moves the point up
    boundValues(x, y);
    // Each wheel step is its own edit, with its own begin and end.
    beginEdit();
    float before = getValue();
    setValue(calculateValue(x, y));
    if (getValue() != before) valueChanged();
    endEdit();
    invalid();
    return true;
}

}  // namespace VSTGUI
