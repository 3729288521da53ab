#include "platform/system/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/system/syslog.h"

namespace ov1::platform {

// A process-wide Xlib handler of ours (`Set` is XSetErrorHandler or
// XSetIOErrorHandler) and the one it stands in front of, which gets what is
// not ours. Ours goes in front when the first connection opens and steps out
// when the last one closes. When someone put another handler in front of
// ours meanwhile, that one may pass on to ours: ours then stays in the chain
// behind it for good, keeps the handler it replaced, and is not put in front
// again when connections open later. Taking the other one as the handler
// behind ours would close a loop (ours, the other, ours...) that the first
// error of a connection neither knows runs round until the stack is gone;
// the other may be a test's handler or that of a second copy of this code
// in the same host.
template <typename Handler, Handler (*Set)(Handler)>
struct chained_handler {
    Handler ours;
    Handler behind = nullptr;
    bool in_chain = false;

    void enter() {
        if (in_chain) return;
        behind = Set(ours);
        in_chain = true;
    }
    void leave() {
        Handler const top = Set(behind);
        if (top == ours)
            in_chain = false;
        else
            Set(top);
    }
};

// The open connections and the handlers they need.
struct connection_registry {
    std::mutex mutex;
    std::vector<x11_connection*> open;
    chained_handler<XErrorHandler, &XSetErrorHandler> error{&on_error};
    chained_handler<XIOErrorHandler, &XSetIOErrorHandler> io_error{&on_io_error};

    static connection_registry& get() {
        // Never destroyed: a connection may close from an exit handler.
        static auto* r = new connection_registry;
        return *r;
    }

    x11_connection* find(Display* d) {
        for (auto* c : open)
            if (c->display == d) return c;
        return nullptr;
    }

    void add(x11_connection* c) {
        std::lock_guard lock(mutex);
        if (open.empty()) {
            error.enter();
            io_error.enter();
        }
        open.push_back(c);
    }

    void remove(x11_connection* c) {
        std::lock_guard lock(mutex);
        open.erase(std::remove(open.begin(), open.end(), c), open.end());
        if (!open.empty()) return;
        error.leave();
        io_error.leave();
    }

    static int on_error(Display* d, XErrorEvent* e) {
        auto& r = get();
        XErrorHandler previous;
        {
            std::lock_guard lock(r.mutex);
            if (x11_connection* c = r.find(d)) {
                c->errors.fetch_add(1);
                if (c->traps.load() == 0 && !c->error_logged) {
                    c->error_logged = true;
                    write_system_log("X error " + std::to_string(e->error_code) + " (request " +
                                     std::to_string(e->request_code) + "." + std::to_string(e->minor_code) +
                                     ") on the editor's connection to " + c->name + "; the editor goes on.");
                }
                return 0;
            }
            previous = r.error.behind;
        }
        return previous != nullptr ? previous(d, e) : 0;
    }

    // Xlib calls this first when a connection breaks, then the connection's
    // exit handler; the process ends only if one of them ends it.
    static int on_io_error(Display* d) {
        auto& r = get();
        XIOErrorHandler previous;
        {
            std::lock_guard lock(r.mutex);
            if (x11_connection* c = r.find(d)) {
                c->lost_flag.store(true);
                return 0;
            }
            previous = r.io_error.behind;
        }
        return previous != nullptr ? previous(d) : 0;
    }

    static void on_io_exit(Display*, void* connection) {
        // Returning keeps the process; Xlib leaves the connection unusable.
        static_cast<x11_connection*>(connection)->lost_flag.store(true);
    }
};

std::unique_ptr<x11_connection> x11_connection::open(std::string const& name) {
    Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (d == nullptr) return nullptr;
    return std::unique_ptr<x11_connection>(new x11_connection(d));
}

x11_connection::x11_connection(Display* d) : display(d), name(DisplayString(d)) {
    XSetIOErrorExitHandler(d, &connection_registry::on_io_exit, this);
    connection_registry::get().add(this);
}

x11_connection::~x11_connection() {
    XCloseDisplay(display);
    connection_registry::get().remove(this);
}

x11_error_trap::x11_error_trap(x11_connection& c) : connection(c) {
    connection.traps.fetch_add(1);
    if (!connection.lost()) XSync(connection.display, False);
    errors_before = connection.errors.load();
}

x11_error_trap::~x11_error_trap() {
    if (!connection.lost()) XSync(connection.display, False);
    connection.traps.fetch_sub(1);
}

bool x11_error_trap::failed() {
    if (connection.lost()) return true;
    XSync(connection.display, False);
    return connection.lost() || connection.errors.load() != errors_before;
}

x11_pixel_format x11_pixel_format_of(Display* display, void const* v, int depth) {
    x11_pixel_format f;
    auto const* visual = static_cast<Visual const*>(v);
    f.depth = depth;
    if (visual == nullptr) {
        f.description = "no visual";
        return f;
    }
    int count = 0;
    if (XPixmapFormatValues* formats = XListPixmapFormats(display, &count)) {
        for (int i = 0; i < count; ++i)
            if (formats[i].depth == depth) f.bits_per_pixel = formats[i].bits_per_pixel;
        XFree(formats);
    }
    char const* kinds[] = {"StaticGray", "GrayScale", "StaticColor", "PseudoColor", "TrueColor", "DirectColor"};
    int const kind = visual->c_class;
    f.description = "depth " + std::to_string(depth) + ", " +
                    (kind >= 0 && kind < 6 ? kinds[kind] : "visual class " + std::to_string(kind)) + ", " +
                    std::to_string(f.bits_per_pixel) + " bits per pixel";
    f.red_mask = visual->red_mask;
    f.green_mask = visual->green_mask;
    f.blue_mask = visual->blue_mask;
    f.drawable = kind == TrueColor && (f.bits_per_pixel == 16 || f.bits_per_pixel == 32) && f.red_mask != 0 &&
                 f.green_mask != 0 && f.blue_mask != 0;
    return f;
}

}  // namespace ov1::platform
