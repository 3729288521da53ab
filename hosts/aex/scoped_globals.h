// Host services that the options dialog holds for its whole length: the
// command's in_data, the suites it acquired, the AEGP effect, the viewer of
// the active item, the colour grid converted into that viewer's space, and
// the editor's preview worlds: the input frame (rendered upstream of the
// effect in After Effects, the checked-out input layer in Premiere Pro) and
// an output world of the same size. While it exists the host object's colour
// conversions work; everything it obtained is given back when it ends.
#pragma once

#include "framework/value_types.h"
#include "hosts/aex/suites.h"
#include "platform/aex/ae_api.h"

namespace ov1 {

class aex_host_interface;

class scoped_globals {
public:
    // Throws PF_Err_BAD_CALLBACK_PARAM (as an int) when a suite it needs is
    // missing; everything it obtained so far is given back.
    scoped_globals(PF_InData* in_data, aex_host_interface* host);
    ~scoped_globals();
    scoped_globals(scoped_globals const&) = delete;
    scoped_globals& operator=(scoped_globals const&) = delete;

    aex::suite_handler& getSuiteHandler() { return suites; }
    // The input frame and the output world; a world without data when it
    // could not be had.
    PF_EffectWorld const& getInputLayer() const { return input_world; }
    PF_EffectWorld const& getOutputLayer() const { return output_world; }
    bool getHasProfile() const { return has_profile; }
    AEGP_ItemViewP getMRUView() const { return mru_view; }
    PF_PixelFloat const* getMonitorRGBPtr32() const { return monitor_rgb; }
    bool has_effect() const { return static_cast<bool>(effect); }

    // A colour of the viewer's space back into the working space: the grid
    // colour whose converted value lies nearest. False without a converted grid.
    bool convert_to_working(param_argb& color) const;
    // An 8-bit (format 0), 16-bit (format 2) or float (format 3) ARGB image
    // from the working space into the viewer's space, in place. False, with
    // the image unchanged, when anything on the way fails.
    bool convert_to_monitor(image& img);

private:
    void find_viewer();
    void checkout_premiere_input();
    void render_after_effects_input();
    // Gives back the preview worlds, the frame receipt, the render options
    // and the checked-out input; never throws.
    void release_worlds() noexcept;

    PF_InData* in_data;
    aex::suite_handler suites;
    aex_host_interface* host;
    aex::aegp_effect effect;
    // After Effects: the input frame rendered upstream of the effect.
    AEGP_LayerRenderOptionsH render_options = nullptr;
    AEGP_FrameReceiptH receipt = nullptr;
    AEGP_WorldH output_handle = nullptr;
    AEGP_LayerRenderOptionsSuite2 const* options_suite = nullptr;
    AEGP_RenderSuite5 const* receipt_suite = nullptr;
    AEGP_WorldSuite3 const* world_suite = nullptr;
    // Premiere Pro: the input layer checked out, and a world from new_world.
    PF_ParamDef input_param{};
    bool input_checked_out = false;
    bool output_from_new_world = false;
    PF_EffectWorld input_world{};
    PF_EffectWorld output_world{};
    bool has_profile = false;
    AEGP_ItemViewP mru_view = nullptr;
    PF_PixelFloat const* monitor_rgb = nullptr;
};

}  // namespace ov1
