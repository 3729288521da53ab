// The X11 backend: editor windows made with Xlib on one display connection.
// A window is created centred where the framework placed it, kept above the
// host window as its transient child with the modal state hint, and reports
// the window manager's close request (WM_DELETE_WINDOW) to the pump. Its
// content view is the top-level window itself; input and expose events are
// decoded into view_events for the toolkit that draws into it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "platform/system/native_window.h"

namespace ov1::platform {
namespace {

// Catches the X errors of our display while it lives, instead of Xlib's
// default handler, which ends the process. Errors of other connections (the
// host's) still go to the handler that was installed before. Traps nest: only
// the outermost one installs and removes the handler. X11 work is main-thread
// work, so the shared state needs no lock.
class x_error_trap {
public:
    explicit x_error_trap(Display* d) : display(d) {
        XSync(display, False);
        if (depth++ == 0) {
            previous = XSetErrorHandler(&on_error);
            trapped = display;
        }
        outer_error = std::exchange(error, 0);
    }
    ~x_error_trap() {
        XSync(display, False);
        error = outer_error;
        if (--depth == 0) {
            XSetErrorHandler(previous);
            trapped = nullptr;
        }
    }
    x_error_trap(x_error_trap const&) = delete;
    x_error_trap& operator=(x_error_trap const&) = delete;

    // Whether a request made since the trap was set failed.
    bool failed() {
        XSync(display, False);
        return error != 0;
    }

private:
    static int on_error(Display* d, XErrorEvent* e) {
        if (d == trapped) {
            error = e->error_code;
            return 0;
        }
        return previous != nullptr ? previous(d, e) : 0;
    }

    Display* display;
    int outer_error = 0;
    static inline int depth = 0;
    static inline Display* trapped = nullptr;
    static inline int error = 0;
    static inline XErrorHandler previous = nullptr;
};

std::vector<screen_rect> query_screens(Display* d) {
    std::vector<screen_rect> out;
    Window root = DefaultRootWindow(d);
    int event_base = 0, error_base = 0;

    // RandR 1.5 monitors know which one is primary: that one is the main screen.
    int major = 0, minor = 0;
    if (XRRQueryExtension(d, &event_base, &error_base) && XRRQueryVersion(d, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        int n = 0;
        if (XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &n)) {
            for (int i = 0; i < n; ++i) {
                screen_rect r{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
                if (r.width <= 0 || r.height <= 0) continue;
                if (monitors[i].primary)
                    out.insert(out.begin(), r);
                else
                    out.push_back(r);
            }
            XRRFreeMonitors(monitors);
            if (!out.empty()) return out;
        }
    }

    if (XineramaQueryExtension(d, &event_base, &error_base) && XineramaIsActive(d)) {
        int n = 0;
        if (XineramaScreenInfo* info = XineramaQueryScreens(d, &n)) {
            for (int i = 0; i < n; ++i) {
                if (info[i].width > 0 && info[i].height > 0)
                    out.push_back({info[i].x_org, info[i].y_org, info[i].width, info[i].height});
            }
            XFree(info);
            if (!out.empty()) return out;
        }
    }

    Screen* s = DefaultScreenOfDisplay(d);
    out.push_back({0, 0, WidthOfScreen(s), HeightOfScreen(s)});
    return out;
}

std::optional<screen_rect> query_window_frame(Display* d, Window w) {
    if (w == 0) return std::nullopt;
    x_error_trap trap(d);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a)) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d, w, a.root, 0, 0, &x, &y, &child)) return std::nullopt;
    if (trap.failed()) return std::nullopt;
    return screen_rect{x, y, a.width, a.height};
}

unsigned modifiers_of(unsigned state) {
    unsigned m = 0;
    if (state & ShiftMask) m |= modifier_shift;
    if (state & ControlMask) m |= modifier_control;
    if (state & Mod1Mask) m |= modifier_alt;
    if (state & Mod4Mask) m |= modifier_super;
    if (state & Button1Mask) m |= modifier_button_left;
    if (state & Button2Mask) m |= modifier_button_middle;
    if (state & Button3Mask) m |= modifier_button_right;
    return m;
}

