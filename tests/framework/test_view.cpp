// The view base on headless windows: its size from the host window's screen,
// opening and closing, listener calls and the undo snapshots taken around a
// control edit.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/utils_linux.h"
#include "framework/view.h"
#include "framework/window.h"
#include "platform/system/dialog.h"
#include "platform/system/headless_window.h"
#include "platform/toolkit/ccontrol.h"
#include "tests/framework/fixtures.h"
#include "tests/support/log_capture.h"

namespace ov1 {
namespace {

using platform::headless_window;
using platform::headless_window_backend;
using platform::screen_rect;
using testing::test_component;

// Casts the shared iutils instance to cutils_linux so the tests can set its screen source and
// dialog backend. This relies on the instance really being a cutils_linux.
cutils_linux& utils() {
    return *static_cast<cutils_linux*>(iutils::get_instance());
}

// Reports handle as the host window only while it is set. With a null handle it returns false and
// leaves out untouched. This lets the size test switch between having no host window and having
// one on a chosen screen.
class windowed_host : public testing::recording_host {
public:
    using recording_host::recording_host;
    bool get_host_window(void** out) override {
        if (!handle) return false;
        *out = handle;
        return true;
    }
    void* handle = nullptr;
};

// Keeps every call in arrival order as a pair of uid and from_host, so a test can compare the
// whole sequence at once.
class recording_listener : public iparameter_change_listener_v1 {
public:
    void parameter_changed(std::shared_ptr<iparameter_v1> p, bool from_host) override {
        calls.emplace_back(p->get_uid(), from_host);
    }
    std::vector<std::pair<uid, bool>> calls;
};

using sorvane_testing::log_capture;

// A view whose init_view registers a listener, as the editor's toolbar does.
class listening_view : public cview_v1 {
public:
    using cview_v1::cview_v1;
    // The counter shows init_view runs once per successful open. Registering toolbar here shows
    // that a listener added during init_view already receives the update_controls pass that open
    // makes.
    void init_view() override {
        ++init_calls;
        register_parameter_change_listener(&toolbar);
    }
    // Gives tests read access to the view's window member, to check that close keeps the record.
    std::shared_ptr<ov1::window> const& get_window() const { return window; }
    recording_listener toolbar;
    int init_calls = 0;
};

class view_test : public ::testing::Test {
protected:
    // Order matters here. The backend is set before any window is made, and the component is
    // initialized with its host before the view is built and attached. The fixture assumes these
    // parameter names are unique.
    void SetUp() override {
        factory()->set_backend(backend);
        // Index order is Angle, Strength, Global Bypass. The open test expects listener calls in
        // exactly this order.
        component = std::make_shared<test_component>([](test_component& c) {
            c.add<cparameter_continuous_v1>("Angle", 0.0f, 360.0f, 0.0f);
            c.add<cparameter_continuous_v1>("Strength", 0.0f, 100.0f, 100.0f);
            c.add<cparameter_boolean_v1>("Global Bypass", false);
        });
        host = std::make_shared<windowed_host>(component);
        component->initialize(host);
        view = std::make_shared<listening_view>(component);
        component->attach_view(view);
        angle = std::static_pointer_cast<cparameter_continuous_v1>(component->get_parameter(std::string("Angle")));
    }
    // The factory and utils are shared singletons, so a backend or screen source left behind would
    // carry into later tests.
    void TearDown() override {
        factory()->set_backend(nullptr);
        utils().set_screen_source(nullptr);
    }

    static window_factory* factory() { return window_factory::get_instance("ov_icon"); }
    std::shared_ptr<window> make_window() {
        // 1024 x 528 is the smallest size the size table expects.
        return factory()->create_window({1024, 528}, "Orvanta - Sorvane", nullptr);
    }
    uid uid_of(char const* name) { return uid_from_name(name); }

