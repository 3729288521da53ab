/*
 * Gives the effect tests one private home folder for the whole run, and builds effects wired to a
 * host. A global gtest environment points HOME at that folder, clears SORVANE_THEME_SERVER_URL and
 * sets the resource directory before any test runs, then deletes the folder after the last one.
 */
#include "tests/effect/effect_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "framework/utils_linux.h"

namespace ov1::testing {

std::string const& temp_home() {
    // Built once, on the first call; every later call returns the same path, so SetUp and TearDown
    // work on one folder.
    static std::string const home = [] {
        char pattern[] = "/tmp/sorvane-effect-XXXXXX";
        // mkdtemp replaces the trailing XXXXXX in place and returns null on failure.
        char* dir = mkdtemp(pattern);
        return std::string(dir ? dir : "/tmp");
    }();
    return home;
}

namespace {

class effect_environment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("HOME", temp_home().c_str(), 1);
        unsetenv("SORVANE_THEME_SERVER_URL");
        static_cast<cutils_linux*>(iutils::get_instance())->set_resource_directory(SORVANE_TEST_RESOURCE_DIR);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(temp_home(), ec);
    }
};

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new effect_environment);

}  // namespace

effect_instance make_effect() {
    effect_instance i;
    i.effect = std::make_shared<sorvane>();
    // The host gets only a weak pointer to the effect, so the returned instance's effect pointer
    // is what keeps the effect alive.
    i.host = std::make_shared<chost_v1>(std::weak_ptr<icomponent_v1>(i.effect));
    i.effect->initialize(i.host);
    return i;
}

}  // namespace ov1::testing
