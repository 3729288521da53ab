// Test environment of the editor: the effect's (a scratch HOME, where the
// preset folder and the theme store live, and the built resources) and the
// file helpers its tests read and write fixtures with.
#pragma once

#include <string>

#include "tests/support/effect_env.h"

namespace ov1::testing {

// The whole file, or an empty string when it cannot be read.
std::string read_text(std::string const& path);
bool write_text(std::string const& path, std::string const& text);

}  // namespace ov1::testing
