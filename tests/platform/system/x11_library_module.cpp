// A loadable module standing for another plug-in that sets its own X error
// handler while it works: it takes the errors of the connection it was
// given, passes the others on to the handler it found, and puts that one
// back when it is done. The handler test unloads it afterwards.
#include <X11/Xlib.h>

#define EXPORTED __attribute__((visibility("default")))

namespace {
Display* own = nullptr;
XErrorHandler found = nullptr;
int taken = 0;

int on_error(Display* d, XErrorEvent* e) {
    if (d == own) {
        ++taken;
        return 0;
    }
    return found != nullptr ? found(d, e) : 0;
}
}  // namespace

extern "C" {

EXPORTED void library_module_set(Display* d) {
    own = d;
    found = XSetErrorHandler(&on_error);
}

EXPORTED void library_module_restore() { XSetErrorHandler(found); }

// How many errors of its own connection it took.
EXPORTED int library_module_taken() { return taken; }
}
