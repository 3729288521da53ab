// Keeps the windows of a dialog program above the editor window they belong
// to. The program is told about the editor (--attach), but not every dialog
// of it says so to the window manager: zenity's file chooser carries no
// WM_TRANSIENT_FOR, so a click on the editor raises the editor over the
// chooser, and the editor, which takes no input while a dialog is open, then
// looks frozen. The keeper finds the program's top-level windows by their
// _NET_WM_PID, makes those that name no owner transient for the editor, and
// raises and activates them whenever the editor comes to lie above one of
// them or takes the focus. It only looks and asks, never waits: step() runs
// in every pass of the loop that waits for the program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <unordered_map>

namespace ov1::platform {

class x11_connection;

class x11_dialog_keeper {
public:
    // For the program `pid` over the X11 window `editor`, on a connection of
    // its own to $DISPLAY; without one the keeper does nothing.
    x11_dialog_keeper(pid_t pid, unsigned long editor);
    ~x11_dialog_keeper();
    x11_dialog_keeper(x11_dialog_keeper const&) = delete;
    x11_dialog_keeper& operator=(x11_dialog_keeper const&) = delete;

    // One look at the windows, at most every `interval` (less often when
    // looks take long): a few requests to the server, no waiting for
    // anything but their answers.
    void step();

    static constexpr std::chrono::milliseconds interval{60};

private:
    void look();

    std::unique_ptr<x11_connection> connection;
    pid_t pid;
    unsigned long editor;
    std::chrono::steady_clock::time_point next_look{};
    // Windows looked at so far, and whether they are the program's.
    std::unordered_map<unsigned long, bool> of_the_program;
};

}  // namespace ov1::platform
