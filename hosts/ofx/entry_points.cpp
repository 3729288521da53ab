// The plug-in's exported entry points, the plug-in record, the suites fetched
// at load, the description of the plug-in with its clips and parameters, and
// the one error boundary through which every action passes.
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>

#include "effect/sorvane.h"
#include "hosts/ofx/adapter.h"
#include "hosts/ofx/ofx_host_interface.h"

namespace ov1 {
// This build's part of the component's reverse-DNS identifier.
extern char const* const com_identifier_suffix = "sorvaneofx";
}  // namespace ov1

extern "C" {
__attribute__((visibility("default"))) ofx_host_suites gHostSuites = {};
}

namespace ov1::ofx {

namespace {

// Bumped when the adapter's contract with the component changes.
constexpr int wrapper_version = 4;

OfxHost* host_record = nullptr;

// The component that answers describe questions; never renders. Made by the
// first OfxGetPlugin, initialised by the first Describe only, so describing
// again does not build its parameters twice.
struct describe_time {
    std::mutex mutex;
    std::shared_ptr<icomponent_v1> component;
    bool initialised = false;
    std::string identifier;
};

describe_time& describer() {
    static describe_time d;
    return d;
}

std::shared_ptr<icomponent_v1> describe_component() {
    auto& d = describer();
    std::lock_guard lock(d.mutex);
    return d.component;
}

void SetOfxHost(OfxHost* host) { host_record = host; }

OfxStatus OfxMainEntry(char const* action, void const* handle, OfxPropertySetHandle in_args,
                       OfxPropertySetHandle out_args);

OfxPlugin plugin_record = {
    kOfxImageEffectPluginApi, kOfxImageEffectPluginApiVersion, "", 0, 0, &SetOfxHost, &OfxMainEntry,
};

OfxStatus describe(OfxImageEffectHandle descriptor) {
    auto& d = describer();
    std::shared_ptr<icomponent_v1> component;
    {
        std::lock_guard lock(d.mutex);
        if (!d.component) return kOfxStatFailed;
        if (!d.initialised) {
            auto host = std::make_shared<ofx_host_interface>(std::weak_ptr<icomponent_v1>(d.component));
            d.component->initialize(host);
            d.initialised = true;
        }
        component = d.component;
    }
    auto const* props = gHostSuites.property;
    OfxPropertySetHandle set = nullptr;
    gHostSuites.image_effect->getPropertySet(descriptor, &set);
    props->propSetInt(set, kOfxImageEffectPropSupportsMultipleClipDepths, 0, 0);
    // The render converts 8- and 16-bit frames exactly, so a host working at
    // those depths hands them over as they are instead of converting to float.
    int depth_index = 0;
    for (char const* depth : {kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat})
        props->propSetString(set, kOfxImageEffectPropSupportedPixelDepths, depth_index++, depth);
    std::string const name = component->get_name();
    std::string const vendor = component->get_vendor();
    props->propSetString(set, kOfxPropLabel, 0, name.c_str());
    props->propSetString(set, kOfxImageEffectPluginPropGrouping, 0, vendor.c_str());
    props->propSetString(set, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
    return kOfxStatOK;
}

// Defines one host parameter; the property set the host gave it, or null
// when the host refused the definition (logged).
OfxPropertySetHandle define_param(OfxParamSetHandle params, char const* type, char const* name) {
    OfxPropertySetHandle set = nullptr;
    OfxStatus const status = gHostSuites.parameter->paramDefine(params, type, name, &set);
    if (status != kOfxStatOK || !set) {
        log("The host refused parameter \"{0}\" of type {1} (status {2}).", name, type, status);
        return nullptr;
    }
    return set;
}

// Defines the host parameter of one component parameter with its default,
// range, names and visibility; false when the host refused it.
bool define_component_param(OfxParamSetHandle params, iparameter_v1 const& p) {
    auto const* props = gHostSuites.property;
    param_value const v = p.get_param_value();
    std::string const name = p.get_name();
    int const secret = (p.get_flags() & param_flag_hidden) ? 1 : 0;
    char const* type = nullptr;
    switch (p.get_type()) {
    case param_type::continuous: type = kOfxParamTypeDouble; break;
    case param_type::integral: type = kOfxParamTypeInteger; break;
    case param_type::boolean: type = kOfxParamTypeBoolean; break;
    case param_type::color: type = kOfxParamTypeRGBA; break;
    default: return true;  // no host counterpart
    }
    OfxPropertySetHandle const set = define_param(params, type, name.c_str());
    if (!set) return false;
    auto name_and_label = [&] {
        props->propSetString(set, kOfxParamPropScriptName, 0, name.c_str());
        props->propSetString(set, kOfxPropLabel, 0, name.c_str());
    };
    switch (p.get_type()) {
    case param_type::continuous:
        props->propSetDouble(set, kOfxParamPropDefault, 0, v.default_value.f);
        props->propSetDouble(set, kOfxParamPropMin, 0, v.min.f);
        props->propSetDouble(set, kOfxParamPropMax, 0, v.max.f);
        props->propSetDouble(set, kOfxParamPropDisplayMin, 0, v.min.f);
        props->propSetDouble(set, kOfxParamPropDisplayMax, 0, v.max.f);
        name_and_label();
        if (secret) props->propSetInt(set, kOfxParamPropSecret, 0, 1);
        break;
    case param_type::integral:
        props->propSetInt(set, kOfxParamPropDefault, 0, v.default_value.i);
        props->propSetInt(set, kOfxParamPropMin, 0, v.min.i);
        props->propSetInt(set, kOfxParamPropMax, 0, v.max.i);
        props->propSetInt(set, kOfxParamPropDisplayMin, 0, v.min.i);
        props->propSetInt(set, kOfxParamPropDisplayMax, 0, v.max.i);
        name_and_label();
        if (secret) props->propSetInt(set, kOfxParamPropSecret, 0, 1);
        break;
    case param_type::boolean:
        props->propSetInt(set, kOfxParamPropDefault, 0, v.default_value.b ? 1 : 0);
        name_and_label();
        if (secret) props->propSetInt(set, kOfxParamPropSecret, 0, 1);
        break;
    case param_type::color: {
        param_argb const c = v.default_value.c;
        double const rgba[4] = {c.r, c.g, c.b, c.a};
        props->propSetDoubleN(set, kOfxParamPropDefault, 4, rgba);
        name_and_label();
        break;
    }
    default:
        break;
    }
    return true;
}

// The clips and parameters of the filter context. Every definition is
// checked, and properties go only to what the host made. The effect cannot
// work without its two clips and its grading parameters, so those fail the
// context; the editor button and the hidden state parameter are optional.
// The state parameter comes last: a host that stops at the first parameter it
// cannot make (many lack custom parameters) has made every control by then.
OfxStatus describe_in_context(OfxImageEffectHandle descriptor) {
    auto const* fx = gHostSuites.image_effect;
    auto const* props = gHostSuites.property;
    bool clips_made = true;
    for (char const* clip : {kOfxImageEffectOutputClipName, kOfxImageEffectSimpleSourceClipName}) {
        OfxPropertySetHandle set = nullptr;
        OfxStatus const status = fx->clipDefine(descriptor, clip, &set);
        if (status != kOfxStatOK || !set) {
            log("The host refused clip \"{0}\" (status {1}).", clip, status);
            clips_made = false;
            continue;
        }
        props->propSetString(set, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
    }
    auto component = describe_component();
    if (!component) return kOfxStatFailed;
    if (!clips_made) return kOfxStatErrMissingHostFeature;
    int const n = component->get_parameter_count();
    OfxParamSetHandle params = nullptr;
    if (fx->getParamSet(descriptor, &params) != kOfxStatOK || !params) {
        log("The host gave no parameter set to describe.");
        return kOfxStatErrMissingHostFeature;
    }

    if (OfxPropertySetHandle set = define_param(params, kOfxParamTypePushButton, open_gui_param))
        props->propSetInt(set, kOfxParamPropEvaluateOnChange, 0, 0);
    else
        log("Without \"{0}\" the editor cannot be opened in this host.", open_gui_param);

    for (int i = 0; i < n; ++i) {
        auto p = component->get_parameter(i);
        if (p && !define_component_param(params, *p)) return kOfxStatErrMissingHostFeature;
    }

    if (OfxPropertySetHandle set = define_param(params, kOfxParamTypeCustom, state_param)) {
        props->propSetInt(set, kOfxParamPropSecret, 0, 1);
        props->propSetInt(set, kOfxParamPropPersistant, 0, 1);
    } else {
        log("Without \"{0}\" the effect's theme and state are not saved with the project.", state_param);
    }
    return kOfxStatOK;
}

OfxStatus dispatch(char const* action, OfxImageEffectHandle effect, OfxPropertySetHandle in_args) {
    if (std::strcmp(action, kOfxActionLoad) == 0)
        return fetch_host_suites(host_record) ? kOfxStatOK : kOfxStatErrMissingHostFeature;
    bool const known = std::strcmp(action, kOfxActionDescribe) == 0 ||
                       std::strcmp(action, kOfxActionCreateInstance) == 0 ||
                       std::strcmp(action, kOfxImageEffectActionDescribeInContext) == 0 ||
                       std::strcmp(action, kOfxImageEffectActionRender) == 0 ||
                       std::strcmp(action, kOfxActionInstanceChanged) == 0 ||
                       std::strcmp(action, kOfxActionDestroyInstance) == 0;
    if (!known) return kOfxStatReplyDefault;
    // A host that goes on after a refused Load must not make us call through
    // a suite it never gave.
    if (!gHostSuites.image_effect || !gHostSuites.property || !gHostSuites.parameter)
        return kOfxStatErrMissingHostFeature;
    if (std::strcmp(action, kOfxActionDescribe) == 0) return describe(effect);
    if (std::strcmp(action, kOfxActionCreateInstance) == 0) return create_instance(effect);
    if (std::strcmp(action, kOfxImageEffectActionDescribeInContext) == 0) return describe_in_context(effect);
    if (std::strcmp(action, kOfxImageEffectActionRender) == 0) return RenderAction(effect, in_args);
    if (std::strcmp(action, kOfxActionInstanceChanged) == 0) return instance_changed(effect, in_args);
    if (std::strcmp(action, kOfxActionDestroyInstance) == 0) return destroy_instance(effect);
    return kOfxStatReplyDefault;
}

OfxStatus OfxMainEntry(char const* action, void const* handle, OfxPropertySetHandle in_args,
                       OfxPropertySetHandle) {
    try {
        if (!action) return kOfxStatReplyDefault;
        log("OFX action received: {0}", action);
        return dispatch(action, static_cast<OfxImageEffectHandle>(const_cast<void*>(handle)), in_args);
    } catch (std::bad_alloc const&) {
        log("OFX Plugin Memory error.");
        return kOfxStatErrMemory;
    } catch (std::exception const& e) {
        log("OFX Plugin error: {0}", e.what());
        return kOfxStatErrUnknown;
    } catch (int code) {
        log("OFX Plugin error code: {0}", code);
        return code;
    } catch (...) {
        log("OFX Plugin error (unknown)");
        return kOfxStatErrUnknown;
    }
}

}  // namespace

namespace {
// The host record the suites came from; its descriptor may name the host's window.
std::atomic<OfxHost const*> loaded_host{nullptr};
}  // namespace

void* host_main_window() {
    OfxHost const* host = loaded_host.load();
    if (!host || !gHostSuites.property) return nullptr;
    void* handle = nullptr;
    if (gHostSuites.property->propGetPointer(host->host, kOfxPropHostOSHandle, 0, &handle) != kOfxStatOK)
        return nullptr;
    return handle;
}

bool fetch_host_suites(OfxHost const* host) {
    gHostSuites = {};
    loaded_host.store(host);
    if (!host || !host->fetchSuite) return false;
    auto fetch = [host](char const* name) { return host->fetchSuite(host->host, name, 1); };
    gHostSuites.image_effect = static_cast<OfxImageEffectSuiteV1 const*>(fetch(kOfxImageEffectSuite));
    gHostSuites.property = static_cast<OfxPropertySuiteV1 const*>(fetch(kOfxPropertySuite));
    gHostSuites.parameter = static_cast<OfxParameterSuiteV1 const*>(fetch(kOfxParameterSuite));
    gHostSuites.memory = static_cast<OfxMemorySuiteV1 const*>(fetch(kOfxMemorySuite));
    gHostSuites.multi_thread = static_cast<OfxMultiThreadSuiteV1 const*>(fetch(kOfxMultiThreadSuite));
    gHostSuites.message = static_cast<OfxMessageSuiteV1 const*>(fetch(kOfxMessageSuite));
    gHostSuites.interact = static_cast<OfxInteractSuiteV1 const*>(fetch(kOfxInteractSuite));
    return gHostSuites.image_effect && gHostSuites.property && gHostSuites.parameter;
}

std::shared_ptr<icomponent_v1> make_component() {
    std::shared_ptr<icomponent_v1> component = std::make_shared<sorvane>();
    auto host = std::make_shared<ofx_host_interface>(std::weak_ptr<icomponent_v1>(component));
    try {
        component->initialize(host);
    } catch (...) {
        log("Exception in InitComponent");
    }
    return component;
}

}  // namespace ov1::ofx

extern "C" __attribute__((visibility("default"))) int OfxGetNumberOfPlugins() { return 1; }

extern "C" __attribute__((visibility("default"))) OfxPlugin* OfxGetPlugin(int nth) {
    using namespace ov1::ofx;
    try {
        auto& d = describer();
        std::lock_guard lock(d.mutex);
        if (!d.component) {
            d.component = std::make_shared<ov1::sorvane>();
            log("Wrapper version is {0}", wrapper_version);
        }
        if (d.identifier.empty()) d.identifier = d.component->get_com_identifier();
        ov1::version_info const v = d.component->get_version();
        plugin_record.pluginIdentifier = d.identifier.c_str();
        plugin_record.pluginVersionMajor = v.major;
        plugin_record.pluginVersionMinor = v.minor;
        log("Register plugin: {0}", d.identifier);
    } catch (...) {
        // No record without a component that can describe it.
        return nullptr;
    }
    return nth == 0 ? &plugin_record : nullptr;
}
