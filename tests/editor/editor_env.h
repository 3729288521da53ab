// Test environment of the editor: a scratch HOME (the preset folder and the
// theme store live under it) and the built resources as the bundle's
// resources, set before anything asks for either.
#pragma once

#include <memory>
#include <string>

#include "engine/sorvane.h"
#include "framework/host.h"

namespace ov1::testing {

std::string const& editor_home();

struct effect_instance {
    std::shared_ptr<sorvane> effect;
    std::shared_ptr<chost_v1> host;
};

// A new effect component attached to a default host object.
effect_instance make_effect();

// The whole file, or an empty string when it cannot be read.
std::string read_text(std::string const& path);
bool write_text(std::string const& path, std::string const& text);

}  // namespace ov1::testing
