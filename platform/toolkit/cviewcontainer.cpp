// Containers: the children's drawing order, clipping, alpha, mouse routing
// with capture, dirty views, and the auto-layout container.
#include "platform/toolkit/cviewcontainer.h"

#include <algorithm>

#include "platform/toolkit/cdrawcontext.h"
#include "platform/toolkit/cframe.h"

namespace VSTGUI {
namespace {

// Offers a mouse event to the visible, mouse-enabled children that `local`
// (container coordinates) hits, topmost first, until `handle` takes it.
// Walks a copy of the list: a handler may add or remove children.
template <class Handle>
bool offer_to_children_at(std::vector<CView*> all, CPoint const& local, CButtonState const& buttons, Handle handle) {
    // Children are walked from last to first, because later children are drawn over earlier ones
    // and so are hit first.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        CView* child = *it;
        if (!child->isVisible() || !child->getMouseEnabled() || !child->hitTest(local, buttons)) continue;
        if (handle(child)) return true;
    }
    return false;
}

}  // namespace

CViewContainer::CViewContainer(CRect const& s) : CView(s) {}

// Each child is deep-copied through newCopy, and the container owns the reference to each copy;
// copies get this container as parent but are not attached, and the mouse capture is not copied.
CViewContainer::CViewContainer(CViewContainer const& o) : CView(o), backgroundColor(o.backgroundColor) {
    for (CView* child : o.children) {
        CView* copy = child->newCopy();
        children.push_back(copy);
        copy->setParentView(this);
    }
}

CViewContainer::~CViewContainer() {
    // The children are moved out first, so the list is already empty while each child is removed
    // and its reference released.
    auto all = std::move(children);
    children.clear();
    for (CView* child : all) {
        if (child->isAttached()) child->removed(this);
        child->setParentView(nullptr);
        child->forget();
    }
}

bool CViewContainer::addView(CView* view) {
    return addView(view, nullptr);
}

bool CViewContainer::addView(CView* view, CView* before) {
    // Null, the container itself and views that are already children are refused.
    if (view == nullptr || view == this || isChild(view)) return false;
    // When `before` is not found, including when it is null, find yields the end, so the view is
    // appended and becomes the topmost child.
    auto it = std::find(children.begin(), children.end(), before);
    children.insert(it, view);
    view->setParentView(this);
    // The child is attached and redrawn only when the container is already attached.
    if (isAttached()) {
        view->attached(this);
        view->invalid();
    }
    return true;
}

bool CViewContainer::removeView(CView* view, bool withForget) {
    auto it = std::find(children.begin(), children.end(), view);
    if (it == children.end()) return false;
    // The area is invalidated before the erase, while the view can still reach its parent.
    if (isAttached()) view->invalid();
    // Dropping the capture keeps later moves and releases from reaching a removed view.
    if (mouseDownView == view) mouseDownView = nullptr;
    children.erase(it);
    if (view->isAttached()) view->removed(this);
    view->setParentView(nullptr);
    // With `withForget` false, the caller keeps the container's reference.
    if (withForget) view->forget();
    return true;
}

bool CViewContainer::removeAll(bool withForget) {
    // A copy is walked because removeView erases from `children`.
    auto all = children;
    for (CView* child : all) removeView(child, withForget);
    return true;
}

bool CViewContainer::isChild(CView* view) const {
    return view && std::find(children.begin(), children.end(), view) != children.end();
}

CView* CViewContainer::getViewAt(CPoint const& where, bool deep, bool mustBeMouseEnabled) const {
    CPoint local = where;
    // `where` is in the parent's coordinates; the offset gives container coordinates, which the
    // children's rectangles use.
    local.offset(-size.left, -size.top);
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        CView* child = *it;
        if (!child->isVisible() || (mustBeMouseEnabled && !child->getMouseEnabled())) continue;
        // Only the child's rectangle is tested here, unlike getViewsAt, which uses hitTest.
        if (!child->getViewSize().pointInside(local)) continue;
        if (deep) {
            if (auto* c = child->asViewContainer()) {
                // When a nested container has no child at the point, the nested container itself
                // is returned.
                if (CView* inner = c->getViewAt(local, true, mustBeMouseEnabled)) return inner;
            }
        }
        return child;
    }
    return nullptr;
}

