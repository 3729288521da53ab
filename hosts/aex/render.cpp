// Rendering a frame: FrameSetup pushes the frame's host values into the
// instance's component and lets it rebuild its result LUT, Render makes sure
// the frame's own values are in force and runs every output pixel through the
// component with the host's 8- or 16-bit iterator, FrameSetdown closes the
// pass. Neither push touches a parameter changed inside the plug-in and not
// written back yet while the frame's host value of it is the one the edit
// replaced: pushing it would lose the edit before the next write-back. A
// frame with another value (a keyframe, the user's change) brings it in, and
// the edit is dropped. While the instance's options dialog is open, frames
// render through a stand-in instead (dialog_frames_begin).
#include <algorithm>
#include <map>

#include "effect/sorvane.h"
#include "hosts/aex/adapter.h"
#include "hosts/aex/pixel_convert.h"

namespace ov1::aex {

namespace {

void send(ihost_v1& host, event_type type) { host.notify(make_event(type, invalid_uid)); }

// The instances whose options dialog is open, each with the stand-in that
// renders its frames meanwhile (null until the first frame). Guarded by
// adapter_mutex.
struct open_dialog {
    int dialogs = 0;
    std::shared_ptr<icomponent_v1> stand_in;
};
std::map<icomponent_v1 const*, open_dialog> open_dialogs;

// Gives the stand-in the instance's theme, values and waiting edits, so that
// a frame's host values come into it as they would into the instance.
void bring_in_step(icomponent_v1& stand_in, icomponent_v1& instance) {
    auto* const to = dynamic_cast<sorvane*>(&stand_in);
    auto* const from = dynamic_cast<sorvane*>(&instance);
    if (to && from) to->set_current_theme(from->get_current_theme());
    int const n = std::min(stand_in.get_parameter_count(), instance.get_parameter_count());
    for (int i = 0; i < n; ++i) {
        auto const p = stand_in.get_parameter(i);
        auto const q = instance.get_parameter(i);
        if (!p || !q) continue;
        param_value const wanted = q->get_param_value();
        param_value const now = p->get_param_value();
        if (!param_values_equal(now.type, now.value, wanted.value)) p->set_param_value(wanted, true);
    }
    auto const waits_to = aex_host_of(stand_in);
    auto const waits_from = aex_host_of(instance);
    if (waits_to && waits_from) waits_to->copy_waits(*waits_from);
}

PF_Err RenderPixel8(void* refcon, A_long x, A_long y, PF_Pixel8* in, PF_Pixel8* out) {
    argb_float const source = to_float(*in);
    argb_float result{};
    static_cast<icomponent_v1*>(refcon)->process_pixel(x, y, &source, &result);
    *out = to_pixel8(result);
    return PF_Err_NONE;
}

PF_Err RenderPixel16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out) {
    argb_float const source = to_float(*in);
    argb_float result{};
    static_cast<icomponent_v1*>(refcon)->process_pixel(x, y, &source, &result);
    *out = to_pixel16(result);
    return PF_Err_NONE;
}

}  // namespace

void dialog_frames_begin(icomponent_v1& instance) {
    std::lock_guard guard(adapter_mutex());
    ++open_dialogs[&instance].dialogs;
}

void dialog_frames_end(icomponent_v1& instance) {
    std::shared_ptr<icomponent_v1> done;  // dropped once the lock is let go
    std::lock_guard guard(adapter_mutex());
    auto const it = open_dialogs.find(&instance);
    if (it == open_dialogs.end() || --it->second.dialogs > 0) return;
    done = std::move(it->second.stand_in);
    open_dialogs.erase(it);
}

std::shared_ptr<icomponent_v1> frame_component(std::shared_ptr<icomponent_v1> const& instance) {
    auto const it = open_dialogs.find(instance.get());
    if (it == open_dialogs.end()) return instance;
    auto& stand_in = it->second.stand_in;
    if (!stand_in) stand_in = make_stand_in_component();
    bring_in_step(*stand_in, *instance);
    return stand_in;
}

PF_Err FrameSetup(PF_InData* in_data, PF_ParamDef* params[]) {
    suite_handler suites(in_data->pica_basicP);
    auto found = find_instance_locked(suites, in_data);
    if (!found) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    if (!aex_host_of(*found->found.component)) return PF_Err_INTERNAL_STRUCT_DAMAGED;

    std::lock_guard guard(adapter_mutex());
    auto const component = frame_component(found->found.component);
    auto const host = component->get_host();
    if (!host) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    push_host_values(*component, params);
    send(*host, event_render_setup);
    return PF_Err_NONE;
}

PF_Err Render(PF_InData* in_data, PF_ParamDef* params[], PF_LayerDef* output) {
    std::lock_guard guard(adapter_mutex());
    suite_handler suites(in_data->pica_basicP);
    auto found = find_instance_locked(suites, in_data);
    if (!found) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    auto const frame = frame_component(found->found.component);
    bool const stand_in = frame != found->found.component;
    icomponent_v1* component = frame.get();
    auto host = component->get_host();
    if (!host || !output || !params || !params[0] || !in_data->utils) return PF_Err_INTERNAL_STRUCT_DAMAGED;

    // The host may set up a later frame of this instance before it renders
    // this one, and threaded rendering lets it do so on other threads: the
    // values in force are whatever the last set-up pushed. This frame's own
    // values are pushed here, and the result LUT is rebuilt before the first
    // pixel only when one of them differed (or something else changed the
    // component since the last rebuild); a frame right after its own set-up
    // pushes and rebuilds nothing. A stand-in was just put in step with the
    // instance, theme included: its rebuild is skipped only when nothing
    // changed.
    bool pushed = stand_in;
    int const n = component->get_parameter_count();
    for (int i = 0; i < n; ++i)
        if (params[i + 1] && push_changed_host_value(*component, *params[i + 1])) pushed = true;
    if (pushed || host->component_is_dirty()) send(*host, event_render_setup);

    PF_EffectWorld* source = &params[0]->u.ld;
    A_long const progress_final = output->extent_hint.bottom - output->extent_hint.top;
    PF_Err const err =
        (output->world_flags & PF_WorldFlag_DEEP)
            ? in_data->utils->iterate16(in_data, 0, progress_final, source, nullptr, component, RenderPixel16, output)
            : in_data->utils->iterate(in_data, 0, progress_final, source, nullptr, component, RenderPixel8, output);
    if (err == PF_Err_NONE) send(*host, event_render);
    return err;
}

PF_Err FrameSetdown(PF_InData* in_data) {
    suite_handler suites(in_data->pica_basicP);
    auto found = find_instance_locked(suites, in_data);
    if (!found) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    // The set-down changes nothing: it goes to the instance's own host object
    // without waiting for adapter_mutex, whichever component rendered.
    auto host = found->found.component->get_host();
    if (!host) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    send(*host, event_render_setdown);
    return PF_Err_NONE;
}

}  // namespace ov1::aex
