// The view base: its size from the host window's screen, opening and closing
// on the native window, and the relay between controls, parameters and the
// registered listeners.
#include "framework/view.h"

#include <thread>

#include <algorithm>
#include <vector>

#include "framework/component.h"
#include "framework/log.h"
#include "framework/utils.h"
#include "platform/system/dialog.h"

namespace ov1 {

uid cview_v1::ifc_id = uid_from_name_c("cview_v1", 8);

cview_v1::cview_v1(std::weak_ptr<icomponent_v1> c) : component(std::move(c)) {}

cview_v1::~cview_v1() = default;

bool cview_v1::query_interface(std::string const& name, iobject** out) {
    return answer_interface(this, ifc_id, name, out);
}

rect cview_v1::get_rect() const {
    void* parent = nullptr;
    if (auto c = component.lock()) {
        if (auto h = c->get_host()) {
            void* w = nullptr;
            if (h->get_host_window(&w)) parent = w;
        }
    }
    int screen_width = 0;
    int screen_height = 0;
    iutils::get_instance()->get_screen_dimensions(parent, screen_width, screen_height);

    double width = std::max(1024.0, 0.9 * screen_width);
    int w = static_cast<int>(width);
    int h = 528;
    if (w >= 1280) h = static_cast<int>(std::min(0.9 * screen_height, w * 0.5344129554655871));
    return {w, h};
}

bool cview_v1::open(std::shared_ptr<ov1::window> w) {
    if (is_open() || !w || w->get_content_view() == nullptr) {
        log_line("Cannot open GUI window.");
        return false;
    }
    window = std::move(w);
    cancel_requested.store(false);
    window_thread.store(std::this_thread::get_id());
    open_flag.store(true);
    // A dialog this thread opens while the editor is up (an alert, a file
    // chooser) waits on a dialog program; meanwhile this keeps the editor
    // window drawing. The dialog is modal: the editor takes no input until
    // it ends.
    std::weak_ptr<ov1::window> pumped = window;
    platform::set_dialog_pump([pumped] {
        if (auto win = pumped.lock()) win->pump_under_dialog();
    });
    init_view();
    update_controls(false);
    if (auto c = component.lock()) {
        c->save_cancel_state();
        c->flush_state_stack();
    }
    return true;
}

void cview_v1::close() {
    open_flag.store(false);
    // The pump set on this thread is the open editor's: one editor per thread.
    if (platform::current_dialog_pump()) platform::set_dialog_pump({});
    {
        // Waits for listener calls of other threads to finish.
        std::lock_guard lock(listeners_mutex);
        listeners.clear();
    }
    if (window) window->close();
}

bool cview_v1::is_open() {
    // Other threads (renders handing in previews) see the flag only: the
    // window belongs to the thread that opened it.
    if (!open_flag.load()) return false;
    if (window_thread.load() != std::this_thread::get_id()) return true;
    bool open = window && window->get_content_view() != nullptr && window->is_open();
    // A window the user closed never shows again.
    if (!open) open_flag.store(false);
    return open;
}

void request_window_close(window& win) {
    win.end_modal();
    if (auto* native = win.get_native_window()) native->hide();
}

void cview_v1::request_close(bool cancelled) {
    cancel_requested.store(cancelled);
    if (window) request_window_close(*window);
}

bool cview_v1::is_editing() {
    return editing.load();
}

bool cview_v1::idle() {
    if (window) window->pop_pending_messages();
    return true;
}

void cview_v1::init_view() {}

void cview_v1::set_control_from_parameter(std::shared_ptr<iparameter_v1> parameter, bool from_host) {
    if (!open_flag.load()) return;
    std::lock_guard lock(listeners_mutex);
    if (!open_flag.load()) return;
    // A listener may unregister itself or others while we walk the set.
    std::vector<iparameter_change_listener_v1*> snapshot(listeners.begin(), listeners.end());
    for (auto* l : snapshot) {
        if (listeners.count(l) != 0) l->parameter_changed(parameter, from_host);
    }
}

void cview_v1::update_controls(bool from_host) {
    auto c = component.lock();
    if (!c) return;
    int n = c->get_parameter_count();
    for (int i = 0; i < n; ++i) set_control_from_parameter(c->get_parameter(i), from_host);
}

void cview_v1::register_parameter_change_listener(iparameter_change_listener_v1* listener) {
    if (listener == nullptr) return;
    std::lock_guard lock(listeners_mutex);
    listeners.insert(listener);
}

void cview_v1::unregister_parameter_change_listener(iparameter_change_listener_v1* listener) {
    std::lock_guard lock(listeners_mutex);
    listeners.erase(listener);
}

void cview_v1::valueChanged(VSTGUI::CControl* control) {
    (void)control;
}

void cview_v1::controlBeginEdit(VSTGUI::CControl* control) {
    editing.store(true);
    auto c = component.lock();
    if (c && control && c->get_parameter(static_cast<uid>(control->getTag()))) c->save_state(true);
}

void cview_v1::controlEndEdit(VSTGUI::CControl* control) {
    editing.store(false);
    auto c = component.lock();
    if (c && control && c->get_parameter(static_cast<uid>(control->getTag()))) c->save_state(false);
}

}  // namespace ov1
