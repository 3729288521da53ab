// The XY pad: one value that packs a point (x, y) of the unit square, each
// coordinate on a 0.001 grid: value = round(x·1000)·0.001 +
// round(y·1000)·0.0000001 (range 0 to 2). Dragging moves the handle, a
// circle whose diameter is the round-rectangle radius, over the
// background; the handle's centre stays half a diameter inside the pad.
#pragma once

#include "platform/toolkit/cparamdisplay.h"

namespace VSTGUI {

class CXYPad : public CParamDisplay {
public:
    explicit CXYPad(CRect const& size = CRect(0, 0, 0, 0));
    CXYPad(CXYPad const& other) = default;

    static float calculateValue(float x, float y);
    static void calculateXY(float value, float& x, float& y);

    void setStopTrackingOnMouseExit(bool state) { stopTrackingOnMouseExit = state; }

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, CButtonState const& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, CButtonState const& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, CButtonState const& buttons) override;
    CMouseEventResult onMouseCancel() override;
    bool onWheel(CPoint const& where, CMouseWheelAxis const& axis, float const& distance,
                 CButtonState const& buttons) override;
    CView* newCopy() const override { return new CXYPad(*this); }

protected:
    // Keeps x and y within 0..1.
    void boundValues(float& x, float& y);

    float startValue = 0.f;
    CPoint mouseStartPoint;
    bool tracking = false;
    bool stopTrackingOnMouseExit = false;
};

}  // namespace VSTGUI
