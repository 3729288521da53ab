// Finding a dialog program's windows by process id, making them transient for
// the editor and raising them over it (see dialog_keeper.h).
#include "platform/system/dialog_keeper.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <vector>

#include "platform/system/x11_connection.h"

namespace ov1::platform {
namespace {

// A property of 32-bit items (CARDINAL, WINDOW) as a list; empty when the
// window lacks it or it has another type.
std::vector<unsigned long> items_of(Display* d, Window w, Atom property, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d, w, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (actual == type && format == 32) {
            auto const* v = reinterpret_cast<unsigned long const*>(data);
            out.assign(v, v + count);
        }
        XFree(data);
    }
    return out;
}

std::vector<Window> children_of(Display* d, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (XQueryTree(d, w, &root, &parent, &children, &n) && children) out.assign(children, children + n);
    if (children) XFree(children);
    return out;
}

// Every window under `w`, for a desktop whose window manager keeps no client
// list: the program's windows may sit in frames of any depth.
void every_window_under(Display* d, Window w, std::vector<Window>& out) {
    for (Window c : children_of(d, w)) {
        out.push_back(c);
        every_window_under(d, c, out);
    }
}

// The child of the root that holds `w`: the window manager's frame around
// it, or `w` itself without one. 0 when the window is gone.
Window top_level_of(Display* d, Window w) {
    for (int depth = 0; depth < 64 && w != 0; ++depth) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
        if (children) XFree(children);
        if (parent == root || parent == 0) return w;
        w = parent;
    }
    return 0;
}

}  // namespace

x11_dialog_keeper::x11_dialog_keeper(pid_t pid, unsigned long editor)
    : connection(editor != 0 && pid > 0 ? x11_connection::open() : nullptr), pid(pid), editor(editor) {}

x11_dialog_keeper::~x11_dialog_keeper() = default;

void x11_dialog_keeper::step() {
    if (!connection || connection->lost()) return;
    auto const start = std::chrono::steady_clock::now();
    if (start < next_look) return;
    look();
    // Over a slow link to the server a look takes longer; the editor then
    // looks less often, so that it spends most of its time drawing.
    auto const end = std::chrono::steady_clock::now();
    next_look = end + std::max<std::chrono::steady_clock::duration>(interval, 4 * (end - start));
}

void x11_dialog_keeper::look() {
    Display* d = connection->get();
    Window const root = DefaultRootWindow(d);
    Atom const net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
    Atom const net_client_list = XInternAtom(d, "_NET_CLIENT_LIST", False);
    Atom const net_active_window = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    // Windows come and go while we look; a request on one that went fails
    // and is not logged.
    x11_error_trap trap(*connection);

    // A window manager that follows the desktop conventions lists the
    // windows it manages; without one, the whole tree is searched.
    std::vector<unsigned long> candidates = items_of(d, root, net_client_list, XA_WINDOW);
    bool const managed = !candidates.empty();
    if (!managed) {
        std::vector<Window> all;
        every_window_under(d, root, all);
        candidates.assign(all.begin(), all.end());
    }
    std::vector<Window> dialogs;
    for (unsigned long const c : candidates) {
        if (c == editor) continue;
        // A window's process does not change: each is asked once.
        auto known = of_the_program.find(c);
        if (known == of_the_program.end()) {
            auto const owner = items_of(d, c, net_wm_pid, XA_CARDINAL);
            known = of_the_program.emplace(c, owner.size() == 1 && owner[0] == static_cast<unsigned long>(pid)).first;
        }
        if (!known->second) continue;
        // Menus and tooltips pass the window manager by; hidden helper
        // windows of the toolkit are never mapped.
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, c, &a) || a.override_redirect || a.map_state != IsViewable) continue;
        dialogs.push_back(c);
    }
    if (dialogs.empty()) return;

    for (Window const w : dialogs) {
        Window owner = 0;
        if (!XGetTransientForHint(d, w, &owner) || owner == 0 || owner == root) XSetTransientForHint(d, w, editor);
    }

    // Stacking order of the top-level windows, bottom first.
    std::vector<Window> const stack = children_of(d, root);
    auto place = [&](Window w) {
        Window const top = top_level_of(d, w);
        auto const it = std::find(stack.begin(), stack.end(), top);
        return it == stack.end() ? -1 : static_cast<int>(it - stack.begin());
    };
    int const editor_place = place(editor);
    if (editor_place < 0) return;
    std::vector<std::pair<int, Window>> placed;
    bool below = false;
    for (Window const w : dialogs) {
        int const p = place(w);
        if (p < 0) continue;
        placed.emplace_back(p, w);
        below = below || p < editor_place;
    }
    if (placed.empty()) return;
    std::sort(placed.begin(), placed.end());
    auto const active = items_of(d, root, net_active_window, XA_WINDOW);
    bool const editor_active = !active.empty() && active[0] == editor;
    if (!below && !editor_active) return;

    // The dialogs keep their order among themselves (a confirmation over
    // its chooser); the top one takes the focus.
    for (auto const& [p, w] : placed) XRaiseWindow(d, w);
    Window const top = placed.back().second;
    if (managed) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = top;
        e.xclient.message_type = net_active_window;
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;  // on the user's behalf: the click on the editor
        e.xclient.data.l[1] = CurrentTime;
        e.xclient.data.l[2] = static_cast<long>(editor);
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
        XSetInputFocus(d, top, RevertToParent, CurrentTime);
    }
    XFlush(d);
}

}  // namespace ov1::platform
