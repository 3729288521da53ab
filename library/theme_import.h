// Importing a theme folder: a "theme.json" description, a wheel image and the
// ".cube"/".3dl" LUT files it names, read into a new theme record.
//
// "theme.json" (strict JSON, an optional UTF-8 byte-order mark is skipped):
//   {
//     "name": "My theme",                 string, at most 65535 bytes
//     "version": 1,                       integer >= 1
//     "uid": "0000abcd",                  hex text; required when version != 1,
//                                         derived from name and time otherwise
//     "wheel": {"background": "wheel.png"},
//     "luts": [{"name": "a.cube", "rotation": 0}, ...],   at most 10
//     "post_processing": {"enabled": true, "lut": "post.cube"}   optional
//   }
// Every file name must name a file inside the theme folder: absolute names,
// ".." and symbolic links that lead out of the folder are refused, so that a
// crafted folder cannot pull other files of the user into a theme.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "engine/sorvane_theme.h"

namespace ov1 {

// Wheel LUTs a theme may have: the effect state embeds at most this many
// (plus the post-processing LUT).
inline constexpr std::size_t theme_import_max_luts = 10;

// The theme of `folder`, or null with an English and a German message (the
// English one also goes to the log). Exceptions of the LUT reader pass
// through with both messages untouched.
std::shared_ptr<sorvane_theme_v1> import_theme_folder(std::string const& folder, std::string& error_en,
                                                      std::string& error_de);

// The current local time as ctime writes it, without the final newline
// ("Wed Jun 30 21:49:08 1993").
std::string current_timestamp_text();

}  // namespace ov1
