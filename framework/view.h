// The view base: the editor of one component. It sizes the editor window
// from the host window's screen, attaches to the native window, keeps the
// controls in step with the parameters, relays parameter changes to the
// registered listeners and records undo snapshots around control edits.
//
// The main thread opens, idles and closes the view. Parameters pushed by the
// host on render threads reach set_control_from_parameter while the editor is
// open, so the open flag is atomic and the listener set is locked; close()
// returns only when no listener call is running any more.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "framework/value_types.h"
#include "framework/view_interface.h"
#include "framework/window.h"
#include "platform/toolkit/ccontrol.h"

namespace ov1 {

class icomponent_v1;

class cview_v1 : public iview_v1, public VSTGUI::IControlListener {
public:
    static uid ifc_id;

    explicit cview_v1(std::weak_ptr<icomponent_v1> component);
    ~cview_v1() override;

    bool query_interface(std::string const& name, iobject** out) override;
    rect get_rect() const override;
    bool open(std::shared_ptr<window> window) override;
    void close() override;
    bool is_open() override;
    bool is_editing() override;
    bool idle() override;
    void init_view() override;
    void set_control_from_parameter(std::shared_ptr<iparameter_v1> parameter, bool from_host) override;
    void update_controls(bool from_host) override;
    void register_parameter_change_listener(iparameter_change_listener_v1* listener) override;
    void unregister_parameter_change_listener(iparameter_change_listener_v1* listener) override;

    // Asks for the editor to close as the window manager's close does: the
    // window's session ends and the window hides at once, and the loop that
    // runs the view closes it afterwards, the view before its window. Safe
    // from the view's own event handling, where closing the view there and
    // then would free the control that is handling the event. `cancelled`:
    // the edits were cancelled first (the editor's Close command).
    void request_close(bool cancelled);
    // The last request_close said cancelled.
    bool close_was_cancel() const { return cancel_requested.load(); }

    void valueChanged(VSTGUI::CControl* control) override;
    void controlBeginEdit(VSTGUI::CControl* control) override;
    void controlEndEdit(VSTGUI::CControl* control) override;

    // The native window while open (parent of the editor's alerts), else null.
    std::shared_ptr<ov1::window> get_window() const { return window; }

protected:
    std::weak_ptr<icomponent_v1> component;
    std::shared_ptr<ov1::window> window;
    // Listeners are called with this lock held (recursive, so a listener may
    // register or unregister on its own thread); they must not wait for the
    // main thread.
    std::recursive_mutex listeners_mutex;
    std::set<iparameter_change_listener_v1*> listeners;
    std::atomic<bool> editing{false};
    // True from a successful open until close, or until the main thread
    // finds the window closed; what other threads test.
    std::atomic<bool> open_flag{false};
    // The thread that opened the view and owns its window.
    std::atomic<std::thread::id> window_thread{};
    std::atomic<bool> cancel_requested{false};
};

// Ends the window's modal session and hides it, as the window manager's close
// request does; the window itself stays until its owner closes it.
void request_window_close(window& win);

}  // namespace ov1
