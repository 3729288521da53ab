// A loadable module with a copy of the editor's X connections of its own, as
// each plug-in built from this tree carries one: the handler test loads it
// twice, under two file names, into one process.
#include <X11/Xlib.h>

#include <memory>

#include "platform/system/x11_connection.h"

#define EXPORTED __attribute__((visibility("default")))

extern "C" {

EXPORTED void* registry_copy_open(char const* name) { return ov1::platform::x11_connection::open(name).release(); }

EXPORTED void registry_copy_close(void* connection) { delete static_cast<ov1::platform::x11_connection*>(connection); }

// Whether a request on the connection that fails is caught by the copy's own
// trap (a window that does not exist is mapped).
EXPORTED int registry_copy_catches_its_own(void* connection) {
    auto& c = *static_cast<ov1::platform::x11_connection*>(connection);
    ov1::platform::x11_error_trap trap(c);
    XMapWindow(c.get(), 0x7ffffff0);
    return trap.failed() ? 1 : 0;
}
}
