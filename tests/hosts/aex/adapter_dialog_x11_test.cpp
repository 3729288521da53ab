// The options dialog on a real X server: the editor window it opens takes
// synthetic pointer input, and what the user set there is written back when
// the window manager closes it; the toolbar's Close cancels it instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <unistd.h>

#include "framework/window.h"
#include "hosts/aex/adapter.h"
#include "hosts/aex/pixel_convert.h"
#include "platform/system/dialog.h"
#include "tests/hosts/aex/adapter_env.h"

// Last: Xlib's macros (None, Bool) would break the test framework's headers.
#include "tests/support/x11_editor.h"
#include "tests/support/xvfb.h"

namespace aex_test {
namespace {

// A connection of the test's own to the X server, with XTest; editor windows
// on that server, and no window or dialog backend left behind for other tests.
class DialogOnAnXServer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string const display = ov1::testing::xvfb_display::get();
        if (display.empty()) {
            skip_reason = "no X server";
            return;
        }
        d = sorvane_testing::open_display_for_walks(display.c_str());
        ASSERT_NE(d, nullptr);
        if (!sorvane_testing::has_xtest(d)) {
            XCloseDisplay(d);
            d = nullptr;
            skip_reason = "no XTest";
        }
        ov1::window_factory::get_instance("ov_icon")->set_backend(nullptr);
    }
    void TearDown() override {
        if (d) XCloseDisplay(d);
        ov1::window_factory::get_instance("ov_icon")->set_backend(nullptr);
        ov1::platform::set_dialog_backend(nullptr);
    }

    // The editor window the dialog opens once it is shown, 0 when none came
    // within a minute or the dialog ended first.
    Window wait_for_editor(std::future<PF_Err>& dialog, std::string const& title) {
        Window editor = 0;
        auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!editor && std::chrono::steady_clock::now() < give_up &&
               dialog.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            editor = sorvane_testing::find_window(d, title);
        if (editor && !sorvane_testing::wait_until_viewable(d, editor)) return 0;
        return editor;
    }

