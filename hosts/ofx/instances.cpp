// Instances and their parameters: the registry of live instances, the create,
// instance-changed and destroy actions, host values into the component and
// the component's own changes back out, and the whole component state as
// Base64 text in the hidden "binaryStateParam".
#include <sodium.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "framework/random_ids.h"
#include "hosts/ofx/adapter.h"
#include "hosts/ofx/ofx_host_interface.h"

namespace ov1::ofx {

// --- Registry ----------------------------------------------------------------

instance_registry::instance_registry() : random(make_seeded_id_generator()) {}

// A function-local static, built on the first call and shared by every caller after it, so all
// instances of the process go through one registry.
instance_registry& instance_registry::get() {
    static instance_registry registry;
    return registry;
}

// Call only with the mutex held, as add does. It draws until a token is nonzero and not live,
// because token_of answers 0 for an address it does not know, so 0 can never name an instance.
uint64_t instance_registry::fresh_token_locked() {
    for (;;) {
        uint64_t const token = random();
        if (token != 0 && by_token.find(token) == by_token.end()) return token;
    }
}

// The data is made before the lock; token, address and entry are then set under one lock, so find
// never sees an address without its entry. The registry keeps its own reference in by_token, so
// the data lives until remove or clear.
std::shared_ptr<ofx_instance_data> instance_registry::add(std::shared_ptr<icomponent_v1> component) {
    auto data = std::make_shared<ofx_instance_data>();
    std::lock_guard lock(mutex);
    data->token = fresh_token_locked();
    // The address may be that of a destroyed instance's data: it is live again.
    std::erase_if(retired, [&](auto const& r) { return r.first == data.get(); });
    by_address[data.get()] = data->token;
    by_token[data->token] = instance_entry{data, std::move(component)};
    return data;
}

// Address to token, then token to entry. An unknown or retired address, null included, gives an
// empty entry. The entry is returned as a copy, so the caller keeps data and component alive after
// the lock is gone.
instance_entry instance_registry::find(void const* data) const {
    std::lock_guard lock(mutex);
    auto at = by_address.find(data);
    if (at == by_address.end()) return {};
    auto entry = by_token.find(at->second);
    return entry == by_token.end() ? instance_entry{} : entry->second;
}

// Returns false for an address that is not live: a second destroy, or a null pointer from
// instance_data_pointer.
bool instance_registry::remove(void const* data) {
    instance_entry gone;  // released after the lock
    std::lock_guard lock(mutex);
    auto at = by_address.find(data);
    if (at == by_address.end()) return false;
    auto entry = by_token.find(at->second);
    if (entry != by_token.end()) {
        gone = std::move(entry->second);
        by_token.erase(entry);
    }
    // The address stays answerable by token_of after it leaves by_address; at most retired_kept
    // pairs are kept, and the oldest is dropped first.
    retired.emplace_back(at->first, at->second);
    if (retired.size() > retired_kept) retired.pop_front();
    by_address.erase(at);
    return true;
}

// Live addresses first, then retired ones newest first. For example, an address destroyed and not
// reused still gives its old token, and one never seen gives 0.
uint64_t instance_registry::token_of(void const* data) const {
    std::lock_guard lock(mutex);
    if (auto at = by_address.find(data); at != by_address.end()) return at->second;
    for (auto r = retired.rbegin(); r != retired.rend(); ++r)
        if (r->first == data) return r->second;
    return 0;
}

// Counts live instances only; retired pairs are not counted.
std::size_t instance_registry::size() const {
    std::lock_guard lock(mutex);
    return by_token.size();
}

// As in remove, `gone` is declared before the lock, so the entries are released after the mutex is
// freed. With the retired list cleared, token_of answers 0 for every address afterwards.
void instance_registry::clear() {
    std::map<uint64_t, instance_entry> gone;
    std::lock_guard lock(mutex);
    gone.swap(by_token);
    by_address.clear();
    retired.clear();
}

// Null when the suite call fails; callers treat that as "no instance".
OfxPropertySetHandle instance_properties(OfxImageEffectHandle instance) {
    OfxPropertySetHandle props = nullptr;
    if (gHostSuites.image_effect->getPropertySet(instance, &props) != kOfxStatOK) return nullptr;
    return props;
}

// Null when the property set or the pointer cannot be read, which find and remove then treat as an
// unknown address.
void* instance_data_pointer(OfxImageEffectHandle instance) {
    OfxPropertySetHandle props = instance_properties(instance);
    if (!props) return nullptr;
    void* data = nullptr;
    if (gHostSuites.property->propGetPointer(props, kOfxPropInstanceData, 0, &data) != kOfxStatOK) return nullptr;
    return data;
}

// --- Parameter values --------------------------------------------------------

namespace {

// Null on failure, so the callers skip a parameter the host does not have under that name.
OfxParamHandle param_by_name(OfxParamSetHandle params, char const* name) {
    OfxParamHandle handle = nullptr;
    if (gHostSuites.parameter->paramGetHandle(params, name, &handle, nullptr) != kOfxStatOK) return nullptr;
    return handle;
}

OfxParamSetHandle param_set_of(OfxImageEffectHandle instance) {
    OfxParamSetHandle params = nullptr;
    if (gHostSuites.image_effect->getParamSet(instance, &params) != kOfxStatOK) return nullptr;
    return params;
}

// Reads one value of the host parameter at `time` (NaN: without a time) into
// the component parameter, as a change made by the host.
void read_host_value(OfxParamHandle handle, double time, iparameter_v1& p) {
    auto const* ps = gHostSuites.parameter;
    // NaN as the time reads the plain value instead of the value at a time.
    bool const timed = !std::isnan(time);
    switch (p.get_type()) {
    case param_type::continuous: {
        double v = 0.0;
        timed ? ps->paramGetValueAtTime(handle, time, &v) : ps->paramGetValue(handle, &v);
        // The dynamic_cast guards against a parameter whose reported type does not match its
        // class; then nothing is set.
        if (auto* typed = dynamic_cast<cparameter_continuous_v1*>(&p)) typed->set_value(static_cast<float>(v), true);
        break;
    }
    case param_type::integral: {
        int v = 0;
        timed ? ps->paramGetValueAtTime(handle, time, &v) : ps->paramGetValue(handle, &v);
        if (auto* typed = dynamic_cast<cparameter_integral_v1*>(&p)) typed->set_value(v, true);
        break;
    }
    case param_type::boolean: {
        int v = 0;
        timed ? ps->paramGetValueAtTime(handle, time, &v) : ps->paramGetValue(handle, &v);
        if (auto* typed = dynamic_cast<cparameter_boolean_v1*>(&p)) typed->set_value(v != 0, true);
        break;
    }
    case param_type::color: {
        double r = 0.0, g = 0.0, b = 0.0, a = 0.0;
        // The host gives r, g, b, a; param_argb takes alpha first, so the order is rearranged here
        // and back again in write_host_value.
        timed ? ps->paramGetValueAtTime(handle, time, &r, &g, &b, &a) : ps->paramGetValue(handle, &r, &g, &b, &a);
        if (auto* typed = dynamic_cast<cparameter_color_v1*>(&p))
            typed->set_value(param_argb{static_cast<float>(a), static_cast<float>(r), static_cast<float>(g),
                                        static_cast<float>(b)},
                             true);
        break;
    }
    default:
        break;
    }
}

// Writes the component parameter's value to the host parameter: a key at
// `time` when keyed, else the plain value.
void write_host_value(OfxParamHandle handle, bool keyed, double time, iparameter_v1& p) {
    auto const* ps = gHostSuites.parameter;
    switch (p.get_type()) {
    case param_type::continuous:
        if (auto* typed = dynamic_cast<cparameter_continuous_v1*>(&p)) {
            double const v = typed->get_value();
            keyed ? ps->paramSetValueAtTime(handle, time, v) : ps->paramSetValue(handle, v);
        }
        break;
    case param_type::integral:
        if (auto* typed = dynamic_cast<cparameter_integral_v1*>(&p)) {
            int const v = typed->get_value();
            keyed ? ps->paramSetValueAtTime(handle, time, v) : ps->paramSetValue(handle, v);
        }
        break;
    case param_type::boolean:
        if (auto* typed = dynamic_cast<cparameter_boolean_v1*>(&p)) {
            // The host takes booleans as an int, 1 or 0.
            int const v = typed->get_value() ? 1 : 0;
            keyed ? ps->paramSetValueAtTime(handle, time, v) : ps->paramSetValue(handle, v);
        }
        break;
    case param_type::color:
        if (auto* typed = dynamic_cast<cparameter_color_v1*>(&p)) {
            param_argb const c = typed->get_value();
            // Widened to double and put back in the host's r, g, b, a order.
            double const r = c.r, g = c.g, b = c.b, a = c.a;
            keyed ? ps->paramSetValueAtTime(handle, time, r, g, b, a) : ps->paramSetValue(handle, r, g, b, a);
        }
        break;
    default:
        break;
    }
}

}  // namespace

// Parameters are matched by name, one index at a time; one the host lacks is skipped. The dirty
// ones are then written back with a NaN time, so keyed is false and each goes out as a plain
// value, never as a key.
void SetAllParamsToComponent(double time, OfxImageEffectHandle instance, std::shared_ptr<icomponent_v1> component) {
    OfxParamSetHandle params = param_set_of(instance);
    if (!params || !component) return;
    int const n = component->get_parameter_count();
    for (int i = 0; i < n; ++i) {
        auto p = component->get_parameter(i);
        if (!p) continue;
        OfxParamHandle handle = param_by_name(params, p->get_name().c_str());
        if (!handle) continue;
        read_host_value(handle, time, *p);
    }
    WriteDirtyParamsToHost(std::numeric_limits<double>::quiet_NaN(), instance, component);
}

void WriteDirtyParamsToHost(double time, OfxImageEffectHandle instance, std::shared_ptr<icomponent_v1> component) {
    OfxParamSetHandle params = param_set_of(instance);
    if (!params || !component) return;
    auto host = std::dynamic_pointer_cast<ofx_host_interface>(component->get_host());
    if (!host) return;
    // Drains the dirty queue until it answers -1. An index is consumed even when its parameter or
    // host handle is missing, so it is not retried.
    for (int index = host->pop_dirty_param(); index != -1; index = host->pop_dirty_param()) {
        auto p = component->get_parameter(index);
        if (!p) continue;
        OfxParamHandle handle = param_by_name(params, p->get_name().c_str());
        if (!handle) continue;
        unsigned int keys = 0;
        if (gHostSuites.parameter->paramGetNumKeys(handle, &keys) != kOfxStatOK) keys = 0;
        // A key only when the host parameter already has keys and a real time was given. For
        // example, 3 keys with time NaN still set the plain value; a failed key count counts as 0
        // keys.
        bool const keyed = keys != 0 && !std::isnan(time);
        if (keyed) log("Setting keypoint, because parameter has keypoints activated!");
        write_host_value(handle, keyed, time, *p);
    }
}

void WriteStateVectorToHost(OfxImageEffectHandle instance, std::shared_ptr<icomponent_v1> component) {
    OfxParamSetHandle params = param_set_of(instance);
    if (!params || !component) return;
    OfxParamHandle handle = param_by_name(params, state_param);
    if (!handle) return;
    std::vector<uint8_t> const state = component->get_state();
    std::size_t const n = sodium_base64_encoded_len(state.size(), sodium_base64_VARIANT_ORIGINAL);
    // One spare zeroed byte, so the text handed to the host is always NUL-terminated. An empty
    // state becomes empty text, which SetStateVectorInComponent then refuses.
    std::vector<char> text(n + 1, '\0');
    sodium_bin2base64(text.data(), text.size(), state.data(), state.size(), sodium_base64_VARIANT_ORIGINAL);
    gHostSuites.parameter->paramSetValue(handle, static_cast<char const*>(text.data()));
}

// False on any failed suite call, on text that does not decode in full, or when set_state refuses
// the bytes.
bool SetStateVectorInComponent(OfxImageEffectHandle instance, std::shared_ptr<icomponent_v1> component) {
    OfxParamSetHandle params = param_set_of(instance);
    if (!params || !component) return false;
    OfxParamHandle handle = nullptr;
    OfxPropertySetHandle handle_props = nullptr;
    if (gHostSuites.parameter->paramGetHandle(params, state_param, &handle, &handle_props) != kOfxStatOK) return false;
    OfxPropertySetHandle props = nullptr;
    if (gHostSuites.parameter->paramGetPropertySet(handle, &props) != kOfxStatOK) return false;
    char* text = nullptr;
    if (gHostSuites.parameter->paramGetValue(handle, &text) != kOfxStatOK || !text) return false;
    std::size_t const length = std::strlen(text);
    // Every 4 characters carry at most 3 bytes: the buffer is sized from the
    // text really present, and the decoder must consume all of it.
    std::vector<uint8_t> state(3 * (length / 4), 0);
    // Under 4 characters gives a zero-size buffer: no state to decode, so the component keeps its
    // own.
    if (state.empty()) return false;
    std::size_t decoded = 0;
    char const* end = nullptr;
    // For example "AAA=" has length 4, gets a 3-byte buffer, and decodes 2 bytes. An end short of
    // the text means characters the decoder stopped at, so the whole value is refused.
    if (sodium_base642bin(state.data(), state.size(), text, length, nullptr, &decoded, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text + length || decoded == 0)
        return false;
    // Only the bytes really decoded; the padding of the last group is not state.
    state.resize(decoded);
    return component->set_state(state, true);
}

// --- Actions -----------------------------------------------------------------

OfxStatus create_instance(OfxImageEffectHandle instance) {
    // The saved state is applied first and the host's parameter values after it, so where both set
    // a parameter, the host's value wins. Each step's exception is logged and swallowed, so the
    // instance is still registered.
    std::shared_ptr<icomponent_v1> component = make_component();
    try {
        SetStateVectorInComponent(instance, component);
    } catch (...) {
        log("Exception in SetStateVectorInComponent");
    }
    try {
        SetAllParamsToComponent(std::numeric_limits<double>::quiet_NaN(), instance, component);
    } catch (...) {
        log("Exception in SetAllParamsToComponent");
    }
    auto data = instance_registry::get().add(component);
    log("New component token is {0}", data->token);
    if (OfxPropertySetHandle props = instance_properties(instance))
        gHostSuites.property->propSetPointer(props, kOfxPropInstanceData, 0, data.get());
    return kOfxStatOK;
}

// Only a change of the Open GUI parameter sets the flag; any other name is ignored. The status of
// reading the name is returned to the host, so a failed read is reported.
OfxStatus instance_changed(OfxImageEffectHandle instance, OfxPropertySetHandle in_args) {
    instance_entry const entry = instance_registry::get().find(instance_data_pointer(instance));
    char* name = nullptr;
    OfxStatus const status = gHostSuites.property->propGetString(in_args, kOfxPropName, 0, &name);
    if (status == kOfxStatOK && name && std::strcmp(name, open_gui_param) == 0) {
        log("Open GUI requested!");
        if (entry.data) entry.data->gui_requested.store(true);
    }
    return status;
}

OfxStatus destroy_instance(OfxImageEffectHandle instance) {
    // Always OK, even for an unknown instance. The token stays readable through token_of until the
    // retired list drops it.
    instance_registry::get().remove(instance_data_pointer(instance));
    return kOfxStatOK;
}

}  // namespace ov1::ofx
