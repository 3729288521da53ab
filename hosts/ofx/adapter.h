// The OpenFX adapter's inside: the host's suites, the adapter's log, the
// instance registry, the two directions in which parameter values travel, the
// state parameter and the render action.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "framework/component.h"
#include "framework/log.h"
#include "platform/ofx/ofx_api.h"

// The host's suites, fetched at load; null until then, or when the host lacks one.
struct ofx_host_suites {
    OfxImageEffectSuiteV1 const* image_effect;
    OfxPropertySuiteV1 const* property;
    OfxInteractSuiteV1 const* interact;
    OfxParameterSuiteV1 const* parameter;
    OfxMemorySuiteV1 const* memory;
    OfxMultiThreadSuiteV1 const* multi_thread;
    OfxMessageSuiteV1 const* message;
};

extern "C" ofx_host_suites gHostSuites;

namespace ov1::ofx {

inline constexpr char const* open_gui_param = "Open GUI";
inline constexpr char const* state_param = "binaryStateParam";

// Fetches every suite from the host record into gHostSuites; false when one
// of the three the adapter needs is missing.
bool fetch_host_suites(OfxHost const* host);

// The host's main window as its descriptor gives it ("OfxPropHostOSHandle",
// an X11 window id on Linux), read when asked; null when the host gives none.
void* host_main_window();

// One line to the system log, formatted only when it would be kept.
template <typename... Args>
void log(fmt::format_string<Args...> format, Args&&... args) {
    if (!log_enabled()) return;
    fmt::memory_buffer buffer;
    fmt::format_to(std::back_inserter(buffer), format, std::forward<Args>(args)...);
    log_line(std::string(buffer.data(), buffer.size()));
}

// A new effect component with its own OpenFX host object, initialised.
std::shared_ptr<icomponent_v1> make_component();

// --- Instances -------------------------------------------------------------

// What the host keeps a plain pointer to, as the instance's private data.
struct ofx_instance_data {
    uint64_t token = 0;
    // An "Open GUI" press waiting for the next render.
    std::atomic<bool> gui_requested{false};
};

// Everything a render needs of one instance; copies keep it alive while the
// host destroys the instance.
struct instance_entry {
    std::shared_ptr<ofx_instance_data> data;
    std::shared_ptr<icomponent_v1> component;
};

// Every live instance by token, guarded by one mutex. Tokens come from a
// seeded 64-bit generator and never repeat a live token. The host's instance
// data pointer is looked up, never trusted: a pointer that is not registered
// is not read.
class instance_registry {
public:
    static instance_registry& get();

    // Registers a component under a fresh token; returns its instance data.
    std::shared_ptr<ofx_instance_data> add(std::shared_ptr<icomponent_v1> component);
    // The entry whose instance data lives at `data`; empty when none.
    instance_entry find(void const* data) const;
    // Removes the entry whose instance data lives at `data`; false when none.
    bool remove(void const* data);
    // The token of the instance whose data lives or lived at `data`: live
    // instances and the most recently destroyed ones are known; 0 otherwise.
    uint64_t token_of(void const* data) const;
    std::size_t size() const;
    void clear();

    // How many destroyed instances token_of still knows.
    static constexpr std::size_t retired_kept = 64;

private:
    instance_registry();
    uint64_t fresh_token_locked();

    mutable std::mutex mutex;
    std::map<uint64_t, instance_entry> by_token;
    std::unordered_map<void const*, uint64_t> by_address;
    // Addresses and tokens of destroyed instances, oldest first, so a host
    // that renders an instance after destroying it can be told which.
    std::deque<std::pair<void const*, uint64_t>> retired;
    std::mt19937_64 random;
};

// The instance's property set and its private data pointer (null when absent).
OfxPropertySetHandle instance_properties(OfxImageEffectHandle instance);
void* instance_data_pointer(OfxImageEffectHandle instance);

OfxStatus create_instance(OfxImageEffectHandle instance);
OfxStatus instance_changed(OfxImageEffectHandle instance, OfxPropertySetHandle in_args);
OfxStatus destroy_instance(OfxImageEffectHandle instance);

// Host values at `time` (NaN: no time) into the component, then the values the
// component changed itself back to the host.
void SetAllParamsToComponent(double time, OfxImageEffectHandle instance, std::shared_ptr<icomponent_v1> component);
// The parameters the component changed itself, as keys at `time` where the
// host parameter is animated and a time is given, else as plain values.
void WriteDirtyParamsToHost(double time, OfxImageEffectHandle instance, std::shared_ptr<icomponent_v1> component);
// The component's state into the hidden state parameter, as Base64.
void WriteStateVectorToHost(OfxImageEffectHandle instance, std::shared_ptr<icomponent_v1> component);
// The hidden state parameter into the component; false when the text is
// missing or does not decode.
bool SetStateVectorInComponent(OfxImageEffectHandle instance, std::shared_ptr<icomponent_v1> component);

// --- Render ----------------------------------------------------------------

OfxStatus RenderAction(OfxImageEffectHandle instance, OfxPropertySetHandle in_args);

}  // namespace ov1::ofx
