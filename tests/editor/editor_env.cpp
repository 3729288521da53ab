#include "tests/editor/editor_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/utils_linux.h"
#include "tests/support/scratch_home.h"

namespace ov1::testing {

std::string const& editor_home() { return sorvane_testing::scratch_home("sorvane-editor"); }

namespace {

class editor_environment : public ::testing::Environment {
public:
    void SetUp() override {
        sorvane_testing::use_scratch_home("sorvane-editor");
        static_cast<cutils_linux*>(iutils::get_instance())->set_resource_directory(SORVANE_TEST_RESOURCE_DIR);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(editor_home(), ec);
    }
};

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new editor_environment);

}  // namespace

effect_instance make_effect() {
    effect_instance i;
    i.effect = std::make_shared<sorvane>();
    i.host = std::make_shared<chost_v1>(std::weak_ptr<icomponent_v1>(i.effect));
    i.effect->initialize(i.host);
    return i;
}

std::string read_text(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool write_text(std::string const& path, std::string const& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out);
}

}  // namespace ov1::testing
