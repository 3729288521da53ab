// The default host object: identity, and the event channel that keeps the
// dirty and legacy flags and forwards every event to the component.
#include "framework/host.h"

#include "framework/component.h"

namespace ov1 {

uid chost_v1::ifc_id = uid_from_name_c("chost_v1", 8);
uid ihost_param_notice_v1::ifc_id = uid_from_name_c("ihost_param_notice_v1", 21);

// The component is held weakly because the component owns its host object, so a strong pointer
// back would keep both alive; once the component is gone, notify only updates the flags.
chost_v1::chost_v1(std::weak_ptr<icomponent_v1> component_) : component(std::move(component_)) {}

bool chost_v1::query_interface(std::string const& name, iobject** out) {
    return answer_interface(this, ifc_id, name, out);
}

uint32_t chost_v1::get_type() const { return host_standalone; }
std::string chost_v1::get_vendor() const { return "Orvanta"; }
std::string chost_v1::get_name() const { return "OV Default Host V1"; }
version_info chost_v1::get_version() const { return product_version; }
language_id chost_v1::get_language() const { return language_id::en; }
// Returning false gives no parent handle, so editor_session opens the editor as a top-level
// window.
bool chost_v1::get_host_window(void**) { return false; }
project_info chost_v1::get_project_info() const { return {0, 24}; }
bool chost_v1::has_working_color_profile() const { return false; }
bool chost_v1::convert_to_working_color_profile(param_argb&) { return false; }
bool chost_v1::convert_to_monitor_color_profile(image&) { return false; }

// Goes through notify, so the dirty flag is raised and the component hears the request like any
// other event; it never reports failure.
bool chost_v1::schedule_render() {
    notify(make_event(event_schedule_render, invalid_uid));
    return true;
}

// The flags change before the event is forwarded, so a component handling it already sees them:
// any parameter change or render request marks dirty, render setup clears it, an unknown parameter
// marks legacy, and initialisation clears it.
void chost_v1::notify(event e) {
    switch (e.type) {
    case event_initialized:
        legacy.store(false);
        break;
    case event_param_changed_by_host:
    case event_param_changed:
    case event_schedule_render:
        dirty.exchange(true);
        break;
    case event_render_setup:
        dirty.exchange(false);
        break;
    case event_unknown_parameter:
        legacy.store(true);
        break;
    default:
        break;
    }
    if (auto c = component.lock()) c->notify(e);
}

bool chost_v1::component_is_dirty() const { return dirty.load(); }
bool chost_v1::has_legacy_parameters() const { return legacy.load(); }

}  // namespace ov1
