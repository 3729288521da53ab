// The view: a rectangle in its parent's coordinates that draws itself and
// answers the mouse and the keyboard; with a background bitmap, visibility,
// mouse enabling, an alpha value, a mouseable area, named attributes (the
// tooltip among them) and a dirty flag.
//
// A view draws in its parent's coordinates: draw() uses getViewSize() as
// it is. Mouse positions handed to a view are in its parent's coordinates
// too. Views are reference counted; the container a view is added to takes
// over the creator's reference.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/toolkit/cbaseobject.h"
#include "platform/toolkit/cbitmap.h"
#include "platform/toolkit/cevents.h"
#include "platform/toolkit/cgeometry.h"

namespace VSTGUI {

class CDrawContext;
class CFrame;
class CGraphicsPath;
class CViewContainer;

using CViewAttributeID = uint32_t;
// The tooltip: a zero-terminated UTF-8 text ('cvtt').
inline constexpr CViewAttributeID kCViewTooltipAttribute = 0x63767474;

class CView : public CBaseObject {
public:
    explicit CView(CRect const& size);
    CView(CView const& other);
    ~CView() override;

    // Drawing
    virtual void draw(CDrawContext* context);
    // Draws the part within `updateRect` (parent coordinates).
    virtual void drawRect(CDrawContext* context, CRect const& updateRect);
    // Draws the background bitmap (the disabled one while the mouse is
    // disabled and one is set) into the view.
    virtual void drawBackground(CDrawContext* context);
    // Asks for a redraw of the whole view.
    virtual void invalid();
    // Asks for a redraw of `rect` (parent coordinates).
    virtual void invalidRect(CRect const& rect);
    virtual void setDirty(bool state = true);
    bool isDirty() const { return dirty; }

    // Mouse; the results are CMouseEventResult values.
    virtual CMouseEventResult onMouseDown(CPoint& where, CButtonState const& buttons);
    virtual CMouseEventResult onMouseUp(CPoint& where, CButtonState const& buttons);
    virtual CMouseEventResult onMouseMoved(CPoint& where, CButtonState const& buttons);
    virtual CMouseEventResult onMouseCancel();
    virtual CMouseEventResult onMouseEntered(CPoint& where, CButtonState const& buttons);
    virtual CMouseEventResult onMouseExited(CPoint& where, CButtonState const& buttons);
    // True when the wheel movement was used. `distance` is in wheel steps,
    // positive up (and left for the x axis).
    virtual bool onWheel(CPoint const& where, CMouseWheelAxis const& axis, float const& distance,
                         CButtonState const& buttons);
    // Whether `where` (parent coordinates) hits the view: inside the
    // mouseable area, and inside the hit-test path when one is set.
    virtual bool hitTest(CPoint const& where, CButtonState const& buttons = CButtonState(-1));

    // Keyboard: 1 used, -1 not used.
    virtual int32_t onKeyDown(VstKeyCode& keyCode);
    virtual int32_t onKeyUp(VstKeyCode& keyCode);
    virtual void takeFocus() {}
    virtual void looseFocus() {}
    void setWantsFocus(bool state) { wantsFocusFlag = state; }
    bool wantsFocus() const { return wantsFocusFlag; }

    // Size and place
    CRect const& getViewSize() const { return size; }
    virtual void setViewSize(CRect const& rect, bool invalid = true);
    CCoord getWidth() const { return size.getWidth(); }
    CCoord getHeight() const { return size.getHeight(); }
    CRect const& getMouseableArea() const { return mouseableArea; }
    CRect& getMouseableArea(CRect& rect) const { return rect = mouseableArea; }
    virtual void setMouseableArea(CRect const& rect) { mouseableArea = rect; }
    void setHitTestPath(CGraphicsPath* path);
    CGraphicsPath* getHitTestPath() const { return hitTestPath; }
    // Frame coordinates of a point given in this view's parent's coordinates,
    // and back.
    CPoint& localToFrame(CPoint& point) const;
    CPoint& frameToLocal(CPoint& point) const;
    // The view's rectangle in frame coordinates.
    CRect getFrameRect() const;

    // State
    virtual void setVisible(bool state);
    bool isVisible() const { return visible && alphaValue > 0.f; }
    virtual void setMouseEnabled(bool state) { mouseEnabled = state; }
    bool getMouseEnabled() const { return mouseEnabled; }
    virtual void setAlphaValue(float alpha);
    float getAlphaValue() const { return alphaValue; }
    virtual void setBackground(CBitmap* background);
    CBitmap* getBackground() const { return background; }
    virtual void setDisabledBackground(CBitmap* background);
    CBitmap* getDisabledBackground() const { return disabledBackground; }

    // Attributes: stored copies of byte buffers by id.
    bool setAttribute(CViewAttributeID id, uint32_t inSize, void const* buffer);
    bool getAttributeSize(CViewAttributeID id, uint32_t& outSize) const;
    bool getAttribute(CViewAttributeID id, uint32_t inSize, void* buffer, uint32_t& outSize) const;
    bool removeAttribute(CViewAttributeID id);
    // The tooltip attribute as text (without its zero byte); empty for none.
    std::string getTooltipText() const;
    void setTooltipText(UTF8StringPtr text);

    // Tree
    // Called when the view joins a parent that is (or becomes) part of an
    // opened frame, and when it leaves; true when it changed state.
    virtual bool attached(CView* parent);
    virtual bool removed(CView* parent);
    bool isAttached() const { return attachedFlag; }
    CView* getParentView() const { return parentView; }
    CFrame* getFrame() const { return parentFrame; }
    void setParentView(CView* parent) { parentView = parent; }
    void setParentFrame(CFrame* frame) { parentFrame = frame; }
    virtual CViewContainer* asViewContainer() { return nullptr; }

    virtual CView* newCopy() const { return new CView(*this); }

    // The kit's redraw rate (idle passes per second) and whether marking a
    // view dirty redraws it at once (else invalidateDirtyViews does).
    static int32_t idleRate;
    static bool kDirtyCallAlwaysOnMainThread;

protected:
    CRect size;
    CRect mouseableArea;
    SharedPointer<CBitmap> background;
    SharedPointer<CBitmap> disabledBackground;
    CGraphicsPath* hitTestPath = nullptr;
    CView* parentView = nullptr;
    CFrame* parentFrame = nullptr;
    std::map<CViewAttributeID, std::vector<uint8_t>> attributes;
    float alphaValue = 1.f;
    bool dirty = false;
    bool visible = true;
    bool mouseEnabled = true;
    bool wantsFocusFlag = false;
    bool attachedFlag = false;
};

}  // namespace VSTGUI
