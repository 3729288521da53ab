// The shared part of the platform frames (back buffer, invalid area, event
// mapping) and the offscreen platform frame.
#include "platform/toolkit/platform_frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/toolkit/cdrawcontext.h"

namespace VSTGUI::detail {

using ov1::platform::view_event;

namespace {

// Decodes the first code point of UTF-8 text; 0 for none or bad bytes.
int32_t first_code_point(std::string const& text) {
    // The lead byte gives the length: 110xxxxx means two bytes, 1110xxxx three and 11110xxx four;
    // a stray continuation byte, a bad continuation or truncated text returns 0.
    if (text.empty()) return 0;
    auto const* s = reinterpret_cast<unsigned char const*>(text.data());
    size_t n = text.size();
    if (s[0] < 0x80) return s[0];
    int len = (s[0] & 0xE0) == 0xC0 ? 2 : (s[0] & 0xF0) == 0xE0 ? 3 : (s[0] & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || n < static_cast<size_t>(len)) return 0;
    // The lead byte keeps 7 - len payload bits: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    int32_t cp = s[0] & (0x7F >> len);
    for (int i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    return cp;
}

}  // namespace

CButtonState event_mapper::modifiersOf(unsigned m) {
    int32_t s = 0;
    if (m & ov1::platform::modifier_shift) s |= kShift;
    if (m & ov1::platform::modifier_control) s |= kControl;
    if (m & ov1::platform::modifier_alt) s |= kAlt;
    // Super maps to kApple.
    if (m & ov1::platform::modifier_super) s |= kApple;
    return s;
}

VstKeyCode event_mapper::keyCodeOf(uint32_t keysym, std::string const& text, unsigned m) {
    VstKeyCode k;
    if (m & ov1::platform::modifier_shift) k.modifier |= MODIFIER_SHIFT;
    if (m & ov1::platform::modifier_alt) k.modifier |= MODIFIER_ALTERNATE;
    if (m & ov1::platform::modifier_super) k.modifier |= MODIFIER_COMMAND;
    if (m & ov1::platform::modifier_control) k.modifier |= MODIFIER_CONTROL;
    struct row {
        uint32_t sym;
        unsigned char virt;
    };
    // Several keysyms share one virtual key (HOME, LEFT, UP, RIGHT, DOWN, END and DELETE each
    // appear twice); a match returns a virtual key with no character.
    static row const table[] = {
        {0xff08, VKEY_BACK},   {0xff09, VKEY_TAB},      {0xff0b, VKEY_CLEAR},    {0xff0d, VKEY_RETURN},
        {0xff13, VKEY_PAUSE},  {0xff1b, VKEY_ESCAPE},   {0xff50, VKEY_HOME},     {0xff51, VKEY_LEFT},
        {0xff52, VKEY_UP},     {0xff53, VKEY_RIGHT},    {0xff54, VKEY_DOWN},     {0xff55, VKEY_PAGEUP},
        {0xff56, VKEY_PAGEDOWN}, {0xff57, VKEY_END},    {0xff60, VKEY_SELECT},   {0xff61, VKEY_PRINT},
        {0xff63, VKEY_INSERT}, {0xff6a, VKEY_HELP},     {0xff8d, VKEY_ENTER},    {0xffff, VKEY_DELETE},
        {0xff95, VKEY_HOME},   {0xff96, VKEY_LEFT},     {0xff97, VKEY_UP},       {0xff98, VKEY_RIGHT},
        {0xff99, VKEY_DOWN},   {0xff9c, VKEY_END},      {0xff9f, VKEY_DELETE},
    };
    for (auto const& r : table) {
        if (r.sym == keysym) {
            k.virt = r.virt;
            return k;
        }
    }
    // Space is the only key here that gets both a virtual code and a character.
    if (keysym == 0x20) {
        k.virt = VKEY_SPACE;
        k.character = 0x20;
    } else if ((keysym >= 0x21 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) {
        k.character = static_cast<int32_t>(keysym);
    } else if (keysym >= 0x1000100 && keysym <= 0x110ffff) {
        k.character = static_cast<int32_t>(keysym - 0x1000000);
    } else if (keysym >= 0xffaa && keysym <= 0xffb9) {
        k.character = static_cast<int32_t>(keysym - 0xff80);  // keypad * + , - . / 0-9
    } else {
        // Otherwise the typed text decides; control characters below 0x20 and DEL are dropped,
        // which leaves an empty key code.
        int32_t cp = first_code_point(text);
        if (cp >= 0x20 && cp != 0x7f) k.character = cp;
    }
    return k;
}

bool event_mapper::map(view_event const& e, double zoom) {
    // Native pixels become frame units: at zoom 2, a pointer at (200, 100) becomes (100, 50).
    CPoint where(e.x / zoom, e.y / zoom);
    CButtonState mods = modifiersOf(e.modifiers);
    switch (e.type) {
    case view_event::kind::pointer_down: {
        int32_t button = e.button == 1 ? kLButton : e.button == 2 ? kMButton : e.button == 3 ? kRButton : 0;
        // Buttons other than 1 to 3 are swallowed: the event is reported handled and nothing is
        // sent.
        if (button == 0) return true;
        // Control-click: the right button.
        if (button == kLButton && (mods & kControl)) button = kRButton;
        int32_t state = button | mods;
        // A second press of the same native button within 400 of the last press's time, and within
        // 4 units each way, is a double click; clearing lastClickButton makes a third press start
        // a new pair instead of another double.
        if (e.button == lastClickButton && e.time - lastClickTime <= 400 &&
            std::abs(where.x - lastClickPoint.x) <= 4 && std::abs(where.y - lastClickPoint.y) <= 4) {
            state |= kDoubleClick;
            lastClickButton = 0;
        } else {
            lastClickButton = e.button;
            lastClickTime = e.time;
            lastClickPoint = where;
        }
        // Remembers the mapped button, so the release and the moves of a Control-click report the
        // right button even after Control is let go.
        pressed = button;
        frame->platformOnMouseDown(where, state);
        return true;
    }
    case view_event::kind::pointer_up: {
        int32_t button = e.button == 1 ? kLButton : e.button == 2 ? kMButton : e.button == 3 ? kRButton : 0;
        if (button == 0) return true;
        if (button == kLButton && (static_cast<int32_t>(pressed) & kRButton)) button = kRButton;
        pressed = 0;
        frame->platformOnMouseUp(where, button | mods);
        return true;
    }
    case view_event::kind::pointer_move:
    case view_event::kind::pointer_enter: {
        int32_t buttons = 0;
        if (e.modifiers & ov1::platform::modifier_button_left) buttons |= kLButton;
        if (e.modifiers & ov1::platform::modifier_button_middle) buttons |= kMButton;
        if (e.modifiers & ov1::platform::modifier_button_right) buttons |= kRButton;
        if ((buttons & kLButton) && (static_cast<int32_t>(pressed) & kRButton)) buttons = (buttons & ~kLButton) | kRButton;
        frame->platformOnMouseMoved(where, buttons | mods);
        return true;
    }
    case view_event::kind::pointer_leave:
        frame->platformOnMouseExited(where, mods);
        return true;
    case view_event::kind::scroll:
        // Positive distances: up, and right.
        if (e.scroll_y != 0) frame->platformOnMouseWheel(where, kMouseWheelAxisY, static_cast<float>(-e.scroll_y), mods);
        if (e.scroll_x != 0) frame->platformOnMouseWheel(where, kMouseWheelAxisX, static_cast<float>(e.scroll_x), mods);
        return true;
    case view_event::kind::key_down: {
        VstKeyCode k = keyCodeOf(e.key, e.text, e.modifiers);
        // Keys that map to neither a character nor a virtual key are dropped but still reported
        // handled, so handleOther never sees them.
        if (k.character == 0 && k.virt == 0) return true;
        frame->platformOnKeyDown(k);
        return true;
    }
    case view_event::kind::key_up: {
        VstKeyCode k = keyCodeOf(e.key, e.text, e.modifiers);
        if (k.character == 0 && k.virt == 0) return true;
        frame->platformOnKeyUp(k);
        return true;
    }
    default:
        // Non-input events return false, so handleEvent passes them to handleOther.
        return false;
    }
}

// platform_frame_base

platform_frame_base::platform_frame_base(CFrame* f, ov1::platform::native_view* v)
    : frame(f), view(v), mapper(f) {
    // The back buffer exists before any handler can paint into it.
    updateBackBuffer();
    if (view) {
        view->set_event_handler([this](view_event const& e) { handleEvent(e); });
        // The extra reference keeps the frame alive if the idle work drops its last one.
        view->set_idle_handler([this] {
            frame->remember();
            frame->idle();
            frame->forget();
        });
    }
}

platform_frame_base::~platform_frame_base() {
    if (view) {
        // Clears both handlers, whose lambdas capture this, so the view cannot call into this
        // object after it is destroyed.
        view->set_event_handler({});
        view->set_idle_handler({});
    }
}

void platform_frame_base::updateBackBuffer() {
    CRect const& size = frame->getViewSize();
    double zoom = frame->getZoom();
    // The small epsilon keeps float noise from adding a pixel: width 101 at zoom 1.5 is 151.5 and
    // gives 152, while 150.0000000001 still gives 150.
    CPoint pixels(std::ceil(size.getWidth() * zoom - 1e-9), std::ceil(size.getHeight() * zoom - 1e-9));
    // An unchanged pixel size keeps the buffer and its pending invalid areas; a new buffer has no
    // content, so the whole frame becomes invalid.
    if (backBuffer && backBuffer->getSize() == pixels) return;
    backBuffer = IPlatformBitmap::create(&pixels);
    if (backBuffer) backBuffer->setScaleFactor(zoom);
    invalid.assign(1, size);
}

void platform_frame_base::handleEvent(view_event const& e) {
    // The reference is held across the mapping, so a handler that drops the frame's last reference
    // does not destroy it mid-event.
    frame->remember();
    if (!mapper.map(e, frame->getZoom())) handleOther(e);
    frame->forget();
}

void platform_frame_base::invalidRect(CRect const& rect) {
    if (rect.isEmpty()) return;
    // A rectangle already covered adds nothing, and areas the new one covers are dropped.
    for (CRect const& r : invalid)
        if (r.rectInside(rect)) return;
    invalid.erase(std::remove_if(invalid.begin(), invalid.end(), [&](CRect const& r) { return rect.rectInside(r); }),
                  invalid.end());
    invalid.push_back(rect);
    constexpr size_t most = 16;
    // Past 16 areas, the list collapses into one bounding rectangle, which may take in parts that
    // were never invalid.
    if (invalid.size() > most) {
        CRect all;
        for (CRect const& r : invalid) all.unite(r);
        invalid.assign(1, all);
    }
}

SharedPointer<COffscreenContext> platform_frame_base::createOffscreenContext(CCoord width, CCoord height,
                                                                           double scaleFactor) {
    return COffscreenContext::create(CPoint(width, height), scaleFactor);
}

bool platform_frame_base::setupGenericOptionMenu(bool use, GenericOptionMenuTheme* t) {
    // When the generic menu is off or no theme is given, the default theme is used.
    theme = (use && t) ? *t : GenericOptionMenuTheme();
    return true;
}

CRect platform_frame_base::paintInvalid() {
    if (invalid.empty() || !backBuffer) return {};
    double zoom = frame->getZoom();
    // Taking the list first means that invalidations raised while drawing land in a fresh list for
    // the next pass, and they are not cleared by this one.
    auto areas = std::move(invalid);
    invalid.clear();
    CRect painted;
    cairo_t* cr = cairo_create(backBuffer->getSurface());
    {
        CDrawContext context(cr, frame->getViewSize(), zoom);
        context.beginDraw();
        for (CRect const& area : areas) {
            // Whole pixels.
            CRect px(area.left * zoom, area.top * zoom, area.right * zoom, area.bottom * zoom);
            px.makeIntegral();
            px.bound(CRect(CPoint(), backBuffer->getSize()));
            if (px.isEmpty()) continue;
            painted.unite(px);
            // Units are computed back from the pixel rectangle, so the clip covers every pixel
            // that is cleared.
            CRect units(px.left / zoom, px.top / zoom, px.right / zoom, px.bottom / zoom);
            cairo_save(cr);
            // Clearing is done in raw pixel space with no clip, so the area becomes transparent
            // before the frame redraws it.
            cairo_identity_matrix(cr);
            cairo_reset_clip(cr);
            cairo_rectangle(cr, px.left, px.top, px.getWidth(), px.getHeight());
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_fill(cr);
            cairo_restore(cr);
            context.saveGlobalState();
            context.setClipRect(units);
            frame->platformDrawRect(&context, units);
            context.restoreGlobalState();
        }
        context.endDraw();
    }
    cairo_destroy(cr);
    // Flushes after the context is gone, so the pixels are in the surface before anything reads
    // them.
    cairo_surface_flush(backBuffer->getSurface());
    return painted;
}

namespace {

class offscreen_frame final : public platform_frame_base {
public:
    using platform_frame_base::platform_frame_base;
    void redraw() override {
        // The drawn hook runs only when a pass painted something.
        if (!paintInvalid().isEmpty()) callFrameDrawnHook(frame, backBuffer.get());
    }
    void handleOther(view_event const& e) override {
        // Expose rectangles arrive in pixels and become frame units; every other non-input event
        // is ignored.
        if (e.type == view_event::kind::expose) {
            double zoom = frame->getZoom();
            invalidRect(CRect(e.x / zoom, e.y / zoom, (e.x + e.width) / zoom, (e.y + e.height) / zoom));
        }
    }
    bool isOffscreen() const override { return true; }
    void* getDisplay() const override { return nullptr; }
    bool showPopup(COptionMenuPopup*) override { return false; }
    void hidePopup() override {}
    void pumpPopup() override {}
};

}  // namespace

std::unique_ptr<IPlatformFrame> makeOffscreenPlatformFrame(CFrame* frame, ov1::platform::native_view* view) {
    return std::make_unique<offscreen_frame>(frame, view);
}

}  // namespace VSTGUI::detail
