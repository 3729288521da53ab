// Driving the effect's editor window on a real X server from a test: finding
// the window by its title, where the wheel pad and the sliders lie in it,
// synthetic pointer input through XTest, the window manager's close request,
// and a picture of the window written as a PNG file.
//
// The editor runs on another thread with its own X11 connection; the test
// only talks to the server through a connection of its own.
#pragma once

#include <cairo.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

// Last: Xlib's macros (None, Bool) would break the test framework's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace sorvane_testing {

// The top-level window with this title, or 0.
inline Window find_window(Display* d, std::string const& title) {
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
            if (title == name) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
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

// Waits until the editor has drawn its preview: the middle of the preview
// area is no longer the black of its background (or 20 seconds passed).
inline void wait_until_drawn(Display* d, Window w) {
    XSync(d, False);
    editor_geometry const g = geometry_of(d, w);
    auto const by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < by && window_pixel(d, w, (g.width - 494) / 2, g.height / 2) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
