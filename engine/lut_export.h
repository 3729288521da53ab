// Export of a LUT record as a 17-point ".3dl" or ".cube" text file for other
// applications. Tables of another edge are resampled to 17 points per axis.
#pragma once

#include <string>

#include "engine/lut.h"

namespace ov1 {

// 3DL: two comment lines, "3DMESH", "Mesh 4 10", the 10-bit input ramp and an
// empty line, then 4913 lines of integers 0..1023 (values times 1023, rounded
// to the nearest) with blue running fastest.
// Cube: a comment line, TITLE "...", LUT_3D_SIZE 17, then 4913 lines of values
// with four decimals and red running fastest. The title is the file name of
// `path` without its extension. Values are clamped to [0, 1] (NaN to 0).
// The file is written as a temporary and renamed over `path`; the result is
// false when the record is not a valid table (edge below 2 or entries not
// edge^3) or when any write fails, and an existing file is then kept.
bool write_lut_to_3dl_file(lut_argb_variable const& lut, std::string const& path, std::string const& name,
                           std::string const& author);
bool write_lut_to_cube_file(lut_argb_variable const& lut, std::string const& path, std::string const& name,
                            std::string const& author);

// The texts the writers produce, for callers that store them elsewhere.
bool format_lut_as_3dl(lut_argb_variable const& lut, std::string const& title, std::string const& name,
                       std::string const& author, std::string& out);
bool format_lut_as_cube(lut_argb_variable const& lut, std::string const& title, std::string const& name,
                        std::string const& author, std::string& out);

// File name of `path` after its last '/' up to its last '.'.
std::string lut_export_title(std::string const& path);

}  // namespace ov1
