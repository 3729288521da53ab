// The X server connections the editor opens for itself, made safe for a
// plug-in inside a host process, whose handlers for protocol errors and lost
// servers are shared by everything in the process (the host, its toolkit,
// other plug-ins). Xlib's defaults end the process in both cases.
//
// Protocol errors of our connections are taken by a hook on each connection
// itself (Xlib's wire-to-error table), which Xlib asks before the
// process-wide handler: they are counted for the connection's traps, logged
// once when nobody traps them, and never reach the process-wide handler. We
// set no process-wide error handler, so the errors of every other
// connection go where they would go without us.
//
// Xlib has no such hook for a lost server: our I/O error handler goes in
// front of the process-wide one each time one of our connections opens (see
// front_handler.h), marks our connection as lost and passes other
// connections' losses on; each connection's exit handler keeps the process
// alive once it is lost.
//
// One connection serves one thread at a time: editors on two threads each
// open their own. Xlib's own locks come with the library: libX11 1.8 turns
// its thread support on when it is loaded, before any call, which is the
// only safe moment; a plug-in loaded later into a host that already uses
// Xlib must not call XInitThreads itself.
#pragma once

#include <atomic>
#include <memory>
#include <string>

struct _XDisplay;  // Xlib's Display

namespace ov1::platform {

class x11_connection {
public:
    // A connection to `name` (empty: $DISPLAY); null when no server answers.
    static std::unique_ptr<x11_connection> open(std::string const& name = {});
    // Closes the connection (also a lost one: Xlib then only frees memory).
    ~x11_connection();
    x11_connection(x11_connection const&) = delete;
    x11_connection& operator=(x11_connection const&) = delete;

    _XDisplay* get() const { return display; }
    // The display's name, as ":1".
    std::string const& get_name() const { return name; }
    // The server went away or the connection broke. Nothing may be drawn or
    // requested on it any more; Xlib answers every call on it at once.
    bool lost() const { return lost_flag.load(); }

private:
    friend class x11_error_trap;
    friend struct connection_registry;
    struct error_hooks;
    explicit x11_connection(_XDisplay* display);

    _XDisplay* display;
    std::unique_ptr<error_hooks> hooks;
    std::string name;
    std::atomic<bool> lost_flag{false};
    std::atomic<unsigned> errors{0};
    std::atomic<int> traps{0};
    bool error_logged = false;
};

// Whether requests made on `connection` from now until failed() fail; the
// errors are expected and not logged. Traps nest. A trap puts the
// connection's hook back in front of any set over it since.
class x11_error_trap {
public:
    explicit x11_error_trap(x11_connection& connection);
    ~x11_error_trap();
    x11_error_trap(x11_error_trap const&) = delete;
    x11_error_trap& operator=(x11_error_trap const&) = delete;
    // Waits for the server's answers to what was asked so far.
    bool failed();

private:
    x11_connection& connection;
    unsigned errors_before;
};

// How the editor's 32-bit pixels (8 bits each of red, green and blue at bits
// 16, 8 and 0) become pixels of a visual: TrueColor visuals whose pixels
// take 16 or 32 bits (15-, 16-, 24-, 30- and 32-bit displays). Other visuals
// (colour maps of 8-bit displays, grey scales) cannot be drawn.
struct x11_pixel_format {
    bool drawable = false;
    int depth = 0;
    int bits_per_pixel = 0;
    unsigned long red_mask = 0, green_mask = 0, blue_mask = 0;
    // What the visual is, for a log line: "depth 8, PseudoColor".
    std::string description;

    // The pixels need no conversion: 32 bits with 8-bit channels in place.
    bool is_native() const {
        return drawable && bits_per_pixel == 32 && red_mask == 0xff0000 && green_mask == 0xff00 && blue_mask == 0xff;
    }
};

// The format of `visual` (a Visual*) at `depth` on `display`.
x11_pixel_format x11_pixel_format_of(_XDisplay* display, void const* visual, int depth);

}  // namespace ov1::platform
