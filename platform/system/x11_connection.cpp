#include "platform/system/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "platform/system/front_handler.h"
#include "platform/system/syslog.h"

// Last: Xlib's internal header brings macros of its own.
#include <X11/Xlibint.h>

namespace ov1::platform {
namespace {

using wire_to_error = Bool (*)(Display*, XErrorEvent*, xError*);
// Every core and extension error code; 0 is none, and Xlib leaves its slot
// of the table unset.
constexpr int first_error_code = 1, error_codes = 256;

Bool on_wire_error(Display* d, XErrorEvent* e, xError* wire);

}  // namespace

// What stood in the connection's wire-to-error slots besides our hook: for
// each error code, the procedure found there when the connection opened
// (one an extension set up during the open), and the latest one found set
// over ours since, which a trap put ours back in front of. Ours calls that
// one first, so the extension still fills in its errors, and it may call
// ours back as the procedure it found: ours then calls the one below it.
struct x11_connection::error_hooks {
    std::array<std::atomic<wire_to_error>, error_codes> below{};
    std::array<std::atomic<wire_to_error>, error_codes> over{};

    // Puts ours in front for every code; false at the open, true later.
    void put_in_front(Display* d, bool again) {
        for (int code = first_error_code; code < error_codes; ++code) {
            wire_to_error const found = XESetWireToError(d, code, &on_wire_error);
            if (found == &on_wire_error) continue;
            (again ? over : below)[code].store(found);
        }
    }
};

// The open connections and the I/O error handler they need.
struct connection_registry {
    std::mutex mutex;
    std::vector<x11_connection*> open;
    struct io_error_tag {};
    using io_error_front = front_handler<io_error_tag, int, Display*>;
    io_error_front io_error{&on_io_error, &XSetIOErrorHandler};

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
        io_error.enter();
        open.push_back(c);
    }

    // Our I/O error handler steps out when the last of our connections
    // closes: while one is open, its loss must not end the process either.
    void remove(x11_connection* c) {
        std::lock_guard lock(mutex);
        open.erase(std::remove(open.begin(), open.end(), c), open.end());
        if (open.empty()) io_error.leave();
    }

    // Runs inside Xlib with the display locked: nothing here may call Xlib
    // on it. An error the procedure below ours drops is not counted.
    static Bool on_wire_error(Display* d, XErrorEvent* e, xError* wire) {
        thread_local x11_connection* converting = nullptr;
        auto& r = get();
        x11_connection* c;
        {
            std::lock_guard lock(r.mutex);
            c = r.find(d);
        }
        if (c == nullptr) return True;
        int const code = wire->errorCode;
        wire_to_error const below = c->hooks->below[code].load();
        if (converting == c) return below != nullptr ? below(d, e, wire) : True;
        wire_to_error const first = c->hooks->over[code].load();
        wire_to_error const next = first != nullptr ? first : below;
        if (next != nullptr) {
            converting = c;
            Bool const reported = next(d, e, wire);
            converting = nullptr;
            if (!reported) return False;
        }
        c->errors.fetch_add(1);
        if (c->traps.load() == 0) {
            std::lock_guard lock(r.mutex);
            if (!c->error_logged) {
                c->error_logged = true;
                write_system_log("X error " + std::to_string(e->error_code) + " (request " +
                                 std::to_string(e->request_code) + "." + std::to_string(e->minor_code) +
                                 ") on the editor's connection to " + c->name + "; the editor goes on.");
            }
        }
        return False;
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
        return next != nullptr ? io_error_front::pass_on(next, d) : 0;
    }

    static void on_io_exit(Display*, void* connection) {
        // Returning keeps the process; Xlib leaves the connection unusable.
        static_cast<x11_connection*>(connection)->lost_flag.store(true);
    }
};

namespace {
Bool on_wire_error(Display* d, XErrorEvent* e, xError* wire) { return connection_registry::on_wire_error(d, e, wire); }
}  // namespace

std::unique_ptr<x11_connection> x11_connection::open(std::string const& name) {
    Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (d == nullptr) return nullptr;
    return std::unique_ptr<x11_connection>(new x11_connection(d));
}

x11_connection::x11_connection(Display* d) : display(d), hooks(new error_hooks), name(DisplayString(d)) {
    hooks->put_in_front(d, false);
    XSetIOErrorExitHandler(d, &connection_registry::on_io_exit, this);
    connection_registry::get().add(this);
}

x11_connection::~x11_connection() {
    XCloseDisplay(display);
    connection_registry::get().remove(this);
}

x11_error_trap::x11_error_trap(x11_connection& c) : connection(c) {
    connection.traps.fetch_add(1);
    if (!connection.lost()) connection.hooks->put_in_front(connection.display, true);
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
