// A preset saved by one plug-in loads in the other: both bundles' binaries
// are opened as a host would, each makes its own effect component, and the
// presets go through the folder both share.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "editor/preset_manager.h"
#include "framework/component.h"
#include "framework/host.h"
#include "tests/editor/editor_env.h"

namespace ov1::testing {
namespace {

namespace fs = std::filesystem;

// One plug-in binary, kept loaded for the program's life (its components
// run its code until they are gone).
struct plugin {
    explicit plugin(char const* binary) : lib(dlopen(binary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
    std::shared_ptr<icomponent_v1> make() const {
        using factory = icomponent_v1* (*)();
        auto f = lib ? reinterpret_cast<factory>(dlsym(lib, "create_ccomponent")) : nullptr;
        if (!f) return nullptr;
        std::shared_ptr<icomponent_v1> c(f());
        hosts.push_back(std::make_shared<chost_v1>(std::weak_ptr<icomponent_v1>(c)));
        c->initialize(hosts.back());
        return c;
    }
    void* lib;
    mutable std::vector<std::shared_ptr<chost_v1>> hosts;
};

// Sets a parameter by name through the interface alone (the component's
// classes belong to the plug-in's own copy of the code).
void set_float(icomponent_v1& c, std::string const& name, float v) {
    auto p = c.get_parameter(name);
    ASSERT_TRUE(p);
    param_value r = p->get_param_value();
    r.value.f = v;
    p->set_param_value(r, false);
}
float get_float(icomponent_v1& c, std::string const& name) { return c.get_parameter(name)->get_param_value().value.f; }

TEST(PresetsAcrossPlugins, SavedInOneLoadedInTheOther) {
    plugin const ae(SORVANE_AEX_BUNDLE_BINARY), ofx(SORVANE_OFX_BUNDLE_BINARY);
    ASSERT_NE(ae.lib, nullptr) << dlerror();
    ASSERT_NE(ofx.lib, nullptr) << dlerror();
    struct {
        char const* label;
        plugin const& from;
        plugin const& to;
    } const directions[] = {{"ae_to_ofx", ae, ofx}, {"ofx_to_ae", ofx, ae}};
    float angle = 45;
    for (auto const& d : directions) {
        auto source = d.from.make();
        auto target = d.to.make();
        ASSERT_TRUE(source && target) << d.label;
        ASSERT_NE(source->get_com_identifier(), target->get_com_identifier());
        set_float(*source, "Angle", angle);
        set_float(*source, "Hue", 150);
        preset_manager saving(source), loading(target);
        ASSERT_EQ(saving.get_preset_folder(), loading.get_preset_folder());
        ASSERT_EQ(saving.save_preset(d.label, false), preset_manager::preset_written);

        std::string const path = loading.get_preset_path(d.label);
        std::string reason;
        EXPECT_FALSE(loading.is_preset_state_rejected(path, reason)) << d.label << ": " << reason;
        ASSERT_TRUE(loading.load_preset(path)) << d.label;
        EXPECT_EQ(get_float(*target, "Angle"), angle) << d.label;
        EXPECT_EQ(get_float(*target, "Hue"), 150.0f) << d.label;
        EXPECT_TRUE(target->get_state() == source->get_state()) << d.label;
        source->terminate();
        target->terminate();
        angle += 90;
    }
    EXPECT_TRUE(fs::exists(temp_home() + "/Orvanta/Plugin Presets/Sorvane/ae_to_ofx.json"));
}

}  // namespace
}  // namespace ov1::testing
