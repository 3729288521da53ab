// The scroll view and its scroll bars.
#include "platform/toolkit/cscrollview.h"

#include <cmath>

#include "platform/toolkit/cdrawcontext.h"

namespace VSTGUI {

namespace {

// Holds the content; tells the scroll view when the content's size
// changes, so that the bars follow.
class scroll_container final : public CViewContainer {
public:
    // Sized to the scroll view's full area at first; recalculateSubViews later shrinks it by the
    // visible bars' strips unless the bars overlay.
    explicit scroll_container(CRect const& r) : CViewContainer(r) {}
    // When a content view's size changes, the bars are laid out again for the new extent. When the
    // scroll view itself moves content while scrolling, it sets recalculating first, so
    // recalculateSubViews returns at once for those moves.
    void onChildViewSizeChanged(CView* child, CRect const& old) override {
        CViewContainer::onChildViewSizeChanged(child, old);
        if (auto* sv = dynamic_cast<CScrollView*>(getParentView())) sv->recalculateSubViews();
    }
    CView* newCopy() const override { return new scroll_container(*this); }
};

// Smallest scroller length along the track, so a very long extent still leaves a scroller that can
// be grabbed.
constexpr CCoord min_scroller = 8;

}  // namespace

// CScrollbar

CScrollbar::CScrollbar(CRect const& s, IControlListener* l, int32_t t, ScrollbarDirection d, CRect const& ss)
    : CControl(s, l, t), direction(d), scrollSize(ss) {}

// Equal sizes return early, so repeated layouts do not mark the bar dirty.
void CScrollbar::setScrollSize(CRect const& ss) {
    if (ss == scrollSize) return;
    scrollSize = ss;
    onVisualChange();
}

void CScrollbar::setVisibleSize(CCoord v) {
    if (v == visibleSize) return;
    visibleSize = v;
    onVisualChange();
}

void CScrollbar::onVisualChange() {
    setDirty(true);
}

// The track is the bar inset by 1 on each side. The scroller's length is the visible share of the
// extent, at least min_scroller and at most the track. When the extent is 0 or fits within the
// visible size, the scroller fills the track. Example: track 100, visible 200, extent 800 gives
// length 25; at value 0.5 it starts at (100 - 25) × 0.5 = 37.5.
CRect CScrollbar::getScrollerRect() const {
    CRect track = size;
    track.inset(1, 1);
    bool horizontal = direction == kHorizontal;
    CCoord trackLength = horizontal ? track.getWidth() : track.getHeight();
    CCoord extent = horizontal ? scrollSize.getWidth() : scrollSize.getHeight();
    CCoord length = trackLength;
    if (extent > visibleSize && extent > 0) length = std::max(min_scroller, trackLength * visibleSize / extent);
    length = std::min(length, trackLength);
    // The value is clamped here so the scroller is drawn inside the track even for a value outside
    // 0..1.
    CCoord start = (trackLength - length) * std::clamp(getValueNormalized(), 0.f, 1.f);
    if (horizontal) return CRect(track.left + start, track.top, track.left + start + length, track.bottom);
    return CRect(track.left, track.top + start, track.right, track.top + start + length);
}

void CScrollbar::draw(CDrawContext* context) {
    context->saveGlobalState();
    context->setDrawMode(kAliasing);
    context->setLineWidth(1);
    context->setFillColor(backgroundColor);
    context->setFrameColor(frameColor);
    context->drawRect(size, kDrawFilledAndStroked);
    context->setFillColor(scrollerColor);
    context->drawRect(getScrollerRect(), kDrawFilled);
    context->restoreGlobalState();
    setDirty(false);
}

// A click on the scroller only starts a drag. A click beside it first moves the value by one
// visible page, then starts a drag from the new value.
CMouseEventResult CScrollbar::onMouseDown(CPoint& where, CButtonState const& buttons) {
    if (!buttons.isLeftButton()) return kMouseEventNotHandled;
    CRect scroller = getScrollerRect();
    if (!scroller.pointInside(where)) {
        // A click beside the scroller pages towards it.
        bool before = direction == kHorizontal ? where.x < scroller.left : where.y < scroller.top;
        CCoord extent = direction == kHorizontal ? scrollSize.getWidth() : scrollSize.getHeight();
        // One page is the visible size as a share of the scroll range. Example: visible 200,
        // extent 800 gives 200 / 600 ≈ 0.33. When the content fits, a click moves the value by a
        // whole 1.
        float page = extent > visibleSize ? static_cast<float>(visibleSize / (extent - visibleSize)) : 1.f;
        setValue(getValue() + (before ? -page : page));
        onVisualChange();
        valueChanged();
        invalid();
    }
    // There is no return after paging, so the same press also begins a drag anchored at the paged
    // value.
    dragStart = where;
    dragStartValue = getValue();
    draggingScroller = true;
    return kMouseEventHandled;
}

// The value moves by pointer travel divided by the free track length, so the scroller follows the
// pointer one to one. Example: free 75 and 15 pixels of travel add 0.2 to dragStartValue. Free is
// 0 or less when the scroller fills the track; then nothing moves.
CMouseEventResult CScrollbar::onMouseMoved(CPoint& where, CButtonState const& buttons) {
    if (!draggingScroller || !(buttons & kLButton)) return kMouseEventNotHandled;
    CRect scroller = getScrollerRect();
    CRect track = size;
    track.inset(1, 1);
    bool horizontal = direction == kHorizontal;
    CCoord free = horizontal ? track.getWidth() - scroller.getWidth() : track.getHeight() - scroller.getHeight();
    if (free <= 0) return kMouseEventHandled;
    CCoord delta = horizontal ? where.x - dragStart.x : where.y - dragStart.y;
    float before = getValue();
    setValue(dragStartValue + static_cast<float>(delta / free));
    // Listeners hear valueChanged only when setValue actually changed the value.
    if (getValue() != before) {
        onVisualChange();
        valueChanged();
        invalid();
    }
    return kMouseEventHandled;
}

CMouseEventResult CScrollbar::onMouseUp(CPoint&, CButtonState const&) {
    if (!draggingScroller) return kMouseEventNotHandled;
    draggingScroller = false;
    return kMouseEventHandled;
}

// Only the wheel axis that matches the bar's direction is handled. Such an event reports true even
// when the value did not change, so it is not passed on.
bool CScrollbar::onWheel(CPoint const&, CMouseWheelAxis const& axis, float const& distance, CButtonState const&) {
    if (!getMouseEnabled()) return false;
    bool horizontal = direction == kHorizontal;
    if ((horizontal && axis != kMouseWheelAxisX) || (!horizontal && axis != kMouseWheelAxisY)) return false;
    float before = getValue();
    // Wheel up scrolls up; wheel right scrolls right.
    setValue(getValue() + (horizontal ? distance : -distance) * wheelInc);
    if (getValue() != before) {
        onVisualChange();
        valueChanged();
        invalid();
    }
    return true;
}

// CScrollView

CScrollView::CScrollView(CRect const& s, CRect const& cs, int32_t st, CCoord sbw, CBitmap* bg)
    : CViewContainer(s), containerSize(cs), scrollbarWidth(sbw), style(st) {
    if (bg) setBackground(bg);
    container = new scroll_container(CRect(0, 0, s.getWidth(), s.getHeight()));
    // The base addView is called because this class's own addView forwards views into the
    // container.
    CViewContainer::addView(container, nullptr);
    // setStyle creates the bars the style asks for and lays everything out.
    setStyle(st);
}

// The base copy brings copies of the children, but the bar and container pointers start null. They
// are found again by scanning: each bar gets this view as its listener and is assigned by its
// direction, and the first view container found becomes the container.
CScrollView::CScrollView(CScrollView const& o)
    : CViewContainer(o), IControlListener(o), containerSize(o.containerSize), scrollbarWidth(o.scrollbarWidth),
      style(o.style) {
    for (CView* child : children) {
        if (auto* bar = dynamic_cast<CScrollbar*>(child)) {
            bar->setListener(this);
            (bar->getDirection() == CScrollbar::kHorizontal ? hsb : vsb) = bar;
        } else if (auto* c = child->asViewContainer(); c && container == nullptr) {
            container = c;
        }
    }
}

// Each bar is created or removed to match its style bit. A new bar starts as a scrollbarWidth
// square with tag -1; recalculateSubViews then places it. Removal goes through the base
// removeView, since the bars are not in the container.
void CScrollView::setStyle(int32_t s) {
    style = s;
    auto make = [&](CScrollbar*& bar, CScrollbar::ScrollbarDirection d, bool want) {
        if (want && bar == nullptr) {
            bar = new CScrollbar(CRect(0, 0, scrollbarWidth, scrollbarWidth), this, -1, d, containerSize);
            CViewContainer::addView(bar, nullptr);
        } else if (!want && bar != nullptr) {
            CViewContainer::removeView(bar, true);
            bar = nullptr;
        }
    };
    make(hsb, CScrollbar::kHorizontal, (style & kHorizontalScrollbar) != 0);
    make(vsb, CScrollbar::kVertical, (style & kVerticalScrollbar) != 0);
    recalculateSubViews();
}

// Adding content can change the extent, so the layout is redone.
bool CScrollView::addView(CView* view) {
    bool added = container->addView(view);
    recalculateSubViews();
    return added;
}

bool CScrollView::addView(CView* view, CView* before) {
    bool added = container->addView(view, before);
    recalculateSubViews();
    return added;
}

// Views inside the container are removed from it and the layout is redone. Any other view, such as
// a bar or the container itself, is removed from the scroll view directly.
bool CScrollView::removeView(CView* view, bool withForget) {
    if (container && container->isChild(view)) {
        bool removedView = container->removeView(view, withForget);
        recalculateSubViews();
        return removedView;
    }
    return CViewContainer::removeView(view, withForget);
}

// Only the content is cleared; the container and the bars stay. The result is true whatever the
// container reports.
bool CScrollView::removeAll(bool withForget) {
    if (container) container->removeAll(withForget);
    recalculateSubViews();
    return true;
}

CView* CScrollView::getContent() const {
    return container ? container->getView(0) : nullptr;
}

// The first content view's size is the extent; containerSize is used while there is none.
CPoint CScrollView::contentExtent() const {
    if (CView* content = getContent()) return CPoint(content->getWidth(), content->getHeight());
    return CPoint(containerSize.getWidth(), containerSize.getHeight());
}

// The strips are subtracted only for visible bars that do not overlay. Each side is kept at 0 or
// above.
CRect CScrollView::getVisibleSize() const {
    CCoord w = size.getWidth(), h = size.getHeight();
    if (vsb && vsb->isVisible() && !(style & kOverlayScrollbars)) w -= scrollbarWidth;
    if (hsb && hsb->isVisible() && !(style & kOverlayScrollbars)) h -= scrollbarWidth;
    return CRect(0, 0, std::max(0.0, w), std::max(0.0, h));
}

// The recalculating guard stops re-entry, since resizing the container can report back through
// scroll_container. Without kAutoHideScrollbars, every bar that exists is shown.
void CScrollView::recalculateSubViews() {
    if (recalculating || container == nullptr) return;
    recalculating = true;
    CCoord w = size.getWidth(), h = size.getHeight();
    CPoint extent = contentExtent();
    bool autoHide = (style & kAutoHideScrollbars) != 0;
    bool showH = hsb != nullptr, showV = vsb != nullptr;
    if (autoHide) {
        // A bar is needed when the content exceeds the room the other bar
        // leaves.
        showH = hsb && extent.x > w;
        showV = vsb && extent.y > h;
        // One bar's strip can force the other bar. Example: view 300×200, bar width 16, content
        // 320×190: the horizontal bar shows (320 > 300), which leaves 184 of height, so the
        // vertical bar shows too (190 > 184).
        if (showH && vsb && !showV) showV = extent.y > h - scrollbarWidth;
        if (showV && hsb && !showH) showH = extent.x > w - scrollbarWidth;
    }
    bool overlay = (style & kOverlayScrollbars) != 0;
    // Overlaying bars take no room, so the container keeps the full size.
    CCoord vw = showV && !overlay ? scrollbarWidth : 0;
    CCoord hh = showH && !overlay ? scrollbarWidth : 0;
    container->setViewSize(CRect(0, 0, w - vw, h - hh), false);
    container->setMouseableArea(CRect(0, 0, w - vw, h - hh));
    if (hsb) {
        hsb->setVisible(showH);
        // The horizontal bar fills the bottom strip and stops short of the vertical bar's strip
        // when that bar shows. Hidden bars are still given their geometry and sizes.
        CRect r(0, h - scrollbarWidth, w - (showV ? scrollbarWidth : 0), h);
        hsb->setViewSize(r, false);
        hsb->setMouseableArea(r);
        hsb->setScrollSize(CRect(0, 0, extent.x, extent.y));
        hsb->setVisibleSize(w - vw);
    }
    if (vsb) {
        vsb->setVisible(showV);
        CRect r(w - scrollbarWidth, 0, w, h - (showH ? scrollbarWidth : 0));
        vsb->setViewSize(r, false);
        vsb->setMouseableArea(r);
        vsb->setScrollSize(CRect(0, 0, extent.x, extent.y));
        vsb->setVisibleSize(h - hh);
    }
    recalculating = false;
    invalid();
}

// keepVisibleArea is not used. After the new layout, the bars' current values are replayed so the
// content is placed for the new range.
void CScrollView::setContainerSize(CRect const& cs, bool keepVisibleArea) {
    (void)keepVisibleArea;
    containerSize = cs;
    recalculateSubViews();
    if (hsb) valueChanged(hsb);
    if (vsb) valueChanged(vsb);
}

void CScrollView::setScrollbarWidth(CCoord width) {
    scrollbarWidth = width;
    recalculateSubViews();
}

// The change in position is worked out so that the first content view's edge lands at -value ×
// range. Every child is shifted by the same amount, which keeps their positions relative to each
// other. Example: extent 800, visible 200, value 0.5 gives range 600; with left at 0, dx is -300.
// A range of 0 or less leaves the content where it is, and any control other than the bars is
// ignored.
void CScrollView::valueChanged(CControl* control) {
    CView* content = getContent();
    if (content == nullptr || container == nullptr) return;
    CRect visible = getVisibleSize();
    CPoint extent = contentExtent();
    CRect r = content->getViewSize();
    CCoord dx = 0, dy = 0;
    if (control == hsb && hsb) {
        CCoord range = extent.x - visible.getWidth();
        if (range > 0) dx = -hsb->getValue() * range - r.left;
    } else if (control == vsb && vsb) {
        CCoord range = extent.y - visible.getHeight();
        if (range > 0) dy = -vsb->getValue() * range - r.top;
    } else {
        return;
    }
    if (dx == 0 && dy == 0) return;
    // With this flag set, the size notices from the moved children make recalculateSubViews return
    // without laying out again.
    recalculating = true;  // a move is no change of size
    auto all = container->getChildren();
    for (CView* child : all) {
        CRect c = child->getViewSize();
        c.offset(dx, dy);
        child->setViewSize(c, false);
    }
    recalculating = false;
    container->invalid();
}

// A new size changes the room for the content, so the bars and the container are laid out again.
void CScrollView::setViewSize(CRect const& rect, bool inval) {
    CViewContainer::setViewSize(rect, inval);
    recalculateSubViews();
}

void CScrollView::onChildViewSizeChanged(CView* child, CRect const& oldSize) {
    CViewContainer::onChildViewSizeChanged(child, oldSize);
}

void CScrollView::drawBackgroundRect(CDrawContext* context, CRect const& rect) {
    CViewContainer::drawBackgroundRect(context, rect);
}

// Children get the wheel first. Otherwise it goes to the visible bar of the matching axis, with
// the point made relative to this view's top-left corner.
bool CScrollView::onWheel(CPoint const& where, CMouseWheelAxis const& axis, float const& distance,
                          CButtonState const& buttons) {
    if (CViewContainer::onWheel(where, axis, distance, buttons)) return true;
    CPoint local = where;
    local.offset(-size.left, -size.top);
    if (axis == kMouseWheelAxisY && vsb && vsb->isVisible()) return vsb->onWheel(local, axis, distance, buttons);
    if (axis == kMouseWheelAxisX && hsb && hsb->isVisible()) return hsb->onWheel(local, axis, distance, buttons);
    return false;
}

}  // namespace VSTGUI
