// Settings of the theme library: the theme server's base URL and the set of
// theme ids that the store keeps current from it. They come from the process
// environment, with built-in defaults:
//   SORVANE_THEME_SERVER_URL  http:// or https:// base URL; unset or empty:
//                             no server, so no download is attempted
//   SORVANE_THEME_IDS         comma-separated hexadecimal theme ids
//                             ("00000001,0000abcd"); unset: the shipped themes
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace ov1 {

inline constexpr char const theme_server_url_variable[] = "SORVANE_THEME_SERVER_URL";
inline constexpr char const theme_ids_variable[] = "SORVANE_THEME_IDS";

// The theme built into the plug-in bundle.
inline constexpr uint32_t builtin_theme_uid = 0x00000001;

struct library_settings {
    // Without a trailing "/"; empty: no theme server.
    std::string theme_server_base_url;
    std::unordered_set<uint32_t> theme_ids;
};

// No server, and the ids of the themes that ship with the plug-in.
library_settings default_library_settings();

// Settings from the texts of the two variables; a null text means the
// variable is unset and keeps its default. Entries that cannot be used are
// left out and described in `notes` (one line each).
library_settings parse_library_settings(char const* server_url, char const* theme_ids, std::vector<std::string>* notes);

// One theme id as the settings write it: 1 to 8 hexadecimal digits with an
// optional "0x" prefix, surrounding blanks ignored, not 0. False otherwise.
bool parse_theme_id(std::string text, uint32_t& id);

// The settings of this process, read from the environment on first use; the
// notes of that reading go to the log once.
library_settings const& get_library_settings();

}  // namespace ov1
