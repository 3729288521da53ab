// The view base: size, state, attributes, drawing of the background and
// invalidation up the tree.
#include "platform/toolkit/cview.h"

#include <algorithm>
#include <cstring>

#include "platform/toolkit/cdrawcontext.h"
#include "platform/toolkit/cframe.h"
#include "platform/toolkit/cviewcontainer.h"

namespace VSTGUI {

int32_t CView::idleRate = 30;
// Off by default, so setDirty(true) only sets the flag, and CViewContainer::invalidateDirtyViews
// later turns it into a redraw request.
bool CView::kDirtyCallAlwaysOnMainThread = false;

// The mouseable area starts equal to the view's rectangle, which setViewSize treats as "the whole
// view" and resizes along with it.
CView::CView(CRect const& s) : size(s), mouseableArea(s) {}

// Parent, frame, attached and dirty flags keep their defaults, so the copy starts detached and has
// to be added to a container on its own.
CView::CView(CView const& o)
    : CBaseObject(o),
      size(o.size),
      mouseableArea(o.mouseableArea),
      background(o.background),
      disabledBackground(o.disabledBackground),
      hitTestPath(o.hitTestPath),
      attributes(o.attributes),
      alphaValue(o.alphaValue),
      visible(o.visible),
      mouseEnabled(o.mouseEnabled),
      wantsFocusFlag(o.wantsFocusFlag) {
    // The copy takes its own reference on the shared hit-test path, which the destructor releases.
    if (hitTestPath) hitTestPath->remember();
}

CView::~CView() {
    if (hitTestPath) hitTestPath->forget();
}

void CView::draw(CDrawContext* context) {
    drawBackground(context);
    // Clearing the flag after drawing keeps invalidateDirtyViews from asking for this view again.
    setDirty(false);
}

void CView::drawRect(CDrawContext* context, CRect const& updateRect) {
    (void)updateRect;
    // The whole view is drawn; the clip that the caller sets limits what reaches the screen.
    draw(context);
}

void CView::drawBackground(CDrawContext* context) {
    // The disabled bitmap is used only when the mouse is disabled and such a bitmap is set;
    // otherwise the normal one is used, if any.
    CBitmap* bitmap = (!mouseEnabled && disabledBackground) ? disabledBackground.get() : background.get();
    if (bitmap) bitmap->draw(context, size);
}

void CView::invalid() {
    dirty = false;
    invalidRect(size);
}

void CView::invalidRect(CRect const& rect) {
    // No redraw is asked for while the view is detached, has no parent or is hidden.
    if (!attachedFlag || parentView == nullptr || !visible) return;
    CRect const& parentSize = parentView->getViewSize();
    CRect r = rect;
    // `rect` is in the parent's coordinates, so it is moved into the grandparent's coordinates,
    // which the parent's invalidRect expects, and then clipped to the parent. For example,
    // (10,10,20,20) with the parent at (100,50,200,150) becomes (110,60,120,70).
    r.offset(parentSize.left, parentSize.top);
    r.bound(parentSize);
    if (!r.isEmpty()) parentView->invalidRect(r);
}

void CView::setDirty(bool state) {
    // With the flag set, marking dirty asks for the redraw at once and leaves the flag false.
    if (state && kDirtyCallAlwaysOnMainThread) {
        invalid();
        return;
    }
    dirty = state;
}

CMouseEventResult CView::onMouseDown(CPoint&, CButtonState const&) {
    return kMouseEventNotImplemented;
}
CMouseEventResult CView::onMouseUp(CPoint&, CButtonState const&) {
    return kMouseEventNotImplemented;
}
CMouseEventResult CView::onMouseMoved(CPoint&, CButtonState const&) {
    return kMouseEventNotImplemented;
}
CMouseEventResult CView::onMouseCancel() {
    return kMouseEventNotImplemented;
}
CMouseEventResult CView::onMouseEntered(CPoint&, CButtonState const&) {
    return kMouseEventNotImplemented;
}
CMouseEventResult CView::onMouseExited(CPoint&, CButtonState const&) {
    return kMouseEventNotImplemented;
}
bool CView::onWheel(CPoint const&, CMouseWheelAxis const&, float const&, CButtonState const&) {
    return false;
}
int32_t CView::onKeyDown(VstKeyCode&) {
    return -1;
}
int32_t CView::onKeyUp(VstKeyCode&) {
    return -1;
}

bool CView::hitTest(CPoint const& where, CButtonState const&) {
    if (!mouseableArea.pointInside(where)) return false;
    if (hitTestPath) {
        CPoint p = where;
        p.offset(-size.left, -size.top);
        return hitTestPath->hitTest(p);
    }
    return true;
}

void CView::setViewSize(CRect const& rect, bool inval) {
    if (rect == size) return;
    CRect old = size;
    // Invalidating both before and after the change redraws the old place and the new one.
    if (inval) invalid();
    size = rect;
    // The mouse area follows the view: resized with it when it was the whole
    // view, else moved along.
    if (mouseableArea == old) {
        mouseableArea = rect;
    } else {
        // For example, a mouse area of (10,10,20,20) in a view moved from (0,0) to (50,0) becomes
        // (60,10,70,20).
        mouseableArea.offset(rect.left - old.left, rect.top - old.top);
    }
    if (inval) invalid();
    if (parentView) {
        if (auto* container = parentView->asViewContainer()) container->onChildViewSizeChanged(this, old);
    }
}

void CView::setHitTestPath(CGraphicsPath* path) {
    // The new path is retained before the old one is released, so setting the same path again
    // never drops its last reference in between.
    if (path) path->remember();
    if (hitTestPath) hitTestPath->forget();
    hitTestPath = path;
}

CPoint& CView::localToFrame(CPoint& point) const {
    // Each ancestor's top-left is added in turn, because each view's rectangle is in its own
    // parent's coordinates.
    for (CView* p = parentView; p; p = p->getParentView()) point.offset(p->getViewSize().left, p->getViewSize().top);
    return point;
}

CPoint& CView::frameToLocal(CPoint& point) const {
    for (CView* p = parentView; p; p = p->getParentView()) point.offset(-p->getViewSize().left, -p->getViewSize().top);
    return point;
}

CRect CView::getFrameRect() const {
    CPoint tl = size.getTopLeft();
    localToFrame(tl);
    return CRect(tl, size.getSize());
}

void CView::setVisible(bool state) {
    if (visible == state) return;
    // Showing sets `visible` before invalidating, and hiding invalidates before clearing it,
    // because invalidRect does nothing for a hidden view.
    if (state) {
        visible = true;
        invalid();
    } else {
        invalid();
        visible = false;
        if (parentFrame) parentFrame->onViewRemoved(this);
    }
}

void CView::setAlphaValue(float alpha) {
    // `alpha == alpha` is false only for NaN, which becomes 0; other values are clamped, so 1.5
    // becomes 1.
    alpha = alpha == alpha ? std::clamp(alpha, 0.f, 1.f) : 0.f;
    if (alpha == alphaValue) return;
    alphaValue = alpha;
    invalid();
}

void CView::setBackground(CBitmap* b) {
    background = b;
    setDirty(true);
}

void CView::setDisabledBackground(CBitmap* b) {
    disabledBackground = b;
    setDirty(true);
}

bool CView::setAttribute(CViewAttributeID id, uint32_t inSize, void const* buffer) {
    // A null buffer is accepted only with size 0, which stores an empty entry; a later call with
    // the same id replaces the earlier bytes.
    if (buffer == nullptr && inSize > 0) return false;
    auto const* bytes = static_cast<uint8_t const*>(buffer);
    attributes[id].assign(bytes, bytes + inSize);
    return true;
}

bool CView::getAttributeSize(CViewAttributeID id, uint32_t& outSize) const {
    auto it = attributes.find(id);
    if (it == attributes.end()) return false;
    outSize = static_cast<uint32_t>(it->second.size());
    return true;
}

bool CView::getAttribute(CViewAttributeID id, uint32_t inSize, void* buffer, uint32_t& outSize) const {
    auto it = attributes.find(id);
    // When the buffer is too small, the call returns false and leaves `outSize` untouched, so
    // callers query getAttributeSize first.
    if (it == attributes.end() || inSize < it->second.size()) return false;
    outSize = static_cast<uint32_t>(it->second.size());
    if (outSize) std::memcpy(buffer, it->second.data(), outSize);
    return true;
}

bool CView::removeAttribute(CViewAttributeID id) {
    return attributes.erase(id) > 0;
}

std::string CView::getTooltipText() const {
    auto it = attributes.find(kCViewTooltipAttribute);
    if (it == attributes.end()) return {};
    auto const& b = it->second;
    // The text ends at the first zero byte, or at the end of the buffer when there is none.
    auto end = std::find(b.begin(), b.end(), uint8_t(0));
    return std::string(b.begin(), end);
}

void CView::setTooltipText(UTF8StringPtr text) {
    if (text == nullptr) {
        removeAttribute(kCViewTooltipAttribute);
        return;
    }
    // The stored bytes include the terminating zero; a null text removes the attribute.
    setAttribute(kCViewTooltipAttribute, static_cast<uint32_t>(std::strlen(text) + 1), text);
}

bool CView::attached(CView* parent) {
    // A second attach returns false and keeps the earlier parent and frame.
    if (attachedFlag) return false;
    parentView = parent;
    parentFrame = parent ? parent->getFrame() : nullptr;
    attachedFlag = true;
    // A view marked dirty while it was detached asks for its redraw once it is attached.
    if (dirty) invalid();
    return true;
}

bool CView::removed(CView* parent) {
    (void)parent;
    if (!attachedFlag) return false;
    // `parentView` is left as it is; the container clears it separately.
    if (parentFrame) parentFrame->onViewRemoved(this);
    attachedFlag = false;
    parentFrame = nullptr;
    return true;
}

}  // namespace VSTGUI