void CViewContainer::getViewsAt(CPoint const& where, std::vector<CView*>& views, bool mustBeMouseEnabled) const {
    CPoint local = where;
    local.offset(-size.left, -size.top);
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        CView* child = *it;
        if (!child->isVisible() || (mustBeMouseEnabled && !child->getMouseEnabled())) continue;
        // Only the topmost hit child is collected, then its own topmost hit, so `views` runs from
        // outermost to innermost, one view per level.
        if (!child->hitTest(local)) continue;
        views.push_back(child);
        if (auto* c = child->asViewContainer()) c->getViewsAt(local, views, mustBeMouseEnabled);
        return;
    }
}

void CViewContainer::setBackgroundColor(CColor const& color) {
    if (backgroundColor == color) return;
    backgroundColor = color;
    setDirty(true);
}

void CViewContainer::invalidateDirtyViews() {
    if (!isVisible()) return;
    if (isDirty()) {
        // Redrawing the whole container covers its children, so they are not visited.
        invalid();
        return;
    }
    auto all = children;
    for (CView* child : all) {
        if (auto* c = child->asViewContainer()) {
            c->invalidateDirtyViews();
        } else if (child->isDirty()) {
            child->invalid();
        }
    }
}

void CViewContainer::draw(CDrawContext* context) {
    drawRect(context, size);
}

void CViewContainer::drawBackgroundRect(CDrawContext* context, CRect const& rect) {
    // The fill is skipped for a fully transparent colour; the bitmap is then drawn over the whole
    // size and cut down by the clip.
    if (backgroundColor.alpha > 0) {
        context->setFillColor(backgroundColor);
        context->setDrawMode(kAliasing);
        context->drawRect(rect, kDrawFilled);
    }
    CBitmap* bitmap = (!mouseEnabled && disabledBackground) ? disabledBackground.get() : background.get();
    if (bitmap) bitmap->draw(context, size);
}

void CViewContainer::drawRect(CDrawContext* context, CRect const& updateRect) {
    CRect clip;
    context->getClipRect(clip);
    CRect area = updateRect;
    // The drawn area is the intersection of the update rect, the size and the current clip. For
    // example, (0,0,50,50) with size (20,20,100,100) gives (20,20,50,50); when it is empty,
    // nothing is drawn and the dirty flag stays set.
    area.bound(size);
    area.bound(clip);
    if (area.isEmpty()) return;
    context->saveGlobalState();
    context->setClipRect(area);
    drawBackgroundRect(context, area);
    {
        // Translating by the top-left lets children draw their container-relative rectangles in
        // place, and `local` moves the area the same way, so (20,20,50,50) becomes (0,0,30,30).
        CDrawContext::Transform t(*context, CGraphicsTransform().translate(size.left, size.top));
        CRect local = area;
        local.offset(-size.left, -size.top);
        for (CView* child : children) {
            if (!child->isVisible()) continue;
            CRect childArea = local;
            childArea.bound(child->getViewSize());
            if (childArea.isEmpty()) continue;
            // Each child gets its own saved state, clipped to its part, with its alpha multiplied
            // into the current one; 0.5 inside 0.5 gives 0.25.
            context->saveGlobalState();
            context->setClipRect(childArea);
            context->setGlobalAlpha(context->getGlobalAlpha() * child->getAlphaValue());
            child->drawRect(context, childArea);
            context->restoreGlobalState();
        }
    }
    context->restoreGlobalState();
    setDirty(false);
}

void CViewContainer::invalidRect(CRect const& rect) {
    CView::invalidRect(rect);
}

void CViewContainer::setViewSize(CRect const& rect, bool inval) {
    CView::setViewSize(rect, inval);
}

void CViewContainer::onChildViewSizeChanged(CView*, CRect const&) {}

CMouseEventResult CViewContainer::onMouseDown(CPoint& where, CButtonState const& buttons) {
    CPoint local = where;
    local.offset(-size.left, -size.top);
    CMouseEventResult result = kMouseEventNotHandled;
    // The handler always returns true, so only the topmost hit child gets the press, whatever it
    // answers. Remember and forget keep the child alive if it removes itself, and it captures the
    // mouse only when it handled the press and is still a child.
    offer_to_children_at(children, local, buttons, [&](CView* child) {
        CPoint p = local;
        child->remember();
        result = child->onMouseDown(p, buttons);
        if (result == kMouseEventHandled && isChild(child)) mouseDownView = child;
        child->forget();
        return true;
    });
    return result;
}

