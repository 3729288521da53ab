/*
 * Registers a global environment that, before any test, points HOME at a scratch folder and the
 * utility singleton's resources at the built test resources, and removes that folder after all
 * tests; make_effect pairs a new effect with a host.
 */
#include "tests/support/effect_env.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "framework/utils_linux.h"
#include "tests/support/scratch_home.h"

namespace ov1::testing {

std::string const& temp_home() { return sorvane_testing::scratch_home("sorvane-effect"); }

namespace {

class effect_environment : public ::testing::Environment {
public:
    void SetUp() override {
        sorvane_testing::use_scratch_home("sorvane-effect");
        static_cast<cutils_linux*>(iutils::get_instance())->set_resource_directory(SORVANE_TEST_RESOURCE_DIR);
    }
    void TearDown() override {
        std::error_code ec;
        // Passing an error code keeps a failed removal from throwing.
        std::filesystem::remove_all(temp_home(), ec);
    }
};

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new effect_environment);

}  // namespace

effect_instance make_effect() {
    effect_instance i;
    i.effect = std::make_shared<sorvane>();
    // The host gets only a weak pointer to the effect, which is initialized once both exist.
    i.host = std::make_shared<chost_v1>(std::weak_ptr<icomponent_v1>(i.effect));
    i.effect->initialize(i.host);
    return i;
}

}  // namespace ov1::testing
