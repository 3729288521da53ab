// The headless windows: in-memory screens, frames and windows whose content
// views queue their events until the next pump.
#include "platform/system/headless_window.h"

#include <algorithm>
#include <utility>

namespace ov1::platform {

// Simulates windows in memory: the backend creates headless windows, each of which adds itself to
// the backend's live list and removes itself when destroyed, while frames set for other handles
// are kept in the backend's own list. Each window owns a headless_view that queues expose and
// other events until the window's pump() delivers them. A pump in dialog mode delivers only
// drawing events and drops close requests. close_on_pump lets a test make a window ask to close at
// a chosen pump count.
headless_view::headless_view(int w, int h) : width(w), height(h) {}

void headless_view::invalidate(int x, int y, int w, int h) {
    view_event e;
    e.type = view_event::kind::expose;
    e.x = x;
    e.y = y;
    e.width = w;
    e.height = h;
    pending.push_back(e);
}

void headless_view::deliver_pending(bool take_input) {
    // Events posted by a handler wait for the next pump, as with a server.
    std::deque<view_event> batch;
    batch.swap(pending);
    for (auto const& e : batch) {
        bool const drawing = e.type == view_event::kind::expose || e.type == view_event::kind::resize ||
                             e.type == view_event::kind::focus_in || e.type == view_event::kind::focus_out;
        // Input events skipped here are lost, not kept for a later full pump, because the batch is
        // discarded afterwards.
        if (!take_input && !drawing) continue;
        // The handler is copied before the call, so a handler that replaces itself still finishes
        // handling this event.
        auto h = handler;
        if (h) h(e);
    }
}

headless_window::headless_window(std::shared_ptr<headless_window_backend> b, void* h, screen_rect content,
                                 std::string t, void* p, int close_on)
    : backend(std::move(b)),
      handle(h),
      frame(content),
      created_at(content),
      title(std::move(t)),
      parent(p),
      view(content.width, content.height),
      close_on_pump(close_on) {
    // Adding the window here and removing it in the destructor keeps live matching the windows
    // that exist, which get_window_frame searches.
    backend->live.push_back(this);
    view_event first;
    first.type = view_event::kind::expose;
    first.width = content.width;
    first.height = content.height;
    view.post(first);
}

headless_window::~headless_window() {
    auto& live = backend->live;
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

void headless_window::center() {
    frame = created_at;
    ++centers;
}

bool headless_window::pump(pump_mode mode) {
    ++pumps;
    // With close_on = 3 the request is set on the third pump only; zero or less never sets it.
    if (close_on_pump > 0 && pumps == close_on_pump) close_requested = true;
    bool const take_input = mode == pump_mode::all;
    if (visible) {
        view.deliver_pending(take_input);
        view.run_idle();
    }
    // Under a dialog the close request is dropped, like the input.
    if (!take_input) close_requested = false;
    // The request is reported once and cleared, so the next pump returns false unless it is asked
    // for again.
    return std::exchange(close_requested, false);
}

headless_window_backend::headless_window_backend(std::vector<screen_rect> s) : screens(std::move(s)) {}

std::optional<screen_rect> headless_window_backend::get_window_frame(void* window) {
    // Frames set explicitly are checked first, so they win over a live window's own frame for the
    // same handle.
    for (auto const& [w, f] : frames) {
        if (w == window) return f;
    }
    for (auto* w : live) {
        if (w->get_handle() == window) return w->get_frame();
    }
    return std::nullopt;
}

void headless_window_backend::set_window_frame(void* window, screen_rect frame) {
    for (auto& [w, f] : frames) {
        if (w == window) {
            f = frame;
            return;
        }
    }
    frames.emplace_back(window, frame);
}

std::unique_ptr<native_window> headless_window_backend::create_window(screen_rect content, std::string const& title,
                                                                      void* parent) {
    if (refuse_windows) return nullptr;
    ++created;
    // Handles look like X11 ids and never collide with host frames set above.
    void* handle = handle_from_x11(0x7f000000ul + static_cast<unsigned long>(created));
    return std::make_unique<headless_window>(shared_from_this(), handle, content, title, parent, close_on_pump);
}

}  // namespace ov1::platform
