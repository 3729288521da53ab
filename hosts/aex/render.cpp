// Rendering a frame: FrameSetup pushes the frame's host values into the
// instance's component and lets it rebuild its result LUT, Render makes sure
// the frame's own values are in force and runs every output pixel through the
// component with the host's 8- or 16-bit iterator, FrameSetdown closes the
// pass. Neither push touches a parameter changed inside the plug-in and not
// written back yet while the frame's host value of it is the one the edit
// replaced: pushing it would lose the edit before the next write-back. A
// frame with another value (a keyframe, the user's change) brings it in, and
// the edit is dropped.
#include "hosts/aex/adapter.h"
#include "hosts/aex/pixel_convert.h"

namespace ov1::aex {

namespace {

void send(ihost_v1& host, event_type type) { host.notify(make_event(type, invalid_uid)); }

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

PF_Err FrameSetup(PF_InData* in_data, PF_ParamDef* params[]) {
    suite_handler suites(in_data->pica_basicP);
    auto found = find_instance_locked(suites, in_data);
    if (!found) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    icomponent_v1& component = *found->found.component;
    auto host = aex_host_of(component);
    if (!host) return PF_Err_INTERNAL_STRUCT_DAMAGED;

    std::lock_guard guard(adapter_mutex());
    push_host_values(component, params);
    send(*host, event_render_setup);
    return PF_Err_NONE;
}

PF_Err Render(PF_InData* in_data, PF_ParamDef* params[], PF_LayerDef* output) {
    std::lock_guard guard(adapter_mutex());
    suite_handler suites(in_data->pica_basicP);
    auto found = find_instance_locked(suites, in_data);
    if (!found) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    icomponent_v1* component = found->found.component.get();
    auto host = component->get_host();
    if (!host || !output || !params || !params[0] || !in_data->utils) return PF_Err_INTERNAL_STRUCT_DAMAGED;

    // The host may set up a later frame of this instance before it renders
    // this one, and threaded rendering lets it do so on other threads: the
    // values in force are whatever the last set-up pushed. This frame's own
    // values are pushed here, and the result LUT is rebuilt before the first
    // pixel only when one of them differed (or something else changed the
    // component since the last rebuild); a frame right after its own set-up
    // pushes and rebuilds nothing.
    bool pushed = false;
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
    auto host = found->found.component->get_host();
    if (!host) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    send(*host, event_render_setdown);
    return PF_Err_NONE;
}

}  // namespace ov1::aex
