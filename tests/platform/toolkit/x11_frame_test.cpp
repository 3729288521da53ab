// The frame on a real X11 window (under Xvfb): what it draws reaches the
// window, and the option menu's popup window takes synthetic pointer input
// and stays within the screen, scrolling a longer list.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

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
    // A pixel of the window, or 0xdeadbeef while it is not on the screen
    // yet (a window manager maps it only once it has framed it; reading an
    // unmapped window would be an X error).
    unsigned long window_pixel(int x, int y) {
        auto id = reinterpret_cast<Window>(window->get_handle());
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(probe, id, &attributes) || attributes.map_state != IsViewable) return 0xdeadbeef;
        XImage* image = XGetImage(probe, id, x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return 0xdeadbeef;
        unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
        XDestroyImage(image);
        return p;
    }
    // An opened frame on the window with the kit's popup menus and a menu
    // at (20, 20)-(140, 40) of `titles`, drawn once.
    COptionMenu* menu_on_window(IControlListener* listener, std::vector<std::string> const& titles) {
        frame = makeOwned<CFrame>(CRect(0, 0, 300, 200));
        if (!frame->open(window->get_content_view())) return nullptr;
        GenericOptionMenuTheme theme;
        theme.backgroundColor = CColor(47, 47, 47, 252);
        frame->getPlatformFrame()->setupGenericOptionMenu(true, &theme);
        auto* menu = new COptionMenu(CRect(20, 20, 140, 40), listener, 5);
        for (auto const& title : titles) menu->addEntry(new CMenuItem(title));
        frame->addView(menu);
        if (!pump_until([&] { return window_pixel(5, 5) != 0xdeadbeef; })) return nullptr;
        return menu;
    }
    // Where the window's content lies on the screen.
    CPoint content_origin() {
        Window child;
        int rootX = 0, rootY = 0;
        XTranslateCoordinates(probe, reinterpret_cast<Window>(window->get_handle()), DefaultRootWindow(probe), 0, 0,
                              &rootX, &rootY, &child);
        return CPoint(rootX, rootY);
    }
    // Lets a popup window show and take its grab.
    void settle() {
        for (int i = 0; i < 10; ++i) {
            window->pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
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
    COptionMenu* menu = menu_on_window(&spy, {"Alpha", "Beta", "Gamma"});
    ASSERT_NE(menu, nullptr);
    menu->setCurrent(0);

    CPoint const origin = content_origin();
    int const rootX = static_cast<int>(origin.x), rootY = static_cast<int>(origin.y);
    click_at_root(rootX + 60, rootY + 30);
    ASSERT_TRUE(pump_until([&] { return frame->getPopup() != nullptr; }));
    CPoint gamma = frame->getPopup()->entryRect(2).getCenter();
    // Let the popup window show and take its grab, then click "Gamma".
    settle();
    click_at_root(rootX + static_cast<int>(gamma.x), rootY + static_cast<int>(gamma.y));
    EXPECT_TRUE(pump_until([&] { return frame->getPopup() == nullptr; }));
    EXPECT_EQ(menu->getCurrentIndex(), 2);
    EXPECT_EQ(spy.joined(), "b v2 e");
}

// 50 000 entries: the popup window is no taller than the screen, the wheel
// scrolls it, and a click picks an entry scrolled into view.
TEST_F(x11_fixture, option_menu_popup_window_of_a_huge_list_fits_the_screen_and_scrolls) {
    int event, error, major, minor;
    if (!XTestQueryExtension(probe, &event, &error, &major, &minor)) GTEST_SKIP() << "no XTest";
    ov1::testing::kit_spy spy;
    std::vector<std::string> titles;
    for (int i = 0; i < 50000; ++i) titles.push_back("Preset " + std::to_string(i));
    COptionMenu* menu = menu_on_window(&spy, titles);
    ASSERT_NE(menu, nullptr);

    CPoint const origin = content_origin();
    int const rootX = static_cast<int>(origin.x), rootY = static_cast<int>(origin.y);
    click_at_root(rootX + 60, rootY + 30);
    ASSERT_TRUE(pump_until([&] { return frame->getPopup() != nullptr; }));
    COptionMenuPopup* popup = frame->getPopup();
    int const screenHeight = DisplayHeight(probe, DefaultScreen(probe));
    EXPECT_LE(popup->getRect().getHeight(), screenHeight);
    EXPECT_GE(rootY + popup->getRect().top, 0);
    EXPECT_LE(rootY + popup->getRect().bottom, screenHeight);
    settle();

    CPoint const inside = popup->getRect().getCenter();
    XTestFakeMotionEvent(probe, DefaultScreen(probe), rootX + static_cast<int>(inside.x),
                         rootY + static_cast<int>(inside.y), 0);
    for (int i = 0; i < 5; ++i) {
        XTestFakeButtonEvent(probe, 5, True, 0);
        XTestFakeButtonEvent(probe, 5, False, 0);
    }
    XFlush(probe);
    ASSERT_TRUE(pump_until([&] { return frame->getPopup() && frame->getPopup()->getScrollOffset() > 0; }));
    int32_t const shown = popup->entryAt(inside);
    ASSERT_GT(shown, 0);
    click_at_root(rootX + static_cast<int>(inside.x), rootY + static_cast<int>(inside.y));
    EXPECT_TRUE(pump_until([&] { return frame->getPopup() == nullptr; }));
    EXPECT_EQ(menu->getCurrentIndex(), shown);
}

}  // namespace
}  // namespace VSTGUI
