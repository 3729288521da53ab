// The zoomable scroll view: layout for a zoom, wheel and key zoom, dragging.
#include "editor/ov_scroll_view.h"

#include <algorithm>
#include <cmath>

namespace ov1 {

using namespace VSTGUI;

namespace {
// A missing bar reads as 0, so callers need no null check before using a bar's value.
float barValue(CScrollbar* bar) { return bar ? bar->getValue() : 0.f; }
bool barShown(CScrollbar* bar) { return bar && bar->isVisible(); }

// The scale that fits (cw, ch) into (vw, vh); 0 for an empty content.
double fitScale(double cw, double ch, double vw, double vh) {
    // NaN or non-positive sizes fail these tests and give 0. Both branches return the smaller of
    // vw/cw and vh/ch. For example, content 100x200 in a 300x300 view gives 1.5, and 400x100 gives
    // 0.75.
    if (!(cw > 0) || !(ch > 0)) return 0;
    double s;
    if (cw <= ch) {
        s = vh / ch;
        if (vw < cw * s) s = vw / cw;
    } else {
        s = vw / cw;
        if (vh < ch * s) s = vh / ch;
    }
    return s;
}
}  // namespace

COVScrollView::COVScrollView(CRect const& size, CRect const& containerSize, int32_t style, CCoord scrollbarWidth,
                             CBitmap* background)
    : CScrollView(size, containerSize, style, scrollbarWidth, background) {}

// hookRegistered is left at false, so a copy registers its own keyboard hook when it is attached.
COVScrollView::COVScrollView(COVScrollView const& other)
    : CScrollView(other),
      IKeyboardHook(other),
      zoom(other.zoom),
      savedScrollX(other.savedScrollX),
      savedScrollY(other.savedScrollY),
      dragStartScrollX(other.dragStartScrollX),
      dragStartScrollY(other.dragStartScrollY),
      dragStartPoint(other.dragStartPoint),
      contentDrag(other.contentDrag) {}

COVScrollView::~COVScrollView() = default;

CView* COVScrollView::newCopy() const { return new COVScrollView(*this); }

// Works from the natural rectangle, the current bar values and the current content size. When the
// zoomed content is smaller than the view on an axis, it is centred on that axis. Otherwise the
// content is offset by the bar value times the scroll range.
void COVScrollView::applyZoom() {
    CView* content = getContent();
    if (content == nullptr) return;
    auto* zoomable = dynamic_cast<COVScrollViewContentView*>(content);
    // Content without the natural-size interface keeps its layout and is only redrawn.
    if (zoomable == nullptr) {
        invalid();
        return;
    }
    CRect const current = content->getViewSize();
    CRect const natural = zoomable->getContentSize();
    double const vw = getWidth(), vh = getHeight();
    float const h = barValue(hsb), v = barValue(vsb);
    // The scroll position is saved only while an axis overflows, so zooming back out past the view
    // size and in again returns to it.
    if (current.getWidth() > vw) savedScrollX = h;
    if (current.getHeight() > vh) savedScrollY = v;
    // Negative means the zoomed content is narrower than the view. For example, natural
    // (0,0,200,100) at zoom 0.5 in a 300-wide view gives -200, so dx is 100 and the content spans
    // 100 to 200.
    double const ex = (zoom * natural.right - natural.left) - vw;
    double const ey = (zoom * natural.bottom - natural.top) - vh;
    // A shown bar takes scrollbarWidth from the space, so it is added to the scroll range used for
    // the offset.
    double const wV = barShown(vsb) ? scrollbarWidth : 0;
    double const wH = barShown(hsb) ? scrollbarWidth : 0;
    double const dx = ex < 0 ? -ex / 2 : -h * (current.getWidth() - vw + wV);
    double const dy = ey < 0 ? -ey / 2 : -v * (current.getHeight() - vh + wH);
    content->setViewSize(
        CRect(natural.left + dx, natural.top + dy, zoom * natural.right + dx, zoom * natural.bottom + dy), true);
    // The saved values are restored only on axes that still overflow after the resize.
    if (ex > 0 && hsb) hsb->setValue(savedScrollX);
    if (ey > 0 && vsb) vsb->setValue(savedScrollY);
    invalid();
}

// valueChanged(bar) is what moves the content to the new value, so the value must be set first.
void COVScrollView::moveBar(CScrollbar* bar, float value) {
    bar->setValue(value);
    bar->onVisualChange();
    valueChanged(bar);
    bar->invalid();
}

bool COVScrollView::onWheel(CPoint const& where, CMouseWheelAxis const&, float const& distance,
                            CButtonState const& buttons) {
    // Shift gives finer steps.
    double const f = (buttons & kShift) ? 1.05 : 1.09;
    double const old = zoom;
    // While zoom is still 0, a wheel up leaves it at 0 and the early return below is taken. A
    // wheel down sets it to kMinZoom.
    if (distance > 0) zoom = std::min(zoom * f, kMaxZoom);
    else if (distance < 0) zoom = std::max(zoom / f, kMinZoom);
    CView* content = getContent();
    // Returns true even without a change, so the wheel never falls through to scrolling.
    if (content == nullptr || zoom == old) return true;

    float const h = barValue(hsb), v = barValue(vsb);
    CRect const before = content->getViewSize();
    applyZoom();
    // Relative size change. For example, zooming from 1 to 2 gives -0.5.
    double const k = old / zoom - 1;
    CRect const after = content->getViewSize();
    CPoint local = where;
    // The pointer position is converted from parent coordinates to this view's coordinates.
    local.offset(-size.left, -size.top);
    // Keeps the content point under the pointer in place. A content not
    // larger than the view has nothing to scroll: its bar stays as it is.
    double const rangeX = after.getWidth() - getWidth();
    if (hsb && rangeX > 0) {
        double const value = h - (local.x - (before.left + before.getWidth() * h)) * k / rangeX;
        // A zero or NaN result from the division is dropped, not applied.
        if (std::isfinite(value)) moveBar(hsb, static_cast<float>(value));
    }
    double const rangeY = after.getHeight() - getHeight();
    if (vsb && rangeY > 0) {
        double const value = v - (local.y - (before.top + before.getHeight() * v)) * k / rangeY;
        if (std::isfinite(value)) moveBar(vsb, static_cast<float>(value));
    }
    return true;
}

CMouseEventResult COVScrollView::onMouseDown(CPoint& where, CButtonState const& buttons) {
    // The base class runs first, so bars and children still receive the press.
    CMouseEventResult result = CScrollView::onMouseDown(where, buttons);
    // The right and bottom strips of scrollbarWidth are excluded even when no bar is shown there.
    bool const inside = where.x >= size.left && where.x < size.right - scrollbarWidth && where.y >= size.top &&
                        where.y < size.bottom - scrollbarWidth;
    // A press elsewhere (on a bar's strip) belongs to the view that took
    // it: the moves that follow go to that bar, not to the content drag.
    contentDrag = inside && buttons.getButtonState() == kLButton;
    if (contentDrag) {
        dragStartPoint = where;
        dragStartScrollX = barValue(hsb);
        dragStartScrollY = barValue(vsb);
        // At the press point dx and dy are 0, so no bar moves. The call only makes the press
        // report as handled.
        return onMouseMoved(where, buttons);
    }
    return result;
}

CMouseEventResult COVScrollView::onMouseMoved(CPoint& where, CButtonState const& buttons) {
    if (buttons.getButtonState() != kLButton || !contentDrag) return CScrollView::onMouseMoved(where, buttons);
    if (CView* content = getContent()) {
        // Offsets are measured from the press, not from the last move, so bar values are derived
        // from the start values and errors do not build up.
        double const dx = where.x - dragStartPoint.x, dy = where.y - dragStartPoint.y;
        // Dragging by the whole range moves a bar by 1. For example, content 1000 wide in a
        // 400-wide view: a 60-unit drag right lowers the value by 0.1, and the content follows the
        // pointer.
        double const rangeX = content->getWidth() - getWidth();
        double const rangeY = content->getHeight() - getHeight();
        if (hsb && hsb->isVisible() && dx != 0 && rangeX > 0) moveBar(hsb, static_cast<float>(dragStartScrollX - dx / rangeX));
        if (vsb && vsb->isVisible() && dy != 0 && rangeY > 0) moveBar(vsb, static_cast<float>(dragStartScrollY - dy / rangeY));
    }
    return kMouseEventHandled;
}

CMouseEventResult COVScrollView::onMouseUp(CPoint& where, CButtonState const& buttons) {
    contentDrag = false;
    return CScrollView::onMouseUp(where, buttons);
}

// Returns -1 for keys it leaves to others and 1 for keys it takes.
int32_t COVScrollView::onKeyDown(VstKeyCode const& key, CFrame*) {
    if (!(key.modifier & MODIFIER_CONTROL)) return -1;
    bool const fine = (key.modifier & MODIFIER_SHIFT) != 0;
    switch (key.character) {
    case '+':
        // Shift gives 1 % steps instead of 10 %.
        zoom = std::min(zoom * (fine ? 1.01 : 1.1), kMaxZoom);
        break;
    case '-':
        zoom = std::max(zoom / (fine ? 1.01 : 1.1), kMinZoom);
        break;
    case '0':
        if (key.modifier & MODIFIER_ALTERNATE) {
            zoom = 1.0;
        } else {
            auto* zoomable = dynamic_cast<COVScrollViewContentView*>(getContent());
            // The key is consumed even when nothing can be fitted.
            if (zoomable == nullptr) return 1;
            CRect const natural = zoomable->getContentSize();
            double const s = fitScale(natural.getWidth(), natural.getHeight(), getWidth(), getHeight());
            // An empty content has no size to fit.
            if (!(s > 0) || !std::isfinite(s)) return 1;
            // Leaves a margin around the fitted content. For example, a fit of 1.5 becomes 1.365.
            zoom = s * 0.91;
        }
        break;
    default:
        return -1;
    }
    applyZoom();
    return 1;
}

int32_t COVScrollView::onKeyUp(VstKeyCode const&, CFrame*) { return -1; }

// The container is resized with kAutoHideScrollbars cleared, and the style is then restored. The
// container size is then set again, with the original style, to redo the scroll layout.
void COVScrollView::setViewSize(CRect const& rect, bool invalid) {
    int32_t const saved = style;
    style &= ~kAutoHideScrollbars;
    CViewContainer::setViewSize(rect, invalid);
    style = saved;
    setContainerSize(getContainerSize(), true);
}

bool COVScrollView::attached(CView* parent) {
    // The hook is registered only when the parent is the frame, and only once.
    if (auto* frame = dynamic_cast<CFrame*>(parent); frame && !hookRegistered) {
        frame->registerKeyboardHook(this);
        hookRegistered = true;
    }
    return CScrollView::attached(parent);
}

bool COVScrollView::removed(CView* parent) {
    // Unregisters only a hook this view registered.
    if (auto* frame = dynamic_cast<CFrame*>(parent); frame && hookRegistered) {
        frame->unregisterKeyboardHook(this);
        hookRegistered = false;
    }
    return CScrollView::removed(parent);
}

}  // namespace ov1
