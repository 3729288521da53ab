// Host parameters as the adapter declares them in After Effects and Premiere
// Pro, host values pushed into the component, values changed inside the
// plug-in written back to the host parameters and streams, and disabled
// parameters hidden.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>

#include "hosts/aex/adapter.h"
#include "tests/framework/fixtures.h"
#include "tests/hosts/aex/adapter_env.h"

namespace aex_test {

// Names host_app cases in gtest output.
void PrintTo(host_app app, std::ostream* out) {
    *out << (app == host_app::after_effects ? "AfterEffects" : "PremierePro");
}

namespace {

using ov1::cparameter_boolean_v1;
using ov1::cparameter_continuous_v1;

class ParamsTest : public ::testing::TestWithParam<host_app> {
protected:
    bool premiere() const { return GetParam() == host_app::premiere_pro; }
};

// The expected rows follow host indices 1 to 6; index 0 is the input layer.
TEST_P(ParamsTest, DeclaresEveryComponentParameterInOrder) {
    adapter_host host(GetParam());
    struct expected_param {
        char const* name;
        PF_ParamType type;
        float min, max, dephault;
        PF_ParamUIFlags ui_flags;
    } const expected[] = {
        {"Global Bypass", PF_Param_CHECKBOX, 0, 1, 0, PF_PUI_NO_ECW_UI},
        {"Angle", PF_Param_FLOAT_SLIDER, 0, 360, 0, PF_PUI_NONE},
        {"Strength", PF_Param_FLOAT_SLIDER, 0, 100, 0, PF_PUI_NONE},
        {"Hue", PF_Param_FLOAT_SLIDER, 0, 200, 100, PF_PUI_NONE},
        {"Chroma", PF_Param_FLOAT_SLIDER, 0, 200, 100, PF_PUI_NONE},
        {"Luminance", PF_Param_FLOAT_SLIDER, 0, 200, 100, PF_PUI_NONE},
    };
    // Premiere Pro has one more parameter, the hidden state hash.
    ASSERT_EQ(host->param_count(), premiere() ? 8u : 7u);
    EXPECT_EQ(host->last_out().num_params, premiere() ? 8 : 7);
    for (int i = 0; i < effect_parameters; ++i) {
        auto const& e = expected[i];
        PF_ParamDef const& d = host->param_def(i + 1);
        SCOPED_TRACE(e.name);
        EXPECT_EQ(host->param_name(i + 1), e.name);
        // uu.id counts from 0 in declaration order, one below the host index.
        EXPECT_EQ(d.uu.id, i);
        EXPECT_EQ(d.param_type, e.type);
        // SUPERVISE makes the host send a change command whenever the parameter changes, which is
        // how host values reach the component.
        EXPECT_EQ(d.flags, PF_ParamFlag_SUPERVISE);
        EXPECT_EQ(d.ui_flags, e.ui_flags);
        if (e.type == PF_Param_FLOAT_SLIDER) {
            EXPECT_EQ(d.u.fs_d.valid_min, e.min);
            EXPECT_EQ(d.u.fs_d.slider_min, e.min);
            EXPECT_EQ(d.u.fs_d.valid_max, e.max);
            EXPECT_EQ(d.u.fs_d.slider_max, e.max);
            EXPECT_EQ(d.u.fs_d.dephault, e.dephault);
            EXPECT_EQ(d.u.fs_d.value, e.dephault);
            EXPECT_EQ(d.u.fs_d.precision, 1);
            EXPECT_FLOAT_EQ(d.u.fs_d.curve_tolerance, 0.05f);
        } else {
            EXPECT_EQ(d.u.bd.value, 0);
            EXPECT_STREQ(d.u.bd.label, "On");
        }
    }
    if (premiere()) {
        // On Premiere Pro the hash slider sits after the effect parameters, with id 6, and no
        // options button is named.
        PF_ParamDef const& d = host->param_def(state_hash_index);
        EXPECT_EQ(host->param_name(state_hash_index), "ComponentStateHash");
        EXPECT_EQ(d.uu.id, effect_parameters);
        EXPECT_EQ(d.param_type, PF_Param_SLIDER);
        EXPECT_EQ(d.ui_flags, PF_PUI_NO_ECW_UI);
        EXPECT_EQ(d.u.sd.valid_max, 32767);
        EXPECT_EQ(d.u.sd.slider_max, 32767);
        EXPECT_EQ(host->options_button_name(), "");
        EXPECT_EQ(host->registered_ui_events(), -1);
    } else {
        EXPECT_EQ(host->options_button_name(), "Open GUI");
        EXPECT_EQ(host->registered_ui_events(), 7);
    }
}

TEST_P(ParamsTest, AFailedDeclarationEndsTheSetupWithItsError) {
    adapter_host host(GetParam());
    // Setting -1 turns the injected failure off, so a second set-up on the same host succeeds.
    host->config().add_param_fails_at = 2;
    EXPECT_EQ(host->params_setup(), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(host->param_count(), 3u);  // the input and two parameters
    host->config().add_param_fails_at = -1;
    EXPECT_EQ(host->params_setup(), PF_Err_NONE);
}

TEST_P(ParamsTest, UserChangeOfAHostValueReachesTheComponent) {
    adapter_host host(GetParam());
    auto [id, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    auto c = component_of(*host, id);
    // Setting host values alone changes nothing; only the change command for an index pushes that
    // one value into the component.
    host->set_float(id, strength_index, 42.5);
    host->set_checkbox(id, bypass_index, true);
    ASSERT_EQ(host->user_changed_param(id, strength_index), PF_Err_NONE);
    EXPECT_EQ(param_of<cparameter_continuous_v1>(*c, "Strength")->get_value(), 42.5f);
    EXPECT_FALSE(c->get_bypass()) << "only the changed parameter is pushed";
    ASSERT_EQ(host->user_changed_param(id, bypass_index), PF_Err_NONE);
    EXPECT_TRUE(c->get_bypass());
    // A host value is not written back: nothing changed inside the plug-in.
    EXPECT_TRUE(host->stream_writes().empty());
    for (auto const& change : host->param_changes()) EXPECT_NE(change.index, strength_index);
    // Indices the effect did not declare are ignored.
    EXPECT_EQ(host->user_changed_param(id, 0), PF_Err_NONE);
    EXPECT_EQ(host->user_changed_param(id, 99), PF_Err_NONE);
}

TEST_P(ParamsTest, ValuesChangedInsideThePluginAreWrittenBack) {
    adapter_host host(GetParam());
    auto [id, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    auto c = component_of(*host, id);
    A_long const hash_before = premiere() ? host->param(id, state_hash_index).u.sd.value : 0;

    // As the editor or an undo would: from inside, not from the host.
    param_of<cparameter_continuous_v1>(*c, "Angle")->set_value(123.25f, false);
    param_of<cparameter_continuous_v1>(*c, "Luminance")->set_value(150.0f, false);
    c->set_bypass(true);
    // Clears the logs so that only what the next command writes is checked.
    host->clear_records();
    // The user edits another parameter; its change command writes ours back.
    ASSERT_EQ(host->user_changed_param(id, hue_index), PF_Err_NONE);

    EXPECT_EQ(host->param(id, angle_index).u.fs_d.value, 123.25);
    EXPECT_EQ(host->param(id, luminance_index).u.fs_d.value, 150.0);
    EXPECT_EQ(host->param(id, bypass_index).u.bd.value, 1);
    std::vector<PF_ParamIndex> changed;
    for (auto const& ch : host->param_changes()) changed.push_back(ch.index);
    // Write-backs come in host index order, with the hash last on Premiere Pro.
    std::vector<PF_ParamIndex> expected{bypass_index, angle_index, luminance_index};
    if (premiere()) expected.push_back(state_hash_index);
    EXPECT_EQ(changed, expected);

    auto const writes = host->stream_writes();
    if (premiere()) {
        EXPECT_TRUE(writes.empty()) << "Premiere Pro hands out no AEGP effect";
        A_long const hash = host->param(id, state_hash_index).u.sd.value;
        auto const state = c->get_state();
        // The hash is the sum of the state bytes masked to 15 bits, so it always fits the slider's
        // 0 to 32767 range; a sum of 40000, for example, gives 7232.
        A_long const sum = static_cast<A_long>(std::accumulate(state.begin(), state.end(), 0u) & 0x7FFFu);
        EXPECT_EQ(hash, sum);
        EXPECT_NE(hash, hash_before);
    } else {
        // The bypass stream is written as a whole number from 1 to 256, not as the checkbox's 1,
        // followed by Angle and Luminance.
        ASSERT_EQ(writes.size(), 3u);
        EXPECT_EQ(writes[0].index, bypass_index);
        EXPECT_GE(writes[0].value.one_d, 1.0);
        EXPECT_LE(writes[0].value.one_d, 256.0);
        EXPECT_EQ(writes[0].value.one_d, std::floor(writes[0].value.one_d));
        EXPECT_EQ(writes[1].index, angle_index);
        EXPECT_EQ(writes[1].value.one_d, 123.25);
        EXPECT_EQ(writes[2].index, luminance_index);
        EXPECT_EQ(writes[2].value.one_d, 150.0);
        // Every AEGP object taken for the write-back was disposed.
        EXPECT_EQ(host->live_aegp_objects(), 0);
    }

    // Written once: the next change command finds nothing left to write.
    host->clear_records();
    ASSERT_EQ(host->user_changed_param(id, hue_index), PF_Err_NONE);
    EXPECT_TRUE(host->param_changes().empty());
    EXPECT_TRUE(host->stream_writes().empty());
}

TEST_P(ParamsTest, DisabledParametersAreHidden) {
    adapter_host host(GetParam());
    auto [id, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    auto c = component_of(*host, id);
    // Hue is disabled from inside the component, then the UI update runs: Premiere Pro gets one
    // UI-flag update per effect parameter, and After Effects gets a non-undoable hidden-flag write
    // per stream, set only for Hue.
    c->get_parameter(std::string("Hue"))->set_enabled(false);
    host->clear_records();
    ASSERT_EQ(host->update_params_ui(id), PF_Err_NONE);
    EXPECT_TRUE(host->last_out().out_flags & PF_OutFlag_REFRESH_UI);
    if (premiere()) {
        auto const updates = host->param_ui_updates();
        ASSERT_EQ(updates.size(), 6u);
        for (auto const& u : updates) EXPECT_EQ((u.ui_flags & PF_PUI_INVISIBLE) != 0, u.index == hue_index) << u.index;
        EXPECT_TRUE(host->param(id, hue_index).ui_flags & PF_PUI_INVISIBLE);
    } else {
        auto const flags = host->stream_flag_writes();
        ASSERT_EQ(flags.size(), 6u);
        for (auto const& f : flags) {
            EXPECT_EQ(f.flag, AEGP_DynStreamFlag_HIDDEN);
            EXPECT_FALSE(f.undoable);
            EXPECT_EQ(f.set, f.index == hue_index) << f.index;
        }
        EXPECT_EQ(host->live_aegp_objects(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, ParamsTest, ::testing::Values(host_app::after_effects, host_app::premiere_pro));

// A missing Effect UI suite is not fatal: set-up still declares all seven parameters and only asks
// the host to show a message.
TEST(Params, WithoutTheEffectUiSuiteSetupGoesOnWithAMessage) {
    adapter_host host;
    host->remove_suite(kPFEffectUISuite);
    ASSERT_EQ(host->params_setup(), PF_Err_NONE);
    PF_OutData const out = host->last_out();
    EXPECT_TRUE(out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
    EXPECT_STREQ(out.return_msg, "Couldn't load Effect UI suite.");
    EXPECT_EQ(out.num_params, 7);
}

// Every kind of host parameter reaches the component parameter of its name
// and type, converted: a slider's whole number, a popup's choice counted
// from the parameter's minimum, a checkbox's non-zero value, a colour's
// bytes. A value already in force is not pushed again, and a host parameter
// of another type than the component's changes nothing.
struct host_value_case {
    char const* name;
    char const* param;
    PF_ParamType type;
    // fill writes the host value into the union member that matches the case's type.
    std::function<void(PF_ParamDef&)> fill;
    std::function<bool(ov1::param_value const&)> reached;  // null: the value stays
};

void PrintTo(host_value_case const& c, std::ostream* out) { *out << c.name; }

class HostValueTest : public ::testing::TestWithParam<host_value_case> {};

// A test_component with one parameter of each kind stands in for the effect, and the adapter's
// push is called directly, with no host involved.
TEST_P(HostValueTest, ReachesTheParameterOfItsNameAndType) {
    host_value_case const hc = GetParam();
    auto c = std::make_shared<ov1::testing::test_component>([](ov1::testing::test_component& t) {
        t.add<ov1::cparameter_integral_v1>("Slider", -50, 50, 0);
        t.add<ov1::cparameter_integral_v1>("Popup", 3, 7, 3);
        t.add<ov1::cparameter_boolean_v1>("Check", false);
        t.add<ov1::cparameter_color_v1>("Colour", ov1::param_argb{1.0f, 0.0f, 0.0f, 0.0f});
        t.add<ov1::cparameter_continuous_v1>("Float", 0.0f, 10.0f, 0.0f);
    });
    // Initialised like the spy, with a host interface holding only a weak pointer back to the
    // component.
    c->initialize(std::make_shared<ov1::aex_host_interface>(std::weak_ptr<ov1::icomponent_v1>(c)));
    auto p = c->get_parameter(std::string(hc.param));
    ASSERT_NE(p, nullptr);
    ov1::param_value const before = p->get_param_value();

    PF_ParamDef def{};
    // Copying at most size-1 bytes keeps the zeroed last byte as the terminator.
    std::strncpy(def.name, hc.param, sizeof def.name - 1);
    def.param_type = hc.type;
    hc.fill(def);
    // The push returns true only when a value reached the parameter; pushing the same def again
    // returns false because that value is already in force.
    EXPECT_EQ(ov1::aex::push_changed_host_value(*c, def), static_cast<bool>(hc.reached));
    ov1::param_value const after = p->get_param_value();
    if (hc.reached) {
        EXPECT_TRUE(hc.reached(after));
        EXPECT_FALSE(ov1::aex::push_changed_host_value(*c, def)) << "in force already";
    } else {
        // Compared using the type from before the push, since neither the value nor its type may
        // change.
        EXPECT_TRUE(ov1::param_values_equal(before.type, before.value, after.value));
    }
    c->terminate();
}

// One 8-bit step: colour bytes are divided by 255, so 51 becomes 0.2.
constexpr float byte_unit = 1.0f / 255.0f;

// Worked cases: popup value 3 is the third choice counted from the minimum 3, giving 5; checkbox
// value 2 is non-zero, so true; PF_Pixel8 is alpha, red, green, blue, so {255, 51, 0, 255} gives a
// 1, r 51/255, g 0, b 1. The last five rows pair a host type with a component parameter of another
// kind and must leave it as it was.
INSTANTIATE_TEST_SUITE_P(
    Types, HostValueTest,
    ::testing::Values(
        host_value_case{"Slider", "Slider", PF_Param_SLIDER, [](PF_ParamDef& d) { d.u.sd.value = -17; },
                        [](ov1::param_value const& v) { return v.value.i == -17; }},
        host_value_case{"Popup", "Popup", PF_Param_POPUP, [](PF_ParamDef& d) { d.u.pd.value = 3; },
                        [](ov1::param_value const& v) { return v.value.i == 5; }},
        host_value_case{"Checkbox", "Check", PF_Param_CHECKBOX, [](PF_ParamDef& d) { d.u.bd.value = 2; },
                        [](ov1::param_value const& v) { return v.value.b; }},
        host_value_case{"Colour", "Colour", PF_Param_COLOR,
                        [](PF_ParamDef& d) { d.u.cd.value = PF_Pixel8{255, 51, 0, 255}; },
                        [](ov1::param_value const& v) {
                            return v.value.c.a == 1.0f && v.value.c.r == 51 * byte_unit && v.value.c.g == 0.0f &&
                                   v.value.c.b == 1.0f;
                        }},
        host_value_case{"FloatSlider", "Float", PF_Param_FLOAT_SLIDER, [](PF_ParamDef& d) { d.u.fs_d.value = 2.5; },
                        [](ov1::param_value const& v) { return v.value.f == 2.5f; }},
        host_value_case{"AFloatSliderForASlider", "Slider", PF_Param_FLOAT_SLIDER,
                        [](PF_ParamDef& d) { d.u.fs_d.value = 7.0; }, nullptr},
        host_value_case{"ASliderForAColour", "Colour", PF_Param_SLIDER, [](PF_ParamDef& d) { d.u.sd.value = 1; },
                        nullptr},
        host_value_case{"APopupForACheckbox", "Check", PF_Param_POPUP, [](PF_ParamDef& d) { d.u.pd.value = 2; },
                        nullptr},
        host_value_case{"ACheckboxForASlider", "Slider", PF_Param_CHECKBOX, [](PF_ParamDef& d) { d.u.bd.value = 1; },
                        nullptr},
        host_value_case{"AColourForAFloatSlider", "Float", PF_Param_COLOR,
                        [](PF_ParamDef& d) { d.u.cd.value = PF_Pixel8{255, 255, 255, 255}; }, nullptr}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(Params, ParameterCommandsOfAnUnknownInstanceChangeNothing) {
    adapter_host host;
    auto [id, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    auto bytes = host->sequence_bytes(id);
    // Flipping one byte of the stored id leaves an id that is not registered; both commands still
    // return success but change nothing.
    bytes[8] ^= 0xFF;  // an id nobody registered
    host->set_sequence_bytes(id, bytes);
    host->clear_records();
    EXPECT_EQ(host->user_changed_param(id, strength_index), PF_Err_NONE);
    EXPECT_EQ(host->update_params_ui(id), PF_Err_NONE);
    EXPECT_TRUE(host->param_changes().empty());
    EXPECT_TRUE(host->stream_flag_writes().empty());
}

}  // namespace
}  // namespace aex_test
