#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "engine/lut.h"
#include "tests/effect/effect_env.h"

namespace ov1 {
namespace {

using testing::make_effect;

void set(sorvane& e, char const* name, float v) {
    std::static_pointer_cast<cparameter_continuous_v1>(e.get_parameter(std::string(name)))->set_value(v, false);
}

lut_argb_variable result_of(sorvane& e) {
    e.notify(make_event(event_render_setup, invalid_uid));
    lut_argb_variable lut;
    EXPECT_TRUE(e.get_lut(&lut));
    return lut;
}

float max_distance_from_identity(lut_argb_variable const& lut) {
    float worst = 0;
    auto const& id = identity_lut32();
    for (std::size_t i = 0; i < lut.entries.size(); ++i) {
        argb_float const d = lut.entries[i] - id[i];
        worst = std::max({worst, std::fabs(d.a), std::fabs(d.r), std::fabs(d.g), std::fabs(d.b)});
    }
    return worst;
}

TEST(Effect, ParameterTable) {
    auto i = make_effect();
    struct {
        char const* name;
        param_type type;
        float min, max, def;
        uint32_t flags;
    } const table[] = {
        {"Global Bypass", param_type::boolean, 0, 0, 0, 3}, {"Angle", param_type::continuous, 0, 360, 0, 0},
        {"Strength", param_type::continuous, 0, 100, 0, 0}, {"Hue", param_type::continuous, 0, 200, 100, 0},
        {"Chroma", param_type::continuous, 0, 200, 100, 0}, {"Luminance", param_type::continuous, 0, 200, 100, 0},
    };
    ASSERT_EQ(i.effect->get_parameter_count(), 6);
    for (int k = 0; k < 6; ++k) {
        auto p = i.effect->get_parameter(k);
        auto const& row = table[k];
        EXPECT_EQ(p->get_name(), row.name);
        EXPECT_EQ(p->get_uid(), uid_from_name(row.name));
        EXPECT_EQ(p->get_type(), row.type);
        EXPECT_EQ(p->get_flags(), row.flags);
        param_value const v = p->get_param_value();
        if (row.type == param_type::continuous) {
            EXPECT_EQ(v.min.f, row.min);
            EXPECT_EQ(v.max.f, row.max);
            EXPECT_EQ(v.default_value.f, row.def);
            EXPECT_EQ(v.value.f, row.def);
        }
    }
    EXPECT_TRUE(i.effect->has_bypass());
    EXPECT_EQ(i.effect->get_current_theme_uuid(), 1u) << "the built-in theme is the default";
    EXPECT_FALSE(i.effect->get_current_theme_name().empty());
    auto wheel = i.effect->get_current_wheel_background_data();
    ASSERT_TRUE(wheel);
    EXPECT_GT(wheel->size(), 8u);
}

TEST(Effect, BypassAndStrengthZeroLeaveColoursAlone) {
    auto i = make_effect();
    set(*i.effect, "Angle", 75);
    set(*i.effect, "Strength", 100);
    set(*i.effect, "Hue", 150);
    EXPECT_GT(max_distance_from_identity(result_of(*i.effect)), 0.01f) << "the theme changes colours";

    i.effect->set_bypass(true);
    EXPECT_EQ(max_distance_from_identity(result_of(*i.effect)), 0.0f);

    i.effect->set_bypass(false);
    set(*i.effect, "Strength", 0);
    set(*i.effect, "Hue", 100);
    EXPECT_LT(max_distance_from_identity(result_of(*i.effect)), 1e-5f);
}

TEST(Effect, AngleZeroAndFullTurnGiveTheSameTable) {
    auto i = make_effect();
    set(*i.effect, "Strength", 80);
    set(*i.effect, "Chroma", 130);
    set(*i.effect, "Angle", 0);
    auto const a = result_of(*i.effect);
    set(*i.effect, "Angle", 360);
    auto const b = result_of(*i.effect);
    ASSERT_EQ(a.entries.size(), b.entries.size());
    for (std::size_t k = 0; k < a.entries.size(); ++k) ASSERT_EQ(a.entries[k], b.entries[k]) << k;
}

TEST(Effect, UnknownThemeGivesIdentity) {
    auto i = make_effect();
    set(*i.effect, "Strength", 100);
    i.effect->set_current_theme_by_uuid(0xdeadbeef);
    EXPECT_EQ(i.effect->get_current_theme_uuid(), 0u);
    EXPECT_EQ(i.effect->get_current_theme_name(), "");
    EXPECT_FALSE(i.effect->get_current_wheel_background_data());
    EXPECT_EQ(max_distance_from_identity(result_of(*i.effect)), 0.0f);
}

TEST(Effect, LutExporterInterface) {
    auto i = make_effect();
    set(*i.effect, "Strength", 60);
    i.effect->notify(make_event(event_render_setup, invalid_uid));
    iobject* out = nullptr;
    ASSERT_TRUE(i.effect->query_interface("lut_exporter", &out));
    auto* exporter = dynamic_cast<lut_exporter*>(out);
    ASSERT_NE(exporter, nullptr);
    EXPECT_FALSE(exporter->get_lut(nullptr));
    lut_argb_variable lut;
    lut.title = "old";
    ASSERT_TRUE(exporter->get_lut(&lut));
    EXPECT_EQ(lut.edge, 32u);
    ASSERT_EQ(lut.entries.size(), 32768u);
    EXPECT_TRUE(lut.title.empty());
    // The exported table is the one pixels go through.
    argb_float const in{0.5f, 0.2f, 0.4f, 0.6f};
    argb_float px;
    i.effect->process_pixel(0, 0, &in, &px);
    lut32 copy;
    std::copy(lut.entries.begin(), lut.entries.end(), copy.data());
    argb_float expected = lut_lookup_reference(copy, in);
    expected.a = in.a;
    EXPECT_EQ(px, expected);
    iobject* component = nullptr;
    EXPECT_TRUE(exporter->query_interface("ccomponent_v1", &component));
}

TEST(Effect, PixelsOutsideRangeAreClampedAndAlphaPassesThrough) {
    auto i = make_effect();
    set(*i.effect, "Strength", 100);
    i.effect->notify(make_event(event_render_setup, invalid_uid));
    float const nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct {
        argb_float in;
        argb_float same_as;  // input that must give the same colour
    } const cases[] = {
        {{0.3f, -2.0f, 5.0f, 0.5f}, {0.3f, 0.0f, 1.0f, 0.5f}},
        {{-1.0f, -inf, inf, 1.0f}, {-1.0f, 0.0f, 1.0f, 1.0f}},
        {{7.0f, nan, 0.25f, 0.75f}, {7.0f, 0.0f, 0.25f, 0.75f}},
    };
    for (auto const& c : cases) {
        argb_float a, b;
        i.effect->process_pixel(0, 0, &c.in, &a);
        i.effect->process_pixel(0, 0, &c.same_as, &b);
        EXPECT_EQ(a, b);
        if (std::isnan(c.in.a)) continue;
        EXPECT_EQ(a.a, c.in.a);
        EXPECT_TRUE(std::isfinite(a.r) && std::isfinite(a.g) && std::isfinite(a.b));
    }
}

// Render setups on several threads while another thread switches themes and
// moves values: every transformed pixel comes from one complete table.
TEST(Effect, ConcurrentRenderSetupAndChanges) {
    auto i = make_effect();
    set(*i.effect, "Strength", 100);
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        std::mt19937 rng(7);
        for (int k = 0; k < 200; ++k) {
            set(*i.effect, "Angle", float(rng() % 360));
            i.effect->set_current_theme_by_uuid(k % 3 == 0 ? 0xdeadbeef : 1u);
            set(*i.effect, "Hue", float(rng() % 200));
        }
        stop = true;
    });
    std::vector<std::thread> renderers;
    for (int t = 0; t < 3; ++t)
        renderers.emplace_back([&] {
            argb_float const in{1, 0.3f, 0.6f, 0.9f};
            while (!stop) {
                i.effect->notify(make_event(event_render_setup, invalid_uid));
                for (int p = 0; p < 1000; ++p) {
                    argb_float out;
                    i.effect->process_pixel(p, 0, &in, &out);
                    ASSERT_TRUE(std::isfinite(out.r));
                }
            }
        });
    changer.join();
    for (auto& r : renderers) r.join();
}

}  // namespace
}  // namespace ov1
