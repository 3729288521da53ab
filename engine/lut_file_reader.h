// Reading colour LUT files (".cube" and ".3dl" text formats) at any edge
// length from 2 to 256 and resampling them onto the 32-point grid.
//
// Files are read as bytes and numbers parsed independently of the process
// locale. Lines end in LF or CR LF; values are separated by any run of spaces
// or tabs. Format errors are thrown as standard exceptions:
//   std::logic_error     too few values (the two messages below)
//   std::out_of_range    an edge outside 2..256, a keyword without its values,
//                        a number out of range
//   std::invalid_argument  a value that is not a number
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/lut.h"

namespace ov1 {

inline constexpr uint64_t lut_file_min_edge = 2;
inline constexpr uint64_t lut_file_max_edge = 256;
// Larger than any table of the largest edge written as text.
inline constexpr uint64_t lut_file_max_bytes = uint64_t{1} << 30;

inline constexpr char const* cube_too_few_values_message =
    "ERROR while loading CUBE LUT: Less values than dimension^3 are not supported.";
inline constexpr char const* threedl_too_few_values_message = "ERROR while loading 3DL LUT: Less values than needed.";

// Cube text: optional keywords (LUT_3D_SIZE / LUT_1D_SIZE, DOMAIN_MIN,
// DOMAIN_MAX, others ignored; case does not matter), then edge^3 lines of
// "red green blue" with red running fastest. Values are scaled by the domain.
// Result in index_blue_fast order, alpha 1.
lut_argb_variable read_cube_lut(std::string_view text);

// 3DL text: an input ramp line whose number of values is the edge, then
// edge^3 lines of "red green blue" with blue running fastest, scaled from the
// integer range that the largest value needs. Result as read_cube_lut.
lut_argb_variable read_3dl_lut(std::string_view text);

// The table resampled onto 32 points per axis (copied when its edge is 32).
std::shared_ptr<lut32> resample_lut_to_32(lut_argb_variable const& lut);

// Reads folder/file_name (an absolute file name replaces the folder) by its
// extension, "cube" or "3dl" in any case. Another extension or a file that
// cannot be opened or read yields an empty pointer; format errors throw.
std::shared_ptr<lut32> load_lut_from_file_or_resource(std::string folder, std::string file_name);

}  // namespace ov1
