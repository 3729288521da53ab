// The editor's image button and the download progress bar.
#include "editor/ov_buttons.h"

#include <cmath>

namespace ov1 {

using namespace VSTGUI;

COVButton::COVButton(CRect const& size, IControlListener* listener, int32_t tag, CTextButton::Style style,
                     char const* background)
    : CTextButton(size, listener, tag, nullptr, style) {
    // Without a resource name the button has no face, and draw skips it.
    if (background) {
        auto face = makeOwned<CBitmap>(CResourceDescription(background));
        setBackground(face);
    }
}

COVButton::~COVButton() = default;

// The copy carries the pressed, hovered and on flags along with the kit state.
CView* COVButton::newCopy() const { return new COVButton(*this); }

void COVButton::draw(CDrawContext* context) {
    bounceValue();
    // The disabled face is used only when one is set and the mouse is disabled; otherwise the
    // normal face is used.
    CBitmap* face = (disabledBackground && !getMouseEnabled()) ? disabledBackground.get() : background.get();
    // When pressed, the face is drawn from its lower half: a 44-unit-high face is offset by 22.
    if (face) face->draw(context, size, CPoint(0, pressed ? face->getHeight() / 2 : 0), 1.f);
    if (icon) {
        // One frame is half the sheet each way: a 46 × 44 sheet gives 23 × 22 frames.
        CCoord const fw = icon->getWidth() / 2, fh = icon->getHeight() / 2;
        CRect r(0, 0, fw, fh);
        r.centerInside(size);
        // Centring can leave half units (a 23-wide frame in a 24-wide button starts at .5); each
        // edge is rounded to the nearest whole unit.
        r = CRect(std::floor(r.left + 0.5), std::floor(r.top + 0.5), std::floor(r.right + 0.5),
                  std::floor(r.bottom + 0.5));
        // The hovered column and the on row pick one of the four frames.
        icon->draw(context, r, CPoint(hovered ? fw : 0, on ? fh : 0), 1.f);
    }
    setDirty(false);
}

CMouseEventResult COVButton::onMouseDown(CPoint& where, CButtonState const& buttons) {
    // Any press without the left button is left to others, and the kit button never sees it.
    if (!(buttons & kLButton)) return kMouseEventNotHandled;
    CMouseEventResult result = CTextButton::onMouseDown(where, buttons);
    // The pressed look follows only a press the kit button accepted.
    if (result != kMouseEventHandled) return result;
    pressed = true;
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult COVButton::onMouseUp(CPoint& where, CButtonState const& buttons) {
    CTextButton::onMouseUp(where, buttons);
    pressed = false;
    // The kit button may have changed value on release, so `on` is read back from it.
    on = value > 0.5f;
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult COVButton::onMouseCancel() {
    CTextButton::onMouseCancel();
    pressed = false;
    on = value > 0.5f;
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult COVButton::onMouseEntered(CPoint&, CButtonState const&) {
    hovered = true;
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult COVButton::onMouseExited(CPoint&, CButtonState const&) {
    hovered = false;
    invalid();
    return kMouseEventHandled;
}

void COVButton::setValue(float v) {
    // An equal value changes nothing and causes no redraw.
    if (v == value) return;
    value = v;
    on = v > 0.5f;
    invalid();
}

COVProgressBar::~COVProgressBar() = default;

void COVProgressBar::draw(CDrawContext* context) {
    // The base view draws the background first; the bar is painted over it.
    CView::draw(context);
    // The width scales with progress: 0.25 of a 200-unit view fills 50 units. At 0 or below, the
    // width is not positive and nothing is drawn.
    CRect bar(size.left, size.top, size.left + progress * size.getWidth(), size.bottom);
    if (bar.getWidth() > 0) {
        context->setFillColor(barColor);
        context->drawRect(bar, kDrawFilled);
    }
    setDirty(false);
}

}  // namespace ov1
