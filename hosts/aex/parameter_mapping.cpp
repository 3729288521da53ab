// Host parameters mirror the component's: ParamsSetup declares one per
// component parameter (host index i + 1 for component index i), host values
// are pushed into the component, values changed inside the plug-in are
// written back into the host parameters and their animation streams, and
// disabled parameters are hidden.
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "framework/parameter.h"
#include "hosts/aex/adapter.h"

namespace ov1::aex {

namespace {

constexpr char const state_hash_name[] = "ComponentStateHash";
constexpr char const options_button_name[] = "Open GUI";
constexpr A_long state_hash_max = 32767;
// Integral parameters with at most this many values become popups.
constexpr int64_t max_popup_choices = 15;

bool is_premiere(PF_InData const* in_data) { return in_data->appl_id == PF_APPL_ID_PREMIERE_PRO; }

// A colour channel as a host byte: trunc(c * 255), clamped (NaN to 0).
A_u_char channel_byte(float c) {
    float const v = c * 255.0f;
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<A_u_char>(v);
}

PF_ParamDef declaration(int index, iparameter_v1 const& p) {
    PF_ParamDef def{};
    def.uu.id = index;
    copy_bounded(def.name, sizeof def.name, p.get_name());
    def.flags = PF_ParamFlag_SUPERVISE;
    def.ui_flags = (p.get_flags() & param_flag_hidden) ? PF_PUI_NO_ECW_UI : PF_PUI_NONE;
    return def;
}

// Popup choices "a|b|c" from the parameter's own texts.
std::string popup_choices(iparameter_v1 const& p, param_value const& v) {
    std::string text;
    for (int64_t i = v.min.i; i <= v.max.i; ++i) {
        param_value probe = v;
        probe.value.i = static_cast<int32_t>(i);
        std::string part;
        p.get_string_from_value(probe, part, 2);
        text += part;
        if (i != v.max.i && !part.empty()) text += '|';
    }
    return text;
}

PF_Err declare(PF_InData* in_data, int index, iparameter_v1 const& p) {
    PF_ParamDef def = declaration(index, p);
    param_value const v = p.get_param_value();
    std::string choices;  // lives until add_param has copied it
    switch (v.type) {
    case param_type::continuous: {
        def.param_type = PF_Param_FLOAT_SLIDER;
        auto& f = def.u.fs_d;
        f.value = v.default_value.f;
        f.dephault = v.default_value.f;
        f.valid_min = f.slider_min = v.min.f;
        f.valid_max = f.slider_max = v.max.f;
        f.precision = (v.max.f - v.min.f) < 100.0f ? 2 : 1;
        f.display_flags = PF_ValueDisplayFlag_NONE;
        f.curve_tolerance = 0.05f;
        break;
    }
    case param_type::integral: {
        int64_t const count = int64_t{v.max.i} - v.min.i + 1;
        if (count >= 1 && count <= max_popup_choices) {
            def.param_type = PF_Param_POPUP;
            choices = popup_choices(p, v);
            auto& pd = def.u.pd;
            pd.num_choices = static_cast<A_long>(count);
            pd.value = pd.dephault = v.default_value.i - v.min.i + 1;
            pd.names = choices.c_str();
        } else {
            def.param_type = PF_Param_SLIDER;
            auto& sd = def.u.sd;
            sd.value = sd.dephault = v.default_value.i;
            sd.valid_min = sd.slider_min = v.min.i;
            sd.valid_max = sd.slider_max = v.max.i;
        }
        break;
    }
    case param_type::boolean:
        def.param_type = PF_Param_CHECKBOX;
        def.u.bd.value = def.u.bd.dephault = v.default_value.b ? 1 : 0;
        def.u.bd.label = "On";
        break;
    case param_type::color: {
        def.param_type = PF_Param_COLOR;
        param_argb const& c = v.default_value.c;
        PF_Pixel8 const px{255, channel_byte(c.r), channel_byte(c.g), channel_byte(c.b)};
        def.u.cd.value = def.u.cd.dephault = px;
        break;
    }
    default: return PF_Err_UNRECOGNIZED_PARAM_TYPE;
    }
    return in_data->inter.add_param(in_data->effect_ref, -1, &def);
}

PF_ParamDef state_hash_declaration(int id) {
    PF_ParamDef def{};
    def.uu.id = id;
    copy_bounded(def.name, sizeof def.name, state_hash_name);
    def.param_type = PF_Param_SLIDER;
    def.flags = PF_ParamFlag_SUPERVISE;
    def.ui_flags = PF_PUI_NO_ECW_UI;
    auto& sd = def.u.sd;
    sd.valid_min = sd.slider_min = 0;
    sd.valid_max = sd.slider_max = state_hash_max;
    return def;
}

// Checksum of a state that Premiere Pro keeps in the hidden slider, so that it
// notices a changed state.
A_long state_hash(std::vector<uint8_t> const& state) {
    uint32_t sum = 0;
    for (uint8_t b : state) sum += b;
    return static_cast<A_long>(sum & 0x7FFFu);
}

// A whole number from 1 to 256 for a checkbox stream that is on.
double checkbox_on_value() {
    thread_local std::mt19937 random{std::random_device{}()};
    return static_cast<double>(std::uniform_int_distribution<int>(1, 256)(random));
}

// Writes the component's value of one parameter into its host parameter and,
// when one is open, its stream. Returns the stream write's result, or 0.
struct write_back {
    AEGP_StreamSuite9 const* streams;
    AEGP_EffectRefH effect;
    A_Err last = A_Err_NONE;
    bool wrote = false;

