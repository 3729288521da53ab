// The native editor window as the framework sees it, independent of the
// window system: a backend creates windows, a window shows one content view,
// and the content view is where the toolkit's drawing surface attaches. The
// X11 backend is the real one; the headless backend runs windows without a
// display, for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/system/screens.h"

namespace ov1::platform {

// Bits of view_event::modifiers.
enum : unsigned {
    modifier_shift = 1u << 0,
    modifier_control = 1u << 1,
    modifier_alt = 1u << 2,
    modifier_super = 1u << 3,
    modifier_button_left = 1u << 4,  // held during a pointer move
    modifier_button_middle = 1u << 5,
    modifier_button_right = 1u << 6,
};

// One input or expose event of a content view, in view coordinates.
struct view_event {
    enum class kind {
        expose,        // x, y, width, height: the area to draw; count: exposes still to come
        resize,        // width, height: the view's new size
        pointer_down,  // x, y, button
        pointer_up,
        pointer_move,
        pointer_enter,
        pointer_leave,
        scroll,    // x, y, scroll_x, scroll_y in wheel steps (positive: right, down)
        key_down,  // key (X keysym), text (UTF-8)
        key_up,
        focus_in,
        focus_out,
    };
    kind type = kind::expose;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int button = 0;  // 1 left, 2 middle, 3 right
    int count = 0;
    unsigned modifiers = 0;
    uint32_t key = 0;
    std::string text;
    double scroll_x = 0;
    double scroll_y = 0;
    uint32_t time = 0;             // server time in milliseconds
    void const* native = nullptr;  // the XEvent it was made from, valid during the call; null headless
};

class native_view {
public:
    using event_handler = std::function<void(view_event const&)>;

    virtual ~native_view() = default;
    // What a drawing surface needs: the X11 Display*, the window id and its
    // Visual*; null / 0 without a display.
    virtual void* get_display() const = 0;
    virtual unsigned long get_drawable() const = 0;
    virtual void* get_visual() const = 0;
    virtual int get_width() const = 0;
    virtual int get_height() const = 0;
    // Receives the view's input and expose events while the window's events
    // are pumped; an empty handler stops delivery. The handler may replace
    // itself while it runs.
    virtual void set_event_handler(event_handler handler) = 0;
    // Asks for an expose event of that area on a coming pump.
    virtual void invalidate(int x, int y, int width, int height) = 0;
    // The window system went away under the view (the X server was lost):
    // nothing may be drawn or requested on it any more.
    virtual bool connection_lost() const { return false; }

    // Runs at the end of every pump of the window, after its events (timers
    // and deferred drawing of the toolkit live here); empty stops it.
    void set_idle_handler(std::function<void()> handler) { idle_handler = std::move(handler); }
    void run_idle() {
        auto h = idle_handler;  // the handler may replace itself
        if (h) h();
    }

private:
    std::function<void()> idle_handler;
};

// What a pump hands to the window: everything, or only what keeps it drawn
// (expose and resize events, the idle handler) while a modal dialog of the
// editor is open over it; input and the close request are then dropped.
enum class pump_mode { all, redraw_only };

class native_window {
public:
    // Destroys the native window.
    virtual ~native_window() = default;
    virtual native_view* get_content_view() = 0;
    // The window's handle (the X11 window id as a void*).
    virtual void* get_handle() const = 0;
    // Where the content area lies, root coordinates.
    virtual screen_rect get_frame() const = 0;
    // Shown from creation until hide; a hidden window never shows again.
    virtual bool is_visible() const = 0;
    virtual void hide() = 0;
    // Moves the window back to the centred place it was created at.
    virtual void center() = 0;
    // Handles every pending event of the window system without blocking and
    // returns true when the user asked to close this window (the window
    // manager's close request) since the last pump.
    virtual bool pump(pump_mode mode = pump_mode::all) = 0;
    // The connection to the window system was lost: the window counts as
    // hidden, pumps do nothing, and the connection is never used again.
    virtual bool connection_lost() const { return false; }
};

class native_window_backend : public screen_source {
public:
    // A shown window whose content area is `content` (root coordinates),
    // kept above `parent` as its transient, modal child when a parent handle
    // is given. Null when the window system refuses.
    virtual std::unique_ptr<native_window> create_window(screen_rect content, std::string const& title,
                                                         void* parent) = 0;
};

// The X11 backend on the display named by $DISPLAY; null when none opens.
std::shared_ptr<native_window_backend> open_x11_window_backend();

}  // namespace ov1::platform
