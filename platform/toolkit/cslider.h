// The slider: a handle bitmap moved along a track, in touch mode (drag the
// handle; a click beside it does nothing), relative touch mode (drag from
// anywhere) or free-click mode (jump to the click). Shift drags finely; the
// reset modifier click sets the default value. The wheel moves the value by
// the wheel increment along the slider's own axis only (a tenth with
// Shift); a run of wheel steps is one edit that ends 500 ms after the last
// step.
#pragma once

#include "platform/toolkit/ccontrol.h"

namespace VSTGUI {

class CDrawContext;
class CVSTGUITimer;

enum class CSliderMode { kTouchMode = 0, kRelativeTouchMode, kFreeClickMode, kUseGlobal };

class CSlider : public CControl {
public:
    enum Style : int32_t {
        kHorizontal = 1 << 0,
        kVertical = 1 << 1,
        kLeft = 1 << 2,
        kRight = 1 << 3,
        kTop = 1 << 4,
        kBottom = 1 << 5,
    };

    // `minPos` and `maxPos`: the smallest and largest left (top) edge of
    // the handle, in the parent's coordinates like `size`.
    CSlider(CRect const& size, IControlListener* listener, int32_t tag, int32_t minPos, int32_t maxPos,
            CBitmap* handle, CBitmap* background, CPoint const& offset = CPoint(0, 0),
            int32_t style = kLeft | kHorizontal);
    CSlider(CSlider const& other);
    ~CSlider() override;

    void setSliderMode(CSliderMode mode) { mode_ = mode; }
    CSliderMode getSliderMode() const { return mode_; }
    // Offset of the handle's track from the slider's top-left corner.
    void setOffsetHandle(CPoint const& p);
    CPoint const& getOffsetHandle() const { return offsetHandle; }
    void setOffset(CPoint const& p) { offset = p; }
    CPoint const& getOffset() const { return offset; }
    virtual void setHandle(CBitmap* handle);
    CBitmap* getHandle() const { return handle; }
    int32_t getStyle() const { return style; }

    // Handle geometry, relative to the slider's top-left corner.
    CCoord getHandleWidth() const { return widthOfHandle; }
    CCoord getHandleHeight() const { return heightOfHandle; }
    CCoord getHandleMinPos() const { return minPos; }
    CCoord getHandleMaxPos() const { return minPos + rangeHandle; }
    CCoord getHandleRange() const { return rangeHandle; }
    // Where the handle is drawn for normalised value `norm`, in the
    // slider's parent coordinates.
    CRect calculateHandleRect(float norm) const;

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, CButtonState const& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, CButtonState const& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, CButtonState const& buttons) override;
    CMouseEventResult onMouseCancel() override;
    bool onWheel(CPoint const& where, CMouseWheelAxis const& axis, float const& distance,
                 CButtonState const& buttons) override;
    bool removed(CView* parent) override;
    CView* newCopy() const override { return new CSlider(*this); }

    // How long after the last wheel step the wheel's edit ends.
    static constexpr uint32_t kWheelEditEndDelay = 500;

protected:
    void updateHandleGeometry();
    float valueFromPoint(CPoint where) const;
    void endWheelEdit();

    SharedPointer<CBitmap> handle;
    CPoint offset;
    CPoint offsetHandle;
    int32_t style;
    CSliderMode mode_ = CSliderMode::kFreeClickMode;
    int32_t minPosAbs, maxPosAbs;
    CCoord minPos = 0;
    CCoord rangeHandle = 0;
    CCoord widthOfHandle = 1;
    CCoord heightOfHandle = 1;
    float zoomFactor = 10.f;
    // Drag state
    CPoint dragStart;
    float dragStartValue = 0.f;
    CCoord handleGrabDelta = 0;
    bool dragging = false;
    bool fine = false;
    SharedPointer<CVSTGUITimer> wheelEditTimer;
};

class CHorizontalSlider : public CSlider {
public:
    CHorizontalSlider(CRect const& size, IControlListener* listener, int32_t tag, int32_t minPos, int32_t maxPos,
                      CBitmap* handle, CBitmap* background, CPoint const& offset = CPoint(0, 0),
                      int32_t style = kLeft)
        : CSlider(size, listener, tag, minPos, maxPos, handle, background, offset, style | kHorizontal) {}
    CView* newCopy() const override { return new CHorizontalSlider(*this); }
};

class CVerticalSlider : public CSlider {
public:
    CVerticalSlider(CRect const& size, IControlListener* listener, int32_t tag, int32_t minPos, int32_t maxPos,
                    CBitmap* handle, CBitmap* background, CPoint const& offset = CPoint(0, 0),
                    int32_t style = kBottom)
        : CSlider(size, listener, tag, minPos, maxPos, handle, background, offset, (style & ~kHorizontal) | kVertical) {}
    CView* newCopy() const override { return new CVerticalSlider(*this); }
};

}  // namespace VSTGUI
