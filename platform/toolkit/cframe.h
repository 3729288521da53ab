// The frame: the root container of a view tree, drawn on a platform frame.
// A frame opens either on a native content view (X11 window; a headless
// view without a display gets an offscreen surface but still takes the
// view's events) or offscreen for tests. It keeps the focus view, the
// keyboard hooks, the view under the mouse (enter/exit), the tooltip
// support and the generic option-menu look of its platform frame.
//
// Threading: a frame and all its views belong to the thread that opened
// it. Other threads must not call into the kit; they raise flags that the
// owner reads on its idle pass.
#pragma once

#include <memory>
#include <vector>

#include "platform/toolkit/cfont.h"
#include "platform/toolkit/cviewcontainer.h"

namespace ov1::platform {
class native_view;
struct view_event;
}  // namespace ov1::platform

namespace VSTGUI {

class CFrame;
class COffscreenContext;
class COptionMenu;
class COptionMenuPopup;
class CVSTGUITimer;

class IKeyboardHook {
public:
    virtual ~IKeyboardHook() = default;
    // 1 when the key was used (no view sees it then), -1 otherwise.
    virtual int32_t onKeyDown(VstKeyCode const& code, CFrame* frame) = 0;
    virtual int32_t onKeyUp(VstKeyCode const& code, CFrame* frame) = 0;
};

// The look of the kit's own option-menu popup.
struct GenericOptionMenuTheme {
    SharedPointer<CFontDesc> font{getNormalFont()};
    CColor backgroundColor{57, 60, 63, 252};
    CColor selectedBackgroundColor{200, 200, 200, 235};
    CColor textColor{255, 255, 255, 255};
    CColor selectedTextColor{0, 0, 0, 255};
    CColor disabledTextColor{150, 150, 150, 255};
    CColor titleTextColor{150, 150, 150, 255};
    CColor separatorColor{100, 100, 100, 255};
    CPoint inset{6, 6};
    uint32_t menuAnimationTime = 240;
};

enum class PlatformType {
    kDefaultNative,  // parent: an ov1::platform::native_view*
    kOffscreen,      // no parent: drawn into memory only
};

// What a frame draws on. The frame's pixels are kept in a back buffer of
// (width × zoom) × (height × zoom) pixels, from which a window is painted.
class IPlatformFrame {
public:
    virtual ~IPlatformFrame() = default;
    // Frame units; the area is painted on a coming pump (offscreen: on the
    // next idle or redraw()).
    virtual void invalidRect(CRect const& rect) = 0;
    // Paints every invalid area now.
    virtual void redraw() = 0;
    // One event of the native view, mapped to the frame.
    virtual void handleEvent(ov1::platform::view_event const& event) = 0;
    // The frame's pixels as drawn last; null before the first drawing.
    virtual IPlatformBitmap* getBackBuffer() const = 0;
    virtual bool isOffscreen() const = 0;
    // The frame's native view; null offscreen.
    virtual ov1::platform::native_view* getNativeView() const = 0;
    // The native display (Display*), null without one.
    virtual void* getDisplay() const = 0;
    virtual SharedPointer<COffscreenContext> createOffscreenContext(CCoord width, CCoord height,
                                                                    double scaleFactor = 1.) = 0;
    // Option menus of this frame pop up in the kit's own look with
    // `theme` (copied), or, with false, in the default look.
    virtual bool setupGenericOptionMenu(bool use, GenericOptionMenuTheme* theme = nullptr) = 0;
    virtual GenericOptionMenuTheme const& getGenericOptionMenuTheme() const = 0;
    // Shows the frame's popup in a window of its own; false when the
    // platform has none (the frame then draws the popup over itself).
    virtual bool showPopup(COptionMenuPopup* popup) = 0;
    virtual void hidePopup() = 0;
    // Handles the popup window's pending input (called on every idle pass).
    virtual void pumpPopup() = 0;
};

class CFrame : public CViewContainer {
public:
    CFrame(CRect const& size, void* editor = nullptr);

    // Opens the frame on `parent` (see PlatformType). False when the view
    // is missing; the frame then stays unopened.
    bool open(void* parent, PlatformType type = PlatformType::kDefaultNative);
    // Closes the platform frame and removes every view. The frame object
    // stays alive while someone holds a reference; its holder releases it.
    void close();
    bool isOpen() const { return platformFrame != nullptr; }
    IPlatformFrame* getPlatformFrame() const { return platformFrame.get(); }

