// The entry point's global commands: GlobalSetup's version and flag words and
// host recognition, the colour grid worlds, About's bounded text, commands the
// effect does not handle, and GlobalSetdown emptying the registry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hosts/aex/adapter.h"
#include "hosts/aex/aex_host_interface.h"
#include "tests/hosts/aex/adapter_env.h"

namespace aex_test {
namespace {

using ov1::aex_host_interface;
using ov1::aex::component_registry;

// One row per host: the host type the adapter should record and how many colour grid worlds stay
// live after set-up.
struct setup_case {
    host_app app;
    std::uint32_t host_type;
    int grid_worlds;
};

// Names each parameterised case after its host in gtest output.
void PrintTo(setup_case const& c, std::ostream* out) {
    *out << (c.app == host_app::after_effects ? "AfterEffects" : "PremierePro");
}

class GlobalSetupTest : public ::testing::TestWithParam<setup_case> {};

TEST_P(GlobalSetupTest, ReportsVersionFlagsAndHost) {
    setup_case const c = GetParam();
    // host_type is static, so it is reset first; otherwise a value left over from an earlier test
    // could make the check pass.
    aex_host_interface::host_type = aex_host_interface::unknown_host;
    fake_host host(EntryPointFunc, c.app);
    ASSERT_EQ(host.global_setup(), PF_Err_NONE);
    PF_OutData const out = host.last_out();
    EXPECT_EQ(out.my_version, 0x00098000u);  // 1.3.0.0
    // The flag words are compared exactly, so adding or dropping any bit fails the test.
    EXPECT_EQ(out.out_flags, 0x06008430);
    EXPECT_EQ(out.out_flags2, 0x18008040);
    EXPECT_EQ(aex_host_interface::host_type.load(), c.host_type);
    // After Effects gets two grid worlds and Premiere Pro none; after setdown both must be back to
    // zero.
    EXPECT_EQ(host.live_worlds(), c.grid_worlds);
    ASSERT_EQ(host.global_setdown(), PF_Err_NONE);
    EXPECT_EQ(host.live_worlds(), 0);
    EXPECT_EQ(joined(host.misuse()), "");
}

INSTANTIATE_TEST_SUITE_P(Hosts, GlobalSetupTest,
                         ::testing::Values(setup_case{host_app::after_effects, 1, 2},
                                           setup_case{host_app::premiere_pro, 2, 0}));

TEST(GlobalSetup, AfterEffectsWithoutSuitesFailsWithBadCallback) {
    fake_host host(EntryPointFunc);
    // Without PICA suites, set-up fails, and a retry on the same host must still succeed.
    host.config().pica_available = false;
    EXPECT_EQ(host.global_setup(), PF_Err_BAD_CALLBACK_PARAM);
    host.config().pica_available = true;
    ASSERT_EQ(host.global_setup(), PF_Err_NONE);
    // A second set-up replaces the worlds of the first.
    ASSERT_EQ(host.global_setup(), PF_Err_NONE);
    // Two rather than four: the second set-up released the first set-up's worlds.
    EXPECT_EQ(host.live_worlds(), 2);
    EXPECT_EQ(host.global_setdown(), PF_Err_NONE);
    EXPECT_EQ(host.live_worlds(), 0);
    EXPECT_EQ(joined(host.misuse()), "");
}

TEST(GlobalSetup, FailedGridWorldsAreNotAnError) {
    fake_host host(EntryPointFunc);
    // A failure to create the grid worlds still leaves set-up successful, just without worlds.
    host.config().world_creation_fails = true;
    EXPECT_EQ(host.global_setup(), PF_Err_NONE);
    EXPECT_EQ(host.live_worlds(), 0);
    EXPECT_EQ(host.global_setdown(), PF_Err_NONE);
    EXPECT_EQ(joined(host.misuse()), "");
}

TEST(ColourGrid, StepsRunFromZeroToExactlyOne) {
    EXPECT_EQ(ov1::aex::grid_value(0), 0.0f);
    // 17 steps of 15/255 reach 255/255, so grid_value(17) is exactly 1.0, and exact float equality
    // is checked at each end.
    EXPECT_EQ(ov1::aex::grid_value(1), 15.0f * (1.0f / 255.0f));
    EXPECT_EQ(ov1::aex::grid_value(17), 1.0f);
}

TEST(About, NamesEffectAndHostWithinTheMessage) {
    adapter_host host;
    ASSERT_EQ(host->about(), PF_Err_NONE);
    std::string const text = host->last_out().return_msg;
    EXPECT_EQ(text.rfind("Sorvane 1.3.0.0\nOrvanta\nHost: ", 0), 0u) << text;
    EXPECT_NE(text.find(aex_host_interface::host_name()), std::string::npos);
}

TEST(Texts, CutKeepsWholeCharactersAndTheTerminator) {
    struct cut_case {
        std::string text;
        std::size_t capacity;
        std::string expected;
    } const cases[] = {
        {"abc", 4, "abc"},
        {"abcd", 4, "abc"},
        {"ab\xc3\xa4", 4, "ab"},  // "ä" does not fit whole
        {"a\xc3\xa4z", 4, "a\xc3\xa4"},
        {std::string(400, 'x'), 256, std::string(255, 'x')},
        {"", 1, ""},
    };
    for (auto const& c : cases) {
        // Eight '#' guard bytes follow the capacity and must stay untouched. For "abcd" with
        // capacity 4, the terminator takes the fourth byte, leaving "abc"; a two-byte "ä" that
        // does not fit whole is dropped entirely.
        std::string field(c.capacity + 8, '#');
        ov1::aex::copy_bounded(field.data(), c.capacity, c.text);
        EXPECT_STREQ(field.c_str(), c.expected.c_str()) << c.text;
        EXPECT_EQ(field.substr(c.capacity), std::string(8, '#')) << "wrote past the field";
    }
}

TEST(EntryPoint, CommandsItDoesNotHandleReturnSuccess) {
    adapter_host host;
    // Each listed command is passed through and must return PF_Err_NONE.
    for (A_long cmd : {2, 15, 16, 17, 18, 19, 200}) EXPECT_EQ(host->send(static_cast<PF_Cmd>(cmd)), PF_Err_NONE) << cmd;
}

TEST(EntryPoint, MissingSuiteEndsTheCommandWithBadCallbackAndReleasesTheRest) {
    adapter_host host;
    auto [id, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    // With the handle suite gone, both commands fail. The render that succeeds after the suite is
    // restored shows the failed command released the adapter mutex, and zero outstanding suites
    // shows every acquired suite was released.
    host->remove_suite(kPFHandleSuite);
    EXPECT_EQ(host->sequence_flatten(id), PF_Err_BAD_CALLBACK_PARAM);
    fake_world in(4, 4, world_depth::bits8), out(4, 4, world_depth::bits8);
    EXPECT_EQ(host->render_frame(id, in, out), PF_Err_BAD_CALLBACK_PARAM);
    host->restore_suite(kPFHandleSuite);
    EXPECT_EQ(host->render_frame(id, in, out), PF_Err_NONE);  // the adapter mutex was released
    EXPECT_EQ(host->outstanding_suites(), 0);
}

TEST(GlobalSetdown, WithoutTheWorldSuiteTheGridWorldsAreKeptForLater) {
    adapter_host host;
    ASSERT_EQ(host->live_worlds(), 2);
    // Without the world suite, setdown cannot dispose of the worlds, so they stay live; the next
    // set-up disposes of them first, keeping the count at two instead of four.
    host->remove_suite(kAEGPWorldSuite);
    EXPECT_EQ(host->global_setdown(), PF_Err_NONE);
    host->restore_suite(kAEGPWorldSuite);
    EXPECT_EQ(host->live_worlds(), 2);
    // The next set-up gives the kept worlds back before it makes its own.
    ASSERT_EQ(host->global_setup(), PF_Err_NONE);
    EXPECT_EQ(host->live_worlds(), 2);
    ASSERT_EQ(host->params_setup(), PF_Err_NONE);
}

TEST(GlobalSetdown, TerminatesAndDropsEveryRegisteredComponent) {
    std::vector<std::weak_ptr<ov1::icomponent_v1>> components;
    {
        adapter_host host;
        for (int i = 0; i < 3; ++i) {
            auto [id, err] = host->create_instance();
            ASSERT_EQ(err, PF_Err_NONE);
            components.push_back(component_of(*host, id));
        }
        EXPECT_EQ(component_registry().size(), 3u);
    }
    EXPECT_EQ(component_registry().size(), 0u);
    for (auto const& c : components) EXPECT_TRUE(c.expired());
}

}  // namespace
}  // namespace aex_test
