// The rounded grey slider: drawing, right-click reset, wheel and the
// normalised value.
#include "editor/ov_slider.h"

#include <algorithm>
#include <cstdio>

namespace ov1 {

using namespace VSTGUI;

namespace {
constexpr CColor kTickColor{100, 100, 100, 255};
constexpr CColor kTrackColor{35, 35, 35, 255};
constexpr CColor kTextColor{150, 150, 150, 255};
constexpr CColor kValueColor{255, 255, 255, 255};

// The text is printed into a 64-byte buffer. If snprintf reports a longer result, a string of that
// length plus the terminator is filled instead and the terminator dropped. For example, 12.5 with
// "%" gives "12.50%".
std::string format(char const* pattern, double value, std::string const& unit) {
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, pattern, value, unit.c_str());
    if (n < static_cast<int>(sizeof buffer)) return buffer;
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), pattern, value, unit.c_str());
    text.pop_back();
    return text;
}
}  // namespace

COVRoundedGreySlider::COVRoundedGreySlider(CRect const& size, IControlListener* listener, int32_t tag,
                                           int32_t minPos, int32_t maxPos, CBitmap* handle, std::string title)
    : CHorizontalSlider(size, listener, tag, minPos, maxPos, handle, nullptr, CPoint(0, 0), kLeft),
      title(std::move(title)) {
    // The text row takes textHeight plus 4 units at the top, so the handle is offset by 14. The
    // value range is 0 to 200, with 100 as the default.
    setSliderMode(CSliderMode::kTouchMode);
    setOffsetHandle(CPoint(0, textHeight + 4));
    setMin(0.f);
    setMax(200.f);
    setDefaultValue(100.f);
}

COVRoundedGreySlider::~COVRoundedGreySlider() = default;

void COVRoundedGreySlider::draw(CDrawContext* context) {
    CRect const& S = size;
    // The track spans from below the text row to 4 units above the bottom.
    CRect const track(S.left, S.top + textHeight + 4, S.right, S.bottom - 4);

    context->saveGlobalState();
    if (showDefaultMarker) {
        float const range = getMax() - getMin();
        // A zero range puts the marker at the left end. With 0 to 200 and default 100, n is 0.5
        // and the marker sits where the handle would be at mid-range.
        float const n = range == 0.f ? 0.f : (getDefaultValue() - getMin()) / range;
        CCoord const x = calculateHandleRect(n).getCenter().x;
        context->setLineStyle(kLineSolid);
        context->setLineWidth(2);
        context->setFrameColor(kTickColor);
        context->drawLine(CPoint(x, S.top + textHeight), CPoint(x, S.bottom));
    }

    context->setDrawMode(kAliasing);
    CGraphicsPath path;
    CCoord const radius = track.getHeight() / 2;
    // A radius of half the height makes a pill shape. A zero-height track falls back to a plain
    // rectangle.
    if (radius > 0) path.addRoundRect(track, radius);
    else path.addRect(track);
    context->setFillColor(kTrackColor);
    context->drawGraphicsPath(&path, CDrawContext::kPathFilled);
    context->setLineWidth(1);
    context->setFrameColor(kTickColor);
    context->drawGraphicsPath(&path, CDrawContext::kPathStroked);

    if (handle) handle->draw(context, calculateHandleRect(getValueNormalized()), CPoint(0, 0), 1.f);

    auto font = makeOwned<CFontDesc>("Arial", 10, kNormalFace);
    context->setFont(font);
    context->setFontColor(kTextColor);
    // The largest value is drawn right-aligned in the last 50 units of the text row.
    context->drawString(format("%.2f%s", getMax(), unit).c_str(), CRect(S.right - 50, S.top, S.right, S.top + textHeight),
                        kRightText, true);
    std::string name = title;
    name += ':';
    context->drawString(name.c_str(), CRect(S.left, S.top, S.left + 100, S.top + textHeight), kLeftText, true);
    // The value starts right after the title and colon, in the same 100-unit box.
    CCoord const w = context->getStringWidth(name.c_str());
    context->setFontColor(kValueColor);
    context->drawString(format(" %.2f%s", getValue(), unit).c_str(),
                        CRect(S.left + w, S.top, S.left + 100, S.top + textHeight), kLeftText, true);
    context->restoreGlobalState();
    setDirty(false);
}

CMouseEventResult COVRoundedGreySlider::onMouseDown(CPoint& where, CButtonState const& buttons) {
    CMouseEventResult result = CHorizontalSlider::onMouseDown(where, buttons);
    // A right-click sets the default between beginEdit and endEdit, so listeners see one edit.
    // This happens after the base class has handled the press.
    if (resetOnRightClick && (buttons & kRButton)) {
        beginEdit();
        setValue(getDefaultValue());
        valueChanged();
        endEdit();
        invalid();
    }
    return result;
}

bool COVRoundedGreySlider::onWheel(CPoint const& where, CMouseWheelAxis const& axis, float const& distance,
                                   CButtonState const& buttons) {
    // Returning false leaves the wheel event unhandled by the slider.
    if (!wheelEnabled) return false;
    return CHorizontalSlider::onWheel(where, axis, distance, buttons);
}

void COVRoundedGreySlider::setValueNormalized(float n) {
    // NaN fails n == n and becomes 0. Other values are clamped. For example, 0.25 on 0 to 200
    // gives 50.
    n = n == n ? std::clamp(n, 0.f, 1.f) : 0.f;
    setValue(getMin() + (getMax() - getMin()) * n);
}

float COVRoundedGreySlider::getValueNormalized() const {
    float const range = getMax() - getMin();
    // A zero range reports 0 instead of dividing by zero.
    return range == 0.f ? 0.f : (getValue() - getMin()) / range;
}

}  // namespace ov1
