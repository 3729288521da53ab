// Colour LUT files (".cube" and ".3dl" text formats, each in a file of its
// own: lut_cube.h, lut_3dl.h) at any edge length from 2 to 256, read by their
// extension and resampled onto the 32-point grid.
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

// The table resampled onto 32 points per axis (copied when its edge is 32),
// the results clamped to [0, 1]: the nodes of a file are kept as written, also
// beyond 0..1, so that the colours between them are interpolated as the file
// means them.
std::shared_ptr<lut32> resample_lut_to_32(lut_argb_variable const& lut);

// Where an input falls on an axis of `edge` nodes (2 or more) spread evenly
// over lo..hi: the lower node (0 to edge - 2) and the fraction towards the
// next, inputs beyond the ends clamped to them (NaN to the first node).
struct axis_position {
    std::size_t base;
    double frac;
};

// The input is given as the quotient num / den, as the 32-point grid's own
// inputs are (i / 31), and the position is worked out as one quotient of
// products that are exact for such inputs and float ends; a position within
// 1e-9 of a node (a shaper's output off by a rounding) is taken as on it. So
// an input that lies on a node, at any edge, lands on it exactly, with
// fraction 0 (or 1 on the last node): it takes that node alone, however far
// its neighbour lies outside 0..1. Every resampling path places its inputs
// with this one rule (the shaper's output too, with den = 1).
axis_position position_on_axis(double num, double den, double lo, double hi, std::size_t edge);

// The resampling's sampler: output index i of each axis (0 red, 1 green,
// 2 blue) lies between the table's nodes base[axis][i] and base[axis][i] + 1
// at fraction frac[axis][i]; corners blend along red, then green, then blue,
// on all four channels, results not clamped. Every blend weighs its two
// values, (1 - f) * x + f * y, in double precision: a node far outside 0..1
// (a half float's 65504, up to the largest float) counts with its weight
// only, a fraction of 0 or 1 gives the node itself, and no blend of finite
// nodes overflows.
void sample_file_table(lut_argb_variable const& lut, axis_position const* const axes[3], lut32& out);

// Red, green and blue of every entry clamped to [0, 1].
void clamp_to_unit(lut32& lut);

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

// The exports of a LUT record for other applications (lut_cube.h, lut_3dl.h)
// resample it to 17 points per axis and write the file as a temporary renamed
// over `path`; they return false when the record is not a valid table (edge
// below 2 or entries not edge^3) or when any write fails, and an existing file
// is then kept. The title they write is this: the file name of `path` after
// its last '/' up to its last '.'.
std::string lut_export_title(std::string const& path);

}  // namespace ov1