// XLookupString gives Latin-1 text.
std::string utf8_from_latin1(char const* s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

class x11_backend;

class x11_window final : public native_window, public native_view {
public:
    x11_window(std::shared_ptr<x11_backend> backend, Window id, screen_rect content);
    ~x11_window() override;

    // native_window
    native_view* get_content_view() override { return this; }
    void* get_handle() const override { return handle_from_x11(id); }
    screen_rect get_frame() const override;
    bool is_visible() const override { return visible && !destroyed; }
    void hide() override;
    void center() override;
    bool pump() override;

    // native_view
    void* get_display() const override;
    unsigned long get_drawable() const override { return id; }
    void* get_visual() const override;
    int get_width() const override { return width; }
    int get_height() const override { return height; }
    void set_event_handler(event_handler h) override { handler = std::move(h); }
    void invalidate(int x, int y, int w, int h) override;

    void handle(XEvent& e);

private:
    void deliver(view_event const& e) {
        auto h = handler;  // the handler may replace itself
        if (h) h(e);
    }

    std::shared_ptr<x11_backend> backend;
    Window id;
    screen_rect created_at;
    int width;
    int height;
    bool visible = true;
    bool destroyed = false;
    bool close_requested = false;
    event_handler handler;
};

class x11_backend final : public native_window_backend, public std::enable_shared_from_this<x11_backend> {
public:
    explicit x11_backend(Display* d) : display(d) {
        wm_protocols = XInternAtom(d, "WM_PROTOCOLS", False);
        wm_delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
        net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
        utf8_string = XInternAtom(d, "UTF8_STRING", False);
        net_wm_state = XInternAtom(d, "_NET_WM_STATE", False);
        net_wm_state_modal = XInternAtom(d, "_NET_WM_STATE_MODAL", False);
        net_wm_window_type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
        net_wm_window_type_dialog = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
        net_active_window = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    }
    ~x11_backend() override { XCloseDisplay(display); }

    std::vector<screen_rect> get_screens() override { return query_screens(display); }
    std::optional<screen_rect> get_window_frame(void* window) override {
        return query_window_frame(display, x11_from_handle(window));
    }
    std::unique_ptr<native_window> create_window(screen_rect content, std::string const& title, void* parent) override;

    // Handles every event already queued or readable, routing each to its
    // window; never blocks.
    void dispatch_pending() {
        while (XPending(display) > 0) {
            XEvent e;
            XNextEvent(display, &e);
            auto it = windows.find(e.xany.window);
            if (it != windows.end()) it->second->handle(e);
        }
    }

    Display* display;
    std::map<Window, x11_window*> windows;
    Atom wm_protocols, wm_delete_window, net_wm_name, utf8_string, net_wm_state, net_wm_state_modal, net_wm_window_type,
        net_wm_window_type_dialog, net_active_window;
};

x11_window::x11_window(std::shared_ptr<x11_backend> b, Window w, screen_rect content)
    : backend(std::move(b)), id(w), created_at(content), width(content.width), height(content.height) {
    backend->windows[id] = this;
}

x11_window::~x11_window() {
    backend->windows.erase(id);
    if (!destroyed) {
        x_error_trap trap(backend->display);
        XDestroyWindow(backend->display, id);
    }
    XFlush(backend->display);
}

screen_rect x11_window::get_frame() const {
    if (destroyed) return created_at;
    return query_window_frame(backend->display, id).value_or(created_at);
}

void x11_window::hide() {
    if (!visible || destroyed) {
        visible = false;
        return;
    }
    visible = false;
    XWithdrawWindow(backend->display, id, DefaultScreen(backend->display));
    XFlush(backend->display);
}

void x11_window::center() {
    if (destroyed) return;
    XMoveWindow(backend->display, id, created_at.x, created_at.y);
    XFlush(backend->display);
}

bool x11_window::pump() {
    backend->dispatch_pending();
    if (visible && !destroyed) run_idle();
    return std::exchange(close_requested, false);
}

void* x11_window::get_display() const {
    return backend->display;
}

void* x11_window::get_visual() const {
    return DefaultVisual(backend->display, DefaultScreen(backend->display));
}

void x11_window::invalidate(int x, int y, int w, int h) {
    if (destroyed || w <= 0 || h <= 0) return;
    // A synthetic expose asks for drawing without clearing what is shown.
    XEvent e{};
    e.xexpose.type = Expose;
    e.xexpose.display = backend->display;
    e.xexpose.window = id;
    e.xexpose.x = x;
    e.xexpose.y = y;
    e.xexpose.width = w;
    e.xexpose.height = h;
    e.xexpose.count = 0;
    XSendEvent(backend->display, id, False, ExposureMask, &e);
    XFlush(backend->display);
}

void x11_window::handle(XEvent& e) {
    view_event v;
    v.native = &e;
    switch (e.type) {
    case Expose:
        v.type = view_event::kind::expose;
        v.x = e.xexpose.x;
        v.y = e.xexpose.y;
        v.width = e.xexpose.width;
        v.height = e.xexpose.height;
        v.count = e.xexpose.count;
        deliver(v);
        return;
    case ConfigureNotify:
        if (e.xconfigure.width == width && e.xconfigure.height == height) return;
        width = e.xconfigure.width;
        height = e.xconfigure.height;
        v.type = view_event::kind::resize;
        v.width = width;
        v.height = height;
        deliver(v);
        return;
    case ButtonPress:
    case ButtonRelease: {
        v.x = e.xbutton.x;
        v.y = e.xbutton.y;
        v.modifiers = modifiers_of(e.xbutton.state);
        v.time = static_cast<uint32_t>(e.xbutton.time);
        unsigned b = e.xbutton.button;
        if (b >= 4 && b <= 7) {
            if (e.type == ButtonRelease) return;  // a wheel step is its press
            v.type = view_event::kind::scroll;
            v.scroll_y = b == 4 ? -1.0 : b == 5 ? 1.0 : 0.0;
            v.scroll_x = b == 6 ? -1.0 : b == 7 ? 1.0 : 0.0;
        } else {
            v.type = e.type == ButtonPress ? view_event::kind::pointer_down : view_event::kind::pointer_up;
            v.button = static_cast<int>(b);
        }
        deliver(v);
        return;
    }
    case MotionNotify:
        v.type = view_event::kind::pointer_move;
        v.x = e.xmotion.x;
        v.y = e.xmotion.y;
        v.modifiers = modifiers_of(e.xmotion.state);
        v.time = static_cast<uint32_t>(e.xmotion.time);
        deliver(v);
        return;
    case EnterNotify:
    case LeaveNotify:
        v.type = e.type == EnterNotify ? view_event::kind::pointer_enter : view_event::kind::pointer_leave;
        v.x = e.xcrossing.x;
        v.y = e.xcrossing.y;
        v.modifiers = modifiers_of(e.xcrossing.state);
        deliver(v);
        return;
    case KeyPress:
    case KeyRelease: {
        char text[32];
        KeySym sym = 0;
        int n = XLookupString(&e.xkey, text, sizeof text, &sym, nullptr);
        v.type = e.type == KeyPress ? view_event::kind::key_down : view_event::kind::key_up;
        v.key = static_cast<uint32_t>(sym);
        if (e.type == KeyPress && n > 0) v.text = utf8_from_latin1(text, n);
        v.x = e.xkey.x;
        v.y = e.xkey.y;
        v.modifiers = modifiers_of(e.xkey.state);
        v.time = static_cast<uint32_t>(e.xkey.time);
        deliver(v);
        return;
    }
    case FocusIn:
    case FocusOut:
        v.type = e.type == FocusIn ? view_event::kind::focus_in : view_event::kind::focus_out;
        deliver(v);
        return;
    case ClientMessage:
        if (e.xclient.message_type == backend->wm_protocols && e.xclient.format == 32 &&
            static_cast<Atom>(e.xclient.data.l[0]) == backend->wm_delete_window) {
            close_requested = true;
        }
        return;
    case DestroyNotify:
        if (e.xdestroywindow.window == id) {
            destroyed = true;
            visible = false;
        }
        return;
    default:
        return;
    }
}

std::unique_ptr<native_window> x11_backend::create_window(screen_rect content, std::string const& title, void* parent) {
    content.width = std::max(content.width, 1);
    content.height = std::max(content.height, 1);
    int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    Window parent_id = x11_from_handle(parent);

    x_error_trap trap(display);
    XSetWindowAttributes attrs{};
    attrs.background_pixel = BlackPixel(display, screen);
    attrs.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                       ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask | FocusChangeMask;
    Window w = XCreateWindow(display, root, content.x, content.y, static_cast<unsigned>(content.width),
                             static_cast<unsigned>(content.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWBackPixel | CWEventMask, &attrs);
    if (w == 0 || trap.failed()) return nullptr;
    auto window = std::make_unique<x11_window>(shared_from_this(), w, content);

    XStoreName(display, w, title.c_str());
    XChangeProperty(display, w, net_wm_name, utf8_string, 8, PropModeReplace,
                    reinterpret_cast<unsigned char const*>(title.data()), static_cast<int>(title.size()));

    char res_name[] = "sorvane";
    char res_class[] = "Sorvane";
    XClassHint class_hint{res_name, res_class};
    XSetClassHint(display, w, &class_hint);

    Atom protocols[] = {wm_delete_window};
    XSetWMProtocols(display, w, protocols, 1);

    // Titled and closable, not resizable: the size is fixed and the place is ours.
    if (XSizeHints* size = XAllocSizeHints()) {
        size->flags = USPosition | PPosition | PSize | PMinSize | PMaxSize;
        size->x = content.x;
        size->y = content.y;
        size->width = size->min_width = size->max_width = content.width;
        size->height = size->min_height = size->max_height = content.height;
        XSetWMNormalHints(display, w, size);
        XFree(size);
    }
    if (XWMHints* hints = XAllocWMHints()) {
        hints->flags = InputHint | StateHint;
        hints->input = True;
        hints->initial_state = NormalState;
        XSetWMHints(display, w, hints);
        XFree(hints);
    }

    if (parent_id != 0) {
        XSetTransientForHint(display, w, parent_id);
        Atom state[] = {net_wm_state_modal};
        XChangeProperty(display, w, net_wm_state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char const*>(state), 1);
        Atom type[] = {net_wm_window_type_dialog};
        XChangeProperty(display, w, net_wm_window_type, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char const*>(type), 1);
    }

    XMapRaised(display, w);

    // Ask the window manager to give the new window the focus.
    XEvent activate{};
    activate.xclient.type = ClientMessage;
    activate.xclient.window = w;
    activate.xclient.message_type = net_active_window;
    activate.xclient.format = 32;
    activate.xclient.data.l[0] = 1;  // from an application
    activate.xclient.data.l[1] = CurrentTime;
    activate.xclient.data.l[2] = static_cast<long>(parent_id);
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &activate);

    if (trap.failed()) return nullptr;
    XFlush(display);
    return window;
}

}  // namespace

std::shared_ptr<native_window_backend> open_x11_window_backend() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return nullptr;
    return std::make_shared<x11_backend>(d);
}

}  // namespace ov1::platform