    void stream_value(PF_ParamIndex index, AEGP_StreamVal2 const& value) {
        if (!effect) return;
        aegp_stream stream(*streams, effect, index);
        if (!stream || !streams->AEGP_SetStreamValue) return;
        AEGP_StreamValue2 v{stream.get(), value};
        last = streams->AEGP_SetStreamValue(0, stream.get(), &v);
    }

    void one_d(PF_ParamIndex index, double v) {
        AEGP_StreamVal2 value{};
        value.one_d = v;
        stream_value(index, value);
    }

    void changed(PF_ParamDef& def) {
        def.uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
        wrote = true;
    }

    void parameter(PF_ParamIndex index, PF_ParamDef& def, param_value const& v) {
        switch (def.param_type) {
        case PF_Param_SLIDER:
            if (v.type != param_type::integral || def.u.sd.value == v.value.i) return;
            def.u.sd.value = v.value.i;
            one_d(index, v.value.i);
            break;
        case PF_Param_POPUP: {
            if (v.type != param_type::integral) return;
            A_long const choice = v.value.i - v.min.i + 1;
            if (def.u.pd.value == choice) return;
            def.u.pd.value = choice;
            one_d(index, choice);
            break;
        }
        case PF_Param_FLOAT_SLIDER: {
            if (v.type != param_type::continuous) return;
            double const value = v.value.f;
            // A NaN on either side counts as a difference.
            if (def.u.fs_d.value == value) return;
            def.u.fs_d.value = value;
            one_d(index, value);
            break;
        }
        case PF_Param_CHECKBOX: {
            if (v.type != param_type::boolean) return;
            bool const on = v.value.b;
            if ((def.u.bd.value != 0) == on) return;
            def.u.bd.value = on ? 1 : 0;
            one_d(index, on ? checkbox_on_value() : 0.0);
            break;
        }
        case PF_Param_COLOR: {
            if (v.type != param_type::color) return;
            param_argb const& c = v.value.c;
            PF_Pixel8 const now{channel_byte(c.a), channel_byte(c.r), channel_byte(c.g), channel_byte(c.b)};
            PF_Pixel8 const before = def.u.cd.value;
            if (std::memcmp(&now, &before, sizeof now) == 0) return;
            auto differs = [](float c_, A_u_char byte) { return c_ != static_cast<float>(byte) / 255.0f; };
            if (differs(c.a, before.alpha) || differs(c.r, before.red) || differs(c.g, before.green) ||
                differs(c.b, before.blue)) {
                AEGP_StreamVal2 value{};
                value.color = {c.a, c.r, c.g, c.b};
                stream_value(index, value);
            }
            def.u.cd.value = now;
            break;
        }
        default: return;
        }
        changed(def);
    }
};

}  // namespace

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*) {
    auto component = make_component();
    struct terminate_at_exit {
        icomponent_v1& c;
        ~terminate_at_exit() { c.terminate(); }
    } terminate_guard{*component};

    bool const premiere = is_premiere(in_data);
    if (!premiere) {
        suite_handler suites(in_data->pica_basicP);
        auto const* ui = suites.try_get<PF_EffectUISuite1>(kPFEffectUISuite, kPFEffectUISuiteVersion1);
        if (ui && ui->PF_SetOptionsButtonName) {
            ui->PF_SetOptionsButtonName(in_data->effect_ref, options_button_name);
        } else {
            out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
            copy_bounded(out_data->return_msg, sizeof out_data->return_msg, "Couldn't load Effect UI suite.");
        }
    }

    int const n = component->get_parameter_count();
    for (int i = 0; i < n; ++i) {
        auto p = component->get_parameter(i);
        if (!p) continue;
        if (PF_Err err = declare(in_data, i, *p); err != PF_Err_NONE) return err;
    }
    if (premiere) {
        PF_ParamDef def = state_hash_declaration(n);
        if (PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def); err != PF_Err_NONE) return err;
    } else if (in_data->inter.register_ui) {
        PF_CustomUIInfo info{PF_CustomEFlag_COMP | PF_CustomEFlag_LAYER | PF_CustomEFlag_EFFECT};
        in_data->inter.register_ui(in_data->effect_ref, &info);
    }
    out_data->num_params = n + (premiere ? 2 : 1);
    return PF_Err_NONE;
}

