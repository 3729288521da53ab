// The editor's native window and its modal session, and the factory that
// creates windows centred on the screen that shows most of the host window.
// Everything here runs on the main thread.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/value_types.h"
#include "platform/system/native_window.h"

namespace ov1 {

class window {
public:
    window() = default;
    explicit window(std::unique_ptr<platform::native_window> native);
    // Closes the window as close() does.
    ~window();
    window(window const&) = delete;
    window& operator=(window const&) = delete;

    // Hides the native window when it is visible and releases it, also when
    // it was hidden already (the user's close hides it first); the modal
    // session ends with it. The record stays, without window or content view.
    void close();
    // A native window exists and is visible.
    bool is_open() const;
    // Starts the modal session and centres the window; a second call keeps
    // the first session.
    void begin_modal();
    // Ends the session; nothing without one.
    void end_modal();
    bool is_modal() const;
    // One step of the editor's message pump: with a session, the pending
    // events are handled and the step sleeps modal_step_sleep; then, with or
    // without a session, the pending events are handled once more. Events are
    // handled only while the window is visible; a close request from the
    // window manager ends the session and hides the window. False once the
    // connection to the window system is lost (the window is then not open
    // and the session has ended), else true.
    bool pop_pending_messages();
    // One step of the pump while a modal dialog of this thread is open over
    // the editor: the window goes on drawing (expose events, timers) and
    // takes no input; the window manager's close request is dropped.
    void pump_under_dialog();
    // The connection to the window system was lost while the window was
    // open: the editor ended with it. Stays true after close.
    bool connection_lost() const;

    // Where the toolkit's drawing surface attaches; null after close.
    platform::native_view* get_content_view() const { return content_view; }
    platform::native_window* get_native_window() const { return native.get(); }
    // The native handle (X11 window id) to use as parent of alerts; null
    // after close.
    void* get_handle() const { return native ? native->get_handle() : nullptr; }

    static constexpr std::chrono::milliseconds modal_step_sleep{25};

private:
    void take_pending_events();
    bool note_lost_connection();

    std::unique_ptr<platform::native_window> native;
    platform::native_view* content_view = nullptr;
    bool session = false;
    bool lost = false;
};

class window_factory {
public:
    // The one factory, created on first use; the icon name is not used.
    static window_factory* get_instance(std::string const& icon_name);

    // A shown window whose content area is one point smaller than `size` in
    // each direction, centred on the screen that shows most of `parent` (an
    // X11 window id, or null for none: the main screen), kept above the
    // parent as its modal child. Null when there is no display or the window
    // system refuses.
    std::shared_ptr<window> create_window(rect size, std::string const& title, void* parent);

    // Windows are made by this backend from now on; null goes back to the
    // X11 display, opened when the next window is created.
    void set_backend(std::shared_ptr<platform::native_window_backend> backend);
    std::shared_ptr<platform::native_window_backend> get_backend();

private:
    window_factory() = default;

    std::mutex mutex;
    std::shared_ptr<platform::native_window_backend> backend;
};

// The content rectangle, root coordinates, of a window asked for with `size`
// on the screen showing most of `parent_frame` (equal shares go to the later
// screen; no frame: the main screen, the first). `screens` must not be empty.
platform::screen_rect centred_content_rect(std::vector<platform::screen_rect> const& screens,
                                           std::optional<platform::screen_rect> const& parent_frame, rect size);

}  // namespace ov1
