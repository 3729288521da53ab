// Screens and window frames in root-window coordinates (origin top left,
// y downwards), and the choice of the screen that shows most of a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ov1::platform {

struct screen_rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(screen_rect const&) const = default;
};

// Area of the intersection, 0 when the two do not overlap.
int64_t overlap_area(screen_rect const& a, screen_rect const& b);

// Which screen wins when two show equally much of a window.
enum class overlap_tie { earlier_screen, later_screen };

// Index of the screen showing most of `frame`; the main screen (index 0)
// when there is no frame or it meets no screen. `screens` must not be empty.
std::size_t screen_showing(std::vector<screen_rect> const& screens, std::optional<screen_rect> const& frame,
                           overlap_tie tie);

// Native window handles travel as void*: on X11 the window id.
inline void* handle_from_x11(unsigned long id) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
}
inline unsigned long x11_from_handle(void* handle) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle));
}

class screen_source {
public:
    virtual ~screen_source() = default;
    // The screens, main screen first; empty when none can be found.
    virtual std::vector<screen_rect> get_screens() = 0;
    // Where a native window (a handle as above) lies; nothing when unknown.
    virtual std::optional<screen_rect> get_window_frame(void* window) = 0;
};

// A fixed set of screens and window frames, for tests and tools.
class fixed_screen_source : public screen_source {
public:
    explicit fixed_screen_source(std::vector<screen_rect> screens);
    std::vector<screen_rect> get_screens() override;
    std::optional<screen_rect> get_window_frame(void* window) override;
    void set_window_frame(void* window, screen_rect frame);

private:
    std::vector<screen_rect> screens;
    std::vector<std::pair<void*, screen_rect>> frames;
};

// The screens of the X11 display named by $DISPLAY, over a connection of its
// own that closes with the object; null when no display can be opened.
std::shared_ptr<screen_source> open_x11_screen_source();

}  // namespace ov1::platform