    // Closes the editor of `dialog` when a failed step leaves it open.
    auto closer(std::future<PF_Err>& dialog, std::vector<std::string> titles) {
        return sorvane_testing::close_when_left(d, std::move(titles), [&dialog] {
            return !dialog.valid() || dialog.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
    }

    Display* d = nullptr;
    std::string skip_reason;
};

// A user's session on a real X server: the dialog opens the editor window
// over the input frame; the wheel pad is dragged up and to the right and the
// Luminance slider's handle to the left with XTest, and the window is closed
// as a window manager does. The host then holds the new Angle, Strength and
// Luminance, the sequence data the state, the editor's last preview is the
// frame through those values, and the host's next render differs from the
// one before the dialog.
TEST_F(DialogOnAnXServer, DraggingThePadAndASliderIsWrittenBack) {
    if (!d) GTEST_SKIP() << skip_reason;

    adapter_host host;
    auto spy = std::make_shared<spy_effect>();
    instance_id const id = add_spy_instance(*host, spy);
    constexpr A_long width = 480, height = 270;
    fake_world in = sample_frame(width, height, world_depth::bits8);
    fake_world before(width, height, world_depth::bits8);
    ASSERT_EQ(host->render_frame(id, in, before), PF_Err_NONE);
    host->set_input(id, in);

    auto dialog = std::async(std::launch::async, [&] { return host->do_dialog(id); });
    std::string const title = spy->get_vendor() + " - " + spy->get_name();
    auto const close_at_exit = closer(dialog, {title});
    Window const editor = wait_for_editor(dialog, title);
    ASSERT_NE(editor, 0u) << "no editor window appeared";
    sorvane_testing::wait_until_drawn(d, editor);
    sorvane_testing::editor_geometry const g = sorvane_testing::geometry_of(d, editor);
    ASSERT_GT(g.height, 64 + 449 + 60 * 2 + 30) << "the sliders must be in view";

    double const to_x = g.pad_centre_x() + 90, to_y = g.pad_centre_y() - 40;
    sorvane_testing::drag(d, editor, g.pad_centre_x(), g.pad_centre_y(), to_x, to_y);
    double angle = 0, strength = 0;
    g.pad_angle_strength(to_x, to_y, angle, strength);
    double const handle = g.slider_handle_x(100);
    sorvane_testing::drag(d, editor, handle, g.slider_handle_y(2), handle - 64, g.slider_handle_y(2));
    double const luminance = 100 - 200 * 64 / 289.0;

    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    sorvane_testing::snapshot_window(d, editor, "DialogOnAnXServer.DraggingThePadAndASlider");
    EXPECT_EQ(dialog.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "the dialog waits";
    sorvane_testing::request_close(d, editor);
    ASSERT_EQ(dialog.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "closing did not end it";
    EXPECT_EQ(dialog.get(), PF_Err_NONE);

    EXPECT_NEAR(host->param(id, angle_index).u.fs_d.value, angle, 1.0);
    EXPECT_NEAR(host->param(id, strength_index).u.fs_d.value, strength, 1.0);
    EXPECT_NEAR(host->param(id, luminance_index).u.fs_d.value, luminance, 1.0);
    EXPECT_EQ(host->param(id, hue_index).u.fs_d.value, 100.0) << "untouched";
    auto const data = host->sequence_bytes(id);
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + 16, data.end()), spy->get_state());

    auto ui = std::dynamic_pointer_cast<sorvane_testing::recording_view>(spy->get_view());
    ASSERT_NE(ui, nullptr);
    auto const shown = ui->get_preview_copy();
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->width, static_cast<std::uint32_t>(width));
    for (A_long y : {0, 135, 269})
        for (A_long x : {0, 240, 479}) {
            ov1::argb_float const src = ov1::aex::to_float(in.at8(x, y));
            ov1::argb_float want{}, got{};
            spy->process_pixel(x, y, &src, &want);
            std::memcpy(&got, shown->data + static_cast<std::size_t>(y) * shown->row_bytes + x * 16u, 16);
            EXPECT_EQ(got, want) << x << ", " << y;
        }

    fake_world after(width, height, world_depth::bits8);
    ASSERT_EQ(host->render_frame(id, in, after), PF_Err_NONE);
    int changed = 0;
    for (A_long y = 0; y < height; ++y)
        for (A_long x = 0; x < width; ++x)
            changed += std::memcmp(&after.at8(x, y), &before.at8(x, y), sizeof(PF_Pixel8)) != 0;
    EXPECT_GT(changed, width * height / 2);
}

// The toolbar's Close after the pad was dragged: the dialog ends, and the
// host and the sequence data hold the values the editor opened with. With an
// alert of the editor up when Close is clicked (the theme import's "no
// folder" notice, held open until the test lets it go), the dialog still ends
// the same way; a Close that the open alert kept from the editor is given
// again afterwards.
TEST_F(DialogOnAnXServer, TheToolbarsCloseCancelsTheEdits) {
    if (!d) GTEST_SKIP() << skip_reason;

    for (bool const with_alert : {false, true}) {
        SCOPED_TRACE(with_alert ? "with an alert up" : "plain");
        std::atomic<bool> alert_up{false}, released{false};
        auto dialogs = std::make_shared<ov1::platform::scripted_dialog_backend>();
        dialogs->during_dialog = [&] {
            if (dialogs->alerts.empty()) return;  // the folder chooser: cancelled at once
            alert_up = true;
            auto const by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!released && std::chrono::steady_clock::now() < by) {
                if (auto pump = ov1::platform::current_dialog_pump()) pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        };
        ov1::platform::set_dialog_backend(dialogs);

        adapter_host host;
        auto spy = std::make_shared<spy_effect>();
        instance_id const id = add_spy_instance(*host, spy);
        fake_world in = sample_frame(160, 90, world_depth::bits8);
        host->set_input(id, in);
        double const angle = host->param(id, angle_index).u.fs_d.value;
        double const strength = host->param(id, strength_index).u.fs_d.value;
        auto const state_before = spy->get_state();

        auto dialog = std::async(std::launch::async, [&] { return host->do_dialog(id); });
        std::string const title = spy->get_vendor() + " - " + spy->get_name();
        auto const close_at_exit = closer(dialog, {title});
        Window const editor = wait_for_editor(dialog, title);
        ASSERT_NE(editor, 0u) << "no editor window appeared";
        sorvane_testing::wait_until_drawn(d, editor);
        sorvane_testing::editor_geometry const g = sorvane_testing::geometry_of(d, editor);
        sorvane_testing::drag(d, editor, g.pad_centre_x(), g.pad_centre_y(), g.pad_centre_x() + 90,
                              g.pad_centre_y() - 40);
        if (with_alert) {
            sorvane_testing::click(d, editor, g.import_button_x(), g.import_button_y);
            auto const by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!alert_up && std::chrono::steady_clock::now() < by)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_TRUE(alert_up) << "no alert came up";
        }
        sorvane_testing::click(d, editor, g.close_button_x(), g.close_button_y);
        if (with_alert) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            released = true;
            if (dialog.wait_for(std::chrono::seconds(5)) != std::future_status::ready &&
                sorvane_testing::find_window(d, spy->get_vendor() + " - " + spy->get_name()) == editor)
                sorvane_testing::click(d, editor, g.close_button_x(), g.close_button_y);
        }
        ASSERT_EQ(dialog.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "Close did not end it";
        EXPECT_EQ(dialog.get(), PF_Err_NONE);
        ov1::platform::set_dialog_backend(nullptr);

        EXPECT_EQ(host->param(id, angle_index).u.fs_d.value, angle) << "the drag was not cancelled";
        EXPECT_EQ(host->param(id, strength_index).u.fs_d.value, strength);
        EXPECT_EQ(spy->get_state(), state_before);
        auto const data = host->sequence_bytes(id);
        EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + 16, data.end()), state_before);
        EXPECT_EQ(dialogs->alerts.size(), with_alert ? 1u : 0u);
    }
}


