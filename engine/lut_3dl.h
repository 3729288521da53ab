// The ".3dl" LUT text format: its reader and its 17-point writer.
#pragma once

#include <string>
#include <string_view>

#include "engine/lut.h"
#include "engine/lut_file.h"

namespace ov1 {

inline constexpr char const* threedl_too_few_values_message = "ERROR while loading 3DL LUT: Less values than needed.";

// 3DL text: an input ramp line whose number of values is the edge, then
// edge^3 lines of "red green blue" with blue running fastest. A file that
// holds exactly edge^3 such lines in all has no ramp; the ramp's values
// describe the input and change no output. Integer values are codes, divided
// by the largest code of their bit depth: that of the "Mesh a b" line's b
// when there is one and the values fit it, else the smallest of 10, 12 and
// 16 bits that holds the largest value. Values written as decimals (a '.' or
// an exponent) are codes too when every one is a whole number and the
// largest is above 1, else floats. Values are kept as written (the resampling
// clamps its results). A value line after the table, or one with more than
// three numbers, is refused.
lut_argb_variable read_3dl_lut(std::string_view text);

// 3DL: two comment lines, "3DMESH", "Mesh 4 10", the 10-bit input ramp and an
// empty line, then 4913 lines of integers 0..1023 (values times 1023, rounded
// to the nearest) with blue running fastest.
bool write_lut_to_3dl_file(lut_argb_variable const& lut, std::string const& path, std::string const& name,
                           std::string const& author);

// The text the writer produces, for callers that store it elsewhere.
bool format_lut_as_3dl(lut_argb_variable const& lut, std::string const& title, std::string const& name,
                       std::string const& author, std::string& out);

}  // namespace ov1
