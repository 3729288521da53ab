// Two editor windows open at once on two threads (as two OpenFX instances
// whose editors run on two render threads), each with a frame, a timer
// that paints and a view that counts clicks: synthetic clicks reach each in
// turn, each thread keeps its own dialog pump, and both close on the window
// manager's close request. Meant for the sanitizer builds as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "framework/window.h"
#include "platform/system/dialog.h"
#include "platform/toolkit/vstgui.h"

#include "tests/support/x11_editor.h"
#include "tests/support/xvfb.h"

namespace ov1 {
namespace {

using VSTGUI::CButtonState;
using VSTGUI::CPoint;
using VSTGUI::CRect;

class click_counter : public VSTGUI::CView {
public:
    click_counter(CRect const& r, std::atomic<int>& clicks) : CView(r), clicks(clicks) {}
    VSTGUI::CMouseEventResult onMouseDown(CPoint&, CButtonState const&) override {
        ++clicks;
        return VSTGUI::kMouseEventHandled;
    }

private:
    std::atomic<int>& clicks;
};

struct editor {
    std::string title;
    std::atomic<int> clicks{0};
    std::atomic<int> ticks{0};
    std::atomic<int> dialog_pumps{0};
    std::atomic<bool> shown{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> stop{false};  // the test gave up

    // The editor's thread: open, pump until the window closes, close.
    void run() {
        auto w = window_factory::get_instance("ov_icon")->create_window({300, 200}, title, nullptr);
        if (w) {
            auto frame = VSTGUI::makeOwned<VSTGUI::CFrame>(CRect(0, 0, 300, 200));
            frame->open(w->get_content_view());
            frame->setBackgroundColor(VSTGUI::CColor(40, 40, 40, 255));
            frame->addView(new click_counter(CRect(0, 0, 300, 200), clicks));
            auto timer = VSTGUI::makeOwned<VSTGUI::CVSTGUITimer>(
                [&](VSTGUI::CVSTGUITimer*) {
                    ++ticks;
                    frame->invalid();
                },
                10);
            platform::set_dialog_pump([this] { ++dialog_pumps; });
            w->begin_modal();
            shown = true;
            while (w->is_open() && !stop) w->pop_pending_messages();
            if (auto pump = platform::current_dialog_pump()) pump();
            platform::set_dialog_pump({});
            timer->stop();
            frame->close();
            w->close();
        }
        closed = true;
    }
};

using sorvane_testing::wait_until;

TEST(two_editors, open_on_two_threads_take_their_own_input_and_close) {
    if (testing::xvfb_display::get().empty()) GTEST_SKIP() << "no X server";
    Display* probe = sorvane_testing::open_display_for_walks(nullptr);
    ASSERT_NE(probe, nullptr);
    int event, error, major, minor;
    if (!XTestQueryExtension(probe, &event, &error, &major, &minor)) {
        XCloseDisplay(probe);
        GTEST_SKIP() << "no XTest";
    }
    window_factory::get_instance("ov_icon")->set_backend(nullptr);

    editor editors[2];
    editors[0].title = "editor one";
    editors[1].title = "editor two";
    std::thread threads[2] = {std::thread([&] { editors[0].run(); }), std::thread([&] { editors[1].run(); })};
    struct joiner {
        editor (&editors)[2];
        std::thread (&threads)[2];
        ~joiner() {
            for (int i = 0; i < 2; ++i) {
                if (!threads[i].joinable()) continue;
                editors[i].stop = true;
                threads[i].join();
            }
        }
    } join_at_exit{editors, threads};
    Window ids[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(wait_until([&] { return editors[i].shown.load() || editors[i].closed.load(); }));
        ASSERT_TRUE(wait_until([&] { return (ids[i] = sorvane_testing::find_window(probe, editors[i].title)) != 0; }));
        ASSERT_TRUE(sorvane_testing::wait_until_viewable(probe, ids[i]));
        // Side by side: both open in the middle of the screen. A window
        // manager moves the window's frame there, a moment later.
        XMoveWindow(probe, ids[i], 400 * i, 0);
    }
    int origin_x[2] = {0, 0}, origin_y[2] = {0, 0};
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(wait_until([&] {
            sorvane_testing::window_origin(probe, ids[i], origin_x[i], origin_y[i]);
            return origin_x[i] >= 400 * i && origin_x[i] < 400 * i + 50 && origin_y[i] < 50;
        })) << editors[i].title << " at " << origin_x[i] << ", " << origin_y[i];

    // Driven in turn: a click in each window reaches that editor only.
    for (int i = 0; i < 2; ++i) {
        XTestFakeMotionEvent(probe, DefaultScreen(probe), origin_x[i] + 150, origin_y[i] + 100, 0);
        XTestFakeButtonEvent(probe, 1, True, 0);
        XTestFakeButtonEvent(probe, 1, False, 0);
        XFlush(probe);
        EXPECT_TRUE(wait_until([&] { return editors[i].clicks.load() == 1; })) << editors[i].title;
        EXPECT_EQ(editors[1 - i].clicks.load(), i == 0 ? 0 : 1) << editors[1 - i].title;
    }
    EXPECT_TRUE(wait_until([&] { return editors[0].ticks.load() > 0 && editors[1].ticks.load() > 0; }));

    for (int i = 0; i < 2; ++i) sorvane_testing::request_close(probe, ids[i]);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(wait_until([&] { return editors[i].closed.load(); })) << editors[i].title;
    for (auto& t : threads) t.join();
    for (auto& e : editors) {
        EXPECT_TRUE(e.closed.load()) << e.title;
        EXPECT_EQ(e.dialog_pumps.load(), 1) << e.title << ": each thread has its own dialog pump";
    }
    XCloseDisplay(probe);
}

}  // namespace
}  // namespace ov1
