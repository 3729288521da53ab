// The slider: handle geometry, dragging in its three modes and the wheel.
#include "platform/toolkit/cslider.h"

#include <cmath>

#include "platform/toolkit/cdrawcontext.h"
#include "platform/toolkit/cvstguitimer.h"

namespace VSTGUI {

// iMinPos and iMaxPos are in the same coordinates as size; updateHandleGeometry turns them into
// the handle's offset and travel.
CSlider::CSlider(CRect const& s, IControlListener* l, int32_t t, int32_t iMinPos, int32_t iMaxPos, CBitmap* h,
                 CBitmap* bg, CPoint const& off, int32_t st)
    : CControl(s, l, t, bg), handle(h), offset(off), style(st), minPosAbs(iMinPos), maxPosAbs(iMaxPos) {
    updateHandleGeometry();
}

// Only the configuration and geometry are copied. The drag state and the wheel timer are not, so
// the copy starts idle.
CSlider::CSlider(CSlider const& o)
    : CControl(o),
      handle(o.handle),
      offset(o.offset),
      offsetHandle(o.offsetHandle),
      style(o.style),
      mode_(o.mode_),
      minPosAbs(o.minPosAbs),
      maxPosAbs(o.maxPosAbs),
      minPos(o.minPos),
      rangeHandle(o.rangeHandle),
      widthOfHandle(o.widthOfHandle),
      heightOfHandle(o.heightOfHandle),
      zoomFactor(o.zoomFactor) {}

CSlider::~CSlider() {
    if (wheelEditTimer) wheelEditTimer->stop();
}

void CSlider::updateHandleGeometry() {
    bool horizontal = (style & kHorizontal) != 0;
    if (handle) {
        widthOfHandle = handle->getWidth();
        heightOfHandle = handle->getHeight();
    } else {
        widthOfHandle = horizontal ? 1 : size.getWidth();
        heightOfHandle = horizontal ? size.getHeight() : 1;
    }
    minPos = horizontal ? minPosAbs - size.left : minPosAbs - size.top;
    rangeHandle = static_cast<CCoord>(maxPosAbs - minPosAbs);
}

void CSlider::setOffsetHandle(CPoint const& p) {
    offsetHandle = p;
    setDirty(true);
}

void CSlider::setHandle(CBitmap* h) {
    handle = h;
    updateHandleGeometry();
    setDirty(true);
}

// The handle's leading edge is floor(norm × range) past the start of travel, clamped to the
// travel, then moved by the slider's origin. Example: with the numbers above, an offsetHandle.x of
// 0 and norm 0.5, left is 10 + 40 + 100 = 150.
CRect CSlider::calculateHandleRect(float norm) const {
    bool horizontal = (style & kHorizontal) != 0;
    // Sliders that start on the right or at the bottom run backwards.
    if ((horizontal && (style & kRight)) || (!horizontal && (style & kBottom))) norm = 1.f - norm;
    CRect r;
    if (horizontal) {
        CCoord lo = offsetHandle.x + minPos;
        CCoord left = std::clamp(lo + std::floor(norm * rangeHandle), lo, lo + rangeHandle);
        CCoord right = std::min(left + widthOfHandle, lo + rangeHandle + widthOfHandle);
        r = CRect(left, offsetHandle.y, right, offsetHandle.y + heightOfHandle);
    } else {
        CCoord lo = offsetHandle.y + minPos;
        CCoord top = std::clamp(lo + std::floor(norm * rangeHandle), lo, lo + rangeHandle);
        CCoord bottom = std::min(top + heightOfHandle, lo + rangeHandle + heightOfHandle);
        r = CRect(offsetHandle.x, top, offsetHandle.x + widthOfHandle, bottom);
    }
    r.offset(size.left, size.top);
    return r;
}

void CSlider::draw(CDrawContext* context) {
    if (background) background->draw(context, size, offset);
    if (handle) handle->draw(context, calculateHandleRect(getValueNormalized()));
    setDirty(false);
}

// This is the inverse of calculateHandleRect. Example: x 150 gives (150 - 100 - 0 - 10) / 80 =
// 0.5. A zero range yields 0, and reversed sliders are flipped after the clamp.
float CSlider::valueFromPoint(CPoint where) const {
    bool horizontal = (style & kHorizontal) != 0;
    CCoord pos = horizontal ? where.x - size.left - offsetHandle.x - minPos : where.y - size.top - offsetHandle.y - minPos;
    float norm = rangeHandle > 0 ? static_cast<float>(pos / rangeHandle) : 0.f;
    norm = std::clamp(norm, 0.f, 1.f);
    if ((horizontal && (style & kRight)) || (!horizontal && (style & kBottom))) norm = 1.f - norm;
    return norm;
}

// When checkDefaultValue handles the click, no drag begins. handleGrabDelta is the distance along
// the axis from the handle's leading edge to the grab point.
CMouseEventResult CSlider::onMouseDown(CPoint& where, CButtonState const& buttons) {
    if (!(buttons & kLButton)) return kMouseEventNotHandled;
    if (checkDefaultValue(buttons)) return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    bool horizontal = (style & kHorizontal) != 0;
    CRect handleRect = calculateHandleRect(getValueNormalized());
    CCoord coordinate = horizontal ? where.x : where.y;
    CCoord handleStart = horizontal ? handleRect.left : handleRect.top;
    switch (mode_) {
    case CSliderMode::kTouchMode:
        // Only the handle can be dragged.
        if (!handleRect.pointInside(where)) return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
        handleGrabDelta = coordinate - handleStart;
        break;
    case CSliderMode::kFreeClickMode:
    case CSliderMode::kUseGlobal:
        // In these modes the handle centres on the pointer; the onMouseMoved call below makes it
        // jump there at once.
        handleGrabDelta = (horizontal ? widthOfHandle : heightOfHandle) / 2;
        break;
    case CSliderMode::kRelativeTouchMode:
        handleGrabDelta = coordinate - handleStart;
        break;
    }
    dragStart = where;
    dragStartValue = getValueNormalized();
    // oldValue lets onMouseCancel restore the value. This beginEdit is matched by endEdit in
    // onMouseUp, onMouseCancel or removed.
    oldValue = value;
    dragging = true;
    fine = false;
    beginEdit();
    if (mode_ == CSliderMode::kFreeClickMode || mode_ == CSliderMode::kUseGlobal) onMouseMoved(where, buttons);
    return kMouseEventHandled;
}

CMouseEventResult CSlider::onMouseMoved(CPoint& where, CButtonState const& buttons) {
    if (!dragging) return kMouseEventNotHandled;
    bool horizontal = (style & kHorizontal) != 0;
    bool wantFine = (buttons & kZoomModifier) != 0;
    // Pressing or releasing the zoom modifier re-anchors the drag at the pointer. The grab offset
    // is also recomputed, so the handle does not jump when an absolute drag resumes.
    if (wantFine != fine) {
        // Fine dragging goes on from where the pointer is now.
        fine = wantFine;
        dragStart = where;
        dragStartValue = getValueNormalized();
        CRect h = calculateHandleRect(dragStartValue);
        handleGrabDelta = horizontal ? where.x - h.left : where.y - h.top;
    }
    float norm;
    // In relative or fine dragging, the value changes by pixels over the range, divided by
    // zoomFactor when fine. Example: range 80 and 40 pixels of travel add 0.5, or 0.05 with a
    // zoomFactor of 10. Otherwise the pointer minus the grab offset is taken as the handle's edge.
    if (fine || mode_ == CSliderMode::kRelativeTouchMode) {
        CCoord delta = horizontal ? where.x - dragStart.x : where.y - dragStart.y;
        bool backwards = (horizontal && (style & kRight)) || (!horizontal && (style & kBottom));
        // Reversed sliders are negated here because their value rises against the coordinate.
        if (backwards) delta = -delta;
        float scale = fine ? zoomFactor : 1.f;
        norm = rangeHandle > 0 ? dragStartValue + static_cast<float>(delta / rangeHandle) / scale : dragStartValue;
        norm = std::clamp(norm, 0.f, 1.f);
    } else {
        CPoint p = where;
        if (horizontal) p.x -= handleGrabDelta;
        else p.y -= handleGrabDelta;
        norm = valueFromPoint(p);
    }
    float before = value;
    setValueNormalized(norm);
    if (value != before) {
        valueChanged();
        invalid();
    }
    return kMouseEventHandled;
}

CMouseEventResult CSlider::onMouseUp(CPoint&, CButtonState const&) {
    if (!dragging) return kMouseEventNotHandled;
    dragging = false;
    endEdit();
    return kMouseEventHandled;
}

// A cancelled drag restores the value from before the press, notifies if it differed, and still
// closes the edit.
CMouseEventResult CSlider::onMouseCancel() {
    if (!dragging) return kMouseEventNotHandled;
    dragging = false;
    if (value != oldValue) {
        value = oldValue;
        valueChanged();
        invalid();
    }
    endEdit();
    return kMouseEventHandled;
}

bool CSlider::onWheel(CPoint const&, CMouseWheelAxis const& axis, float const& distance, CButtonState const& buttons) {
    bool horizontal = (style & kHorizontal) != 0;
    if ((horizontal && axis != kMouseWheelAxisX) || (!horizontal && axis != kMouseWheelAxisY)) return false;
    if (!getMouseEnabled()) return false;
    float step = distance * wheelInc;
    // With the zoom modifier held, the step is a tenth of the normal wheel step.
    if (buttons & kZoomModifier) step *= 0.1f;
    // A run of steps is one edit; it ends when the wheel rests.
    if (!wheelEditTimer) {
        beginEdit();
        wheelEditTimer = makeOwned<CVSTGUITimer>([this](CVSTGUITimer*) { endWheelEdit(); }, kWheelEditEndDelay, true);
    } else {
        wheelEditTimer->start();
    }
    float before = value;
    setValueNormalized(getValueNormalized() + step);
    if (value != before) {
        valueChanged();
        invalid();
    }
    return true;
}

void CSlider::endWheelEdit() {
    if (!wheelEditTimer) return;
    // Moving the timer out clears wheelEditTimer before endEdit runs, so the next wheel event
    // opens a new edit and a second call returns early.
    auto timer = std::move(wheelEditTimer);
    timer->stop();
    endEdit();
}

// A wheel edit or drag still open is closed first, so each beginEdit gets its endEdit before the
// slider leaves its parent.
bool CSlider::removed(CView* parent) {
    endWheelEdit();
    if (dragging) {
        dragging = false;
        endEdit();
    }
    return CControl::removed(parent);
}

}  // namespace VSTGUI