namespace {

// The host's value of a parameter as a record of the component parameter:
// the parameter's own record `v` with the host's value in it; empty when the
// host parameter is not of the parameter's type.
std::optional<param_value> host_record(param_value v, PF_ParamDef const& param) {
    switch (param.param_type) {
    case PF_Param_SLIDER:
        if (v.type != param_type::integral) return {};
        v.value.i = int{param.u.sd.value};
        break;
    case PF_Param_POPUP:
        if (v.type != param_type::integral) return {};
        v.value.i = static_cast<int>(int64_t{param.u.pd.value} + v.min.i - 1);
        break;
    case PF_Param_CHECKBOX:
        if (v.type != param_type::boolean) return {};
        v.value.b = param.u.bd.value != 0;
        break;
    case PF_Param_FLOAT_SLIDER:
        if (v.type != param_type::continuous) return {};
        v.value.f = static_cast<float>(param.u.fs_d.value);
        break;
    case PF_Param_COLOR: {
        if (v.type != param_type::color) return {};
        constexpr float k = 1.0f / 255.0f;
        PF_Pixel8 const& c = param.u.cd.value;
        v.value.c = param_argb{c.alpha * k, c.red * k, c.green * k, c.blue * k};
        break;
    }
    default: return {};
    }
    return v;
}

// The uid of the component parameter a host parameter mirrors: that of its
// name.
uid uid_of(PF_ParamDef const& param) {
    char name[sizeof param.name + 1] = {};
    std::memcpy(name, param.name, sizeof param.name);
    return uid_from_name(name);
}

// Sets the parameter's value from the host; with only_changed, a value equal
// to the one in force is left alone (no event, no dirty flag). An edit
// waiting to be written back stays while the host's value is the one it
// replaced (keeps_edit decides, under the parameter's value lock). True
// when the value was set.
bool push(icomponent_v1& component, PF_ParamDef const& param, bool only_changed) {
    auto p = std::dynamic_pointer_cast<cparameter_v1>(component.get_parameter(uid_of(param)));
    if (!p) return false;
    param_value const now = p->get_param_value();
    auto const value = host_record(now, param);
    if (!value) return false;
    // A NaN on either side counts as a difference.
    if (only_changed && param_values_equal(now.type, now.value, value->value)) return false;
    auto const host = aex_host_of(component);
    uid const id = p->get_uid();
    return p->set_host_value_unless(*value,
                                    [&](param_value const& v) { return host && host->keeps_edit(id, v); });
}

}  // namespace

void push_host_value(icomponent_v1& component, PF_ParamDef const& param) { push(component, param, false); }

bool push_changed_host_value(icomponent_v1& component, PF_ParamDef const& param) {
    return push(component, param, true);
}

void push_host_values(icomponent_v1& component, PF_ParamDef* params[]) {
    if (!params) return;
    int const n = component.get_parameter_count();
    for (int i = 0; i < n; ++i)
        if (params[i + 1]) push_host_value(component, *params[i + 1]);
}

void drop_carried_edits(icomponent_v1& component, PF_ParamDef* params[]) {
    auto const host = aex_host_of(component);
    if (!host) return;
    std::lock_guard guard(adapter_mutex());
    int const n = component.get_parameter_count();
    for (int i : host->end_carried_waits())
        if (params && i < n && params[i + 1]) push_host_value(component, *params[i + 1]);
}

PF_Err SynchronizeComponentParameter(PF_InData* in_data, PF_ParamDef* param) {
    suite_handler suites(in_data->pica_basicP);
    auto found = find_instance(suites, in_data);
    if (!found) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    if (param) {
        // A render thread may be pushing the frame's values into the same
        // component. The user set this control in the host: its value is
        // what the frame shows, and an edit of it waiting to be written back
        // waits no longer, whatever value it replaced.
        std::lock_guard guard(adapter_mutex());
        icomponent_v1& component = *found->component;
        if (auto const host = aex_host_of(component)) host->end_wait_of(uid_of(*param));
        push_host_value(component, *param);
    }
    return PF_Err_NONE;
}