    // Frame units to pixels. The frame's size stays in units.
    bool setZoom(double zoomFactor);
    double getZoom() const { return zoom; }

    // Tooltips of views (their tooltip attribute) show after the pointer
    // rests `delayTime` ms over them. A press hides the tooltip, and none
    // shows again until the pointer moves with no button held: a click that
    // opened a dialog leaves no tooltip over the frame while the dialog is
    // open or after it.
    void enableTooltips(bool state, uint32_t delayTime = 1000);
    bool tooltipsEnabled() const { return tooltipDelay >= 0; }
    // The tooltip being shown, empty for none (for tests).
    std::string const& getShownTooltip() const { return shownTooltip; }
    CRect const& getShownTooltipRect() const { return tooltipRect; }

    bool setFocusView(CView* view);
    CView* getFocusView() const { return focusView; }
    void registerKeyboardHook(IKeyboardHook* hook);
    void unregisterKeyboardHook(IKeyboardHook* hook);

    // The pointer's last position, frame units.
    CPoint const& getCurrentMouseLocation() const { return mouseLocation; }
    CButtonState getCurrentMouseButtons() const { return mouseButtons; }

    // One idle pass: due timers, the tooltip, the open popup menu, and
    // (offscreen) the invalid areas are painted.
    void idle();

    // Events in frame units, as the platform frame hands them over.
    CMouseEventResult platformOnMouseDown(CPoint where, CButtonState buttons);
    CMouseEventResult platformOnMouseUp(CPoint where, CButtonState buttons);
    CMouseEventResult platformOnMouseMoved(CPoint where, CButtonState buttons);
    CMouseEventResult platformOnMouseExited(CPoint where, CButtonState buttons);
    bool platformOnMouseWheel(CPoint where, CMouseWheelAxis axis, float distance, CButtonState buttons);
    bool platformOnKeyDown(VstKeyCode& code);
    bool platformOnKeyUp(VstKeyCode& code);
    // Draws `updateRect` (frame units) of the tree into `context`.
    void platformDrawRect(CDrawContext* context, CRect const& updateRect);

    // The open popup menu, null for none. Opening one closes the previous
    // one (choosing nothing).
    COptionMenuPopup* getPopup() const { return popup.get(); }
    bool openPopup(std::unique_ptr<COptionMenuPopup> popup);
    // Closes the popup; its menu hears the chosen entry (-1: none).
    void closePopup(int32_t chosen);
    // Popup input, frame units (from the frame itself or the popup window).
    void popupMouseDown(CPoint where);
    void popupMouseMoved(CPoint where);
    void popupMouseUp(CPoint where);
    // Wheel distance positive up: scrolls a long list, else moves the
    // highlight.
    void popupWheel(CPoint where, float distance);
    void popupKeyDown(VstKeyCode const& code);

    void invalidRect(CRect const& rect) override;
    void invalid() override;
    void setViewSize(CRect const& rect, bool invalid = true) override;
    bool removeView(CView* view, bool withForget = true) override;
    bool removeAll(bool withForget = true) override;
    void drawRect(CDrawContext* context, CRect const& updateRect) override;

    // Called by views that leave the tree, so the frame forgets them.
    void onViewRemoved(CView* view);

protected:
    ~CFrame() override;
    void paintPopup(CDrawContext* context);
    void updateMouseOver(CPoint where, CButtonState buttons);
    void updateTooltip();
    void drawTooltip(CDrawContext* context);

    std::unique_ptr<IPlatformFrame> platformFrame;
    double zoom = 1.0;
    CView* focusView = nullptr;
    std::vector<IKeyboardHook*> keyboardHooks;
    std::vector<CView*> mouseOverViews;
    CPoint mouseLocation;
    CButtonState mouseButtons;
    int64_t tooltipDelay = -1;
    uint64_t lastMouseMove = 0;
    bool tooltipHeldByPress = false;
    CView* tooltipView = nullptr;
    std::string shownTooltip;
    CRect tooltipRect;
    std::unique_ptr<COptionMenuPopup> popup;
    bool popupInWindow = false;
    bool popupPressed = false;
    CPoint popupOpenedAt;
};

// Called with every frame an offscreen platform frame draws, with the back
// buffer; tests use it to keep pictures.
using FrameDrawnHook = std::function<void(CFrame* frame, IPlatformBitmap* pixels)>;
void setFrameDrawnHook(FrameDrawnHook hook);

}  // namespace VSTGUI
