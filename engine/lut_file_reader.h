// Reading colour LUT files (".cube" and ".3dl" text formats) at any edge
// length from 2 to 256 and resampling them onto the 32-point grid.
//
// Files are read as bytes and numbers parsed independently of the process
// locale. A UTF-8 byte-order mark is skipped; lines end in LF, CR LF or CR;
// values are separated by any run of spaces or tabs. Format errors are thrown
// as standard exceptions:
//   std::logic_error     too few or too many values
//   std::out_of_range    an edge outside its range, a keyword without its
//                        values, a number out of range, 3DL codes beyond 16
//                        bits
//   std::invalid_argument  a value that is not a number or not finite, an
//                        empty input domain, a 1D-only Cube file
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lut.h"

namespace ov1 {

inline constexpr uint64_t lut_file_min_edge = 2;
inline constexpr uint64_t lut_file_max_edge = 256;
inline constexpr uint64_t lut_file_max_shaper_edge = 65536;
// The largest LUT file that is read. Grading tools write at most 65 points
// per axis, and even a 129-point Cube with long floats is about 70 MB, so
// every real file fits with room to spare; a larger file is refused by its
// size before anything is read (reading one would take seconds and a copy of
// it in memory on the editor's thread).
inline constexpr uint64_t lut_file_max_bytes = uint64_t{256} << 20;

inline constexpr char const* cube_too_few_values_message =
    "ERROR while loading CUBE LUT: Less values than dimension^3 are not supported.";
inline constexpr char const* threedl_too_few_values_message = "ERROR while loading 3DL LUT: Less values than needed.";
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
// Without a size line the edge is 17. With the default domain 0..1 and no
// shaper values are clamped to [0, 1]; otherwise they are kept as written.
cube_lut_contents read_cube_lut(std::string_view text);

// 3DL text: an input ramp line whose number of values is the edge, then
// edge^3 lines of "red green blue" with blue running fastest. A file that
// holds exactly edge^3 such lines in all has no ramp. Integer values are
// divided by the largest code of their bit depth: that of the "Mesh a b"
// line's b when there is one and the values fit it, else the smallest of 10,
// 12 and 16 bits that holds the largest value. Values written as decimals (a
// '.' or an exponent) are floats, clamped to [0, 1], unless they go far
// beyond 1: then they are codes written as decimals. A value line after the
// table, or one with more than three numbers, is refused.
lut_argb_variable read_3dl_lut(std::string_view text);

// The table resampled onto 32 points per axis (copied when its edge is 32).
std::shared_ptr<lut32> resample_lut_to_32(lut_argb_variable const& lut);

// The file's transform at the 32 grid inputs i / 31: shaper, then the table
// interpolated over its domain, inputs clamped at the domain's ends, results
// clamped to [0, 1]. The same bits as the plain table's resampling when the
// domain is 0..1 and there is no shaper.
std::shared_ptr<lut32> resample_lut_to_32(cube_lut_contents const& cube);

// A whole file's bytes read by the format that `file_name`'s extension names
// ("cube" or "3dl" in any case); another extension yields an empty pointer.
// For callers that open and size-check the file themselves.
std::shared_ptr<lut32> read_lut_from_bytes(std::string_view bytes, std::string const& file_name);

// Reads folder/file_name (an absolute file name replaces the folder) by its
// extension, "cube" or "3dl" in any case. Another extension, or anything that
// cannot be opened or read as a regular file (a folder, a FIFO, a device),
// yields an empty pointer without waiting, and so does a file larger than
// lut_file_max_bytes (logged with its name and size); format errors throw.
std::shared_ptr<lut32> load_lut_from_file_or_resource(std::string folder, std::string file_name);

}  // namespace ov1
