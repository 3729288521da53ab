// The options dialog's host services and the two colour conversions that use
// the viewer of the active item.
#include "hosts/aex/scoped_globals.h"

#include <cstring>
#include <limits>

#include "hosts/aex/adapter.h"
#include "hosts/aex/aex_host_interface.h"
#include "platform/dispatch/dispatch.h"

namespace ov1 {

scoped_globals::scoped_globals(PF_InData* in_data_, aex_host_interface* host_)
    : in_data(in_data_),
      suites(in_data_ ? in_data_->pica_basicP : nullptr),
      host(host_),
      effect(suites, in_data_ ? in_data_->effect_ref : nullptr, kAEGPEffectSuiteVersion1) {
    if (effect) {
        auto const& items = suites.get<AEGP_ItemSuite13>(kAEGPItemSuite, kAEGPItemSuiteVersion13);
        AEGP_ItemH item = nullptr;
        AEGP_ItemViewP view = nullptr;
        if (items.AEGP_GetActiveItem && items.AEGP_GetActiveItem(&item) == A_Err_NONE && item &&
            items.AEGP_GetItemMRUView && items.AEGP_GetItemMRUView(item, &view) == A_Err_NONE && view) {
            mru_view = view;
            aex::grid_worlds const grid = aex::get_grid_worlds();
            if (grid.grid && grid.converted) {
                auto const& worlds = suites.get<AEGP_WorldSuite3>(kAEGPWorldSuite, kAEGPWorldSuiteVersion3);
                auto const& colours =
                    suites.get<PF_ColorSettingsSuite3>(kPFColorSettingsSuite, kPFColorSettingsSuiteVersion3);
                PF_EffectWorld source{}, target{};
                PF_Boolean has_xform = 0;
                PF_PixelFloat* base = nullptr;
                if (worlds.AEGP_FillOutPFEffectWorld(grid.grid, &source) == A_Err_NONE &&
                    worlds.AEGP_FillOutPFEffectWorld(grid.converted, &target) == A_Err_NONE &&
                    colours.PF_XformWorkingToViewColorSpace(in_data->effect_ref, view, &source, &target) ==
                        PF_Err_NONE &&
                    colours.PF_DoesViewHaveColorSpaceXform(in_data->effect_ref, view, &has_xform) == PF_Err_NONE) {
                    has_profile = has_xform != 0;
                    if (worlds.AEGP_GetBaseAddr32(grid.converted, &base) == A_Err_NONE) monitor_rgb = base;
                }
            }
        }
    }
    if (host) host->set_globals(this);
}

scoped_globals::~scoped_globals() {
    if (host) host->set_globals(nullptr);
}

bool scoped_globals::convert_to_working(param_argb& c) const {
    if (!monitor_rgb) return false;
    float best = std::numeric_limits<float>::max();
    int best_index = -1;
    for (int i = 0; i < aex::grid_colours; ++i) {
        PF_PixelFloat const& p = monitor_rgb[i];
        float const dr = c.r - p.red;
        float const dg = c.g - p.green;
        float const db = c.b - p.blue;
        float const d = (dr * dr + dg * dg) + db * db;
        if (d < best) {
            best = d;
            best_index = i;
        }
    }
    if (best_index < 0) return false;  // every distance was not a number
    int const steps = aex::grid_steps;
    c.r = aex::grid_value(best_index / (steps * steps));
    c.g = aex::grid_value(best_index / steps % steps);
    c.b = aex::grid_value(best_index % steps);
    return true;
}

namespace {

struct world_layout {
    AEGP_WorldType type;
    std::size_t pixel_bytes;
};

bool layout_of(uint32_t format, world_layout& out) {
    switch (format) {
    case format_argb8: out = {AEGP_WorldType_8, sizeof(PF_Pixel8)}; return true;
    case format_argb16_ae: out = {AEGP_WorldType_16, sizeof(PF_Pixel16)}; return true;
    case format_argb_float: out = {AEGP_WorldType_32, sizeof(PF_PixelFloat)}; return true;
    default: return false;
    }
}

}  // namespace

bool scoped_globals::convert_to_monitor(image& img) {
    try {
        world_layout layout{};
        if (!mru_view || !effect || !img.data || !layout_of(img.format, layout)) return false;
        constexpr uint64_t max_side = static_cast<uint64_t>(std::numeric_limits<A_long>::max());
        if (img.width == 0 || img.height == 0 || img.width > max_side || img.height > max_side) return false;
        std::size_t const line = static_cast<std::size_t>(img.width) * layout.pixel_bytes;
        if (img.row_bytes < line) return false;

        auto const& worlds = suites.get<AEGP_WorldSuite3>(kAEGPWorldSuite, kAEGPWorldSuiteVersion3);
        auto const& colours = suites.get<PF_ColorSettingsSuite3>(kPFColorSettingsSuite, kPFColorSettingsSuiteVersion3);
        A_long const w = static_cast<A_long>(img.width);
        A_long const h = static_cast<A_long>(img.height);
        aex::aegp_world world(worlds, layout.type, w, h);
        if (!world) return false;

        A_u_long world_row_bytes = 0;
        PF_EffectWorld pf{};
        if (worlds.AEGP_GetRowBytes(world.get(), &world_row_bytes) != A_Err_NONE ||
            worlds.AEGP_FillOutPFEffectWorld(world.get(), &pf) != A_Err_NONE || !pf.data || world_row_bytes < line)
            return false;
        auto* world_base = static_cast<uint8_t*>(pf.data);
        auto image_row = [&](std::size_t y) {
            std::size_t const row = img.bottom_up ? static_cast<std::size_t>(img.height) - 1 - y : y;
            return img.data + row * static_cast<std::size_t>(img.row_bytes);
        };
        auto world_row = [&](std::size_t y) { return world_base + y * static_cast<std::size_t>(world_row_bytes); };

        platform::dispatch_apply(static_cast<std::size_t>(h),
                                 [&](std::size_t y) { std::memcpy(world_row(y), image_row(y), line); });
        if (colours.PF_XformWorkingToViewColorSpace(in_data->effect_ref, mru_view, &pf, &pf) != PF_Err_NONE)
            return false;
        platform::dispatch_apply(static_cast<std::size_t>(h),
                                 [&](std::size_t y) { std::memcpy(image_row(y), world_row(y), line); });
        return true;
    } catch (...) {
        // Called from the editor, outside any command's error handling: a
        // missing suite is simply no conversion.
        return false;
    }
}

}  // namespace ov1