// Switches $DISPLAY and the editor's window system to another X server for
// a while.
struct use_display {
    std::string saved;
    bool had = false;
    explicit use_display(std::string const& name) {
        if (char const* v = std::getenv("DISPLAY")) had = true, saved = v;
        ::setenv("DISPLAY", name.c_str(), 1);
        ov1::window_factory::get_instance("ov_icon")->set_backend(nullptr);
    }
    ~use_display() {
        if (had)
            ::setenv("DISPLAY", saved.c_str(), 1);
        else
            ::unsetenv("DISPLAY");
        ov1::window_factory::get_instance("ov_icon")->set_backend(nullptr);
    }
    use_display(use_display const&) = delete;
    use_display& operator=(use_display const&) = delete;
};

// File dialogs are zenity's; alerts are only counted.
struct zenity_files final : ov1::platform::dialog_backend {
    ov1::platform::tool_dialog_backend zenity{ov1::platform::dialog_tool::zenity, "zenity"};
    std::atomic<int> alerts{0};
    bool alert(ov1::platform::alert_request const&, ov1::platform::dialog_pump const&) override {
        ++alerts;
        return true;
    }
    ov1::platform::file_answer choose_file(ov1::platform::file_request const& r,
                                           ov1::platform::dialog_pump const& pump) override {
        return zenity.choose_file(r, pump);
    }
};

// The band under the theme import button where the tooltip of a pointer
// resting on the button shows (kept inside the editor, it reaches the
// right edge), window pixels.
struct band {
    int x, y, width, height;
};

band tooltip_band(sorvane_testing::editor_geometry const& g) {
    int const x = std::max(0, static_cast<int>(g.import_button_x()) - 160);
    return {x, static_cast<int>(g.import_button_y) + 4, g.width - x, 48};
}

