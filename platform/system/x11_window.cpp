// The X11 backend: editor windows made with Xlib, each on a display
// connection of its own (see x11_connection.h). A window is created centred where the framework placed it, kept above the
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
#include <mutex>
#include <utility>

#include "platform/system/native_window.h"
#include "platform/system/syslog.h"
#include "platform/system/x11_connection.h"

namespace ov1::platform {
namespace {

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

std::optional<screen_rect> query_window_frame(x11_connection& c, Window w) {
    if (w == 0 || c.lost()) return std::nullopt;
    Display* d = c.get();
    x11_error_trap trap(c);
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

// The atoms a window needs, interned on its own connection.
struct x11_atoms {
    explicit x11_atoms(Display* d)
        : wm_protocols(XInternAtom(d, "WM_PROTOCOLS", False)),
          wm_delete_window(XInternAtom(d, "WM_DELETE_WINDOW", False)),
          net_wm_name(XInternAtom(d, "_NET_WM_NAME", False)),
          utf8_string(XInternAtom(d, "UTF8_STRING", False)),
          net_wm_state(XInternAtom(d, "_NET_WM_STATE", False)),
          net_wm_state_modal(XInternAtom(d, "_NET_WM_STATE_MODAL", False)),
          net_wm_window_type(XInternAtom(d, "_NET_WM_WINDOW_TYPE", False)),
          net_wm_window_type_dialog(XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False)),
          net_active_window(XInternAtom(d, "_NET_ACTIVE_WINDOW", False)) {}
    Atom wm_protocols, wm_delete_window, net_wm_name, utf8_string, net_wm_state, net_wm_state_modal, net_wm_window_type,
        net_wm_window_type_dialog, net_active_window;
};

// A window on a connection of its own: its events never mix with another
// editor's, and the thread that runs the editor is the only one that uses
// the connection. When the server goes away the window counts as closed and
// the connection is never used again.
class x11_window final : public native_window, public native_view {
public:
    x11_window(std::unique_ptr<x11_connection> connection, x11_atoms const& atoms, Window id, screen_rect content);
    ~x11_window() override;

    // native_window
    native_view* get_content_view() override { return this; }
    void* get_handle() const override { return handle_from_x11(id); }
    screen_rect get_frame() const override;
    bool is_visible() const override { return visible && usable(); }
    void hide() override;
    void center() override;
    bool pump(pump_mode mode) override;
    bool connection_lost() const override { return connection->lost(); }

    // native_view
    void* get_display() const override { return display; }
    unsigned long get_drawable() const override { return id; }
    void* get_visual() const override { return DefaultVisual(display, DefaultScreen(display)); }
    int get_width() const override { return width; }
    int get_height() const override { return height; }
    void set_event_handler(event_handler h) override { handler = std::move(h); }
    void invalidate(int x, int y, int w, int h) override;

private:
    void handle(XEvent& e);
    void deliver(view_event const& e) {
        auto h = handler;  // the handler may replace itself
        if (h) h(e);
    }
    bool usable() const { return !destroyed && !connection->lost(); }
    // Says once why the window went away with its server.
    bool noticed_loss();

    std::unique_ptr<x11_connection> connection;
    Display* display;
    x11_atoms atoms;
    Window id;
    screen_rect created_at;
    int width;
    int height;
    bool visible = true;
    bool destroyed = false;
    bool close_requested = false;
    bool take_input = true;
    bool loss_told = false;
    event_handler handler;
};

// Screens and host-window frames come from a connection of the backend's
// own, which any thread may use in turn; every window opens its own.
class x11_backend final : public native_window_backend {
public:
    explicit x11_backend(std::unique_ptr<x11_connection> c) : name(c->get_name()), query(std::move(c)) {}

    std::vector<screen_rect> get_screens() override {
        std::lock_guard lock(mutex);
        if (!connected()) return {};
        return query_screens(query->get());
    }
    std::optional<screen_rect> get_window_frame(void* window) override {
        std::lock_guard lock(mutex);
        if (!connected()) return std::nullopt;
        return query_window_frame(*query, x11_from_handle(window));
    }
    std::unique_ptr<native_window> create_window(screen_rect content, std::string const& title, void* parent) override;

private:
    // A connection that broke is replaced by a new one to the same display.
    bool connected() {
        if (query && !query->lost()) return true;
        query.reset();
        query = x11_connection::open(name);
        return query != nullptr;
    }

