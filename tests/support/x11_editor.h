// Driving the effect's editor window on a real X server from a test: finding
// the window by its title, where the wheel pad and the sliders lie in it,
// synthetic pointer input through XTest, the window manager's close request,
// and a picture of the window written as a PNG file.
//
// The editor runs on another thread with its own X11 connection; the test
// only talks to the server through a connection of its own.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Last: Xlib's macros (None, Bool) would break the test framework's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

// Xlib's hook for a connection's closing, as Xlibint.h declares it (that
// header would bring macros such as min, max and Data into the tests).
extern "C" int (*XESetCloseDisplay(Display*, int, int (*)(Display*, XExtCodes*)))(Display*, XExtCodes*);

namespace sorvane_testing {

// Windows of other clients (another process's editor, dialogs, a window
// manager's frames) come and go while a test walks the tree; a request on
// one that just went must not end the test program, as Xlib's default
// handler would. Only the connections the test opened through this are
// spared: an error on any other one goes on to the handler that was there
// before. A connection leaves the list when it closes. The handler goes in
// once, at the first such connection, and keeps the one it replaced for
// good. The editor's connections take their own errors before any
// process-wide handler, so they never reach this one.
struct tolerated_connections {
    std::mutex mutex;
    std::vector<Display*> displays;
    XErrorHandler previous = nullptr;

    static tolerated_connections& get() {
        // Never destroyed: a connection may close from an exit handler.
        static auto* c = new tolerated_connections;
        return *c;
    }

    static int on_error(Display* d, XErrorEvent* e) {
        auto& c = get();
        XErrorHandler previous;
        bool ours;
        {
            std::lock_guard lock(c.mutex);
            previous = c.previous;
            ours = std::find(c.displays.begin(), c.displays.end(), d) != c.displays.end();
        }
        if (!ours) return previous != nullptr ? previous(d, e) : 0;
        if (e->error_code != BadWindow && e->error_code != BadDrawable && e->error_code != BadMatch) {
            char text[128] = {};
            XGetErrorText(d, e->error_code, text, sizeof text);
            std::fprintf(stderr, "X error in the test's requests: %s (request %d)\n", text, e->request_code);
        }
        return 0;
    }

    static int on_close(Display* d, XExtCodes*) {
        auto& c = get();
        std::lock_guard lock(c.mutex);
        c.displays.erase(std::remove(c.displays.begin(), c.displays.end(), d), c.displays.end());
        return 0;
    }
};

// XOpenDisplay for a connection that walks other clients' windows; null
// when the display does not open.
inline Display* open_display_for_walks(char const* name) {
    Display* d = XOpenDisplay(name);
    if (d == nullptr) return nullptr;
    auto& c = tolerated_connections::get();
    std::lock_guard lock(c.mutex);
    if (c.previous == nullptr) c.previous = XSetErrorHandler(&tolerated_connections::on_error);
    c.displays.push_back(d);
    if (XExtCodes* codes = XAddExtension(d)) XESetCloseDisplay(d, codes->extension, &tolerated_connections::on_close);
    return d;
}

// The children of `w`, bottom of the stacking order first.
inline std::vector<Window> children_of(Display* d, Window w) {
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    if (XQueryTree(d, w, &root_return, &parent, &children, &count) && children) out.assign(children, children + count);
    if (children) XFree(children);
    return out;
}

// The window with this title anywhere under `w` (the root when 0), or 0. A
// window manager puts the client windows into frames of its own, so the
// whole tree is searched, as xdotool does.
inline Window find_window(Display* d, std::string const& title, Window w = 0) {
    if (w == 0) w = DefaultRootWindow(d);
    for (Window c : children_of(d, w)) {
        char* name = nullptr;
        bool match = false;
        if (XFetchName(d, c, &name) && name) {
            match = title == name;
            XFree(name);
        }
        if (match) return c;
        if (Window const found = find_window(d, title, c)) return found;
    }
    return 0;
}

// The child of the root that holds `w`: the window manager's frame around
// it, or `w` itself without one; 0 when it is gone.
inline Window top_level_of(Display* d, Window w) {
    for (int depth = 0; depth < 64 && w != 0; ++depth) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
        if (children) XFree(children);
        if (parent == root) return w;
        w = parent;
    }
    return 0;
}

// Whether `upper` is shown above `lower`: its top-level window comes later
// in the root's stacking order.
inline bool stacked_above(Display* d, Window upper, Window lower) {
    Window const u = top_level_of(d, upper), l = top_level_of(d, lower);
    if (u == 0 || l == 0 || u == l) return false;
    auto const stack = children_of(d, DefaultRootWindow(d));
    auto const iu = std::find(stack.begin(), stack.end(), u), il = std::find(stack.begin(), stack.end(), l);
    return iu != stack.end() && il != stack.end() && iu > il;
}

