// The screen that shows most of a window, and the fixed screen source of
// tests and tools.
#include "platform/system/screens.h"

#include <algorithm>

#include "platform/system/native_window.h"

namespace ov1::platform {

// Edges are summed in 64 bits, so x + width cannot overflow int. Example: {0,0,100,100} and
// {50,50,100,100} give left 50, right 100, top 50, bottom 100, area 2500.
int64_t overlap_area(screen_rect const& a, screen_rect const& b) {
    int64_t left = std::max<int64_t>(a.x, b.x);
    int64_t top = std::max<int64_t>(a.y, b.y);
    int64_t right = std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
    int64_t bottom = std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
    if (right <= left || bottom <= top) return 0;
    return (right - left) * (bottom - top);
}

// Only positive overlaps count, so a frame that meets no screen keeps index 0. With equal areas,
// earlier_screen keeps the first match because only a larger area replaces it; later_screen also
// replaces on equality, so the last match wins.
std::size_t screen_showing(std::vector<screen_rect> const& screens, std::optional<screen_rect> const& frame,
                           overlap_tie tie) {
    std::size_t chosen = 0;
    if (!frame) return chosen;
    int64_t best = 0;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        int64_t area = overlap_area(screens[i], *frame);
        if (area <= 0) continue;
        if (area > best || (tie == overlap_tie::later_screen && area == best)) {
            best = area;
            chosen = i;
        }
    }
    return chosen;
}

fixed_screen_source::fixed_screen_source(std::vector<screen_rect> s) : screens(std::move(s)) {}

std::vector<screen_rect> fixed_screen_source::get_screens() {
    return screens;
}

std::optional<screen_rect> fixed_screen_source::get_window_frame(void* window) {
    for (auto const& [w, f] : frames) {
        if (w == window) return f;
    }
    return std::nullopt;
}

// Replaces the frame of a known handle, else appends it, so each handle is stored at most once.
void fixed_screen_source::set_window_frame(void* window, screen_rect frame) {
    for (auto& [w, f] : frames) {
        if (w == window) {
            f = frame;
            return;
        }
    }
    frames.emplace_back(window, frame);
}

// The X11 window backend serves as the screen source, and its null result passes through when no
// display opens.
std::shared_ptr<screen_source> open_x11_screen_source() {
    return open_x11_window_backend();
}

}  // namespace ov1::platform
