// The frame: opening on a platform frame, event routing (keyboard hooks,
// focus, capture, enter/exit), idle passes, tooltips and the popup menu.
#include "platform/toolkit/cframe.h"

#include <algorithm>
#include <cmath>

#include "platform/system/native_window.h"
#include "platform/toolkit/cdrawcontext.h"
#include "platform/toolkit/coptionmenu.h"
#include "platform/toolkit/cvstguitimer.h"
#include "platform/toolkit/platform_frame.h"

namespace VSTGUI {

namespace {

// A function-local static, constructed on first use whatever order files are initialised in.
FrameDrawnHook& drawn_hook() {
    static FrameDrawnHook hook;
    return hook;
}

constexpr CColor tooltip_back{255, 255, 225, 255};
constexpr CColor tooltip_frame{100, 100, 100, 255};
constexpr CColor tooltip_text{0, 0, 0, 255};

}  // namespace

// An empty function turns the hook off, since callFrameDrawnHook tests it before calling.
void setFrameDrawnHook(FrameDrawnHook hook) {
    drawn_hook() = std::move(hook);
}

void detail::callFrameDrawnHook(CFrame* frame, IPlatformBitmap* pixels) {
    if (auto const& hook = drawn_hook()) hook(frame, pixels);
}

CFrame::CFrame(CRect const& s, void*) : CViewContainer(s) {
    parentFrame = this;
}

CFrame::~CFrame() {
    // The views leave while the frame can still hear of it.
    close();
}

bool CFrame::open(void* parent, PlatformType type) {
    // A frame opens once; a second call keeps the current platform frame and returns false.
    if (platformFrame) return false;
    auto* nativeView = static_cast<ov1::platform::native_view*>(parent);
    if (type == PlatformType::kOffscreen) {
        platformFrame = detail::makeOffscreenPlatformFrame(this, nullptr);
    } else {
        if (nativeView == nullptr) return false;
        platformFrame = detail::makeX11PlatformFrame(this, nativeView);
        // If no X11 frame can be made, an offscreen frame bound to the native view takes its
        // place.
        if (!platformFrame) platformFrame = detail::makeOffscreenPlatformFrame(this, nativeView);
    }
    if (!platformFrame) return false;
    attachedFlag = true;
    parentFrame = this;
    // A copy, so a child that adds or removes views in attached() cannot invalidate the loop.
    auto all = children;
    for (CView* child : all) child->attached(this);
    invalid();
    return true;
}

void CFrame::close() {
    // The popup closes first, while the views and platform frame its menu may touch still exist.
    if (popup) closePopup(-1);
    removeAll(true);
    keyboardHooks.clear();
    focusView = nullptr;
    mouseOverViews.clear();
    tooltipView = nullptr;
    shownTooltip.clear();
    attachedFlag = false;
    platformFrame.reset();
}

bool CFrame::setZoom(double z) {
    // !(z > 0) also rejects NaN; e.g. setZoom(0) returns false and keeps the old zoom.
    if (!(z > 0)) return false;
    zoom = z;
    if (auto* base = dynamic_cast<detail::platform_frame_base*>(platformFrame.get())) base->updateBackBuffer();
    invalid();
    return true;
}

void CFrame::enableTooltips(bool state, uint32_t delayTime) {
    // -1 means off; updateTooltip compares any other value with the time since the last move.
    tooltipDelay = state ? static_cast<int64_t>(delayTime) : -1;
    if (!state && !shownTooltip.empty()) {
        invalidRect(tooltipRect);
        shownTooltip.clear();
    }
}

bool CFrame::setFocusView(CView* view) {
    if (view == focusView) return true;
    CView* old = focusView;
    // focusView changes before looseFocus runs, so the old view sees the new focus if it asks.
    focusView = view;
    if (old) old->looseFocus();
    // looseFocus may have moved the focus on.
    if (focusView == view && view) view->takeFocus();
    return true;
}

void CFrame::registerKeyboardHook(IKeyboardHook* hook) {
    // Null and duplicate hooks are skipped, so each hook runs at most once per key.
    if (hook && std::find(keyboardHooks.begin(), keyboardHooks.end(), hook) == keyboardHooks.end())
        keyboardHooks.push_back(hook);
}

void CFrame::unregisterKeyboardHook(IKeyboardHook* hook) {
    keyboardHooks.erase(std::remove(keyboardHooks.begin(), keyboardHooks.end(), hook), keyboardHooks.end());
}

void CFrame::onViewRemoved(CView* view) {
    if (view == this) return;
    // Every reference to the leaving view is cleared, so later events and idle passes do not reach
    // it.
    if (focusView == view) focusView = nullptr;
    mouseOverViews.erase(std::remove(mouseOverViews.begin(), mouseOverViews.end(), view), mouseOverViews.end());
    if (tooltipView == view) {
        tooltipView = nullptr;
        if (!shownTooltip.empty()) {
            invalidRect(tooltipRect);
            shownTooltip.clear();
        }
    }
    if (popup && static_cast<CView*>(popup->getMenu()) == view) closePopup(-1);
}

void CFrame::idle() {
    CVSTGUITimer::fireDueTimers();
    if (!platformFrame) return;
    platformFrame->pumpPopup();
    updateTooltip();
    // Checked again: the popup pump and tooltip update call into menus and views, which may close
    // the frame.
    if (platformFrame) platformFrame->redraw();
}

// Mouse

void CFrame::updateMouseOver(CPoint where, CButtonState buttons) {
    std::vector<CView*> now;
    // With a popup painted inside the frame, no view counts as under the pointer, so every hovered
    // view gets its exit.
    if (!popup || popupInWindow) getViewsAt(where, now, true);
    // Exits, deepest first, for views no longer under the pointer.
    auto before = mouseOverViews;
    // Walks a copy while erasing from the live list; each view is erased before its callback, so a
    // nested update does not exit it twice.
    for (auto it = before.rbegin(); it != before.rend(); ++it) {
        CView* v = *it;
        if (std::find(now.begin(), now.end(), v) != now.end()) continue;
        mouseOverViews.erase(std::remove(mouseOverViews.begin(), mouseOverViews.end(), v), mouseOverViews.end());
        CPoint p = where;
        v->frameToLocal(p);
        v->onMouseExited(p, buttons);
    }
    for (CView* v : now) {
        if (std::find(mouseOverViews.begin(), mouseOverViews.end(), v) != mouseOverViews.end()) continue;
        mouseOverViews.push_back(v);
        CPoint p = where;
        v->frameToLocal(p);
        v->onMouseEntered(p, buttons);
    }
}

CMouseEventResult CFrame::platformOnMouseDown(CPoint where, CButtonState buttons) {
    mouseLocation = where;
    mouseButtons = buttons;
    // A press restarts the tooltip delay and, through tooltipHeldByPress, blocks tooltips until a
    // move with no button held.
    lastMouseMove = getPlatformTime();
    tooltipHeldByPress = true;
    if (!shownTooltip.empty()) {
        invalidRect(tooltipRect);
        shownTooltip.clear();
    }
    if (popup) {
        // An in-frame popup takes presses inside it; any other press closes the popup, and the
        // views never see it.
        if (!popupInWindow && popup->getRect().pointInside(where)) {
            popupMouseDown(where);
        } else {
            closePopup(-1);
        }
        return kMouseEventHandled;
    }
    // remember/forget hold a reference across the dispatch, so a handler that releases the frame
    // does not destroy it mid-call.
    remember();
    // A click elsewhere takes the focus from a view that has it.
    CView* target = getViewAt(where, true, true);
    // Cleared before the press is delivered, so a view that takes focus in its onMouseDown keeps
    // it.
    if (focusView && target != focusView) setFocusView(nullptr);
    CPoint p = where;
    CMouseEventResult result = CViewContainer::onMouseDown(p, buttons);
    forget();
    return result;
}

CMouseEventResult CFrame::platformOnMouseUp(CPoint where, CButtonState buttons) {
    mouseLocation = where;
    mouseButtons = 0;
    // With a popup window, releases still reach the views.
    if (popup && !popupInWindow) {
        popupMouseUp(where);
        return kMouseEventHandled;
    }
    remember();
    CPoint p = where;
    CMouseEventResult result = CViewContainer::onMouseUp(p, buttons);
    // Enter/exit changes held back while a view had the press are sent now, with no button down.
    updateMouseOver(where, 0);
    forget();
    return result;
}

CMouseEventResult CFrame::platformOnMouseMoved(CPoint where, CButtonState buttons) {
    // Compared before mouseLocation is overwritten; an event at the same point neither restarts
    // the delay nor hides the tooltip.
    bool moved = where != mouseLocation;
    mouseLocation = where;
    mouseButtons = buttons;
    if (moved) {
        lastMouseMove = getPlatformTime();
        // A hand that slips while it clicks moves the pointer with the
        // button down; the click still opens its dialog on release.
        if (buttons.getButtonState() == 0) tooltipHeldByPress = false;
        if (!shownTooltip.empty()) {
            invalidRect(tooltipRect);
            shownTooltip.clear();
        }
    }
    if (popup && !popupInWindow) {
        popupMouseMoved(where);
        return kMouseEventHandled;
    }
    remember();
    CMouseEventResult result = kMouseEventNotHandled;
    // While a view holds the press, hover lists stay unchanged; the container routes the move
    // either way.
    if (mouseDownView) {
        CPoint p = where;
        result = CViewContainer::onMouseMoved(p, buttons);
    } else {
        updateMouseOver(where, buttons);
        CPoint p = where;
        result = CViewContainer::onMouseMoved(p, buttons);
    }
    forget();
    return result;
}

CMouseEventResult CFrame::platformOnMouseExited(CPoint where, CButtonState buttons) {
    // (-1, -1) marks the pointer as outside; updateTooltip tests x < 0.
    mouseLocation = CPoint(-1, -1);
    if (!shownTooltip.empty()) {
        invalidRect(tooltipRect);
        shownTooltip.clear();
    }
    if (mouseDownView) return kMouseEventHandled;  // captured: the release still comes
    remember();
    auto before = mouseOverViews;
    mouseOverViews.clear();
    for (auto it = before.rbegin(); it != before.rend(); ++it) {
        CPoint p = where;
        (*it)->frameToLocal(p);
        (*it)->onMouseExited(p, buttons);
    }
    forget();
    return kMouseEventHandled;
}

bool CFrame::platformOnMouseWheel(CPoint where, CMouseWheelAxis axis, float distance, CButtonState buttons) {
    mouseLocation = where;
    if (popup && !popupInWindow) {
        // Horizontal wheel events are swallowed too while the popup is open.
        if (axis == kMouseWheelAxisY) popupWheel(where, distance);
        return true;
    }
    remember();
    bool used = CViewContainer::onWheel(where, axis, distance, buttons);
    forget();
    return used;
}

bool CFrame::platformOnKeyDown(VstKeyCode& code) {
    // Any open popup, in its own window or not, takes every key.
    if (popup) {
        popupKeyDown(code);
        return true;
    }
    remember();
    bool used = false;
    // A copy, so a hook may unregister during the call; the first hook returning 1 ends the search
    // and the focus view is skipped.
    auto hooks = keyboardHooks;
    for (IKeyboardHook* hook : hooks) {
        if (hook->onKeyDown(code, this) == 1) {
            used = true;
            break;
        }
    }
    if (!used && focusView) used = focusView->onKeyDown(code) == 1;
    forget();
    return used;
}

bool CFrame::platformOnKeyUp(VstKeyCode& code) {
    if (popup) return true;
    remember();
    bool used = false;
    auto hooks = keyboardHooks;
    for (IKeyboardHook* hook : hooks) {
        if (hook->onKeyUp(code, this) == 1) {
            used = true;
            break;
        }
    }
    if (!used && focusView) used = focusView->onKeyUp(code) == 1;
    forget();
    return used;
}

// Drawing

void CFrame::platformDrawRect(CDrawContext* context, CRect const& updateRect) {
    // Order matters: the tree, then an in-frame popup over it, then the tooltip on top.
    drawRect(context, updateRect);
    if (popup && !popupInWindow && popup->getRect().rectOverlap(updateRect)) paintPopup(context);
    if (!shownTooltip.empty() && tooltipRect.rectOverlap(updateRect)) drawTooltip(context);
}

void CFrame::drawRect(CDrawContext* context, CRect const& updateRect) {
    CViewContainer::drawRect(context, updateRect);
}

void CFrame::paintPopup(CDrawContext* context) {
    // The clip is reset so the whole popup is drawn even where the update area cuts it; restoring
    // brings the caller's clip back.
    context->saveGlobalState();
    context->resetClipRect();
    popup->draw(context);
    context->restoreGlobalState();
}

void CFrame::drawTooltip(CDrawContext* context) {
    context->saveGlobalState();
    context->resetClipRect();
    context->setDrawMode(kAliasing);
    context->setFillColor(tooltip_back);
    context->setFrameColor(tooltip_frame);
    context->setLineWidth(1);
    context->drawRect(tooltipRect, kDrawFilledAndStroked);
    context->setFont(getNormalFontSmall());
    context->setFontColor(tooltip_text);
    CRect textRect = tooltipRect;
    // Four units of padding each side, matching the +8 added to the width in updateTooltip.
    textRect.inset(4, 0);
    context->drawString(shownTooltip.c_str(), textRect, kLeftText);
    context->restoreGlobalState();
}

void CFrame::updateTooltip() {
    if (tooltipDelay < 0 || tooltipHeldByPress || !shownTooltip.empty() || popup || mouseDownView) return;
    // Example: delay 1000, last move at 5000, now 5600; 600 < 1000, so a later idle pass shows it.
    if (mouseLocation.x < 0 || getPlatformTime() - lastMouseMove < static_cast<uint64_t>(tooltipDelay)) return;
    // The deepest view under the pointer that has a tooltip, or a parent
    // of it.
    std::vector<CView*> views;
    getViewsAt(mouseLocation, views, false);
    std::string text;
    CView* owner = nullptr;
    for (auto it = views.rbegin(); it != views.rend() && text.empty(); ++it) {
        text = (*it)->getTooltipText();
        owner = *it;
    }
    if (text.empty()) return;
    // A 1×1 context only measures the text; if it cannot be made no tooltip shows.
    auto measure = COffscreenContext::create(CPoint(1, 1), 1);
    if (!measure) return;
    measure->setFont(getNormalFontSmall());
    CCoord width = measure->getStringWidth(text.c_str()) + 8;
    CCoord height = measure->getFontHeight() + 4;
    CRect r(mouseLocation.x, mouseLocation.y + 18, mouseLocation.x + width, mouseLocation.y + 18 + height);
    // Kept inside the frame.
    if (r.right > size.right) r.offset(size.right - r.right, 0);
    // Overflowing the bottom flips the box above the pointer, its bottom 4 units over it.
    if (r.bottom > size.bottom) r.offset(0, mouseLocation.y - 4 - r.bottom);
    // These clamps run last, so a box wider than the frame keeps its left edge at 0.
    if (r.left < 0) r.offset(-r.left, 0);
    if (r.top < 0) r.offset(0, -r.top);
    tooltipRect = r;
    tooltipView = owner;
    shownTooltip = text;
    invalidRect(tooltipRect);
}

// Popup

bool CFrame::openPopup(std::unique_ptr<COptionMenuPopup> p) {
    // Fails without a platform frame or with a null popup; the passed popup is then destroyed with
    // the argument.
    if (!platformFrame || !p) return false;
    if (popup) closePopup(-1);
    popup = std::move(p);
    popupPressed = false;
    // Lets popupMouseUp ignore the release of the press that opened the popup.
    popupOpenedAt = mouseLocation;
    if (!shownTooltip.empty()) {
        invalidRect(tooltipRect);
        shownTooltip.clear();
    }
    // A press that opened the popup ends in the frame's view: it no longer
    // tracks the mouse.
    if (mouseDownView) {
        CViewContainer::onMouseCancel();
    }
    popupInWindow = platformFrame->showPopup(popup.get());
    if (!popupInWindow) {
        // Kept inside the frame, scrolling when the list is taller.
        popup->setMaxHeight(size.getHeight());
        CRect r = popup->getRect();
        CPoint tl = r.getTopLeft();
        // Uses the height after setMaxHeight; e.g. frame 300 high, popup top 250, height 120:
        // bottom 370, so top becomes 180.
        if (r.bottom > size.bottom) tl.y = std::max(0.0, size.bottom - r.getHeight());
        if (r.right > size.right) tl.x = std::max(0.0, size.right - r.getWidth());
        popup->setTopLeft(tl);
        invalidRect(popup->getRect());
    }
    return true;
}

void CFrame::closePopup(int32_t chosen) {
    if (!popup) return;
    // Moved out first so getPopup() is null and a nested closePopup returns at once.
    auto closing = std::move(popup);
    if (popupInWindow && platformFrame) platformFrame->hidePopup();
    if (!popupInWindow) invalidRect(closing->getRect());
    popupInWindow = false;
    COptionMenu* menu = closing->getMenu();
    // Held across the popup's destruction so the menu lives for popupClosed, which runs after the
    // popup is gone and may open a new one.
    menu->remember();
    closing.reset();
    menu->popupClosed(chosen);
    menu->forget();
}

void CFrame::popupMouseDown(CPoint where) {
    if (!popup) return;
    if (!popup->getRect().pointInside(where)) {
        closePopup(-1);
        return;
    }
    // Marks a press that began inside, so the next release selects even where the popup opened.
    popupPressed = true;
    popup->setHighlighted(popup->entryAt(where));
    if (!popupInWindow) invalidRect(popup->getRect());
}

void CFrame::popupMouseMoved(CPoint where) {
    if (!popup) return;
    int32_t index = popup->entryAt(where);
    // Index -1 (no entry) clears the highlight only while the pointer is inside; leaving keeps the
    // last highlight.
    if (index != popup->getHighlighted() && (index >= 0 || popup->getRect().pointInside(where))) {
        popup->setHighlighted(index);
        if (!popupInWindow) invalidRect(popup->getRect());
    }
}

void CFrame::popupMouseUp(CPoint where) {
    if (!popup) return;
    // The release of the press that opened the popup lands outside it, or,
    // where a long list covers the menu, where the press was.
    if (!popup->getRect().pointInside(where)) return;
    // Example: opened at (100, 100); a release at (101, 102) with no press inside is ignored, one
    // at (100, 110) selects.
    if (!popupPressed && std::abs(where.x - popupOpenedAt.x) < 3 && std::abs(where.y - popupOpenedAt.y) < 3) return;
    int32_t index = popup->entryAt(where);
    if (index >= 0) closePopup(index);
}

void CFrame::popupWheel(CPoint where, float distance) {
    if (!popup) return;
    if (popup->isScrollable()) {
        // Three entries a notch; the entry under the mouse follows.
        popup->scrollBy(-distance * 3 * popup->getEntryHeight());
        if (popup->getRect().pointInside(where)) popup->setHighlighted(popup->entryAt(where));
    } else {
        // A list that fits moves the highlight one entry per event, up for positive distances.
        popup->step(distance > 0 ? -1 : 1);
    }
    if (!popupInWindow) invalidRect(popup->getRect());
    else platformFrame->showPopup(popup.get());
}

void CFrame::popupKeyDown(VstKeyCode const& code) {
    if (!popup) return;
    switch (code.virt) {
    case VKEY_UP:
        popup->step(-1);
        break;
    case VKEY_DOWN:
        popup->step(1);
        break;
    case VKEY_PAGEUP:
        popup->page(-1);
        break;
    case VKEY_PAGEDOWN:
        popup->page(1);
        break;
    case VKEY_HOME:
        popup->toEnd(-1);
        break;
    case VKEY_END:
        popup->toEnd(1);
        break;
    case VKEY_RETURN:
    case VKEY_ENTER:
    case VKEY_SPACE:
        // The highlighted index may be -1, which closes with no choice.
        closePopup(popup->getHighlighted());
        return;
    case VKEY_ESCAPE:
        closePopup(-1);
        return;
    default:
        return;
    }
    // A popup window is refreshed by showing it again; an in-frame popup by invalidating its
    // rectangle.
    if (!popupInWindow) invalidRect(popup->getRect());
    else platformFrame->showPopup(popup.get());
}

// Tree

void CFrame::invalidRect(CRect const& rect) {
    // No-op before open; the area is clipped to the frame and an empty result is dropped.
    if (!platformFrame) return;
    CRect r = rect;
    r.bound(size);
    if (!r.isEmpty()) platformFrame->invalidRect(r);
}

void CFrame::invalid() {
    dirty = false;
    invalidRect(size);
}

void CFrame::setViewSize(CRect const& rect, bool inval) {
    // The back buffer is resized before invalidation, so the repaint uses the new size.
    CViewContainer::setViewSize(rect, false);
    if (auto* base = dynamic_cast<detail::platform_frame_base*>(platformFrame.get())) base->updateBackBuffer();
    if (inval) invalid();
}

bool CFrame::removeView(CView* view, bool withForget) {
    return CViewContainer::removeView(view, withForget);
}

bool CFrame::removeAll(bool withForget) {
    return CViewContainer::removeAll(withForget);
}

}  // namespace VSTGUI
