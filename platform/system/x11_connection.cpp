#include "platform/system/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/system/handler_chain.h"
#include "platform/system/syslog.h"

namespace ov1::platform {

// The open connections and the handlers they need.
struct connection_registry {
    std::mutex mutex;
    std::vector<x11_connection*> open;
    // Ours go in front at each first open, whatever was set meanwhile, and
    // what is not ours goes on down the chain (see handler_chain.h).
    struct error_tag {};
    struct io_error_tag {};
    using error_chain = handler_chain<error_tag, int, Display*, XErrorEvent*>;
    using io_error_chain = handler_chain<io_error_tag, int, Display*>;
    error_chain error{&on_error, &XSetErrorHandler};
    io_error_chain io_error{&on_io_error, &XSetIOErrorHandler};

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
        XErrorHandler next;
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
            next = r.error.next();
        }
        return next != nullptr ? error_chain::pass_on(next, d, e) : 0;
    }

    // Xlib calls this first when a connection breaks, then the connection's
    // exit handler; the process ends only if one of them ends it.
    static int on_io_error(Display* d) {
        auto& r = get();
        XIOErrorHandler next;
        {
            std::lock_guard lock(r.mutex);
            if (x11_connection* c = r.find(d)) {
                c->lost_flag.store(true);
                return 0;
            }
            next = r.io_error.next();
        }
        return next != nullptr ? io_error_chain::pass_on(next, d) : 0;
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
