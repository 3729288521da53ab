// The text button.
#include "platform/toolkit/cbuttons.h"

#include <cmath>

#include "platform/toolkit/cdrawcontext.h"

namespace VSTGUI {

// The button asks for keyboard focus, and its title starts in the bold normal font; a null title
// becomes the empty string.
CTextButton::CTextButton(CRect const& s, IControlListener* l, int32_t t, UTF8StringPtr ti, Style st)
    : CControl(s, l, t), title(ti ? ti : ""), font(getNormalFontBold()), style(st) {
    wantsFocusFlag = true;
}

// Copies the title, colours and style, and takes its own reference to the font and the icon
// through their SharedPointers; fEntryState is not copied and starts at 0 in the copy.
CTextButton::CTextButton(CTextButton const& o)
    : CControl(o),
      title(o.title),
      font(o.font),
      icon(o.icon),
      style(o.style),
      textColor(o.textColor),
      frameColor(o.frameColor),
      fillColor(o.fillColor) {}

void CTextButton::setTitle(UTF8String const& t) {
    title = t;
    setDirty(true);
}

void CTextButton::setFont(CFontRef f) {
    // A null font is ignored, so draw can always hand a font to the context.
    if (f == nullptr) return;
    font = f;
    setDirty(true);
}

void CTextButton::setIcon(CBitmap* bitmap) {
    // The SharedPointer adds a reference to the new icon and drops the old one; null removes the
    // icon.
    icon = bitmap;
    setDirty(true);
}

void CTextButton::draw(CDrawContext* context) {
    // The value is clamped into [min, max] before it decides how the button looks.
    bounceValue();
    // The button counts as pressed above 0.5, which is the midpoint of the default 0..1 range.
    bool on = value > 0.5f;
    // A background bitmap, or a disabled one, replaces the drawn frame entirely.
    if (background || disabledBackground) {
        drawBackground(context);
    } else {
        context->saveGlobalState();
        context->setDrawMode(kAntiAliasing);
        CColor fill = fillColor;
        if (on) {
            // The pressed state darkens the fill to 70 %, so the default fill of 220 becomes 154
            // in each channel.
            fill.red = static_cast<uint8_t>(fill.red * 0.7);
            fill.green = static_cast<uint8_t>(fill.green * 0.7);
            fill.blue = static_cast<uint8_t>(fill.blue * 0.7);
        }
        context->setFillColor(fill);
        context->setFrameColor(frameColor);
        context->setLineWidth(1);
        CGraphicsPath path;
        CRect r = size;
        // The half-unit inset puts the 1-wide stroke on pixel centres inside the bounds, so it is
        // neither clipped nor blurred.
        r.inset(0.5, 0.5);
        path.addRoundRect(r, 3);
        context->drawGraphicsPath(&path, CDrawContext::kPathFilled);
        context->drawGraphicsPath(&path, CDrawContext::kPathStroked);
        context->restoreGlobalState();
    }
    if (icon) {
        CRect r(0, 0, icon->getWidth(), icon->getHeight());
        r.centerInside(size);
        // Rounding each edge to whole units keeps the icon on the pixel grid, so it is not
        // resampled between pixels.
        r = CRect(std::floor(r.left + 0.5), std::floor(r.top + 0.5), std::floor(r.right + 0.5),
                  std::floor(r.bottom + 0.5));
        icon->draw(context, r);
    }
    if (!title.empty()) {
        context->saveGlobalState();
        context->setFont(font);
        context->setFontColor(textColor);
        context->drawString(title.c_str(), size, kCenterText);
        context->restoreGlobalState();
    }
    setDirty(false);
}

CMouseEventResult CTextButton::onMouseDown(CPoint& where, CButtonState const& buttons) {
    // Only the left button starts an edit; other clicks are passed on.
    if (!(buttons & kLButton)) return kMouseEventNotHandled;
    // The value at press time is kept for moves, release and cancel.
    fEntryState = value;
    beginEdit();
    // The press is handled as a first move, so pressing inside flips the value at once.
    return onMouseMoved(where, buttons);
}

CMouseEventResult CTextButton::onMouseMoved(CPoint& where, CButtonState const& buttons) {
    (void)buttons;
    if (!isEditing()) return kMouseEventNotHandled;
    float v = fEntryState;
    // Inside the button, an entry value equal to the minimum becomes the maximum and anything else
    // becomes the minimum; outside, the entry value comes back.
    if (size.pointInside(where)) v = fEntryState == getMin() ? getMax() : getMin();
    // The button redraws only when tracking actually changed the value.
    if (v != value) {
        value = v;
        invalid();
    }
    return kMouseEventHandled;
}

CMouseEventResult CTextButton::onMouseUp(CPoint&, CButtonState const&) {
    if (!isEditing()) return kMouseEventNotHandled;
    // Nothing is reported when the pointer is released outside, since the value is back to the
    // entry value.
    if (value != fEntryState) {
        valueChanged();
        if (style == kKickStyle) {
            // A kick button reports twice within the one edit: first the changed value, then the
            // minimum.
            value = getMin();
            valueChanged();
        }
        invalid();
    }
    endEdit();
    return kMouseEventHandled;
}

CMouseEventResult CTextButton::onMouseCancel() {
    if (!isEditing()) return kMouseEventNotHandled;
    // The entry value is restored without telling the listener, because no change was reported
    // during tracking.
    value = fEntryState;
    invalid();
    endEdit();
    return kMouseEventHandled;
}

}  // namespace VSTGUI
