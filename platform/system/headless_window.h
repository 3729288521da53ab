// Windows without a display: the headless backend keeps screens, host-window
// frames and windows in memory so that tests can open, pump and close editor
// windows, post input events to their content views and script the user's
// close button. Main thread only, like real windows.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/native_window.h"

namespace ov1::platform {

class headless_window_backend;

class headless_view final : public native_view {
public:
    headless_view(int width, int height);
    void* get_display() const override { return nullptr; }
    unsigned long get_drawable() const override { return 0; }
    void* get_visual() const override { return nullptr; }
    int get_width() const override { return width; }
    int get_height() const override { return height; }
    void set_event_handler(event_handler h) override { handler = std::move(h); }
    void invalidate(int x, int y, int width, int height) override;

    void post(view_event e) { pending.push_back(std::move(e)); }
    // Input events are dropped when `take_input` is false.
    void deliver_pending(bool take_input);

private:
    int width;
    int height;
    event_handler handler;
    std::deque<view_event> pending;
};

class headless_window final : public native_window {
public:
    headless_window(std::shared_ptr<headless_window_backend> backend, void* handle, screen_rect content,
                    std::string title, void* parent, int close_on_pump);
    ~headless_window() override;

    native_view* get_content_view() override { return &view; }
    void* get_handle() const override { return handle; }
    screen_rect get_frame() const override { return frame; }
    bool is_visible() const override { return visible; }
    void hide() override { visible = false; }
    void center() override;
    bool pump(pump_mode mode = pump_mode::all) override;

    std::string const& get_title() const { return title; }
    void* get_parent() const { return parent; }
    // A window made with a parent is the parent's transient child and
    // carries the modal hint.
    bool is_modal_child() const { return parent != nullptr; }
    int get_pump_count() const { return pumps; }
    int get_center_count() const { return centers; }

    // As the window manager's close button: the next pump reports it.
    void request_close() { close_requested = true; }
    // Delivered to the content view's handler on the next pump.
    void post_event(view_event e) { view.post(std::move(e)); }

private:
    std::shared_ptr<headless_window_backend> backend;
    void* handle;
    screen_rect frame;
    screen_rect created_at;
    std::string title;
    void* parent;
    headless_view view;
    bool visible = true;
    bool close_requested = false;
    int close_on_pump;
    int pumps = 0;
    int centers = 0;
};

class headless_window_backend final : public native_window_backend,
                                      public std::enable_shared_from_this<headless_window_backend> {
public:
    // One 1920 x 1080 screen unless told otherwise.
    explicit headless_window_backend(std::vector<screen_rect> screens = {{0, 0, 1920, 1080}});

    std::vector<screen_rect> get_screens() override { return screens; }
    std::optional<screen_rect> get_window_frame(void* window) override;
    std::unique_ptr<native_window> create_window(screen_rect content, std::string const& title, void* parent) override;

    void set_screens(std::vector<screen_rect> s) { screens = std::move(s); }
    // The frame of a host window, by its handle.
    void set_window_frame(void* window, screen_rect frame);
    // Creation fails from now on, as a refusing window system would.
    void set_refuse_windows(bool refuse) { refuse_windows = refuse; }
    // Windows created from now on get a close request on their n-th pump
    // (0: never).
    void close_after_pumps(int n) { close_on_pump = n; }

    int get_created_count() const { return created; }
    int get_live_count() const { return static_cast<int>(live.size()); }
    // The newest window that still exists, or null.
    headless_window* get_last_window() const { return live.empty() ? nullptr : live.back(); }

private:
    friend class headless_window;
    std::vector<screen_rect> screens;
    std::vector<std::pair<void*, screen_rect>> frames;
    std::vector<headless_window*> live;
    bool refuse_windows = false;
    int close_on_pump = 0;
    int created = 0;
};

}  // namespace ov1::platform
