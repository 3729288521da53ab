// The frame on a real X11 window (under Xvfb): what it draws reaches the
// window, and the option menu's popup window takes synthetic pointer input.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/system/native_window.h"
#include "tests/support/kit_testing.h"
// X11 last: its macros (None, Bool) clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "tests/support/xvfb.h"

namespace VSTGUI {
namespace {

struct x11_fixture : ::testing::Test {
    void SetUp() override {
        if (ov1::testing::xvfb_display::get().empty()) GTEST_SKIP() << "no X server";
        backend = ov1::platform::open_x11_window_backend();
        ASSERT_TRUE(backend);
        window = backend->create_window({100, 100, 300, 200}, "kit", nullptr);
        ASSERT_TRUE(window);
        probe = XOpenDisplay(nullptr);
        ASSERT_NE(probe, nullptr);
    }
    void TearDown() override {
        if (frame) frame->close();
        frame = nullptr;
        window.reset();
        if (probe) XCloseDisplay(probe);
    }
    // Pumps until `done` or a few seconds pass.
    template <class F>
    bool pump_until(F done) {
        for (int i = 0; i < 200; ++i) {
            window->pump();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    unsigned long window_pixel(int x, int y) {
        auto id = reinterpret_cast<Window>(window->get_handle());
        XImage* image = XGetImage(probe, id, x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return 0xdeadbeef;
        unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
        XDestroyImage(image);
        return p;
    }
    void click_at_root(int x, int y) {
        XTestFakeMotionEvent(probe, DefaultScreen(probe), x, y, 0);
        XTestFakeButtonEvent(probe, 1, True, 0);
        XTestFakeButtonEvent(probe, 1, False, 0);
        XFlush(probe);
    }

    std::shared_ptr<ov1::platform::native_window_backend> backend;
    std::unique_ptr<ov1::platform::native_window> window;
    SharedPointer<CFrame> frame;
    Display* probe = nullptr;
};

TEST_F(x11_fixture, frame_draws_into_the_window) {
    frame = makeOwned<CFrame>(CRect(0, 0, 150, 100));
    ASSERT_TRUE(frame->open(window->get_content_view()));
    EXPECT_FALSE(frame->getPlatformFrame()->isOffscreen());
    frame->setZoom(2);  // 300 × 200 pixels
    frame->setBackgroundColor(CColor(47, 47, 47, 255));
    auto* box = new CViewContainer(CRect(100, 50, 150, 100));
    box->setBackgroundColor(CColor(26, 186, 0, 255));
    frame->addView(box);
    EXPECT_TRUE(pump_until([&] { return window_pixel(250, 150) == 0x1aba00; }));
    EXPECT_EQ(window_pixel(10, 10), 0x2f2f2fu);
    EXPECT_EQ(window_pixel(199, 99), 0x2f2f2fu);
    EXPECT_EQ(window_pixel(200, 100), 0x1aba00u);
}

TEST_F(x11_fixture, option_menu_popup_window_takes_a_synthetic_click) {
    int event, error, major, minor;
    if (!XTestQueryExtension(probe, &event, &error, &major, &minor)) GTEST_SKIP() << "no XTest";
    ov1::testing::kit_spy spy;
    frame = makeOwned<CFrame>(CRect(0, 0, 300, 200));
    ASSERT_TRUE(frame->open(window->get_content_view()));
    GenericOptionMenuTheme theme;
    theme.backgroundColor = CColor(47, 47, 47, 252);
    frame->getPlatformFrame()->setupGenericOptionMenu(true, &theme);
    auto* menu = new COptionMenu(CRect(20, 20, 140, 40), &spy, 5);
    for (char const* title : {"Alpha", "Beta", "Gamma"}) menu->addEntry(title);
    menu->setCurrent(0);
    frame->addView(menu);
    ASSERT_TRUE(pump_until([&] { return window_pixel(5, 5) != 0xdeadbeef; }));

    // Where the window's content lies on the screen.
    Window child;
    int rootX = 0, rootY = 0;
    XTranslateCoordinates(probe, reinterpret_cast<Window>(window->get_handle()), DefaultRootWindow(probe), 0, 0,
                          &rootX, &rootY, &child);
    click_at_root(rootX + 60, rootY + 30);
    ASSERT_TRUE(pump_until([&] { return frame->getPopup() != nullptr; }));
    CPoint gamma = frame->getPopup()->entryRect(2).getCenter();
    // Let the popup window show and take its grab, then click "Gamma".
    for (int i = 0; i < 10; ++i) {
        window->pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    click_at_root(rootX + static_cast<int>(gamma.x), rootY + static_cast<int>(gamma.y));
    EXPECT_TRUE(pump_until([&] { return frame->getPopup() == nullptr; }));
    EXPECT_EQ(menu->getCurrentIndex(), 2);
    EXPECT_EQ(spy.joined(), "b v2 e");
}

}  // namespace
}  // namespace VSTGUI
