// The host object: the component's view of the application it runs in, and
// the event channel through which parameters and the component report what
// happened. chost_v1 is the standalone default and the base of the adapters'
// host objects.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/value_types.h"

namespace ov1 {

class icomponent_v1;

// 16 bytes the hosts may fill with project details; nothing reads it.
struct project_info {
    uint64_t first;
    uint64_t second;
};

class ihost_v1 : public iobject {
public:
    ~ihost_v1() override = default;
    bool query_interface(std::string const& name, iobject** out) override = 0;
    virtual uint32_t get_type() const = 0;
    virtual std::string get_vendor() const = 0;
    virtual std::string get_name() const = 0;
    virtual version_info get_version() const = 0;
    virtual language_id get_language() const = 0;
    virtual bool get_host_window(void** window) = 0;
    virtual project_info get_project_info() const = 0;
    virtual bool has_working_color_profile() const = 0;
    virtual bool convert_to_working_color_profile(param_argb& color) = 0;
    virtual bool convert_to_monitor_color_profile(image& img) = 0;
    virtual bool schedule_render() = 0;
    virtual void notify(event e) = 0;
    virtual bool component_is_dirty() const = 0;
    virtual bool has_legacy_parameters() const = 0;
};

// Offered by a host object that wants to hear of a change made inside the
// plug-in before the value changes; a parameter asks its host object for it
// by name ("ihost_param_notice_v1") through query_interface, and a host
// object that does not answer to it is simply not told. The parameter calls
// it under its value lock right before the value is replaced (`replaced` is
// the value in force): whatever reads the parameter under that lock sees the
// new value only once the host object knows of the change. It runs with the
// lock held, so it must be quick and must not call into the parameter;
// event_param_changed follows once the value is set.
class ihost_param_notice_v1 : public iobject {
public:
    static uid ifc_id;
    ~ihost_param_notice_v1() override = default;
    bool query_interface(std::string const& name, iobject** out) override = 0;
    virtual void before_param_change(uid id, param_value const& replaced) = 0;
};

class chost_v1 : public ihost_v1 {
public:
    static uid ifc_id;

    explicit chost_v1(std::weak_ptr<icomponent_v1> component);

    bool query_interface(std::string const& name, iobject** out) override;
    uint32_t get_type() const override;
    std::string get_vendor() const override;
    std::string get_name() const override;
    version_info get_version() const override;
    language_id get_language() const override;
    bool get_host_window(void** window) override;
    project_info get_project_info() const override;
    bool has_working_color_profile() const override;
    bool convert_to_working_color_profile(param_argb& color) override;
    bool convert_to_monitor_color_profile(image& img) override;
    bool schedule_render() override;
    void notify(event e) override;
    bool component_is_dirty() const override;
    bool has_legacy_parameters() const override;

protected:
    std::weak_ptr<icomponent_v1> component;
    std::atomic<bool> dirty{false};
    // Written when a state is loaded or the component initialised, read right
    // after; atomic so a render thread's event never races the adapter's read.
    std::atomic<bool> legacy{false};
};

}  // namespace ov1
