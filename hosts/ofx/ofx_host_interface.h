// The host object of every OpenFX component: the host's identity and
// language, the editor's parent window, and the indices of the parameters the
// component changed itself, which the adapter writes back to the host.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "framework/host.h"

namespace ov1 {

class ofx_host_interface : public chost_v1 {
public:
    explicit ofx_host_interface(std::weak_ptr<icomponent_v1> component);
    ~ofx_host_interface() override;

    bool query_interface(std::string const& name, iobject** out) override;
    uint32_t get_type() const override;
    std::string get_vendor() const override;
    std::string get_name() const override;
    version_info get_version() const override;
    language_id get_language() const override;
    bool get_host_window(void** window) override;
    void notify(event e) override;

    // The smallest index of a parameter changed inside the plug-in and not yet
    // written to the host, removed from the set; -1 when there is none.
    virtual int pop_dirty_param();

private:
    uint32_t host_type = host_openfx;
    version_info host_version{0, 0, 0, 0};
    std::string host_name = "OFX Host";
    std::mutex dirty_mutex;
    std::set<int> dirty_params;  // guarded by dirty_mutex
};

}  // namespace ov1

// The window the editor opens over: the host's main window where the host
// descriptor gives one (an X11 window id), else null.
__attribute__((visibility("default"))) void* GetHostMainWindowHandle();
