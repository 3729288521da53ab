/*
 * Tests the default host object chost_v1. The checks cover its fixed identity answers and how each
 * event type sets or clears the dirty and legacy-parameter flags. They also show that it forwards
 * events to its component only while that component lives. Most hosts here get an empty weak_ptr,
 * so no component hears the events. The last test subclasses both sides and shows that
 * schedule_render goes through the virtual notify.
 */
#include <gtest/gtest.h>

#include "tests/framework/fixtures.h"

namespace ov1 {
namespace {

TEST(DefaultHost, Identity) {
    // An empty weak reference: the host has to work with no component at all.
    chost_v1 h{std::weak_ptr<icomponent_v1>{}};
    EXPECT_EQ(h.get_type(), 0u);
    EXPECT_EQ(h.get_vendor(), "Orvanta");
    EXPECT_EQ(h.get_name(), "OV Default Host V1");
    version_info v = h.get_version();
    EXPECT_EQ((std::array<uint32_t, 4>{v.major, v.minor, v.bugfix, v.build}), (std::array<uint32_t, 4>{1, 3, 0, 0}));
    EXPECT_EQ(h.get_language(), language_id::en);
    // A sentinel value, which shows that a failing get_host_window leaves the output untouched.
    void* w = reinterpret_cast<void*>(0x1234);
    EXPECT_FALSE(h.get_host_window(&w));
    EXPECT_EQ(w, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(h.get_project_info().first, 0u);
    EXPECT_EQ(h.get_project_info().second, 24u);
    EXPECT_FALSE(h.component_is_dirty());
    EXPECT_FALSE(h.has_legacy_parameters());
    iobject* out;
    EXPECT_TRUE(h.query_interface("chost_v1", &out));
}

TEST(DefaultHost, FlagsByEventType) {
    struct {
        event_type type;
        bool dirty_after_clean;  // starting from not dirty
        bool clean_after_dirty;  // starting from dirty
    } const cases[] = {
        {event_initialized, false, false},     {event_terminate, false, false},
        {event_param_changed_by_host, true, false}, {event_param_changed, true, false},
        {event_param_enabled_changed, false, false}, {event_render_setup, false, true},
        {event_render, false, false},          {event_render_setdown, false, false},
        {event_schedule_render, true, false},  {event_cancel_effect, false, false},
        {event_unknown_parameter, false, false},
    };
    for (auto const& c : cases) {
        chost_v1 h{std::weak_ptr<icomponent_v1>{}};
        // Each case is first sent to a clean host. event_schedule_render, which the table shows
        // sets the dirty flag, then dirties it before the same event is sent again. For example,
        // event_render_setup leaves a clean host clean and clears a dirty one, while the param
        // events only ever set the flag.
        h.notify(make_event(c.type, invalid_uid));
        EXPECT_EQ(h.component_is_dirty(), c.dirty_after_clean) << c.type;
        h.notify(make_event(event_schedule_render, invalid_uid));
        h.notify(make_event(c.type, invalid_uid));
        EXPECT_EQ(!h.component_is_dirty(), c.clean_after_dirty) << c.type;
    }
    chost_v1 h{std::weak_ptr<icomponent_v1>{}};
    // event_unknown_parameter with a real uid (7) sets the legacy flag, and a later
    // event_initialized clears it.
    h.notify(make_event(event_unknown_parameter, 7));
    EXPECT_TRUE(h.has_legacy_parameters());
    h.notify(make_event(event_initialized, invalid_uid));
    EXPECT_FALSE(h.has_legacy_parameters());
}

class counting_component : public testing::test_component {
public:
    void notify(event e) override { received.push_back(e.type); }
    std::vector<event_type> received;
};

class overriding_host : public chost_v1 {
public:
    using chost_v1::chost_v1;
    void notify(event e) override {
        ++seen;
        chost_v1::notify(e);
    }
    int seen = 0;
};

TEST(DefaultHost, ForwardsToComponentWhileItLives) {
    auto c = std::make_shared<counting_component>();
    // The host holds c weakly, so after c.reset() only the flag handling can still be observed.
    overriding_host h{c};
    EXPECT_TRUE(h.schedule_render());
    EXPECT_EQ(h.seen, 1) << "schedule_render goes through the override";
    EXPECT_EQ(c->received, (std::vector<event_type>{event_schedule_render}));
    c.reset();
    h.notify(make_event(event_render_setup, invalid_uid));
    EXPECT_FALSE(h.component_is_dirty()) << "flags still follow events after the component is gone";
}

}  // namespace
}  // namespace ov1