// A window manager that follows the desktop conventions runs on the display.
inline bool window_manager_running(Display* d) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool const found = XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False),
                                          0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                                          &data) == Success &&
                       data && count == 1;
    if (data) XFree(data);
    return found;
}

// Polls `done` every 20 ms until it holds or `bound` passed; whether it holds.
template <typename Done>
bool wait_until(Done done, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    auto const by = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= by) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Waits until `w` is shown: a window manager maps it (inside its frame) a
// moment after the client asked. Whether it is.
inline bool wait_until_viewable(Display* d, Window w, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    return wait_until(
        [&] {
            XWindowAttributes a{};
            return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
        },
        bound);
}

// Waits until the window manager has handled everything sent to it before
// (a click on a frame, a raise): it answers a frame-extents request of a
// window made for the purpose, and handles its requests in order. False
// when no answer came within `bound`.
inline bool window_manager_caught_up(Display* d, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    Window const probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    Atom const extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = probe;
    e.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    e.xclient.format = 32;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
    bool const answered = wait_until(
        [&] {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            bool const there = XGetWindowProperty(d, probe, extents, 0, 4, False, AnyPropertyType, &type, &format,
                                                  &count, &after, &data) == Success &&
                               data && count == 4;
            if (data) XFree(data);
            return there;
        },
        bound);
    XDestroyWindow(d, probe);
    XFlush(d);
    return answered;
}

// The window the window manager says has the focus (_NET_ACTIVE_WINDOW); 0
// when it names none.
inline Window active_window(Display* d) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window w = 0;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && format == 32 && count == 1)
        w = static_cast<Window>(*reinterpret_cast<unsigned long const*>(data));
    if (data) XFree(data);
    return w;
}

// How far a window manager's frame reaches beyond the window on the left
// and at the top (_NET_FRAME_EXTENTS); 0, 0 without a frame.
inline void frame_offset(Display* d, Window w, int& left, int& top) {
    left = top = 0;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 32 && count == 4) {
        auto const* v = reinterpret_cast<long const*>(data);
        left = static_cast<int>(v[0]);
        top = static_cast<int>(v[2]);
    }
    if (data) XFree(data);
}

// Whether the server takes synthetic input.
inline bool has_xtest(Display* d) {
    int event_base, error_base, major, minor;
    return XTestQueryExtension(d, &event_base, &error_base, &major, &minor);
}

// What the window manager's close button sends.
inline void request_close(Display* d, Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
}

// Ends what a test opened when one of its steps failed and left it open:
// until `ended` holds, the windows with these titles (dialogs over the
// editor first, then the editor) get the window manager's close request.
// A run that still goes on after a minute cannot be joined any more: the
// test program ends with a message rather than wait without end.
template <typename Ended>
class close_when_left {
public:
    close_when_left(Display* d, std::vector<std::string> titles, Ended ended)
        : d(d), titles(std::move(titles)), ended(std::move(ended)) {}
    ~close_when_left() {
        if (d == nullptr || ended()) return;
        auto const by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ended() && std::chrono::steady_clock::now() < by) {
            for (auto const& t : titles)
                if (Window const w = find_window(d, t)) request_close(d, w);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        if (ended()) return;
        std::fprintf(stderr, "The editor left open by a failed step did not close; the test program ends.\n");
        std::abort();
    }
    close_when_left(close_when_left const&) = delete;
    close_when_left& operator=(close_when_left const&) = delete;

private:
    Display* d;
    std::vector<std::string> titles;
    Ended ended;
};

// Where the editor's controls lie, in pixels of its window, from the window's
// size. The editor lays out a frame one pixel larger than the window in each
// direction (at one pixel per unit on Xvfb): the preview on the left, and a
// 494-unit panel on the right with the 64-unit toolbar over the wheel pad
// (301 x 301 units, 108 units down the panel) and the sliders below it.
struct editor_geometry {
    int width = 0, height = 0;  // the window

