// The options dialog's host services and the two colour conversions that use
// the viewer of the active item.
#include "hosts/aex/scoped_globals.h"

#include <cstring>
#include <limits>
#include <utility>

#include "hosts/aex/adapter.h"
#include "hosts/aex/aex_host_interface.h"
#include "pixel/format.h"
#include "platform/dispatch/dispatch.h"

namespace ov1 {

// A null in_data gives suites and effect built from null. The body then finds the viewer first and
// afterwards the input for the host application in use.
scoped_globals::scoped_globals(PF_InData* in_data_, aex_host_interface* host_)
    : in_data(in_data_),
      suites(in_data_ ? in_data_->pica_basicP : nullptr),
      host(host_),
      effect(suites, in_data_ ? in_data_->effect_ref : nullptr, kAEGPEffectSuiteVersion1) {
    try {
        find_viewer();
        if (in_data->appl_id == PF_APPL_ID_PREMIERE_PRO)
            checkout_premiere_input();
        else
            render_after_effects_input();
    } catch (...) {
        // The destructor does not run for an object never made.
        release_worlds();
        // Rethrown unchanged, so the caller still sees the error code of the missing suite.
        throw;
    }
    // The host gets this object only once construction has succeeded, so its colour conversions
    // never see a half-made object.
    if (host) host->set_globals(this);
}

scoped_globals::~scoped_globals() {
    // The host lets go of this object before the worlds are given back, so no conversion runs
    // against released worlds.
    if (host) host->set_globals(nullptr);
    release_worlds();
}

// The active item's most recently used viewer, the grid converted into its
// colour space and whether it transforms colours at all; each step only when
// the one before succeeded.
void scoped_globals::find_viewer() {
    // Without an AEGP effect, mru_view and monitor_rgb stay null, and both conversions return
    // false.
    if (!effect) return;
    auto const& items = suites.get<AEGP_ItemSuite13>(kAEGPItemSuite, kAEGPItemSuiteVersion13);
    AEGP_ItemH item = nullptr;
    AEGP_ItemViewP view = nullptr;
    if (!items.AEGP_GetActiveItem || items.AEGP_GetActiveItem(&item) != A_Err_NONE || !item ||
        !items.AEGP_GetItemMRUView || items.AEGP_GetItemMRUView(item, &view) != A_Err_NONE || !view)
        return;
    // The viewer is kept even when the grid steps below fail, so convert_to_monitor can work while
    // convert_to_working cannot.
    mru_view = view;
    aex::grid_worlds const grid = aex::get_grid_worlds();
    if (!grid.grid || !grid.converted) return;
    auto const& worlds = suites.get<AEGP_WorldSuite3>(kAEGPWorldSuite, kAEGPWorldSuiteVersion3);
    auto const& colours = suites.get<PF_ColorSettingsSuite3>(kPFColorSettingsSuite, kPFColorSettingsSuiteVersion3);
    PF_EffectWorld source{}, target{};
    PF_Boolean has_xform = 0;
    PF_PixelFloat* base = nullptr;
    // The grid is converted from the working space into the viewer's space, from source into
    // target. The flag and the pointer are set only if all four calls succeed.
    if (worlds.AEGP_FillOutPFEffectWorld(grid.grid, &source) == A_Err_NONE &&
        worlds.AEGP_FillOutPFEffectWorld(grid.converted, &target) == A_Err_NONE &&
        colours.PF_XformWorkingToViewColorSpace(in_data->effect_ref, view, &source, &target) == PF_Err_NONE &&
        colours.PF_DoesViewHaveColorSpaceXform(in_data->effect_ref, view, &has_xform) == PF_Err_NONE) {
        has_profile = has_xform != 0;
        // Borrowed: monitor_rgb points into the converted grid world's float pixels and is never
        // freed here.
        if (worlds.AEGP_GetBaseAddr32(grid.converted, &base) == A_Err_NONE) monitor_rgb = base;
    }
}

// Premiere Pro hands the input layer out as a checked-out parameter; the
// output world is made at its size and depth with new_world.
void scoped_globals::checkout_premiere_input() {
    PF_InteractCallbacks const& inter = in_data->inter;
    if (!inter.checkout_param) return;
    if (inter.checkout_param(in_data->effect_ref, 0, in_data->current_time, in_data->time_step, in_data->time_scale,
                             &input_param) != PF_Err_NONE)
        return;
    // This is set as soon as the checkout succeeds, so release_worlds checks the parameter back in
    // even when no output world follows.
    input_checked_out = true;
    input_world = input_param.u.ld;
    if (!input_world.data || input_world.width <= 0 || input_world.height <= 0 || !in_data->utils ||
        !in_data->utils->new_world)
        return;
    // The output world takes the input's depth: deep pixels for a deep input, otherwise the
    // default.
    PF_NewWorldFlags const flags =
        (input_world.world_flags & PF_WorldFlag_DEEP) ? PF_NewWorldFlag_DEEP_PIXELS : PF_NewWorldFlag_NONE;
    PF_EffectWorld made{};
    if (in_data->utils->new_world(in_data->effect_ref, input_world.width, input_world.height, flags, &made) ==
        PF_Err_NONE) {
        output_world = made;
        // Marks the output world as one that release_worlds must give back with dispose_world.
        output_from_new_world = true;
    }
}

// After Effects renders the layer as it enters the effect; its world is the
// input, and an AEGP world of the same type and size the output.
void scoped_globals::render_after_effects_input() {
    if (!effect) return;
    // The suites are kept as pointers because release_worlds needs them later. A suite that cannot
    // be had throws out through the constructor.
    options_suite = &suites.get<AEGP_LayerRenderOptionsSuite2>(kAEGPLayerRenderOptionsSuite,
                                                               kAEGPLayerRenderOptionsSuiteVersion2);
    auto const& render = suites.get<AEGP_RenderSuite8>(kAEGPRenderSuite, kAEGPRenderSuiteVersion8);
    receipt_suite = &suites.get<AEGP_RenderSuite5>(kAEGPRenderSuite, kAEGPRenderSuiteVersion5);
    world_suite = &suites.get<AEGP_WorldSuite3>(kAEGPWorldSuite, kAEGPWorldSuiteVersion3);

    // AEGP_Dispose is checked before anything is created, so whatever is created can be released.
    if (!options_suite->AEGP_NewFromUpstreamOfEffect || !options_suite->AEGP_Dispose ||
        options_suite->AEGP_NewFromUpstreamOfEffect(0, effect.get(), &render_options) != A_Err_NONE) {
        // Cleared, so release_worlds does not dispose options that were never made.
        render_options = nullptr;
        return;
    }
    if (!render.AEGP_RenderAndCheckoutLayerFrame || !receipt_suite->AEGP_CheckinFrame ||
        render.AEGP_RenderAndCheckoutLayerFrame(render_options, nullptr, nullptr, &receipt) != A_Err_NONE) {
        // Cleared, so release_worlds checks in only a frame that was really checked out.
        receipt = nullptr;
        return;
    }
    AEGP_WorldH frame = nullptr;
    PF_EffectWorld input{};
    if (!receipt_suite->AEGP_GetReceiptWorld || receipt_suite->AEGP_GetReceiptWorld(receipt, &frame) != A_Err_NONE ||
        !frame || world_suite->AEGP_FillOutPFEffectWorld(frame, &input) != A_Err_NONE)
        return;
    // If the receipt world cannot be read, input_world keeps no data, and the receipt is still
    // checked in later.
    input_world = input;

    AEGP_WorldType type = AEGP_WorldType_NONE;
    A_long width = 0, height = 0;
    // The output world matches the frame's world type and size; AEGP_Dispose is checked first so
    // the new world can be freed.
    if (world_suite->AEGP_GetType(frame, &type) != A_Err_NONE ||
        world_suite->AEGP_GetSize(frame, &width, &height) != A_Err_NONE || width <= 0 || height <= 0 ||
        !world_suite->AEGP_Dispose || world_suite->AEGP_New(0, type, width, height, &output_handle) != A_Err_NONE) {
        // Cleared, so release_worlds disposes only a world that exists.
        output_handle = nullptr;
        return;
    }
    PF_EffectWorld output{};
    if (world_suite->AEGP_FillOutPFEffectWorld(output_handle, &output) == A_Err_NONE) output_world = output;
}

// Resources are given back in reverse order of acquisition. std::exchange nulls each handle before
// the call, so a second call releases nothing twice.
void scoped_globals::release_worlds() noexcept {
    if (output_handle) world_suite->AEGP_Dispose(std::exchange(output_handle, nullptr));
    if (receipt) receipt_suite->AEGP_CheckinFrame(std::exchange(receipt, nullptr));
    if (render_options) options_suite->AEGP_Dispose(std::exchange(render_options, nullptr));
    // The flag is cleared first, for the same reason as the exchanges above.
    if (output_from_new_world) {
        output_from_new_world = false;
        if (in_data->utils->dispose_world) in_data->utils->dispose_world(in_data->effect_ref, &output_world);
    }
    if (input_checked_out) {
        input_checked_out = false;
        if (in_data->inter.checkin_param) in_data->inter.checkin_param(in_data->effect_ref, &input_param);
    }
    // After release both getters return worlds without data.
    input_world = {};
    output_world = {};
}

// Nearest neighbour over the converted grid, by squared RGB distance; alpha plays no part.
bool scoped_globals::convert_to_working(param_argb& c) const {
    if (!monitor_rgb) return false;
    float best = std::numeric_limits<float>::max();
    int best_index = -1;
    for (int i = 0; i < aex::grid_colours; ++i) {
        PF_PixelFloat const& p = monitor_rgb[i];
        float const dr = c.r - p.red;
        float const dg = c.g - p.green;
        float const db = c.b - p.blue;
        // A squared distance is enough for comparing, so no square root is taken.
        float const d = (dr * dr + dg * dg) + db * db;
        // The strict comparison keeps the first of equal distances. A NaN distance compares false,
        // so such an entry is never chosen.
        if (d < best) {
            best = d;
            best_index = i;
        }
    }
    if (best_index < 0) return false;  // every distance was not a number
    int const steps = aex::grid_steps;
    // The index is r * steps^2 + g * steps + b. With 4 steps, for example, index 27 gives r step
    // 27/16 = 1, g step 27/4 % 4 = 2 and b step 27 % 4 = 3.
    c.r = aex::grid_value(best_index / (steps * steps));
    c.g = aex::grid_value(best_index / steps % steps);
    c.b = aex::grid_value(best_index % steps);
    return true;
}

namespace {

// The host's world type of the image formats it has worlds of.
bool world_type_of(uint32_t format, AEGP_WorldType& out) {
    // Only these three formats have a host world type; float RGBA and any other format give false.
    switch (format) {
    case format_argb8: out = AEGP_WorldType_8; return true;
    case format_argb16_ae: out = AEGP_WorldType_16; return true;
    case format_argb_float: out = AEGP_WorldType_32; return true;
    default: return false;
    }
}

}  // namespace

bool scoped_globals::convert_to_monitor(image& img) {
    try {
        AEGP_WorldType type = AEGP_WorldType_NONE;
        if (!mru_view || !effect || !img.data || !world_type_of(img.format, type)) return false;
        // Bounding both sides by the largest A_long keeps the casts at 531 and 532 from
        // overflowing.
        constexpr uint64_t max_side = static_cast<uint64_t>(std::numeric_limits<A_long>::max());
        if (img.width == 0 || img.height == 0 || img.width > max_side || img.height > max_side) return false;
        std::size_t const line = static_cast<std::size_t>(img.width) * bytes_per_pixel(img.format);
        // Each row copy moves `line` bytes, so the image stride must hold at least that much.
        if (img.row_bytes < line) return false;

        auto const& worlds = suites.get<AEGP_WorldSuite3>(kAEGPWorldSuite, kAEGPWorldSuiteVersion3);
        auto const& colours = suites.get<PF_ColorSettingsSuite3>(kPFColorSettingsSuite, kPFColorSettingsSuiteVersion3);
        A_long const w = static_cast<A_long>(img.width);
        A_long const h = static_cast<A_long>(img.height);
        // A world of the same type and size as the image; false when it cannot be made.
        aex::aegp_world world(worlds, type, w, h);
        if (!world) return false;

        A_u_long world_row_bytes = 0;
        PF_EffectWorld pf{};
        if (worlds.AEGP_GetRowBytes(world.get(), &world_row_bytes) != A_Err_NONE ||
            worlds.AEGP_FillOutPFEffectWorld(world.get(), &pf) != A_Err_NONE || !pf.data || world_row_bytes < line)
            return false;
        auto* world_base = static_cast<uint8_t*>(pf.data);
        // Image rows follow the image's bottom-up flag, while world rows are laid out top-down at
        // the world's own stride.
        auto image_row = [&](std::size_t y) { return pixel::picture_row(img, y); };
        auto world_row = [&](std::size_t y) {
            return pixel::row_at(world_base, static_cast<int64_t>(y), static_cast<std::ptrdiff_t>(world_row_bytes));
        };

        // The image is copied into the world row by row, in parallel.
        platform::dispatch_apply(static_cast<std::size_t>(h),
                                 [&](std::size_t y) { std::memcpy(world_row(y), image_row(y), line); });
        // The world is both source and target, so it is converted in place. On failure the method
        // returns before copying back, which leaves the image unchanged.
        if (colours.PF_XformWorkingToViewColorSpace(in_data->effect_ref, mru_view, &pf, &pf) != PF_Err_NONE)
            return false;
        // The converted pixels are copied back only after the conversion has succeeded.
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
