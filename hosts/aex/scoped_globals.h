// Host services that the options dialog holds for its whole length: the
// command's in_data, the suites it acquired, the AEGP effect, the viewer of
// the active item and the colour grid converted into that viewer's space.
// While it exists the host object's colour conversions work.
//
// The editor's preview worlds (the rendered input frame and an output world
// of the same size) are added here together with the modal editor.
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
    PF_InData* in_data;
    aex::suite_handler suites;
    aex_host_interface* host;
    aex::aegp_effect effect;
    bool has_profile = false;
    AEGP_ItemViewP mru_view = nullptr;
    PF_PixelFloat const* monitor_rgb = nullptr;
};

}  // namespace ov1
