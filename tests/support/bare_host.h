// A host object with exactly the calls of the host interface and nothing
// else: no further interface to query, no window, no colour profiles. What a
// host built against the interface hands a component, and the least a
// component needs to build its parameters and table. It keeps the types of
// the events it is told.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/host.h"

namespace sorvane_testing {

class bare_host : public ov1::ihost_v1 {
public:
    bool query_interface(std::string const&, ov1::iobject** out) override {
        if (out) *out = nullptr;
        return false;
    }
    uint32_t get_type() const override { return ov1::host_standalone; }
    std::string get_vendor() const override { return "test"; }
    std::string get_name() const override { return "test"; }
    ov1::version_info get_version() const override { return {1, 0, 0, 0}; }
    ov1::language_id get_language() const override { return ov1::language_id::en; }
    bool get_host_window(void**) override { return false; }
    ov1::project_info get_project_info() const override { return {0, 0}; }
    bool has_working_color_profile() const override { return false; }
    bool convert_to_working_color_profile(ov1::param_argb&) override { return false; }
    bool convert_to_monitor_color_profile(ov1::image&) override { return false; }
    bool schedule_render() override { return false; }
    void notify(ov1::event e) override {
        std::lock_guard lock(mutex);
        events.push_back(e.type);
    }
    bool component_is_dirty() const override { return false; }
    bool has_legacy_parameters() const override { return false; }

    std::vector<ov1::event_type> take_events() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }

private:
    std::mutex mutex;
    std::vector<ov1::event_type> events;
};

}  // namespace sorvane_testing
