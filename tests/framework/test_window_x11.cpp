// Editor windows on a real X server (the test's own Xvfb when no display is
// set): placement and window-manager hints as another client sees them, the
// pump delivering expose events, the window manager's close request ending
// the modal session. Skips when no X server can be had.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "framework/utils_linux.h"
#include "framework/window.h"
#include "platform/system/x11_connection.h"

// Xlib's macros (None, Bool, Status) go after every other header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/x11_editor.h"
#include "tests/support/xvfb.h"

namespace ov1 {
namespace {

using platform::view_event;

// A second client, playing the host application and the window manager.
class x11_window_test : public ::testing::Test {
protected:
    void SetUp() override {
        if (testing::xvfb_display::get().empty()) GTEST_SKIP() << "no X server";
        probe = sorvane_testing::open_display_for_walks(nullptr);
        ASSERT_NE(probe, nullptr);
        factory()->set_backend(nullptr);
    }
    void TearDown() override {
        factory()->set_backend(nullptr);
        if (probe) XCloseDisplay(probe);
    }

    static window_factory* factory() { return window_factory::get_instance("ov_icon"); }

    Window make_host_window(int x, int y, int w, int h) {
        Window id = XCreateSimpleWindow(probe, DefaultRootWindow(probe), x, y, w, h, 0, 0, 0);
        XMapWindow(probe, id);
        XSync(probe, False);
        return id;
    }

    std::vector<Atom> atoms_of(Window w, char const* property) {
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<Atom> out;
        if (XGetWindowProperty(probe, w, XInternAtom(probe, property, False), 0, 64, False, XA_ATOM, &type, &format,
                               &count, &after, &data) == Success &&
            data) {
            auto* a = reinterpret_cast<Atom*>(data);
            out.assign(a, a + count);
            XFree(data);
        }
        return out;
    }

    std::string utf8_title(Window w) {
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(probe, w, XInternAtom(probe, "_NET_WM_NAME", False), 0, 1024, False,
                               XInternAtom(probe, "UTF8_STRING", False), &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            out.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        return out;
    }

    // Anywhere in the tree: a window manager holds it in a frame.
    bool exists(Window w) {
        XSync(probe, False);
        std::vector<Window> level{DefaultRootWindow(probe)};
        while (!level.empty()) {
            std::vector<Window> next;
            for (Window p : level)
                for (Window c : sorvane_testing::children_of(probe, p)) {
                    if (c == w) return true;
                    next.push_back(c);
                }
            level = std::move(next);
        }
        return false;
    }

    // Where the window's content lies once it is shown: where it was put,
    // moved by a window manager's frame around it (the frame goes where
    // the window was asked for).
    platform::screen_rect expected_place(Window id, platform::screen_rect asked) {
        EXPECT_TRUE(sorvane_testing::wait_until_viewable(probe, id));
        if (sorvane_testing::window_manager_running(probe)) {
            int left = 0, top = 0;
            sorvane_testing::wait_until(
                [&] {
                    sorvane_testing::frame_offset(probe, id, left, top);
                    return left != 0 || top != 0;
                },
                std::chrono::seconds(10));
            asked.x += left;
            asked.y += top;
            // The window manager places the frame a moment after mapping it.
            sorvane_testing::wait_until(
                [&] {
                    int x = 0, y = 0;
                    sorvane_testing::window_origin(probe, id, x, y);
                    return x == asked.x && y == asked.y;
                },
                std::chrono::seconds(10));
        }
        return asked;
    }

    // Pumps until the condition holds, at most about two seconds.
    template <typename Pred>
    bool pump_until(window& w, Pred pred) {
        for (int i = 0; i < 80 && !pred(); ++i) {
            w.pop_pending_messages();
            if (!w.is_modal()) usleep(25000);
        }
        return pred();
    }

    Display* probe = nullptr;
};

TEST_F(x11_window_test, opens_pumps_and_ends_the_session_on_the_close_request) {
    Window host = make_host_window(100, 80, 400, 300);
    void* parent = platform::handle_from_x11(host);
    rect size{1000, 600};

    auto w = factory()->create_window(size, "Orvanta - Sorvane", parent);
    ASSERT_TRUE(w);
    auto* view = w->get_content_view();
    ASSERT_NE(view, nullptr);
    Window id = view->get_drawable();
    EXPECT_NE(view->get_display(), nullptr);
    EXPECT_NE(view->get_visual(), nullptr);
    EXPECT_EQ(platform::x11_from_handle(w->get_handle()), id);
    EXPECT_EQ(view->get_width(), 999);
    EXPECT_EQ(view->get_height(), 599);

    std::vector<view_event::kind> seen;
    view->set_event_handler([&](view_event const& e) { seen.push_back(e.type); });
    w->begin_modal();
    auto saw_expose = [&] { return std::count(seen.begin(), seen.end(), view_event::kind::expose) > 0; };
    ASSERT_TRUE(pump_until(*w, saw_expose));

    // Where it lies and what it tells the window manager, seen by another client.
    auto backend = factory()->get_backend();
    auto expected =
        expected_place(id, centred_content_rect(backend->get_screens(), backend->get_window_frame(parent), size));
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(probe, id, &a));
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(probe, id, a.root, 0, 0, &x, &y, &child);
    EXPECT_EQ((platform::screen_rect{x, y, a.width, a.height}), expected);
    EXPECT_EQ(a.map_state, IsViewable);
    Window transient_for = 0;
    EXPECT_TRUE(XGetTransientForHint(probe, id, &transient_for));
    EXPECT_EQ(transient_for, host);
    auto state = atoms_of(id, "_NET_WM_STATE");
    EXPECT_NE(std::find(state.begin(), state.end(), XInternAtom(probe, "_NET_WM_STATE_MODAL", False)), state.end());
    EXPECT_EQ(utf8_title(id), "Orvanta - Sorvane");
    auto protocols = atoms_of(id, "WM_PROTOCOLS");
    EXPECT_NE(std::find(protocols.begin(), protocols.end(), XInternAtom(probe, "WM_DELETE_WINDOW", False)),
              protocols.end());

