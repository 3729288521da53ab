// The plug-in as a host loads it: the bundle's binary opened with dlopen,
// its two exports, and an instance's whole life through the loaded entry
// point, with the bundle's own resources.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "framework/component.h"
#include "tests/hosts/aex/adapter_env.h"
#include "tests/support/bare_host.h"

namespace aex_test {
namespace {

// Hosts keep a plug-in loaded for the life of the process; so do these
// tests, so that the plug-in's exit handlers run at exit as in a host.
class Bundle : public ::testing::Test {
protected:
    // RTLD_NODELETE keeps the binary mapped for the whole process even after dlclose. Later
    // dlopen/dlclose pairs in these tests therefore share one loaded image and its static state.
    // keep is never closed. If it is null, the tests that use it fail with dlerror().
    static void SetUpTestSuite() { keep = dlopen(SORVANE_AEX_BUNDLE_BINARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE); }
    static inline void* keep = nullptr;
};

// Checks the bundle layout: the binary sits in Contents/Linux-x86-64 inside the bundle folder, and
// Contents/Resources holds a theme file.
TEST_F(Bundle, HasTheShapeOfAPluginBundle) {
    std::filesystem::path const binary = SORVANE_AEX_BUNDLE_BINARY;
    EXPECT_EQ(binary.parent_path().filename(), "Linux-x86-64");
    EXPECT_EQ(binary.parent_path().parent_path().filename(), "Contents");
    EXPECT_EQ(binary.parent_path().parent_path().parent_path().filename(), "sorvanepremiereae.bundle");
    EXPECT_TRUE(std::filesystem::exists(binary.parent_path().parent_path() / "Resources" / "theme_00000001.svt"));
}

TEST_F(Bundle, ExportsTheComponentFactory) {
    ASSERT_NE(keep, nullptr) << dlerror();
    // Opening the same path again returns a reference to the already loaded object. The dlclose
    // below only drops this reference.
    void* lib = dlopen(SORVANE_AEX_BUNDLE_BINARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using factory = ov1::icomponent_v1* (*)();
    auto make = reinterpret_cast<factory>(dlsym(lib, "create_ccomponent"));
    ASSERT_NE(make, nullptr);
    {
        // The component is destroyed through the interface pointer at the end of this block,
        // before the handle is closed.
        std::unique_ptr<ov1::icomponent_v1> c(make());
        EXPECT_EQ(c->get_name(), "Sorvane");
        EXPECT_EQ(c->get_version().minor, 3u);
    }
    // Nothing of the framework leaks out of the plug-in.
    EXPECT_EQ(dlsym(lib, "_ZN3ov19aex_host_interface9host_typeE"), nullptr);
    EXPECT_EQ(dlsym(lib, "com_identifier_suffix"), nullptr);
    dlclose(lib);
}

TEST_F(Bundle, AComponentRunsWithAHostObjectOfTheEarlierCalls) {
    ASSERT_NE(keep, nullptr) << dlerror();
    using factory = ov1::icomponent_v1* (*)();
    auto make = reinterpret_cast<factory>(dlsym(keep, "create_ccomponent"));
    ASSERT_NE(make, nullptr);
    std::shared_ptr<ov1::icomponent_v1> c(make());
    auto host = std::make_shared<sorvane_testing::bare_host>();
    c->initialize(host);
    // Discards the events raised by initialize so the later check sees only the parameter change.
    host->take_events();
    auto hue = c->get_parameter(std::string("Hue"));
    ASSERT_NE(hue, nullptr);
    ov1::param_value v = hue->get_param_value();
    v.value.f = 150.0f;
    hue->set_param_value(v, false);  // a change from inside
    EXPECT_EQ(hue->get_param_value().value.f, 150.0f);
    // Exactly one event_param_changed is expected for the one value change.
    EXPECT_EQ(host->take_events(), (std::vector<ov1::event_type>{ov1::event_param_changed}));
    // terminate runs before the shared pointer releases the component.
    c->terminate();
}

TEST_F(Bundle, ComponentsReportThisPluginsIdentifier) {
    void* lib = dlopen(SORVANE_AEX_BUNDLE_BINARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using factory = ov1::icomponent_v1* (*)();
    auto make = reinterpret_cast<factory>(dlsym(lib, "create_ccomponent"));
    ASSERT_NE(make, nullptr);
    std::unique_ptr<ov1::icomponent_v1> c(make());
    EXPECT_EQ(c->get_com_identifier(), "com.orvanta.sorvanepremiereae");
    // The component is destroyed before dlclose so its destructor runs while the handle is still
    // open.
    c.reset();
    dlclose(lib);
}

TEST_F(Bundle, LoadedPluginRunsAnInstanceThroughItsLife) {
    loaded_plugin plugin(SORVANE_AEX_BUNDLE_BINARY);
    ASSERT_NE(plugin.entry(), nullptr) << plugin.error();
    std::vector<std::uint8_t> saved;
    {
        adapter_host host(host_app::after_effects, plugin.entry());
        ASSERT_EQ(host->param_count(), 7u);
        EXPECT_EQ(host->options_button_name(), "Open GUI");
        auto [id, err] = host->create_instance();
        ASSERT_EQ(err, PF_Err_NONE);

        // With bypass on, every output row must equal its input row over width × 4 bytes.
        host->set_checkbox(id, bypass_index, true);
        fake_world in = every_code8();
        fake_world out(in.width(), in.height(), in.depth());
        ASSERT_EQ(host->render_frame(id, in, out), PF_Err_NONE);
        for (A_long y = 0; y < in.height(); ++y)
            EXPECT_EQ(std::memcmp(in.row(y), out.row(y), static_cast<std::size_t>(in.width()) * 4), 0);

        host->set_checkbox(id, bypass_index, false);
        // With bypass off and strength 80, at least one byte of the graded frame must differ from
        // the input.
        host->set_float(id, strength_index, 80.0);
        fake_world graded(in.width(), in.height(), in.depth());
        ASSERT_EQ(host->render_frame(id, in, graded), PF_Err_NONE);
        bool changed = false;
        for (A_long y = 0; y < in.height(); ++y)
            changed |= std::memcmp(in.row(y), graded.row(y), static_cast<std::size_t>(in.width()) * 4) != 0;
        EXPECT_TRUE(changed) << "the bundle's built-in theme grades the frame";

        saved_data const s = host->save(id);
        ASSERT_EQ(s.err, PF_Err_NONE);
        saved = s.bytes;
        // The instance is set down before its host goes out of scope at the end of the block.
        EXPECT_EQ(host->sequence_setdown(id), PF_Err_NONE);
    }
    adapter_host host(host_app::premiere_pro, plugin.entry());
    // A fresh host of the other application loads the saved bytes. The reopened instance must
    // report byte-identical sequence data.
    auto [reopened, err] = host->load(saved);
    EXPECT_EQ(err, PF_Err_NONE);
    EXPECT_EQ(host->sequence_bytes(reopened), saved);
}

}  // namespace
}  // namespace aex_test
