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

namespace aex_test {
namespace {

// Hosts keep a plug-in loaded for the life of the process; so do these
// tests, so that the plug-in's exit handlers run at exit as in a host.
class Bundle : public ::testing::Test {
protected:
    static void SetUpTestSuite() { keep = dlopen(SORVANE_AEX_BUNDLE_BINARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE); }
    static inline void* keep = nullptr;
};

TEST_F(Bundle, HasTheShapeOfAPluginBundle) {
    std::filesystem::path const binary = SORVANE_AEX_BUNDLE_BINARY;
    EXPECT_EQ(binary.parent_path().filename(), "Linux-x86-64");
    EXPECT_EQ(binary.parent_path().parent_path().filename(), "Contents");
    EXPECT_EQ(binary.parent_path().parent_path().parent_path().filename(), "sorvanepremiereae.bundle");
    EXPECT_TRUE(std::filesystem::exists(binary.parent_path().parent_path() / "Resources" / "theme_00000001.svt"));
}

TEST_F(Bundle, ExportsTheComponentFactory) {
    ASSERT_NE(keep, nullptr) << dlerror();
    void* lib = dlopen(SORVANE_AEX_BUNDLE_BINARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using factory = ov1::icomponent_v1* (*)();
    auto make = reinterpret_cast<factory>(dlsym(lib, "create_ccomponent"));
    ASSERT_NE(make, nullptr);
    {
        std::unique_ptr<ov1::icomponent_v1> c(make());
        EXPECT_EQ(c->get_name(), "Sorvane");
        EXPECT_EQ(c->get_version().minor, 3u);
    }
    // Nothing of the framework leaks out of the plug-in.
    EXPECT_EQ(dlsym(lib, "_ZN3ov19aex_host_interface9host_typeE"), nullptr);
    EXPECT_EQ(dlsym(lib, "com_identifier_suffix"), nullptr);
    dlclose(lib);
}

// A host object with exactly the calls the host interface has always had,
// and nothing else: what a host built against it hands the plug-in.
class earlier_host : public ov1::ihost_v1 {
public:
    bool query_interface(std::string const&, ov1::iobject** out) override {
        *out = nullptr;
        return false;
    }
    uint32_t get_type() const override { return ov1::host_standalone; }
    std::string get_vendor() const override { return "test"; }
    std::string get_name() const override { return "test"; }
    ov1::version_info get_version() const override { return {1, 0, 0, 0}; }
    ov1::language_id get_language() const override { return ov1::language_id::en; }
    bool get_host_window(void**) override { return false; }
    ov1::project_info get_project_info() const override { return {0, 0}; }
    bool has_working_color_profile() const override { return false; }
    bool convert_to_working_color_profile(ov1::param_argb&) override { return false; }
    bool convert_to_monitor_color_profile(ov1::image&) override { return false; }
    bool schedule_render() override { return true; }
    void notify(ov1::event e) override { events.push_back(e.type); }
    bool component_is_dirty() const override { return false; }
    bool has_legacy_parameters() const override { return false; }
    std::vector<ov1::event_type> events;
};

TEST_F(Bundle, AComponentRunsWithAHostObjectOfTheEarlierCalls) {
    ASSERT_NE(keep, nullptr) << dlerror();
    using factory = ov1::icomponent_v1* (*)();
    auto make = reinterpret_cast<factory>(dlsym(keep, "create_ccomponent"));
    ASSERT_NE(make, nullptr);
    std::shared_ptr<ov1::icomponent_v1> c(make());
    auto host = std::make_shared<earlier_host>();
    c->initialize(host);
    host->events.clear();
    auto hue = c->get_parameter(std::string("Hue"));
    ASSERT_NE(hue, nullptr);
    ov1::param_value v = hue->get_param_value();
    v.value.f = 150.0f;
    hue->set_param_value(v, false);  // a change from inside
    EXPECT_EQ(hue->get_param_value().value.f, 150.0f);
    EXPECT_EQ(host->events, (std::vector<ov1::event_type>{ov1::event_param_changed}));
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

        host->set_checkbox(id, bypass_index, true);
        fake_world in = every_code8();
        fake_world out(in.width(), in.height(), in.depth());
        ASSERT_EQ(host->render_frame(id, in, out), PF_Err_NONE);
        for (A_long y = 0; y < in.height(); ++y)
            EXPECT_EQ(std::memcmp(in.row(y), out.row(y), static_cast<std::size_t>(in.width()) * 4), 0);

        host->set_checkbox(id, bypass_index, false);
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
        EXPECT_EQ(host->sequence_setdown(id), PF_Err_NONE);
    }
    adapter_host host(host_app::premiere_pro, plugin.entry());
    auto [reopened, err] = host->load(saved);
    EXPECT_EQ(err, PF_Err_NONE);
    EXPECT_EQ(host->sequence_bytes(reopened), saved);
}

}  // namespace
}  // namespace aex_test