CMouseEventResult CViewContainer::onMouseUp(CPoint& where, CButtonState const& buttons) {
    // The capture is cleared before delivery, so events raised during the release don't reach this
    // view; without a capture, the release is not handled and there is no hit test.
    CView* view = std::exchange(mouseDownView, nullptr);
    if (view == nullptr) return kMouseEventNotHandled;
    CPoint p = where;
    p.offset(-size.left, -size.top);
    view->remember();
    CMouseEventResult result = view->onMouseUp(p, buttons);
    view->forget();
    return result;
}

CMouseEventResult CViewContainer::onMouseMoved(CPoint& where, CButtonState const& buttons) {
    CPoint p = where;
    p.offset(-size.left, -size.top);
    // While a view has the capture, moves go only to it, even outside its rectangle.
    if (mouseDownView) {
        CView* view = mouseDownView;
        view->remember();
        CMouseEventResult result = view->onMouseMoved(p, buttons);
        if (result == kMouseMoveEventHandledButDontNeedMoreEvents || result == kMouseEventNotHandled) {
            // The capture is ended only if the handler did not already change it.
            if (mouseDownView == view) mouseDownView = nullptr;
        }
        view->forget();
        return result;
    }
    CMouseEventResult result = kMouseEventNotHandled;
    // Without a capture, only the topmost hit child gets the move.
    offer_to_children_at(children, p, buttons, [&](CView* child) {
        CPoint q = p;
        result = child->onMouseMoved(q, buttons);
        return true;
    });
    return result;
}

CMouseEventResult CViewContainer::onMouseCancel() {
    CView* view = std::exchange(mouseDownView, nullptr);
    if (view == nullptr) return kMouseEventNotHandled;
    view->remember();
    CMouseEventResult result = view->onMouseCancel();
    view->forget();
    return result;
}

bool CViewContainer::onWheel(CPoint const& where, CMouseWheelAxis const& axis, float const& distance,
                             CButtonState const& buttons) {
    CPoint local = where;
    local.offset(-size.left, -size.top);
    // A child that declines the wheel lets it pass to the hit children beneath it.
    return offer_to_children_at(children, local, buttons,
                                [&](CView* child) { return child->onWheel(local, axis, distance, buttons); });
}

bool CViewContainer::hitTest(CPoint const& where, CButtonState const& buttons) {
    return CView::hitTest(where, buttons);
}

bool CViewContainer::attached(CView* parent) {
    // The container attaches first, then its children in list order, walking a copy of the list.
    if (!CView::attached(parent)) return false;
    auto all = children;
    for (CView* child : all) child->attached(this);
    return true;
}

bool CViewContainer::removed(CView* parent) {
    if (!isAttached()) return false;
    // The capture is dropped, and the children are removed before the container clears its own
    // flags.
    mouseDownView = nullptr;
    auto all = children;
    for (CView* child : all) child->removed(this);
    return CView::removed(parent);
}

void CViewContainer::forEachChild(std::function<void(CView*)> const& f, bool deep) const {
    // The walk is pre-order on the live list, so `f` must not add or remove children.
    for (CView* child : children) {
        f(child);
        if (deep) {
            if (auto* c = child->asViewContainer()) c->forEachChild(f, true);
        }
    }
}

// CAutoLayoutContainerView

bool CAutoLayoutContainerView::attached(CView* parent) {
    if (!CViewContainer::attached(parent)) return false;
    // Layout runs after every child has been attached.
    layoutViews();
    return true;
}

void CAutoLayoutContainerView::setViewSize(CRect const& rect, bool inval) {
    CRect old = size;
    CViewContainer::setViewSize(rect, inval);
    // Only a change of size lays out again; moving (0,0,100,50) to (10,10,110,60) keeps 100x50 and
    // skips it.
    if (isAttached() && old.getSize() != rect.getSize()) layoutViews();
}

bool CAutoLayoutContainerView::addView(CView* view) {
    return addView(view, nullptr);
}

bool CAutoLayoutContainerView::addView(CView* view, CView* before) {
    if (!CViewContainer::addView(view, before)) return false;
    // A detached container skips the layout here and lays out when it is attached.
    if (isAttached()) layoutViews();
    return true;
}

bool CAutoLayoutContainerView::removeView(CView* view, bool withForget) {
    if (!CViewContainer::removeView(view, withForget)) return false;
    if (isAttached()) layoutViews();
    return true;
}

}  // namespace VSTGUI
