// Overlap of rectangles and the choice of the screen that shows a window.
#include <gtest/gtest.h>

#include "platform/system/screens.h"

namespace ov1::platform {
namespace {

// Rectangles are x, y, width, height. Example: 0..100 and 50..150 on both axes overlap 50 by 50,
// which is 2500. Each pair is checked in both orders.
TEST(screens, overlap_area) {
    struct row {
        screen_rect a, b;
        int64_t area;
    };
    for (auto const& r : std::vector<row>{
             {{0, 0, 100, 100}, {50, 50, 100, 100}, 2500},
             {{0, 0, 100, 100}, {100, 0, 100, 100}, 0},  // touching edges
             {{0, 0, 100, 100}, {-10, -10, 5, 5}, 0},
             {{0, 0, 100, 100}, {10, 10, 0, 50}, 0},  // empty
             {{-1920, 0, 1920, 1080}, {-100, 10, 200, 20}, 2000},
             {{0, 0, 65535, 65535}, {0, 0, 65535, 65535}, int64_t{65535} * 65535},
         }) {
        EXPECT_EQ(overlap_area(r.a, r.b), r.area);
        EXPECT_EQ(overlap_area(r.b, r.a), r.area);
    }
}

// The screen with the largest overlap wins. Example: frame x 1800..2200 covers 120 by 100 on
// screen 0 and 280 by 100 on screen 1, so screen 1 wins.
TEST(screens, screen_showing_a_window) {
    std::vector<screen_rect> two_equal = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    std::vector<screen_rect> three = {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}, {-1280, 0, 1280, 1024}};
    struct row {
        char const* name;
        std::vector<screen_rect> screens;
        std::optional<screen_rect> frame;
        std::size_t earlier, later;  // chosen index for each tie rule
    };
    for (auto const& r : std::vector<row>{
             {"no frame: main", three, std::nullopt, 0, 0},
             {"on the third", three, screen_rect{-1000, 10, 300, 300}, 2, 2},
             {"mostly on the second", three, screen_rect{1800, 0, 400, 100}, 1, 1},
             {"equal halves", two_equal, screen_rect{1820, 0, 200, 100}, 0, 1},
             {"nowhere: main", three, screen_rect{10000, 10000, 5, 5}, 0, 0},
             {"empty frame: main", three, screen_rect{2000, 10, 0, 0}, 0, 0},
         }) {
        SCOPED_TRACE(r.name);
        // With no frame, no overlap or an empty frame, both tie rules give screen 0.
        EXPECT_EQ(screen_showing(r.screens, r.frame, overlap_tie::earlier_screen), r.earlier);
        EXPECT_EQ(screen_showing(r.screens, r.frame, overlap_tie::later_screen), r.later);
    }
}

TEST(screens, fixed_source_and_handles) {
    fixed_screen_source source({{0, 0, 800, 600}});
    void* w = handle_from_x11(0x1234);
    // A handle made from an X11 id gives back the same id, compared as unsigned long.
    EXPECT_EQ(x11_from_handle(w), 0x1234ul);
    EXPECT_EQ(source.get_window_frame(w), std::nullopt);
    source.set_window_frame(w, {1, 2, 3, 4});
    // A second set replaces the first frame rather than adding to it.
    source.set_window_frame(w, {5, 6, 7, 8});
    EXPECT_EQ(source.get_window_frame(w), (screen_rect{5, 6, 7, 8}));
    EXPECT_EQ(source.get_screens().size(), 1u);
}

}  // namespace
}  // namespace ov1::platform