PF_Err SynchronizeHostParameters(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[]) {
    suite_handler suites(in_data->pica_basicP);
    auto found = find_instance(suites, in_data);
    if (!found || !params) return PF_Err_NONE;
    icomponent_v1& component = *found->component;
    auto host = aex_host_of(component);
    if (!host) return PF_Err_NONE;

    // Everything the write-back needs is acquired before a single edit is
    // taken out of the queue: a missing suite ends the command (516) with
    // every edit still queued for the next write-back.
    aegp_effect effect(suites, in_data->effect_ref, kAEGPEffectSuiteVersion1);
    AEGP_StreamSuite9 const* streams =
        effect ? &suites.get<AEGP_StreamSuite9>(kAEGPStreamSuite, kAEGPStreamSuiteVersion9) : nullptr;

    // The values are taken under the adapter mutex, away from a render's
    // parameter push; the host is called without it, as it may call back.
    // The command's own host values of the waiting parameters come in
    // first, by the rule of every push: an edit whose replaced value the
    // host no longer holds (a keyframe, the user's change) ends its wait and
    // is not written back. The other parameters are left as they are.
    struct pending {
        int index;
        param_value value;
    };
    std::vector<pending> changed;
    bool const premiere = is_premiere(in_data);
    int n = 0;
    A_long hash = 0;
    {
        std::lock_guard guard(adapter_mutex());
        n = component.get_parameter_count();
        for (auto const& w : host->waiting_edits())
            if (w.index < n && params[w.index + 1]) push_host_value(component, *params[w.index + 1]);
        for (int i = host->pop_dirty_param(); i != -1; i = host->pop_dirty_param())
            if (auto p = component.get_parameter(i)) changed.push_back({i, p->get_param_value()});
        if (premiere) hash = state_hash(component.get_state());
    }

    write_back writer{streams, effect.get()};
    for (auto const& c : changed) {
        PF_ParamDef* def = params[c.index + 1];
        if (!def) continue;
        writer.wrote = false;
        writer.parameter(c.index + 1, *def, c.value);
        if (writer.wrote) host->schedule_render();
    }
    if (premiere && params[n + 1]) {
        PF_ParamDef& def = *params[n + 1];
        if (def.param_type == PF_Param_SLIDER && def.u.sd.value != hash) {
            def.u.sd.value = hash;
            writer.one_d(n + 1, hash);
            writer.changed(def);
            host->schedule_render();
        }
    }
    return writer.last;
}

PF_Err UserChangedParam(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef*,
                        PF_UserChangedParamExtra* extra) {
    if (!extra || !params) return PF_Err_NONE;
    PF_ParamIndex const index = extra->param_index;
    suite_handler suites(in_data->pica_basicP);
    auto found = find_instance(suites, in_data);
    if (!found) return PF_Err_NONE;
    // Only indices the effect declared: the input layer is not a value.
    int const last = found->component->get_parameter_count() + (is_premiere(in_data) ? 1 : 0);
    if (index < 1 || index > last) return PF_Err_NONE;
    drop_carried_edits(*found->component, params);
    SynchronizeComponentParameter(in_data, params[index]);
    SynchronizeHostParameters(in_data, out_data, params);
    return PF_Err_NONE;
}

PF_Err UpdateParamsUI(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]) {
    out_data->out_flags |= PF_OutFlag_REFRESH_UI;
    suite_handler suites(in_data->pica_basicP);
    auto found = find_instance(suites, in_data);
    if (!found || !params) return PF_Err_NONE;
    auto host = aex_host_of(*found->component);
    if (!host) return PF_Err_NONE;
    drop_carried_edits(*found->component, params);
    std::vector<bool> const enabled = host->get_enabled_bits();
    if (enabled.empty()) return PF_Err_NONE;

    PF_Err last = PF_Err_NONE;
    if (is_premiere(in_data)) {
        auto const& utils = suites.get<PF_ParamUtilsSuite3>(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3);
        for (std::size_t i = 1; i <= enabled.size(); ++i) {
            PF_ParamDef* def = params[i];
            if (!def) continue;
            if (enabled[i - 1])
                def->ui_flags &= ~PF_PUI_INVISIBLE;
            else
                def->ui_flags |= PF_PUI_INVISIBLE;
            last = utils.PF_UpdateParamUI(in_data->effect_ref, static_cast<PF_ParamIndex>(i), def);
        }
        return last;
    }
    aegp_effect effect(suites, in_data->effect_ref, kAEGPEffectSuiteVersion2);
    if (!effect) return last;
    auto const& streams = suites.get<AEGP_StreamSuite7>(kAEGPStreamSuite, kAEGPStreamSuiteVersion7);
    auto const& dynamic =
        suites.get<AEGP_DynamicStreamSuite5>(kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion5);
    for (std::size_t i = 1; i <= enabled.size(); ++i) {
        aegp_stream stream(streams, effect.get(), static_cast<PF_ParamIndex>(i));
        if (!stream) continue;
        last = dynamic.AEGP_SetDynamicStreamFlag(stream.get(), AEGP_DynStreamFlag_HIDDEN, 0, enabled[i - 1] ? 0 : 1);
    }
    return last;
}

}  // namespace ov1::aex