    double panel_left() const { return width + 1 - 494.0; }
    // The middle of the pad, and how far one unit of pad value reaches: the
    // handle's 12-unit diameter is kept inside the pad.
    double pad_centre_x() const { return panel_left() + (91 + 392) / 2.0; }
    double pad_centre_y() const { return 64 + (108 + 409) / 2.0; }
    static constexpr double pad_travel = 301 - 12;
    // The middle of a slider's handle when it shows `value` (0..200); row 0 is
    // Hue, 1 Chroma, 2 Luminance. The 12-unit handle runs over 289 units.
    double slider_handle_x(double value) const {
        return panel_left() + 91 + std::floor(value / 200 * 289) + 6;
    }
    double slider_handle_y(int row) const { return 64 + 449 + 60 * row + 14 + 6; }
    // The middle of the Close button on the toolbar's lower row (the effect's full toolbar),
    // and of the theme import button beside the theme menu.
    double close_button_x() const { return panel_left() + 408; }
    static constexpr double close_button_y = 32 + 16;
    double import_button_x() const { return panel_left() + 394; }
    static constexpr double import_button_y = 64 + 51;
    // The Angle and Strength a press at (x, y) gives, in the pad's terms:
    // angle counted anticlockwise from the top, strength 100 at the wheel's
    // rim (the handle's ring keeps 1.5 % of the radius clear of it).
    void pad_angle_strength(double x, double y, double& angle, double& strength) const {
        double const X = 2 * (x - pad_centre_x()) / pad_travel, Y = 2 * (y - pad_centre_y()) / pad_travel;
        angle = std::atan2(-X, -Y) * 180 / 3.14159265358979323846;
        if (angle < 0) angle += 360;
        double const rim = (301 - (12 - 3) / 2.0) / 301;
        strength = std::min(100.0, 100 * std::sqrt(X * X + Y * Y) / rim);
    }
};

inline editor_geometry geometry_of(Display* d, Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    return {a.width, a.height};
}

// The window's position on the screen.
inline void window_origin(Display* d, Window w, int& x, int& y) {
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
}

// A left-button drag with XTest from `from` to `to`, window pixels, in small
// steps with pauses, so that the editor's pump sees each step.
inline void drag(Display* d, Window w, double from_x, double from_y, double to_x, double to_y, int steps = 8) {
    int ox = 0, oy = 0;
    window_origin(d, w, ox, oy);
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(60)); };
    auto move = [&](double x, double y) {
        XTestFakeMotionEvent(d, DefaultScreen(d), ox + static_cast<int>(std::lround(x)),
                             oy + static_cast<int>(std::lround(y)), 0);
        XFlush(d);
        pause();
    };
    move(from_x, from_y);
    XTestFakeButtonEvent(d, 1, True, 0);
    XFlush(d);
    pause();
    for (int i = 1; i <= steps; ++i)
        move(from_x + (to_x - from_x) * i / steps, from_y + (to_y - from_y) * i / steps);
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
    pause();
}

// A left-button click with XTest at (x, y), window pixels.
inline void click(Display* d, Window w, double x, double y) {
    int ox = 0, oy = 0;
    window_origin(d, w, ox, oy);
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(80)); };
    XTestFakeMotionEvent(d, DefaultScreen(d), ox + static_cast<int>(std::lround(x)),
                         oy + static_cast<int>(std::lround(y)), 0);
    XFlush(d);
    pause();
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
    pause();
}

// Types `text` with XTest, key by key, into the window with the focus; only
// characters that need no Shift (lower-case letters, digits).
inline void type_text(Display* d, std::string const& text) {
    for (char c : text) {
        char const name[2] = {c, 0};
        KeyCode const code = XKeysymToKeycode(d, XStringToKeysym(name));
        XTestFakeKeyEvent(d, code, True, 0);
        XTestFakeKeyEvent(d, code, False, 0);
        XFlush(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
}

// The colour of a window pixel as 0xRRGGBB; 0xFFFFFFFF when unreadable.
inline unsigned long window_pixel(Display* d, Window w, int x, int y) {
    XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0xFFFFFFFFul;
    unsigned long const p = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return p;
}

// Waits until the editor is shown and has drawn its preview: the middle of
// the preview area is no longer the black of its background (or a minute
// passed).
inline void wait_until_drawn(Display* d, Window w) {
    wait_until_viewable(d, w);
    editor_geometry const g = geometry_of(d, w);
    wait_until([&] { return window_pixel(d, w, (g.width - 494) / 2, g.height / 2) != 0; });
}

// Writes what the window shows as an RGB PNG file; false when the window
// cannot be read or the file not written.
inline bool save_window_png(Display* d, Window w, std::string const& path) {
    editor_geometry const g = geometry_of(d, w);
    if (g.width <= 0 || g.height <= 0) return false;
    XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(g.width), static_cast<unsigned>(g.height), AllPlanes,
                              ZPixmap);
    if (image == nullptr) return false;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, g.width, g.height);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int const stride = cairo_image_surface_get_stride(surface);
    cairo_surface_flush(surface);
    for (int y = 0; y < g.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
        for (int x = 0; x < g.width; ++x) row[x] = static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
    }
    cairo_surface_mark_dirty(surface);
    XDestroyImage(image);
    bool const written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}

// A picture of the window into $SORVANE_SNAPSHOT_DIR as NAME.png, when that
// variable names a folder.
inline void snapshot_window(Display* d, Window w, std::string const& name) {
    char const* dir = std::getenv("SORVANE_SNAPSHOT_DIR");
    if (dir == nullptr || *dir == 0) return;
    save_window_png(d, w, std::string(dir) + "/" + name + ".png");
}

}  // namespace sorvane_testing
