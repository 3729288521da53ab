// The scroll view: a container whose content (the views added to it; the
// first one's size is the scrolled extent, the container size stands in
// while there is none) is larger than its visible area, with a horizontal and a vertical scroll bar
// (optional, hidden while the content fits with kAutoHideScrollbars). A bar
// value of 0..1 places the content: the first content view's left (top)
// edge is at -value × (content size - visible size). The scroll bars are
// controls whose listener is the scroll view.
#pragma once

#include "platform/toolkit/ccontrol.h"
#include "platform/toolkit/cviewcontainer.h"
#include "platform/toolkit/icontrollistener.h"

namespace VSTGUI {

class CDrawContext;

class CScrollbar : public CControl {
public:
    enum ScrollbarDirection { kHorizontal = 0, kVertical };

    CScrollbar(CRect const& size, IControlListener* listener, int32_t tag, ScrollbarDirection direction,
               CRect const& scrollSize);
    CScrollbar(CScrollbar const& other) = default;

    ScrollbarDirection getDirection() const { return direction; }
    // The scrolled extent; the scroller's share of the bar is the visible
    // part of it.
    void setScrollSize(CRect const& ssize);
    CRect const& getScrollSize() const { return scrollSize; }
    void setVisibleSize(CCoord visible);
    void setBackgroundColor(CColor const& c) { backgroundColor = c; }
    CColor const& getBackgroundColor() const { return backgroundColor; }
    void setFrameColor(CColor const& c) { frameColor = c; }
    CColor const& getFrameColor() const { return frameColor; }
    void setScrollerColor(CColor const& c) { scrollerColor = c; }
    CColor const& getScrollerColor() const { return scrollerColor; }
    // Recomputes the scroller after a change of value or sizes.
    void onVisualChange();
    CRect getScrollerRect() const;

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, CButtonState const& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, CButtonState const& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, CButtonState const& buttons) override;
    bool onWheel(CPoint const& where, CMouseWheelAxis const& axis, float const& distance,
                 CButtonState const& buttons) override;
    CView* newCopy() const override { return new CScrollbar(*this); }

private:
    ScrollbarDirection direction;
    CRect scrollSize;
    CCoord visibleSize = 0;
    CColor backgroundColor{0, 0, 0, 255};
    CColor frameColor{0, 0, 0, 255};
    CColor scrollerColor{127, 127, 127, 255};
    CPoint dragStart;
    float dragStartValue = 0;
    bool draggingScroller = false;
};

class CScrollView : public CViewContainer, public IControlListener {
public:
    enum Style : int32_t {
        kHorizontalScrollbar = 1 << 0,
        kVerticalScrollbar = 1 << 1,
        kDontDrawFrame = 1 << 2,
        kAutoDragScrolling = 1 << 3,
        kOverlayScrollbars = 1 << 4,
        kFollowFocusView = 1 << 5,
        kAutoHideScrollbars = 1 << 6,
    };

    CScrollView(CRect const& size, CRect const& containerSize, int32_t style, CCoord scrollbarWidth = 16,
                CBitmap* background = nullptr);
    CScrollView(CScrollView const& other);

    // Content views go into the scroll container.
    bool addView(CView* view) override;
    bool addView(CView* view, CView* before) override;
    bool removeView(CView* view, bool withForget = true) override;
    bool removeAll(bool withForget = true) override;
    // The container that holds the content; its first view is the content.
    CViewContainer* getScrollContainer() const { return container; }
    CView* getContent() const;

    void setContainerSize(CRect const& cs, bool keepVisibleArea = false);
    CRect const& getContainerSize() const { return containerSize; }
    CScrollbar* getHorizontalScrollbar() const { return hsb; }
    CScrollbar* getVerticalScrollbar() const { return vsb; }
    void setScrollbarWidth(CCoord width);
    CCoord getScrollbarWidth() const { return scrollbarWidth; }
    int32_t getStyle() const { return style; }
    void setStyle(int32_t s);
    // The visible area for the content, without the bars' strips.
    CRect getVisibleSize() const;

    // A bar's value changed: the content moves.
    void valueChanged(CControl* control) override;
    void setViewSize(CRect const& rect, bool invalid = true) override;
    void onChildViewSizeChanged(CView* child, CRect const& oldSize) override;
    void drawBackgroundRect(CDrawContext* context, CRect const& rect) override;
    bool onWheel(CPoint const& where, CMouseWheelAxis const& axis, float const& distance,
                 CButtonState const& buttons) override;
    CView* newCopy() const override { return new CScrollView(*this); }

    // Lays out the container and the bars again for the current sizes.
    void recalculateSubViews();

protected:
    CPoint contentExtent() const;
    CViewContainer* container = nullptr;
    CScrollbar* hsb = nullptr;
    CScrollbar* vsb = nullptr;
    CRect containerSize;
    CCoord scrollbarWidth;
    int32_t style;
    bool recalculating = false;
};

}  // namespace VSTGUI