// Pixels of the tooltip's pale yellow, which nothing else in the editor
// has, in that band.
int tooltip_pixels(Display* d, Window editor, band const& b) {
    XImage* image = XGetImage(d, editor, b.x, b.y, static_cast<unsigned>(b.width), static_cast<unsigned>(b.height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return -1;
    int n = 0;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) n += (XGetPixel(image, x, y) & 0xFFFFFF) == 0xFFFFE1;
    XDestroyImage(image);
    return n;
}

// The real folder chooser (zenity) over the editor, on X servers of the
// test's own. On a desktop with a window manager (openbox) the user clicks
// the editor while the chooser is open, on the preview and on the editor's
// title bar; without one, another program raises the editor. Each time the
// chooser comes to lie above the editor again and has the focus, so the
// user sees what the editor waits for. The import button's tooltip, shown
// as the user clicks it, goes with the click (also one where the pointer
// slips a pixel) and stays away while the chooser is open and after it.
// Closing the chooser cancels the import ("no folder" notice), and the
// editor then closes as usual.
TEST(RealFolderChooser, StaysAboveTheEditorWithAndWithoutAWindowManager) {
    if (::access("/usr/bin/openbox", X_OK) != 0 || ::access("/usr/bin/zenity", X_OK) != 0)
        GTEST_SKIP() << "no openbox or zenity";
    for (bool const managed : {true, false}) {
        SCOPED_TRACE(managed ? "openbox" : "no window manager, a click that slips");
        ov1::testing::xvfb_server server;
        if (server.get_name().empty()) GTEST_SKIP() << "no Xvfb";
        std::optional<ov1::testing::window_manager> wm;
        if (managed) {
            wm.emplace(server.get_name());
            ASSERT_TRUE(wm->running()) << "openbox did not start";
        }
        use_display display(server.get_name());
        Display* d = sorvane_testing::open_display_for_walks(server.get_name().c_str());
        ASSERT_NE(d, nullptr);
        struct closer_of_display {
            Display* d;
            ~closer_of_display() { XCloseDisplay(d); }
        } close_display{d};
        if (!sorvane_testing::has_xtest(d)) GTEST_SKIP() << "no XTest";
        auto dialogs = std::make_shared<zenity_files>();
        ov1::platform::set_dialog_backend(dialogs);
        struct backend_reset {
            ~backend_reset() { ov1::platform::set_dialog_backend(nullptr); }
        } reset_backend;

        adapter_host host;
        auto spy = std::make_shared<spy_effect>();
        instance_id const id = add_spy_instance(*host, spy);
        fake_world in = sample_frame(160, 90, world_depth::bits8);
        host->set_input(id, in);
        std::string const title = spy->get_vendor() + " - " + spy->get_name(),
                          chooser_title = "Select Folder with Theme";

        auto dialog = std::async(std::launch::async, [&] { return host->do_dialog(id); });
        auto const close_at_exit = sorvane_testing::close_when_left(d, {chooser_title, title}, [&dialog] {
            return !dialog.valid() || dialog.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        Window editor = 0;
        ASSERT_TRUE(sorvane_testing::wait_until([&] { return (editor = sorvane_testing::find_window(d, title)) != 0; }))
            << "no editor window appeared";
        sorvane_testing::wait_until_drawn(d, editor);
        sorvane_testing::editor_geometry const g = sorvane_testing::geometry_of(d, editor);

        // The pointer rests on the import button until its tooltip shows.
        band const tip = tooltip_band(g);
        {
            int ex = 0, ey = 0;
            sorvane_testing::window_origin(d, editor, ex, ey);
            XTestFakeMotionEvent(d, DefaultScreen(d), ex + static_cast<int>(g.import_button_x()),
                                 ey + static_cast<int>(g.import_button_y), 0);
            XFlush(d);
        }
        ASSERT_TRUE(sorvane_testing::wait_until([&] { return tooltip_pixels(d, editor, tip) > 20; }))
            << "the import button's tooltip did not show";
        // A still click on one server; on the other the pointer slips a
        // pixel with the button held, which the import, acting on release,
        // takes as a click too.
        if (managed)
            sorvane_testing::click(d, editor, g.import_button_x(), g.import_button_y);
        else
            sorvane_testing::drag(d, editor, g.import_button_x(), g.import_button_y, g.import_button_x() + 1,
                                  g.import_button_y, 1);
        // Past the tooltip's delay (4 s) from the click on.
        auto const tooltip_could_return = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        Window chooser = 0;
        ASSERT_TRUE(sorvane_testing::wait_until([&] {
            chooser = sorvane_testing::find_window(d, chooser_title);
            return chooser != 0 && sorvane_testing::wait_until_viewable(d, chooser, std::chrono::seconds(0));
        })) << "the folder chooser did not come up";

        // The chooser tells the window manager whose dialog it is.
        EXPECT_TRUE(sorvane_testing::wait_until([&] {
            Window owner = 0;
            return XGetTransientForHint(d, chooser, &owner) && owner == editor;
        })) << "the chooser is not the editor's transient";

        // Where the editor and the chooser's frame are on the screen.
        struct placement {
            int ex = 0, ey = 0, fx = 0, fy = 0, fw = 0, fh = 0;
        };
        auto place = [&](placement& at) {
            sorvane_testing::window_origin(d, editor, at.ex, at.ey);
            Window const frame = sorvane_testing::top_level_of(d, chooser);
            XWindowAttributes fa{};
            ASSERT_TRUE(XGetWindowAttributes(d, frame, &fa));
            sorvane_testing::window_origin(d, frame, at.fx, at.fy);
            at.fw = fa.width;
            at.fh = fa.height;
        };
        // A click on the editor where the chooser, in the middle of the
        // screen, does not cover it.
        auto click_beside_the_chooser = [&](double x, double y) {
            placement at;
            ASSERT_NO_FATAL_FAILURE(place(at));
            int const rx = at.ex + static_cast<int>(x), ry = at.ey + static_cast<int>(y);
            ASSERT_FALSE(rx >= at.fx && rx < at.fx + at.fw && ry >= at.fy && ry < at.fy + at.fh)
                << "the chooser covers the click";
            sorvane_testing::click(d, editor, x, y);
            ASSERT_TRUE(sorvane_testing::window_manager_caught_up(d));
        };
        int left = 0, top = 0;
        sorvane_testing::frame_offset(d, editor, left, top);
        std::vector<std::pair<char const*, std::function<void()>>> steps;
        if (managed) {
            steps.emplace_back("a click on the preview", [&] { click_beside_the_chooser(30, g.height - 30.0); });
            steps.emplace_back("a click on the title bar", [&] { click_beside_the_chooser(80, -top / 2.0); });
        } else {
            steps.emplace_back("another program raises the editor", [&] {
                XRaiseWindow(d, editor);
                XSync(d, False);
            });
        }
        auto focused = [&] {
            if (managed) return sorvane_testing::active_window(d);
            Window w = 0;
            int revert = 0;
            XGetInputFocus(d, &w, &revert);
            return w;
        };
        for (auto const& [what, step] : steps) {
            SCOPED_TRACE(what);
            step();
            // The window manager knows the chooser belongs to the editor: it
            // raises both together, the chooser on top, and never shows the
            // editor over it.
            if (managed) {
                EXPECT_TRUE(sorvane_testing::stacked_above(d, chooser, editor)) << "not even for a moment";
            }
            EXPECT_TRUE(sorvane_testing::wait_until(
                [&] { return sorvane_testing::stacked_above(d, chooser, editor) && focused() == chooser; },
                std::chrono::seconds(10)))
                << "the editor stays over the chooser, or keeps the focus";
        }
        sorvane_testing::snapshot_window(d, DefaultRootWindow(d),
                                         std::string("RealFolderChooser.OverTheEditor.") +
                                             (managed ? "openbox" : "plain"));

        {
            // Where the chooser does not cover the band, the editor's own
            // pixels are read.
            placement at;
            ASSERT_NO_FATAL_FAILURE(place(at));
            ASSERT_TRUE(at.fy >= at.ey + tip.y + tip.height || at.fx >= at.ex + tip.x + tip.width ||
                        at.fy + at.fh <= at.ey + tip.y || at.fx + at.fw <= at.ex + tip.x)
                << "the chooser covers the tooltip's place";
        }
        std::this_thread::sleep_until(tooltip_could_return);
        EXPECT_EQ(tooltip_pixels(d, editor, tip), 0) << "a tooltip shows while the chooser is open";

        sorvane_testing::request_close(d, chooser);
        EXPECT_TRUE(sorvane_testing::wait_until([&] { return dialogs->alerts.load() == 1; })) << "no notice came";
        std::this_thread::sleep_for(std::chrono::seconds(5));
        EXPECT_EQ(tooltip_pixels(d, editor, tip), 0) << "a tooltip shows after the chooser closed";
        sorvane_testing::request_close(d, editor);
        ASSERT_EQ(dialog.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "closing did not end it";
        EXPECT_EQ(dialog.get(), PF_Err_NONE);
    }
}

}  // namespace
}  // namespace aex_test
