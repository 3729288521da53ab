// The native window record and the window factory on the headless backend:
// placement, the modal session and its pump, closing, and the content view's
// event seam.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "framework/window.h"
#include "platform/system/headless_window.h"

namespace ov1 {
namespace {

using platform::headless_window;
using platform::headless_window_backend;
using platform::screen_rect;
using platform::view_event;

// Fixture for the headless backend. The factory is one shared instance fetched by name, so each
// test attaches its own backend before it runs and detaches it afterwards.
class window_test : public ::testing::Test {
protected:
    void SetUp() override { factory()->set_backend(backend); }
    // Detaching keeps this backend's screens, frames and refusal flags from reaching windows made
    // by the next test.
    void TearDown() override { factory()->set_backend(nullptr); }

    static window_factory* factory() { return window_factory::get_instance("ov_icon"); }
    // The cast relies on every native window coming from the headless backend attached in SetUp.
    headless_window* native_of(std::shared_ptr<window> const& w) {
        return static_cast<headless_window*>(w->get_native_window());
    }

    std::shared_ptr<headless_window_backend> backend = std::make_shared<headless_window_backend>();
    // The host window handle passed as parent. The placement tests give it a frame through
    // set_window_frame.
    void* host = platform::handle_from_x11(0x600001);
};

TEST_F(window_test, is_centred_on_the_screen_showing_most_of_the_host_window) {
    // The screen follows the host frame's overlap. A frame spanning x 1420 to 2420 has 500 on each
    // screen, and the later screen wins. A frame spanning x 1400 to 2400 has 520 on the first,
    // which wins. With no parent or no overlap, the first screen is used. A window larger than the
    // screen gets negative margins, such as (1024-1280)/2 = -128.
    struct row {
        char const* name;
        std::vector<screen_rect> screens;
        std::optional<screen_rect> host_frame;  // none: no parent window
        rect size;
        screen_rect content;
    };
    // Each expected content rect is centred with margins rounded up and is one smaller than the
    // asked size in each dimension. On 1440x900, a 1296x692 window gets x = (1440-1296)/2 = 72, y
    // = (900-692)/2 = 104 and size 1295x691. On 1441x901, the halves 72.5 and 104.5 become 73 and
    // 105.
    std::vector<row> rows = {
        {"one point smaller, centred",
         {{0, 0, 1440, 900}},
         screen_rect{100, 100, 800, 600},
         {1296, 692},
         {72, 104, 1295, 691}},
        {"odd margins round up", {{0, 0, 1441, 901}}, std::nullopt, {1296, 692}, {73, 105, 1295, 691}},
        {"no parent: main screen",
         {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}},
         std::nullopt,
         {1728, 923},
         {96, 79, 1727, 922}},
        {"parent on the second screen",
         {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}},
         screen_rect{2000, 50, 900, 700},
         {2304, 1231},
         {1920 + 128, 105, 2303, 1230}},
        {"parent half on each equal screen: the later",
         {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}},
         screen_rect{1420, 100, 1000, 500},
         {1728, 923},
         {1920 + 96, 79, 1727, 922}},
        {"parent mostly on the first",
         {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}},
         screen_rect{1400, 100, 1000, 500},
         {1728, 923},
         {96, 79, 1727, 922}},
        {"parent off every screen: main screen",
         {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}},
         screen_rect{9000, 0, 10, 10},
         {1728, 923},
         {96, 79, 1727, 922}},
        {"larger than the screen", {{0, 0, 1024, 768}}, std::nullopt, {1280, 800}, {-128, -16, 1279, 799}},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        backend->set_screens(r.screens);
        // Only rows with a host frame pass a parent, and only those windows become modal children.
        void* parent = nullptr;
        if (r.host_frame) {
            backend->set_window_frame(host, *r.host_frame);
            parent = host;
        }
        auto w = factory()->create_window(r.size, "Orvanta - Sorvane", parent);
        ASSERT_TRUE(w);
        auto* native = native_of(w);
        EXPECT_EQ(native->get_frame(), r.content);
        EXPECT_EQ(native->get_title(), "Orvanta - Sorvane");
        EXPECT_EQ(native->get_parent(), parent);
        EXPECT_EQ(native->is_modal_child(), parent != nullptr);
        EXPECT_TRUE(w->is_open());
        EXPECT_FALSE(w->is_modal());
        ASSERT_NE(w->get_content_view(), nullptr);
        EXPECT_EQ(w->get_content_view()->get_width(), r.content.width);
        EXPECT_EQ(w->get_content_view()->get_height(), r.content.height);
        EXPECT_EQ(w->get_handle(), native->get_handle());
    }
}