    std::mutex mutex;
    std::string name;
    std::unique_ptr<x11_connection> query;
};

x11_window::x11_window(std::unique_ptr<x11_connection> c, x11_atoms const& a, Window w, screen_rect content)
    : connection(std::move(c)),
      display(connection->get()),
      atoms(a),
      id(w),
      created_at(content),
      width(content.width),
      height(content.height) {}

x11_window::~x11_window() {
    if (usable()) {
        x11_error_trap trap(*connection);
        XDestroyWindow(display, id);
    }
    // The connection closes after the window (a lost one only frees memory).
}

bool x11_window::noticed_loss() {
    if (!connection->lost()) return false;
    visible = false;
    if (!loss_told) {
        loss_told = true;
        write_system_log("The editor window closed: the connection to the X display " + connection->get_name() +
                         " was lost.");
    }
    return true;
}

screen_rect x11_window::get_frame() const {
    if (!usable()) return created_at;
    return query_window_frame(*connection, id).value_or(created_at);
}

void x11_window::hide() {
    if (!visible || !usable()) {
        visible = false;
        return;
    }
    visible = false;
    XWithdrawWindow(display, id, DefaultScreen(display));
    XFlush(display);
}

void x11_window::center() {
    if (!usable()) return;
    XMoveWindow(display, id, created_at.x, created_at.y);
    XFlush(display);
}

bool x11_window::pump(pump_mode mode) {
    if (noticed_loss()) return false;
    // Events of this connection are all this window's (and of windows of
    // it that are gone).
    take_input = mode == pump_mode::all;
    while (!connection->lost() && XPending(display) > 0) {
        XEvent e;
        XNextEvent(display, &e);
        if (e.xany.window == id) handle(e);
    }
    take_input = true;
    if (noticed_loss()) return false;
    if (visible && !destroyed) run_idle();
    if (noticed_loss()) return false;
    return std::exchange(close_requested, false);
}

void x11_window::invalidate(int x, int y, int w, int h) {
    if (!usable() || w <= 0 || h <= 0) return;
    // A synthetic expose asks for drawing without clearing what is shown.
    XEvent e{};
    e.xexpose.type = Expose;
    e.xexpose.display = display;
    e.xexpose.window = id;
    e.xexpose.x = x;
    e.xexpose.y = y;
    e.xexpose.width = w;
    e.xexpose.height = h;
    e.xexpose.count = 0;
    XSendEvent(display, id, False, ExposureMask, &e);
    XFlush(display);
}

void x11_window::handle(XEvent& e) {
    view_event v;
    v.native = &e;
    switch (e.type) {
    case ButtonPress:
    case ButtonRelease:
    case MotionNotify:
    case EnterNotify:
    case LeaveNotify:
    case KeyPress:
    case KeyRelease:
        // Under a dialog of the editor the window only draws.
        if (!take_input) return;
        break;
    default:
        break;
    }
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
        // A close request under a dialog is dropped, as the click that
        // made it would be: the user closes the dialog first.
        if (take_input && e.xclient.message_type == atoms.wm_protocols && e.xclient.format == 32 &&
            static_cast<Atom>(e.xclient.data.l[0]) == atoms.wm_delete_window) {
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
    auto connection = x11_connection::open(name);
    if (!connection) return nullptr;
    Display* display = connection->get();
    int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    Window parent_id = x11_from_handle(parent);

    x11_pixel_format const format =
        x11_pixel_format_of(display, DefaultVisual(display, screen), DefaultDepth(display, screen));
    if (!format.drawable) {
        write_system_log("The editor cannot draw on the X display " + name + " (" + format.description +
                         "): it needs a TrueColor visual of 16, 24 or 32 bits. The editor does not open.");
        return nullptr;
    }

    x11_atoms const atoms(display);
    Window w = 0;
    bool failed = false;
    {
        // Xlib errors of these requests are ours to handle.
        x11_error_trap trap(*connection);
        XSetWindowAttributes attrs{};
        attrs.background_pixel = BlackPixel(display, screen);
        attrs.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                           ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask | FocusChangeMask;
        w = XCreateWindow(display, root, content.x, content.y, static_cast<unsigned>(content.width),
                          static_cast<unsigned>(content.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWBackPixel | CWEventMask, &attrs);
        if (w == 0 || trap.failed()) return nullptr;

        XStoreName(display, w, title.c_str());
        XChangeProperty(display, w, atoms.net_wm_name, atoms.utf8_string, 8, PropModeReplace,
                        reinterpret_cast<unsigned char const*>(title.data()), static_cast<int>(title.size()));

        char res_name[] = "sorvane";
        char res_class[] = "Sorvane";
        XClassHint class_hint{res_name, res_class};
        XSetClassHint(display, w, &class_hint);

        Atom protocols[] = {atoms.wm_delete_window};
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
            Atom state[] = {atoms.net_wm_state_modal};
            XChangeProperty(display, w, atoms.net_wm_state, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char const*>(state), 1);
            Atom type[] = {atoms.net_wm_window_type_dialog};
            XChangeProperty(display, w, atoms.net_wm_window_type, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char const*>(type), 1);
        }

        XMapRaised(display, w);

        // Ask the window manager to give the new window the focus.
        XEvent activate{};
        activate.xclient.type = ClientMessage;
        activate.xclient.window = w;
        activate.xclient.message_type = atoms.net_active_window;
        activate.xclient.format = 32;
        activate.xclient.data.l[0] = 1;  // from an application
        activate.xclient.data.l[1] = CurrentTime;
        activate.xclient.data.l[2] = static_cast<long>(parent_id);
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &activate);

        failed = trap.failed();
    }
    XFlush(display);
    // The window owns the connection from here: a failed window closes it.
    auto window = std::make_unique<x11_window>(std::move(connection), atoms, w, content);
    if (failed) return nullptr;
    return window;
}

}  // namespace

std::shared_ptr<native_window_backend> open_x11_window_backend() {
    auto connection = x11_connection::open();
    if (!connection) return nullptr;
    return std::make_shared<x11_backend>(std::move(connection));
}

}  // namespace ov1::platform
