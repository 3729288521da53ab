// Test environment of the effect, shared by the effect's and the editor's
// test programs: a scratch HOME (the theme store's data folder and the preset
// folder live under it) and the built resources as the bundle's resources,
// both set before the process-wide theme store is first used.
#pragma once

#include <memory>
#include <string>

#include "effect/sorvane.h"
#include "framework/host.h"

namespace ov1::testing {

std::string const& temp_home();

struct effect_instance {
    std::shared_ptr<sorvane> effect;
    std::shared_ptr<chost_v1> host;
};

// A new effect component attached to a default host object.
effect_instance make_effect();

// The same for a test's own subclass of the effect or of the host object.
template <class Effect, class Host = chost_v1>
std::shared_ptr<Effect> make_effect_as() {
    auto effect = std::make_shared<Effect>();
    effect->initialize(std::make_shared<Host>(std::weak_ptr<icomponent_v1>(effect)));
    return effect;
}

}  // namespace ov1::testing