TEST_F(window_test, no_window_when_the_window_system_refuses_or_there_is_no_display) {
    backend->set_refuse_windows(true);
    EXPECT_EQ(factory()->create_window({1024, 528}, "t", nullptr), nullptr);
    backend->set_refuse_windows(false);
    // An empty screen list counts as no display, so creation fails just as when the backend
    // refuses.
    backend->set_screens({});
    EXPECT_EQ(factory()->create_window({1024, 528}, "t", nullptr), nullptr);

    std::optional<std::string> display;
    if (char const* d = std::getenv("DISPLAY")) display = d;
    ::unsetenv("DISPLAY");
    // With no backend attached and DISPLAY unset, the factory finds no window system and returns
    // null. DISPLAY is put back afterwards so later tests can still reach an X server.
    factory()->set_backend(nullptr);
    EXPECT_EQ(factory()->create_window({1024, 528}, "t", nullptr), nullptr);
    if (display) ::setenv("DISPLAY", display->c_str(), 1);
}

TEST_F(window_test, modal_session_steps) {
    auto w = factory()->create_window({1296, 692}, "t", host);
    auto* native = native_of(w);

    w->end_modal();  // no session: nothing happens
    EXPECT_FALSE(w->is_modal());

    w->begin_modal();
    EXPECT_TRUE(w->is_modal());
    // Centring happens when a session begins, and is counted once per session.
    EXPECT_EQ(native->get_center_count(), 1);
    w->begin_modal();  // keeps the first session, no second centring
    EXPECT_TRUE(w->is_modal());
    EXPECT_EQ(native->get_center_count(), 1);

    EXPECT_TRUE(w->pop_pending_messages());
    EXPECT_TRUE(w->is_modal());
    EXPECT_TRUE(w->is_open());
    EXPECT_EQ(native->get_pump_count(), 2);  // the session's step and the run loop's

    // The window manager's close request stops the session and hides the window.
    native->request_close();
    // This still returns true, although this very pass took the close request.
    EXPECT_TRUE(w->pop_pending_messages());
    EXPECT_FALSE(w->is_modal());
    EXPECT_FALSE(w->is_open());
    EXPECT_FALSE(native->is_visible());

    // A hidden window is pumped no more.
    int pumps = native->get_pump_count();
    w->pop_pending_messages();
    EXPECT_EQ(native->get_pump_count(), pumps);

    // Ending a session that the close already ended leaves the state unchanged.
    w->end_modal();
    EXPECT_FALSE(w->is_modal());
}

TEST_F(window_test, close_request_outside_a_session_hides_the_window) {
    auto w = factory()->create_window({1024, 528}, "t", nullptr);
    auto* native = native_of(w);
    w->pop_pending_messages();  // without a session the run loop still runs
    EXPECT_EQ(native->get_pump_count(), 1);
    native->request_close();
    w->pop_pending_messages();
    EXPECT_FALSE(w->is_open());
    EXPECT_FALSE(w->is_modal());
}

TEST_F(window_test, scripted_close_ends_the_session_whichever_pump_sees_it) {
    // Each modal pass pumps twice: the session's step, then the run loop after
    // the sleep. A close seen by either ends the session.
    struct row {
        // The pump, counted over the window's whole life, on which the backend reports the close.
        int close_on_pump;
        int passes;
    };
    // Trace for close on pump 5: passes 1 and 2 use pumps 1 to 4. Pass 3's first pump sees the
    // close, and its second pump is skipped because the window is hidden. That gives 3 passes and
    // 5 pumps. With the close on pump 1, the run-loop pump is skipped as well, giving 1 pass and 1
    // pump.
    for (auto const& r : {row{1, 1}, row{2, 1}, row{5, 3}, row{6, 3}}) {
        SCOPED_TRACE(r.close_on_pump);
        backend->close_after_pumps(r.close_on_pump);
        auto w = factory()->create_window({1024, 528}, "t", host);
        w->begin_modal();
        int passes = 0;
        // The cap of 50 passes ends the loop if the close is never seen, so a failure shows up as
        // a wrong count rather than a hang.
        while (w->is_open() && passes < 50) {
            w->pop_pending_messages();
            ++passes;
        }
        EXPECT_EQ(passes, r.passes);
        EXPECT_FALSE(w->is_modal());
        EXPECT_EQ(native_of(w)->get_pump_count(), r.close_on_pump);
    }
}

