// The rounded grey slider of the editor's Hue, Chroma and Luminance values:
// a text row (name, value, largest value) over a dark pill-shaped track with
// tick marks at the default value, and the handle bitmap on the track. A
// right-click sets the default value as one edit.
#pragma once

#include <cstdint>
#include <string>

#include "platform/toolkit/vstgui.h"

namespace ov1 {

class COVRoundedGreySlider : public VSTGUI::CHorizontalSlider {
public:
    // Height of the text row at the top, in frame units.
    static constexpr int32_t textHeight = 10;

    COVRoundedGreySlider(VSTGUI::CRect const& size, VSTGUI::IControlListener* listener, int32_t tag,
                         int32_t minPos, int32_t maxPos, VSTGUI::CBitmap* handle, std::string title);
    COVRoundedGreySlider(COVRoundedGreySlider const& other) = default;
    ~COVRoundedGreySlider() override;

    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, VSTGUI::CButtonState const& buttons) override;
    bool onWheel(VSTGUI::CPoint const& where, VSTGUI::CMouseWheelAxis const& axis, float const& distance,
                 VSTGUI::CButtonState const& buttons) override;
    void setValueNormalized(float n) override;
    float getValueNormalized() const override;
    VSTGUI::CView* newCopy() const override { return new COVRoundedGreySlider(*this); }

    bool showDefaultMarker = true;
    bool resetOnRightClick = true;
    bool wheelEnabled = true;
    std::string title;
    std::string unit;
};

}  // namespace ov1
