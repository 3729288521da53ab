// Small stand-ins shared by the framework tests: a host object that records
// events and, while it offers the early notice, the changes told to it before
// they take effect; a component with a configurable parameter list and a view
// that is open or closed on request.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/component.h"
#include "framework/host.h"
#include "framework/parameter.h"
#include "framework/view_interface.h"

namespace ov1::testing {

// Wraps the default host. Each event passed to notify is recorded as a (type, uid) pair and then
// handed to chost_v1, so the dirty and legacy flags still follow the base rules. Each early notice
// is stored with the value it replaced. The mutex guards both lists, and tests drain them with
// taken() and take_told().
class recording_host : public chost_v1, public ihost_param_notice_v1 {
public:
    using chost_v1::chost_v1;
    bool query_interface(std::string const& name, iobject** out) override {
        // The notice interface is handed out only while offers_notice is true. Otherwise the
        // lookup falls through to chost_v1, so clearing the flag makes this host look like one
        // without the early notice.
        if (offers_notice && uid_from_name(name) == ihost_param_notice_v1::ifc_id) {
            *out = static_cast<ihost_param_notice_v1*>(this);
            return true;
        }
        return chost_v1::query_interface(name, out);
    }
    void notify(event e) override {
        {
            std::lock_guard lock(mutex);
            // The pair is recorded inside the lock, and the lock is released before the base
            // notify runs.
            events.push_back({e.type, e.uid});
        }
        chost_v1::notify(e);
    }
    void before_param_change(uid id, param_value const& replaced) override {
        std::lock_guard lock(mutex);
        told.push_back({id, replaced});
    }
    std::vector<std::pair<event_type, uid>> taken() {
        std::lock_guard lock(mutex);
        // std::exchange returns the collected list and leaves an empty one, so each call sees only
        // what happened since the previous drain.
        return std::exchange(events, {});
    }
    // The changes told before they took effect, with the values they replaced.
    std::vector<std::pair<uid, param_value>> take_told() {
        std::lock_guard lock(mutex);
        return std::exchange(told, {});
    }
    // Read on every query_interface call, so a change affects only later lookups.
    std::atomic<bool> offers_notice{true};
    std::mutex mutex;
    std::vector<std::pair<event_type, uid>> events;
    std::vector<std::pair<uid, param_value>> told;
};

// A view that is open only after open() or when a test sets opened directly.
// set_control_from_parameter records the uid of each parameter whose control would move, and tests
// count those uids. Every other member does nothing or gives a fixed answer.
class stub_view : public iview_v1 {
public:
    // The comma expression clears *out and then returns false, so this view offers no interface.
    bool query_interface(std::string const&, iobject** out) override { return *out = nullptr, false; }
    rect get_rect() const override { return {0, 0}; }
    bool open(std::shared_ptr<window>) override { return opened = true; }
    void close() override { opened = false; }
    // Returns the flag after setting it, so a call to open always succeeds.
    bool is_open() override { return opened; }
    bool is_editing() override { return false; }
    bool idle() override { return true; }
    void init_view() override {}
    void set_control_from_parameter(std::shared_ptr<iparameter_v1> p, bool) override { moved.push_back(p->get_uid()); }
    void update_controls(bool) override {}
    void register_parameter_change_listener(iparameter_change_listener_v1*) override {}
    void unregister_parameter_change_listener(iparameter_change_listener_v1*) override {}
    void set_preview_image(image&) override {}
    bool schedule_ui_event(int) override { return false; }
    bool opened = false;
    std::vector<uid> moved;
};

class bypass_parameter : public cparameter_boolean_v1 {
public:
    using cparameter_boolean_v1::cparameter_boolean_v1;
    // Reports both the hidden and the bypass flags, whatever the constructor was given.
    uint32_t get_flags() const override { return param_flag_hidden | param_flag_bypass; }
};

// A component whose init_component runs the given builder.
class test_component : public ccomponent_v1 {
public:
    using builder = std::function<void(test_component&)>;
    // The builder may be empty, and init_component then adds no parameters.
    explicit test_component(builder b = {}) : build(std::move(b)) {}
    void init_component() override {
        if (build) build(*this);
    }
    template <typename P, typename... A>
    std::shared_ptr<P> add(A&&... args) {
        // Each parameter gets a weak reference to this component first, then the caller's
        // arguments. weak_from_this is empty unless the component is already owned by a
        // shared_ptr, which make_attached ensures.
        auto p = std::make_shared<P>(weak_from_this(), std::forward<A>(args)...);
        // The order of add calls fixes the index that get_parameter uses in the tests.
        parameters.push_back(p);
        return p;
    }
    void attach_view(std::shared_ptr<iview_v1> v) { view = std::move(v); }
    builder build;
};

// The six parameters of the effect's shape: five sliders and a bypass.
inline void six_parameters(test_component& c) {
    // The arguments are name, minimum, maximum and default, as the clamping tests show.
    c.add<cparameter_continuous_v1>("Angle", 0.0f, 360.0f, 0.0f);
    c.add<cparameter_continuous_v1>("Strength", 0.0f, 100.0f, 100.0f);
    c.add<cparameter_continuous_v1>("Hue", 0.0f, 200.0f, 100.0f);
    c.add<cparameter_continuous_v1>("Chroma", 0.0f, 200.0f, 100.0f);
    c.add<cparameter_integral_v1>("Theme", 0, 3, 1);
    c.add<bypass_parameter>("Global Bypass", false);
}

struct attached {
    std::shared_ptr<test_component> component;
    std::shared_ptr<recording_host> host;
};

inline attached make_attached(test_component::builder b) {
    attached a;
    a.component = std::make_shared<test_component>(std::move(b));
    // The host is built from the component's shared_ptr but keeps only a weak reference (compare
    // the weak_ptr in the host tests). The attached struct therefore has to keep both objects
    // alive.
    a.host = std::make_shared<recording_host>(a.component);
    a.component->initialize(a.host);
    // Drops whatever was notified during initialize, so each test starts with an empty event list.
    a.host->taken();
    return a;
}

}  // namespace ov1::testing