    // The toolkit asks for a redraw.
    seen.clear();
    view->invalidate(0, 0, 10, 10);
    ASSERT_TRUE(pump_until(*w, saw_expose));

    // The window manager's close button.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = id;
    close.xclient.message_type = XInternAtom(probe, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(probe, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(probe, id, False, NoEventMask, &close);
    XFlush(probe);
    EXPECT_TRUE(pump_until(*w, [&] { return !w->is_modal(); }));
    EXPECT_FALSE(w->is_open());
    XSync(probe, False);
    ASSERT_TRUE(XGetWindowAttributes(probe, id, &a));
    EXPECT_EQ(a.map_state, IsUnmapped);

    // Closing releases the hidden window.
    EXPECT_TRUE(exists(id));
    w->close();
    EXPECT_FALSE(exists(id));
    XDestroyWindow(probe, host);
}

TEST_F(x11_window_test, unknown_parent_and_screen_queries_do_not_end_the_process) {
    void* bogus = platform::handle_from_x11(0x7ffffff0);
    auto w = factory()->create_window({800, 500}, "t", bogus);
    ASSERT_TRUE(w);
    auto backend = factory()->get_backend();
    auto screens = backend->get_screens();
    ASSERT_FALSE(screens.empty());
    EXPECT_EQ(backend->get_window_frame(bogus), std::nullopt);
    Window const id = platform::x11_from_handle(w->get_handle());
    EXPECT_EQ(w->get_native_window()->get_frame(),
              expected_place(id, centred_content_rect(screens, std::nullopt, {800, 500})));

    // The utilities read the same display.
    auto& utils = *static_cast<cutils_linux*>(iutils::get_instance());
    int width = 0, height = 0;
    utils.get_screen_dimensions(bogus, width, height);
    EXPECT_EQ(width, screens[0].width);
    EXPECT_EQ(height, screens[0].height);
    utils.get_screen_dimensions(w->get_handle(), width, height);
    EXPECT_EQ(width, screens[0].width);
    w->close();
}

}  // namespace
}  // namespace ov1