    std::shared_ptr<headless_window_backend> backend = std::make_shared<headless_window_backend>();
    std::shared_ptr<test_component> component;
    std::shared_ptr<windowed_host> host;
    std::shared_ptr<listening_view> view;
    std::shared_ptr<cparameter_continuous_v1> angle;
};

TEST_F(view_test, answers_its_own_interface) {
    // Seeded with a non-null value so the later null check proves a failed query writes nullptr
    // into out.
    iobject* out = reinterpret_cast<iobject*>(1);
    EXPECT_TRUE(view->query_interface("cview_v1", &out));
    EXPECT_EQ(out, static_cast<iobject*>(view.get()));
    EXPECT_FALSE(view->query_interface("ccomponent_v1", &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(cview_v1::ifc_id, 0x8f2545cdu);
}

TEST_F(view_test, size_follows_the_screen_of_the_host_window) {
    // The handle is only a key that the fixed screen source uses to look up a window frame.
    void* host_window = platform::handle_from_x11(0x700001);
    struct row {
        char const* name;
        std::vector<screen_rect> screens;
        std::optional<screen_rect> host_frame;
        rect size;
    };
    // Expected width is 0.9 of the screen width, truncated (1440 → 1296, 1422 → 1279.8 → 1279),
    // but never below 1024 (a 1024 screen gives 1024, not 921). Widths up to 1279 keep height 528.
    // On 3000 x 700 the height is 0.9 × 700 = 630. A frame at x = 1600 lies on the screen starting
    // at 1440, so that 2560-wide screen sizes the view. A frame at -9000 is on no screen, so the
    // first screen is used.
    std::vector<row> rows = {
        {"1440 x 900", {{0, 0, 1440, 900}}, std::nullopt, {1296, 692}},
        {"1920 x 1080: height from the screen", {{0, 0, 1920, 1080}}, std::nullopt, {1728, 923}},
        {"2560 x 1440", {{0, 0, 2560, 1440}}, std::nullopt, {2304, 1231}},
        {"1024 x 768: smallest width", {{0, 0, 1024, 768}}, std::nullopt, {1024, 528}},
        {"1280 x 800", {{0, 0, 1280, 800}}, std::nullopt, {1152, 528}},
        {"1422 wide: still 528 high", {{0, 0, 1422, 900}}, std::nullopt, {1279, 528}},
        {"1423 wide", {{0, 0, 1423, 900}}, std::nullopt, {1280, 684}},
        {"short wide screen: 0.9 of its height", {{0, 0, 3000, 700}}, std::nullopt, {2700, 630}},
        {"host window on the second screen",
         {{0, 0, 1440, 900}, {1440, 0, 2560, 1440}},
         screen_rect{1600, 100, 1000, 700},
         {2304, 1231}},
        {"host window nowhere: main screen",
         {{0, 0, 1440, 900}, {1440, 0, 2560, 1440}},
         screen_rect{-9000, 100, 1000, 700},
         {1296, 692}},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        auto source = std::make_shared<platform::fixed_screen_source>(r.screens);
        // Reset on every row so a host window from an earlier row does not leak into rows without
        // a host_frame.
        host->handle = nullptr;
        if (r.host_frame) {
            source->set_window_frame(host_window, *r.host_frame);
            host->handle = host_window;
        }
        utils().set_screen_source(source);
        // The same view yields different sizes per row, so get_rect reads the current screen
        // source on each call.
        rect got = view->get_rect();
        EXPECT_EQ(got.width, r.size.width);
        EXPECT_EQ(got.height, r.size.height);
    }

    // A view whose component is gone sizes itself on the main screen.
    utils().set_screen_source(std::make_shared<platform::fixed_screen_source>(
        std::vector<screen_rect>{{0, 0, 1440, 900}, {1440, 0, 2560, 1440}}));
    // With an empty weak_ptr there is no host window to look up, so the first 1440-wide screen
    // gives 1296.
    cview_v1 orphan{std::weak_ptr<icomponent_v1>()};
    EXPECT_EQ(orphan.get_rect().width, 1296);
}

TEST_F(view_test, open_builds_the_view_and_starts_a_fresh_history) {
    angle->set_value(10.0f, false);
    auto w = make_window();
    ASSERT_TRUE(view->open(w));
    EXPECT_TRUE(view->is_open());
    EXPECT_EQ(view->init_calls, 1);
    // update_controls(false) after init_view: every parameter in index order.
    std::vector<std::pair<uid, bool>> expected = {
        {uid_of("Angle"), false}, {uid_of("Strength"), false}, {uid_of("Global Bypass"), false}};
    EXPECT_EQ(view->toolbar.calls, expected);
    // Both undo indexes are zero after open, even though a value changed before it.
    EXPECT_EQ(component->get_undo_current(), 0);
    EXPECT_EQ(component->get_undo_top(), 0);

    // The cancel state is the state at opening.
    angle->set_value(200.0f, false);
    // Angle returns to 10, not its default of 0, because the cancel state is taken when the view
    // opens.
    component->cancel_effect();
    EXPECT_EQ(angle->get_value(), 10.0f);
}

TEST_F(view_test, open_fails_with_a_log_line) {
    // taken() returns the lines captured since its last call. The call at 179 drains whatever the
    // first open logged.
    log_capture log;
    auto w = make_window();
    ASSERT_TRUE(view->open(w));
    log.taken();

    struct row {
        char const* name;
        std::shared_ptr<cview_v1> v;
        std::shared_ptr<window> w;
    };
    // The window is created and then closed at once, so it is a closed window rather than a
    // missing one.
    auto closed = make_window();
    closed->close();
    std::vector<row> rows = {
        {"already open, same window", view, w},
        {"already open, other window", view, make_window()},
        {"no window (no display)", std::make_shared<cview_v1>(component), nullptr},
        {"a window without content view", std::make_shared<cview_v1>(component), std::make_shared<window>()},
        {"a closed window", std::make_shared<cview_v1>(component), closed},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        // Every failure case must log exactly one line, and no more.
        EXPECT_FALSE(r.v->open(r.w));
        EXPECT_EQ(log.taken(), std::vector<std::string>{"Cannot open GUI window."});
    }
    // Failed opens on the open view neither re-run init_view nor close it.
    EXPECT_EQ(view->init_calls, 1);
    EXPECT_TRUE(view->is_open());
}

TEST_F(view_test, without_a_display_nothing_opens_and_nothing_crashes) {
    // DISPLAY is saved so it can be restored afterwards. With DISPLAY unset and no headless
    // backend, create_window returns nullptr.
    std::optional<std::string> display;
    if (char const* d = std::getenv("DISPLAY")) display = d;
    ::unsetenv("DISPLAY");
    factory()->set_backend(nullptr);
    log_capture log;
    auto w = factory()->create_window(view->get_rect(), "Orvanta - Sorvane", nullptr);
    EXPECT_EQ(w, nullptr);
    EXPECT_FALSE(view->open(w));
    EXPECT_FALSE(view->is_open());
    // A view that never opened still answers idle with true, and close adds no log line.
    EXPECT_TRUE(view->idle());
    view->close();
    EXPECT_EQ(log.taken(), std::vector<std::string>{"Cannot open GUI window."});
    // DISPLAY is restored only if it was set before the test.
    if (display) ::setenv("DISPLAY", display->c_str(), 1);
}

TEST_F(view_test, listeners_hear_changes_only_while_open) {
    recording_listener a, b;
    // A second registration of a, the null pointer and unregistering the unknown b all have no
    // effect. The later expectation of two calls, not four, shows a is held once.
    view->register_parameter_change_listener(&a);
    view->register_parameter_change_listener(&a);  // held once
    view->register_parameter_change_listener(nullptr);
    view->unregister_parameter_change_listener(&b);  // unknown: nothing

    angle->set_value(5.0f, true);  // closed: nobody hears it
    EXPECT_TRUE(a.calls.empty());

    ASSERT_TRUE(view->open(make_window()));
    // Clears the update_controls calls that open just made.
    a.calls.clear();
    angle->set_value(6.0f, true);
    angle->set_value(7.0f, false);
    // Setting an unchanged value produces no second call.
    angle->set_value(7.0f, false);  // no change: the control does not move
    std::vector<std::pair<uid, bool>> expected = {{uid_of("Angle"), true}, {uid_of("Angle"), false}};
    EXPECT_EQ(a.calls, expected);

    view->register_parameter_change_listener(&b);
    view->unregister_parameter_change_listener(&a);
    // Only b hears 8.0, so a keeps its 2 calls and b has 1.
    angle->set_value(8.0f, false);
    EXPECT_EQ(a.calls.size(), 2u);
    EXPECT_EQ(b.calls.size(), 1u);

    view->close();
    EXPECT_FALSE(view->is_open());
    // Closing removed b as well, so b still has 1 call.
    angle->set_value(9.0f, false);
    EXPECT_EQ(b.calls.size(), 1u);

    // Closing dropped the listeners: a new opening starts with those init_view adds.
    ASSERT_TRUE(view->open(make_window()));
    // The reopen restores only the listener init_view adds, so b stays at 1.
    angle->set_value(10.0f, false);
    EXPECT_EQ(b.calls.size(), 1u);
}

TEST_F(view_test, listener_may_unregister_during_a_call) {
    // Each listener removes both itself and the other while being called. A total of exactly one
    // call shows that a listener removed during a dispatch is not called later in that same
    // dispatch.
    struct self_removing : iparameter_change_listener_v1 {
        cview_v1* view = nullptr;
        iparameter_change_listener_v1* other = nullptr;
        int calls = 0;
        void parameter_changed(std::shared_ptr<iparameter_v1>, bool) override {
            ++calls;
            view->unregister_parameter_change_listener(this);
            view->unregister_parameter_change_listener(other);
        }
    };
    self_removing first, second;
    first.view = second.view = view.get();
    first.other = &second;
    second.other = &first;
    ASSERT_TRUE(view->open(make_window()));
    view->register_parameter_change_listener(&first);
    view->register_parameter_change_listener(&second);
    angle->set_value(1.0f, false);
    EXPECT_EQ(first.calls + second.calls, 1);
}

TEST_F(view_test, control_edit_takes_undo_snapshots_around_it) {
    angle->set_value(30.0f, false);
    ASSERT_TRUE(view->open(make_window()));

    // The tag is Angle's uid, and the view is the control's listener, so beginEdit and endEdit
    // reach the view.
    VSTGUI::CControl slider(view.get(), static_cast<int32_t>(uid_of("Angle")));
    slider.beginEdit();
    EXPECT_TRUE(view->is_editing());
    angle->set_value(90.0f, false);
    angle->set_value(120.0f, false);
    slider.endEdit();
    EXPECT_FALSE(view->is_editing());
    // Two value changes between beginEdit and endEdit make a single undo step.
    EXPECT_EQ(component->get_undo_current(), 1);

    // Undo goes back to the value before beginEdit (30), and redo goes to the last value set
    // (120).
    component->undo();
    EXPECT_EQ(angle->get_value(), 30.0f);
    component->redo();
    EXPECT_EQ(angle->get_value(), 120.0f);

    // A button whose tag is no parameter edits without a snapshot.
    VSTGUI::CControl button(view.get(), static_cast<int32_t>(uid_from_name("load")));
    button.beginEdit();
    EXPECT_TRUE(view->is_editing());
    button.endEdit();
    EXPECT_FALSE(view->is_editing());
    EXPECT_EQ(component->get_undo_current(), 1);
    EXPECT_EQ(component->get_undo_top(), 1);

    // valueChanged of the base does nothing.
    slider.valueChanged();
    EXPECT_EQ(angle->get_value(), 120.0f);
}

TEST_F(view_test, edit_on_a_closed_view_records_nothing) {
    // The view was never opened.
    VSTGUI::CControl slider(view.get(), static_cast<int32_t>(uid_of("Angle")));
    slider.beginEdit();
    angle->set_value(90.0f, false);
    slider.endEdit();
    EXPECT_EQ(component->get_undo_current(), 0);
    EXPECT_EQ(component->get_undo_top(), 0);
}

TEST_F(view_test, idle_pumps_and_the_user_close_ends_the_editor) {
    auto w = make_window();
    ASSERT_TRUE(view->open(w));
    w->begin_modal();
    auto* native = static_cast<headless_window*>(w->get_native_window());
    EXPECT_TRUE(view->idle());
    EXPECT_EQ(native->get_pump_count(), 2);

    // The loop of the adapters: idle while open.
    native->request_close();
    int passes = 0;
    while (view->is_open() && passes < 10) {
        view->idle();
        ++passes;
    }
    EXPECT_EQ(passes, 1);
    EXPECT_FALSE(w->is_modal());
    EXPECT_EQ(backend->get_live_count(), 1);

    // Closing the view releases the hidden window; the record stays.
    view->close();
    EXPECT_EQ(backend->get_live_count(), 0);
    EXPECT_EQ(view->get_window(), w);
    EXPECT_FALSE(view->is_open());
    view->close();
}

// An alert shown while the editor is open keeps its window pumping (drawing
// and handling its events) until the answer comes; after the close nothing
// pumps a window that is gone.
TEST_F(view_test, dialogs_pump_the_open_editor_window) {
    // The scripted backend records alerts instead of showing them, so both calls appear in alerts.
    auto dialogs = std::make_shared<platform::scripted_dialog_backend>();
    utils().set_dialog_backend(dialogs);
    auto w = make_window();
    ASSERT_TRUE(view->open(w));
    auto* native = static_cast<headless_window*>(w->get_native_window());
    int const before = native->get_pump_count();
    // One alert while the view is open pumps the editor window exactly once.
    utils().alert_box(nullptr, "Sorvane", "Saved.", "");
    EXPECT_EQ(native->get_pump_count(), before + 1);

    view->close();
    // After close no dialog pump is set, so the next alert touches no window.
    EXPECT_FALSE(utils().get_dialog_pump());
    utils().alert_box(nullptr, "Sorvane", "Saved.", "");
    EXPECT_EQ(dialogs->alerts.size(), 2u);
    // Clears the dialog backend on the shared utils instance.
    utils().set_dialog_backend(nullptr);
}

}  // namespace
}  // namespace ov1
