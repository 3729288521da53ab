// The ".cube" LUT text format: its reader, with the domain and the 1D shaper
// applied when resampling, and its 17-point writer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/lut.h"
#include "engine/lut_file.h"

namespace ov1 {

inline constexpr char const* cube_too_few_values_message =
    "ERROR while loading CUBE LUT: Less values than dimension^3 are not supported.";
inline constexpr char const* cube_1d_only_message =
    "ERROR while loading CUBE LUT: 1D LUTs are not supported (LUT_1D_SIZE without LUT_3D_SIZE).";

// A Cube file's contents: the 3D table and where its nodes lie on the input
// axes, optionally behind a per-channel 1D shaper.
struct cube_lut_contents {
    lut_argb_variable table;  // index_blue_fast, alpha 1
    // Input values of the table's first and last node per channel
    // (DOMAIN_MIN / DOMAIN_MAX, or LUT_3D_INPUT_RANGE for all three).
    float domain_min[3] = {0.0f, 0.0f, 0.0f};
    float domain_max[3] = {1.0f, 1.0f, 1.0f};
    // Shaper: shaper_edge entries (red, green, blue) over the input range
    // shaper_min..shaper_max (LUT_1D_INPUT_RANGE); its output is the table's
    // input. Empty when the file has none.
    std::vector<argb_float> shaper;
    float shaper_min = 0.0f;
    float shaper_max = 1.0f;
};

// Cube text: optional keywords (LUT_3D_SIZE, LUT_1D_SIZE, DOMAIN_MIN,
// DOMAIN_MAX, LUT_3D_INPUT_RANGE, LUT_1D_INPUT_RANGE, others ignored; case
// does not matter), then the shaper's lines when the file has both sizes,
// then exactly edge^3 lines of "red green blue" with red running fastest.
// Without a size line the edge is 17. Values are kept as written (the
// resampling clamps its results).
cube_lut_contents read_cube_lut(std::string_view text);

// The file's transform at the 32 grid inputs i / 31: shaper, then the table
// interpolated over its domain, inputs clamped at the domain's ends, results
// clamped to [0, 1]. The plain table's resampling when the domain is 0..1
// and there is no shaper.
std::shared_ptr<lut32> resample_lut_to_32(cube_lut_contents const& cube);

// Cube: a comment line, TITLE "...", LUT_3D_SIZE 17, then 4913 lines of values
// with four decimals and red running fastest. The title is the file name of
// `path` without its extension. Values are clamped to [0, 1] (NaN to 0).
bool write_lut_to_cube_file(lut_argb_variable const& lut, std::string const& path, std::string const& name,
                            std::string const& author);

// The text the writer produces, for callers that store it elsewhere.
bool format_lut_as_cube(lut_argb_variable const& lut, std::string const& title, std::string const& name,
                        std::string const& author, std::string& out);

}  // namespace ov1
