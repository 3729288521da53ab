// The editor's native window with its modal session, and the window factory
// that centres new windows on the screen showing most of the host window.
#include "framework/window.h"

#include <cmath>
#include <thread>

namespace ov1 {

window::window(std::unique_ptr<platform::native_window> n) : native(std::move(n)) {
    if (native) content_view = native->get_content_view();
}

window::~window() {
    close();
}

// The session ends and the lost-connection latch is read while the native window still exists,
// because connection_lost() can no longer ask it afterwards. Moving it into a local leaves native
// null before the hide runs, and the native window is destroyed when the function returns.
void window::close() {
    session = false;
    if (!native) return;
    note_lost_connection();
    auto released = std::move(native);
    content_view = nullptr;
    if (released->is_visible()) released->hide();
}

bool window::is_open() const {
    return native && native->is_visible();
}

void window::begin_modal() {
    if (session || !native) return;
    session = true;
    native->center();
}

void window::end_modal() {
    session = false;
}

bool window::is_modal() const {
    return session;
}

// Once set, lost stays true for the life of this object. From then on every later call also ends
// the session.
bool window::note_lost_connection() {
    if (!lost && native && native->connection_lost()) lost = true;
    if (lost) session = false;
    return lost;
}

void window::take_pending_events() {
    if (!native || !native->is_visible() || !native->pump()) return;
    // The window manager's close button stops the session and hides the window.
    session = false;
    native->hide();
}

// The sleep happens only when the session survived the first pass. A close request handled there
// skips the 25 ms wait, and the lost connection is checked again after each pass.
bool window::pop_pending_messages() {
    if (note_lost_connection()) return false;
    if (session) {
        take_pending_events();
        if (note_lost_connection()) return false;
        if (session) std::this_thread::sleep_for(modal_step_sleep);
    }
    take_pending_events();
    return !note_lost_connection();
}

// The pump uses redraw_only mode, so input stays with the modal dialog while the editor keeps
// drawing.
void window::pump_under_dialog() {
    if (note_lost_connection() || !native || !native->is_visible()) return;
    native->pump(platform::pump_mode::redraw_only);
    note_lost_connection();
}

bool window::connection_lost() const {
    return lost || (native && native->connection_lost());
}

// Each offset is half the screen's spare room, rounded up. For example, a 1366-wide screen and a
// 1025-wide request give ceil(170.5) = 171.
platform::screen_rect centred_content_rect(std::vector<platform::screen_rect> const& screens,
                                           std::optional<platform::screen_rect> const& parent_frame, rect size) {
    auto const& screen = screens[platform::screen_showing(screens, parent_frame, platform::overlap_tie::later_screen)];
    int x = static_cast<int>(std::ceil((static_cast<double>(screen.width) - size.width) * 0.5));
    int y = static_cast<int>(std::ceil((static_cast<double>(screen.height) - size.height) * 0.5));
    return {screen.x + x, screen.y + y, size.width - 1, size.height - 1};
}

window_factory* window_factory::get_instance(std::string const& icon_name) {
    (void)icon_name;
    static window_factory instance;
    return &instance;
}

void window_factory::set_backend(std::shared_ptr<platform::native_window_backend> b) {
    std::lock_guard lock(mutex);
    backend = std::move(b);
}

// The backend is created lazily under the mutex. A null result leaves backend null, so the next
// call tries to open the display again.
std::shared_ptr<platform::native_window_backend> window_factory::get_backend() {
    std::lock_guard lock(mutex);
    if (!backend) backend = platform::open_x11_window_backend();
    return backend;
}

// The parent's frame is asked for only when a parent is given. Without one the frame stays empty
// and the window is centred on the first screen.
std::shared_ptr<window> window_factory::create_window(rect size, std::string const& title, void* parent) {
    auto b = get_backend();
    if (!b) return nullptr;
    auto screens = b->get_screens();
    if (screens.empty()) return nullptr;
    std::optional<platform::screen_rect> parent_frame;
    if (parent != nullptr) parent_frame = b->get_window_frame(parent);
    auto content = centred_content_rect(screens, parent_frame, size);
    auto native = b->create_window(content, title, parent);
    if (!native) return nullptr;
    return std::make_shared<window>(std::move(native));
}

}  // namespace ov1
