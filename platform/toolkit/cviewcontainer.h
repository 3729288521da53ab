// A view that holds other views, drawn in the order they were added (the
// last on top) in the container's own coordinates (origin at its top-left
// corner). It owns its children: adding takes over the creator's
// reference, removing drops it. Mouse events go to the topmost child under
// the pointer that takes them; a child that takes a press keeps the
// following moves and the release (capture).
#pragma once

#include <functional>
#include <vector>

#include "platform/toolkit/cview.h"

namespace VSTGUI {

class CViewContainer : public CView {
public:
    explicit CViewContainer(CRect const& size);
    // Copies the settings and a copy of every child.
    CViewContainer(CViewContainer const& other);
    ~CViewContainer() override;

    virtual bool addView(CView* view);
    // Inserted before `before` (drawn under it); at the end when `before`
    // is no child.
    virtual bool addView(CView* view, CView* before);
    virtual bool removeView(CView* view, bool withForget = true);
    virtual bool removeAll(bool withForget = true);
    bool isChild(CView* view) const;
    uint32_t getNbViews() const { return static_cast<uint32_t>(children.size()); }
    CView* getView(uint32_t index) const { return index < children.size() ? children[index] : nullptr; }
    std::vector<CView*> const& getChildren() const { return children; }
    // The topmost visible child whose rectangle holds `where` (this
    // container's parent coordinates); with `deep`, the deepest view.
    CView* getViewAt(CPoint const& where, bool deep = false, bool mustBeMouseEnabled = false) const;
    // The views under `where` from this container down, outermost first.
    void getViewsAt(CPoint const& where, std::vector<CView*>& views, bool mustBeMouseEnabled = true) const;

    void setBackgroundColor(CColor const& color);
    CColor const& getBackgroundColor() const { return backgroundColor; }
    // Where the children's coordinate origin lies in this view's parent's
    // coordinates: the container's top-left corner.
    CPoint getChildOrigin() const { return size.getTopLeft(); }

    // Redraws every dirty view of the tree, this one included.
    virtual void invalidateDirtyViews();

    void draw(CDrawContext* context) override;
    void drawRect(CDrawContext* context, CRect const& updateRect) override;
    // The background colour and bitmap; `rect` in this view's parent
    // coordinates.
    virtual void drawBackgroundRect(CDrawContext* context, CRect const& rect);
    void invalidRect(CRect const& rect) override;
    void setViewSize(CRect const& rect, bool invalid = true) override;

    CMouseEventResult onMouseDown(CPoint& where, CButtonState const& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, CButtonState const& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, CButtonState const& buttons) override;
    CMouseEventResult onMouseCancel() override;
    bool onWheel(CPoint const& where, CMouseWheelAxis const& axis, float const& distance,
                 CButtonState const& buttons) override;
    bool hitTest(CPoint const& where, CButtonState const& buttons = CButtonState(-1)) override;

    bool attached(CView* parent) override;
    bool removed(CView* parent) override;
    CViewContainer* asViewContainer() override { return this; }
    CView* newCopy() const override { return new CViewContainer(*this); }

    // The child that holds the mouse between press and release.
    CView* getMouseDownView() const { return mouseDownView; }
    // A child's size changed (called by the child).
    virtual void onChildViewSizeChanged(CView* child, CRect const& oldSize);
    // Calls `f` for every child, then for theirs.
    void forEachChild(std::function<void(CView*)> const& f, bool deep = false) const;

protected:
    std::vector<CView*> children;
    CColor backgroundColor{0, 0, 0, 0};
    CView* mouseDownView = nullptr;
};

// A container that places its children itself: layoutViews() runs when it
// is attached, resized, or a child is added or removed while attached.
class CAutoLayoutContainerView : public CViewContainer {
public:
    explicit CAutoLayoutContainerView(CRect const& size) : CViewContainer(size) {}
    virtual void layoutViews() = 0;

    bool attached(CView* parent) override;
    void setViewSize(CRect const& rect, bool invalid = true) override;
    bool addView(CView* view) override;
    bool addView(CView* view, CView* before) override;
    bool removeView(CView* view, bool withForget = true) override;
};

}  // namespace VSTGUI
