// Editor windows on X servers of the test's own: one that goes away while a
// frame draws into the window (the process goes on, only the window ends),
// a 16-bit display (the frame's colours reach the window) and an 8-bit one
// (no window, and the log says why). Skips when Xvfb cannot be started.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "framework/window.h"
#include "platform/toolkit/vstgui.h"
#include "tests/support/log_capture.h"

// Xlib's macros (None, Bool, Status) go after every other header.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/xvfb.h"

namespace ov1 {
namespace {

using VSTGUI::CColor;
using VSTGUI::CRect;

// $DISPLAY names the test's server while it lives.
struct display_for_test {
    explicit display_for_test(std::string const& name) {
        if (char const* d = std::getenv("DISPLAY")) saved = d;
        ::setenv("DISPLAY", name.c_str(), 1);
    }
    ~display_for_test() {
        if (saved.empty())
            ::unsetenv("DISPLAY");
        else
            ::setenv("DISPLAY", saved.c_str(), 1);
    }
    std::string saved;
};

class x11_server_test : public ::testing::Test {
protected:
    // False when the server does not start.
    bool start(std::string const& screen) {
        server = std::make_unique<testing::xvfb_server>(screen);
        if (server->get_name().empty()) return false;
        display = std::make_unique<display_for_test>(server->get_name());
        factory()->set_backend(platform::open_x11_window_backend());
        return true;
    }
    void TearDown() override {
        if (frame) frame->close();
        frame = nullptr;
        if (w) w->close();
        w.reset();
        factory()->set_backend(nullptr);
        if (probe) XCloseDisplay(probe);
    }
    static window_factory* factory() { return window_factory::get_instance("ov_icon"); }

    // A window with a frame of three coloured boxes, 100 units each, drawn
    // at one pixel per unit.
    void open_window_with_boxes(CColor const (&colours)[3]) {
        w = factory()->create_window({301, 101}, "boxes", nullptr);
        ASSERT_TRUE(w);
        frame = VSTGUI::makeOwned<VSTGUI::CFrame>(CRect(0, 0, 300, 100));
        ASSERT_TRUE(frame->open(w->get_content_view()));
        ASSERT_FALSE(frame->getPlatformFrame()->isOffscreen());
        for (int i = 0; i < 3; ++i) {
            auto* box = new VSTGUI::CViewContainer(CRect(100 * i, 0, 100 * i + 100, 100));
            box->setBackgroundColor(colours[i]);
            frame->addView(box);
        }
        probe = XOpenDisplay(server->get_name().c_str());
        ASSERT_NE(probe, nullptr);
    }
    // The window's pixel as the server keeps it; ~0 when unreadable.
    unsigned long pixel(int x, int y) {
        auto id = static_cast<Window>(platform::x11_from_handle(w->get_handle()));
        XImage* image = XGetImage(probe, id, x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return ~0ul;
        unsigned long const p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return p;
    }
    // Pumps until the box's middle shows `expected`, a few seconds at most.
    bool shows(int box, unsigned long expected) {
        for (int i = 0; i < 200; ++i) {
            w->pop_pending_messages();
            if (pixel(100 * box + 50, 50) == expected) return true;
            usleep(10000);
        }
        return false;
    }

    std::unique_ptr<testing::xvfb_server> server;
    std::unique_ptr<display_for_test> display;
    std::shared_ptr<window> w;
    VSTGUI::SharedPointer<VSTGUI::CFrame> frame;
    Display* probe = nullptr;
};

TEST_F(x11_server_test, losing_the_server_ends_the_editor_window_and_nothing_else) {
    if (!start("640x480x24")) GTEST_SKIP() << "no Xvfb";
    sorvane_testing::log_capture log;
    ASSERT_NO_FATAL_FAILURE(
        open_window_with_boxes({CColor(47, 47, 47, 255), CColor(26, 186, 0, 255), CColor(255, 0, 128, 255)}));
    w->begin_modal();
    ASSERT_TRUE(shows(1, 0x1aba00));
    XCloseDisplay(probe);
    probe = nullptr;

    server->kill();
    bool pumping = true;
    for (int i = 0; i < 100 && pumping; ++i) {
        frame->invalid();  // asks for drawing on every pass
        pumping = w->pop_pending_messages();
    }
    EXPECT_FALSE(pumping);
    EXPECT_TRUE(w->connection_lost());
    EXPECT_FALSE(w->is_open());
    EXPECT_FALSE(w->is_modal());
    // Nothing is drawn or asked for any more.
    frame->invalid();
    frame->idle();
    EXPECT_FALSE(w->pop_pending_messages());
    frame->close();
    frame = nullptr;
    w->close();
    EXPECT_TRUE(w->connection_lost());

    auto lines = log.taken();
    auto const said = std::count_if(lines.begin(), lines.end(), [&](std::string const& l) {
        return l.find("connection to the X display " + server->get_name() + " was lost") != std::string::npos;
    });
    EXPECT_EQ(said, 1) << "one line says why the editor ended";
    // No window can open on a server that is gone.
    EXPECT_EQ(factory()->create_window({300, 200}, "again", nullptr), nullptr);
}

TEST_F(x11_server_test, a_16_bit_display_shows_the_frames_colours) {
    if (!start("1280x1024x16")) GTEST_SKIP() << "no Xvfb";
    // Red and blue in 5 bits, green in 6, each the nearest level.
    CColor const colours[3] = {CColor(47, 47, 47, 255), CColor(26, 186, 0, 255), CColor(255, 0, 128, 255)};
    unsigned long const expected[3] = {(6ul << 11) | (12ul << 5) | 6ul, (3ul << 11) | (46ul << 5), (31ul << 11) | 16ul};
    ASSERT_NO_FATAL_FAILURE(open_window_with_boxes(colours));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(shows(i, expected[i])) << "box " << i << ": " << std::hex << pixel(100 * i + 50, 50);
}

TEST_F(x11_server_test, a_display_that_cannot_be_drawn_opens_no_window_and_says_why) {
    if (!start("1024x768x8")) GTEST_SKIP() << "no Xvfb";
    sorvane_testing::log_capture log;
    EXPECT_EQ(factory()->create_window({300, 200}, "colour map", nullptr), nullptr);
    auto lines = log.taken();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("cannot draw on the X display " + server->get_name()), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("PseudoColor"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace ov1