TEST_F(window_test, close_releases_the_native_window_visible_or_hidden) {
    struct row {
        char const* name;
        bool hidden_by_user;
        bool modal;
    };
    for (auto const& r :
         {row{"visible", false, false}, row{"visible, modal", false, true},
          row{"hidden by the close button", true, true}, row{"hidden outside a session", true, false}}) {
        SCOPED_TRACE(r.name);
        auto w = factory()->create_window({1024, 528}, "t", nullptr);
        // The live count covers native windows the backend has made and not yet released, which
        // shows whether close destroyed this one.
        ASSERT_EQ(backend->get_live_count(), 1);
        if (r.modal) w->begin_modal();
        if (r.hidden_by_user) {
            native_of(w)->request_close();
            w->pop_pending_messages();
            ASSERT_FALSE(w->is_open());
        }
        w->close();
        EXPECT_EQ(backend->get_live_count(), 0);
        // After close, the record holds no native window, content view or handle, so callers must
        // check for null.
        EXPECT_EQ(w->get_native_window(), nullptr);
        EXPECT_EQ(w->get_content_view(), nullptr);
        EXPECT_EQ(w->get_handle(), nullptr);
        EXPECT_FALSE(w->is_open());
        EXPECT_FALSE(w->is_modal());
        w->close();  // a second close does nothing
        // Pumping a closed record is also allowed.
        w->pop_pending_messages();
    }
    // The record's destructor releases a window nobody closed.
    { auto w = factory()->create_window({1024, 528}, "t", nullptr); }
    EXPECT_EQ(backend->get_live_count(), 0);
}

TEST_F(window_test, content_view_receives_events_while_pumped) {
    auto w = factory()->create_window({1024, 528}, "t", nullptr);
    auto* native = native_of(w);
    std::vector<view_event> seen;
    // Events are held until the pump, then handed to the handler inside pop_pending_messages, in
    // arrival order after the first expose.
    w->get_content_view()->set_event_handler([&](view_event const& e) { seen.push_back(e); });

    view_event down;
    down.type = view_event::kind::pointer_down;
    down.x = 10;
    down.y = 20;
    down.button = 1;
    native->post_event(down);
    w->get_content_view()->invalidate(1, 2, 3, 4);
    EXPECT_TRUE(seen.empty());  // nothing before the pump
    w->pop_pending_messages();

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].type, view_event::kind::expose);  // the first expose after showing
    // The first expose spans the content width: the asked 1024 minus one, giving 1023.
    EXPECT_EQ(seen[0].width, 1023);
    EXPECT_EQ(seen[1].type, view_event::kind::pointer_down);
    EXPECT_EQ(seen[1].x, 10);
    EXPECT_EQ(seen[1].button, 1);
    EXPECT_EQ(seen[2].type, view_event::kind::expose);
    // An invalidate arrives as an expose carrying exactly the given rectangle: x 1, y 2, width 3,
    // height 4.
    EXPECT_EQ((std::array{seen[2].x, seen[2].y, seen[2].width, seen[2].height}), (std::array{1, 2, 3, 4}));

    // A handler may replace itself while it runs.
    int calls = 0;
    w->get_content_view()->set_event_handler([&](view_event const&) {
        ++calls;
        w->get_content_view()->set_event_handler({});
    });
    // Two exposes are queued. The first call clears the handler, so the second finds none and
    // calls ends at 1.
    w->get_content_view()->invalidate(0, 0, 1, 1);
    w->get_content_view()->invalidate(0, 0, 1, 1);
    w->pop_pending_messages();
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace ov1
