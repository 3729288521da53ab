// What the offscreen and the X11 platform frames share: the back buffer the
// frame is painted into, the invalid area, the option-menu look, and the
// mapping of native view events to the frame. Internal to the kit.
#pragma once

#include <memory>
#include <vector>

#include "platform/system/native_window.h"
#include "platform/toolkit/cbitmap.h"
#include "platform/toolkit/cframe.h"

namespace VSTGUI::detail {

// Maps native view events to frame calls: units, buttons (Control-click is
// a right click), modifiers, wheel axes and keys.
class event_mapper {
public:
    explicit event_mapper(CFrame* frame) : frame(frame) {}
    // True when the event was an input event it handled.
    bool map(ov1::platform::view_event const& e, double zoom);

    static CButtonState modifiersOf(unsigned modifiers);
    static VstKeyCode keyCodeOf(uint32_t keysym, std::string const& text, unsigned modifiers);

private:
    CFrame* frame;
    CButtonState pressed;  // mapped buttons of the press in progress
    uint32_t lastClickTime = 0;
    int lastClickButton = 0;
    CPoint lastClickPoint;
};

class platform_frame_base : public IPlatformFrame {
public:
    platform_frame_base(CFrame* frame, ov1::platform::native_view* view);
    ~platform_frame_base() override;

    void invalidRect(CRect const& rect) override;
    // Input goes through the event mapping; the rest to handleOther.
    void handleEvent(ov1::platform::view_event const& event) final;
    IPlatformBitmap* getBackBuffer() const override { return backBuffer.get(); }
    ov1::platform::native_view* getNativeView() const override { return view; }
    SharedPointer<COffscreenContext> createOffscreenContext(CCoord width, CCoord height,
                                                            double scaleFactor) override;
    bool setupGenericOptionMenu(bool use, GenericOptionMenuTheme* theme) override;
    GenericOptionMenuTheme const& getGenericOptionMenuTheme() const override { return theme; }

    // Paints the invalid areas into the back buffer; the union of the
    // painted areas in pixels, empty when nothing was invalid.
    CRect paintInvalid();
    // The back buffer matches the frame's size and zoom.
    void updateBackBuffer();

protected:
    // Expose, resize, focus and idle events.
    virtual void handleOther(ov1::platform::view_event const& event) = 0;

    CFrame* frame;
    ov1::platform::native_view* view;
    PlatformBitmapPtr backBuffer;
    // Frame units; a few separate areas, merged into one when they grow
    // many.
    std::vector<CRect> invalid;
    GenericOptionMenuTheme theme;
    event_mapper mapper;
};

std::unique_ptr<IPlatformFrame> makeOffscreenPlatformFrame(CFrame* frame, ov1::platform::native_view* view);
// Null when the view has no display.
std::unique_ptr<IPlatformFrame> makeX11PlatformFrame(CFrame* frame, ov1::platform::native_view* view);

void callFrameDrawnHook(CFrame* frame, IPlatformBitmap* pixels);

}  // namespace VSTGUI::detail
