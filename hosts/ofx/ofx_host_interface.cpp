// The OpenFX adapter's host object.
#include "hosts/ofx/ofx_host_interface.h"

#include "framework/component.h"
#include "framework/localized_text.h"
#include "hosts/ofx/adapter.h"

namespace ov1 {

ofx_host_interface::ofx_host_interface(std::weak_ptr<icomponent_v1> component_) : chost_v1(std::move(component_)) {}

ofx_host_interface::~ofx_host_interface() = default;

bool ofx_host_interface::query_interface(std::string const& name, iobject** out) {
    return chost_v1::query_interface(name, out);
}

uint32_t ofx_host_interface::get_type() const { return host_type; }
std::string ofx_host_interface::get_vendor() const { return "OFX"; }
std::string ofx_host_interface::get_name() const { return host_name; }
version_info ofx_host_interface::get_version() const { return host_version; }
// Looked up from the current locale on each call, not stored.
language_id ofx_host_interface::get_language() const { return language_of_locale_name(current_locale_name()); }

bool ofx_host_interface::get_host_window(void** window) {
    // Fails when the host gives no main window or the out pointer is null; *window is then left
    // unchanged.
    void* key = GetHostMainWindowHandle();
    if (!key || !window) return false;
    *window = key;
    return true;
}

// Records the index of the changed parameter by a linear search for the event's uid, stopping at
// the first match; an expired component or an unknown uid records nothing, and the set keeps one
// entry per index.
void ofx_host_interface::notify(event e) {
    if (e.type == event_param_changed) {
        if (auto c = component.lock()) {
            // Held across the scan so pop_dirty_param cannot interleave with it.
            std::lock_guard lock(dirty_mutex);
            int const n = c->get_parameter_count();
            for (int i = 0; i < n; ++i) {
                auto p = c->get_parameter(i);
                if (p && p->get_uid() == e.uid) {
                    dirty_params.insert(i);
                    break;
                }
            }
        }
    }
    // Runs after the lock is released, for every event type.
    chost_v1::notify(e);
}

int ofx_host_interface::pop_dirty_param() {
    std::lock_guard lock(dirty_mutex);
    if (dirty_params.empty()) return -1;
    int const first = *dirty_params.begin();
    dirty_params.erase(dirty_params.begin());
    return first;
}

}  // namespace ov1

void* GetHostMainWindowHandle() { return ov1::ofx::host_main_window(); }
