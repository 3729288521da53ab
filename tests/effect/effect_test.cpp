#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <thread>

#include "editor/sorvane_ui.h"
#include "engine/lut.h"
#include "library/theme_collection.h"
#include "library/theme_store.h"
#include "tests/library/library_fixtures.h"
#include "tests/support/effect_env.h"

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

argb_float pixel(sorvane& e, argb_float const& in) {
    argb_float out;
    e.process_pixel(0, 0, &in, &out);
    return out;
}

// Puts a hand-made theme into the shared library and makes it current.
void use_theme(sorvane& e, std::shared_ptr<sorvane_theme_v1 const> theme) {
    sorvane::get_vault()->get_theme_collection()->add_or_replace_theme(theme);
    e.set_current_theme_by_uuid(theme->uid);
}

// A wheel LUT that moves every grid point by (dr, dg, db); the blend adds
// exactly that change, times its weight.
std::shared_ptr<lut32> moved_grid(float dr, float dg, float db) {
    auto t = std::make_shared<lut32>();
    for (std::size_t r = 0; r < 32; ++r)
        for (std::size_t g = 0; g < 32; ++g)
            for (std::size_t b = 0; b < 32; ++b)
                (*t)[lut32::index(r, g, b)] =
                    argb_float{1.0f, grid_value(r) + dr, grid_value(g) + dg, grid_value(b) + db};
    return t;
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

TEST(Effect, AngleRunsAgainstTheThemeWheelAndBlendsTheNearestLuts) {
    // One LUT raises red at 60 degrees, one raises blue at 180. Angle a looks
    // the theme up at 360 - a, so Angle 300 is the red LUT's place.
    auto theme = std::make_shared<sorvane_theme_v1>();
    theme->uid = 0x7e570a01;
    theme->name = "red and blue";
    theme->luts = {{moved_grid(0.2f, 0, 0), 60.0f}, {moved_grid(0, 0, 0.2f), 180.0f}};
    auto i = make_effect();
    use_theme(*i.effect, theme);
    struct {
        char const* what;
        float angle, strength;
        float red, blue;  // weight of each LUT
    } const cases[] = {
        {"red LUT alone", 300, 100, 1, 0},
        {"blue LUT alone", 180, 100, 0, 1},
        {"a quarter of the way from red to blue", 270, 100, 0.75f, 0.25f},
        {"strength scales both weights", 270, 50, 0.375f, 0.125f},
        {"on the long side of the wheel", 90, 100, 0.375f, 0.625f},
        {"Angle 0 is the wheel's 360", 0, 100, 0.75f, 0.25f},
        {"a full turn is the same", 360, 100, 0.75f, 0.25f},
        {"just past the wrap", 30, 100, 0.625f, 0.375f},
    };
    argb_float const inputs[] = {{1, 0.3f, 0.5f, 0.1f}, {0.5f, 0.62f, 0.25f, 0.4f}};
    for (auto const& c : cases) {
        set(*i.effect, "Angle", c.angle);
        set(*i.effect, "Strength", c.strength);
        i.effect->notify(make_event(event_render_setup, invalid_uid));
        for (auto const& in : inputs) {
            argb_float const out = pixel(*i.effect, in);
            EXPECT_NEAR(out.r, in.r + 0.2f * c.red, 2e-5f) << c.what;
            EXPECT_NEAR(out.g, in.g, 2e-5f) << c.what;
            EXPECT_NEAR(out.b, in.b + 0.2f * c.blue, 2e-5f) << c.what;
            EXPECT_EQ(out.a, in.a) << c.what;
        }
    }
}

TEST(Effect, HueChromaAndLuminanceEachScaleTheirOwnChange) {
    // The theme turns hue by +20 degrees, lowers saturation by 0.2 and raises
    // lightness by 0.1 everywhere; each parameter at 0, 100 and 200 must scale
    // its own part of that change and leave the other two alone.
    auto lut = std::make_shared<lut32>();
    for (std::size_t p = 0; p < lut32::size; ++p) {
        argb_float const& c = identity_lut32()[p];
        auto const hsl = rgb_to_hsl(c.r, c.g, c.b);
        float r, g, b;
        hsl_to_rgb({std::fmod(hsl.h + 20.0f, 360.0f), std::max(0.0f, hsl.s - 0.2f), std::min(1.0f, hsl.l + 0.1f)},
                   r, g, b);
        (*lut)[p] = argb_float{1.0f, r, g, b};
    }
    auto theme = std::make_shared<sorvane_theme_v1>();
    theme->uid = 0x7e570a02;
    theme->luts = {{lut, 0.0f}, {lut, 180.0f}};
    auto i = make_effect();
    use_theme(*i.effect, theme);
    set(*i.effect, "Strength", 100);
    struct {
        float hue, chroma, luminance;
    } const cases[] = {{100, 100, 100}, {0, 100, 100},   {200, 100, 100}, {100, 0, 100},
                       {100, 200, 100}, {100, 100, 0},   {100, 100, 200}};
    // Grid points (orange-red, yellow-green, sky blue) as pixels.
    std::size_t const points[] = {lut32::index(25, 10, 5), lut32::index(12, 26, 6), lut32::index(8, 20, 28)};
    for (auto const& c : cases) {
        set(*i.effect, "Hue", c.hue);
        set(*i.effect, "Chroma", c.chroma);
        set(*i.effect, "Luminance", c.luminance);
        i.effect->notify(make_event(event_render_setup, invalid_uid));
        for (std::size_t p : points) {
            argb_float const& in = identity_lut32()[p];
            argb_float const out = pixel(*i.effect, in);
            auto const before = rgb_to_hsl(in.r, in.g, in.b);
            auto const after = rgb_to_hsl(out.r, out.g, out.b);
            std::string const what = "Hue " + std::to_string(c.hue) + " Chroma " + std::to_string(c.chroma) +
                                     " Luminance " + std::to_string(c.luminance) + ", point " + std::to_string(p);
            EXPECT_NEAR(after.h - before.h, 20.0f * c.hue / 100, 0.05f) << what;
            EXPECT_NEAR(after.s - before.s, -0.2f * c.chroma / 100, 5e-4f) << what;
            EXPECT_NEAR(after.l - before.l, 0.1f * c.luminance / 100, 5e-4f) << what;
        }
    }
}

TEST(Effect, StrengthZeroReturnsEveryInputWhateverTheModifiers) {
    auto i = make_effect();  // the built-in theme
    set(*i.effect, "Strength", 0);
    set(*i.effect, "Angle", 75);
    float const modifiers[][3] = {{150, 100, 100}, {200, 200, 200}, {0, 0, 0}, {50, 180, 20}, {133, 67, 199}};
    for (auto const& m : modifiers) {
        set(*i.effect, "Hue", m[0]);
        set(*i.effect, "Chroma", m[1]);
        set(*i.effect, "Luminance", m[2]);
        i.effect->notify(make_event(event_render_setup, invalid_uid));
        int off = 0;
        // Every third 8-bit level and the top one on each channel.
        for (int r = 0; r <= 255; r = r == 255 ? 256 : std::min(255, r + 3))
            for (int g = 0; g <= 255; g = g == 255 ? 256 : std::min(255, g + 3))
                for (int b = 0; b <= 255; b = b == 255 ? 256 : std::min(255, b + 3)) {
                    argb_float const in{1.0f, r / 255.0f, g / 255.0f, b / 255.0f};
                    argb_float const out = pixel(*i.effect, in);
                    float const worst =
                        std::max({std::fabs(out.r - in.r), std::fabs(out.g - in.g), std::fabs(out.b - in.b)});
                    if (worst > 1e-5f && ++off <= 3)
                        ADD_FAILURE() << "(" << r << ", " << g << ", " << b << ") moved by " << worst << " with Hue "
                                      << m[0] << " Chroma " << m[1] << " Luminance " << m[2];
                }
        EXPECT_EQ(off, 0);
    }
}

TEST(Effect, GreysKeepTheLooksTintWhateverTheHue) {
    // "teal & orange" tints dark greys teal and light greys orange. A grey
    // has no hue of its own for the Hue factor to keep or to scale the
    // change away from: under Hue 0 and 200 every grey must keep the look's
    // tint, never turn red (the hue a grey's HSL reports). Between the
    // table's grey points the neighbouring colours, whose hue the factor
    // does scale, pull the tint by up to 12 degrees where it is faintest.
    auto i = make_effect();  // the built-in theme
    set(*i.effect, "Angle", 300);
    set(*i.effect, "Strength", 100);
    auto const greys = [&](float hue) {
        set(*i.effect, "Hue", hue);
        i.effect->notify(make_event(event_render_setup, invalid_uid));
        std::vector<argb_float> out;
        for (int v = 0; v <= 255; ++v) out.push_back(pixel(*i.effect, argb_float{1.0f, v / 255.0f, v / 255.0f, v / 255.0f}));
        return out;
    };
    std::vector<argb_float> const look = greys(100);
    int tinted = 0;
    for (float hue : {0.0f, 200.0f}) {
        std::vector<argb_float> const out = greys(hue);
        int off = 0;
        for (int v = 0; v <= 255; ++v) {
            argb_float const& a = look[v];
            // A tint of two 16-bit codes or more has a hue worth comparing.
            if (std::max({a.r, a.g, a.b}) - std::min({a.r, a.g, a.b}) < 2.0f / 65535.0f) continue;
            tinted += hue == 0.0f;
            float const want = rgb_to_hsl(a.r, a.g, a.b).h;
            float const got = rgb_to_hsl(out[v].r, out[v].g, out[v].b).h;
            float turn = std::fabs(got - want);
            turn = std::min(turn, 360.0f - turn);
            if (turn > 15.0f && ++off <= 3)
                ADD_FAILURE() << "grey " << v << " under Hue " << hue << ": hue " << got << ", the look's " << want
                              << " (" << out[v].r * 255 << ", " << out[v].g * 255 << ", " << out[v].b * 255 << ")";
        }
        EXPECT_EQ(off, 0) << "Hue " << hue;
    }
    EXPECT_GT(tinted, 200) << "the look tints the greys";
}

// The 8-bit ramp (v + dr, v + dg, v + db), v = 0..255 - max(d), through the
// effect, in 8-bit codes (not rounded).
std::vector<argb_float> graded_ramp(sorvane& e, int dr, int dg, int db) {
    std::vector<argb_float> out;
    int const top = 255 - std::max({dr, dg, db});
    for (int v = 0; v <= top; ++v) {
        argb_float const c = pixel(e, argb_float{1.0f, (v + dr) / 255.0f, (v + dg) / 255.0f, (v + db) / 255.0f});
        out.push_back(argb_float{c.a, c.r * 255.0f, c.g * 255.0f, c.b * 255.0f});
    }
    return out;
}

// The largest step of the ramp's second difference on any channel, in codes.
float worst_second_difference(std::vector<argb_float> const& ramp) {
    float worst = 0.0f;
    for (std::size_t v = 1; v + 1 < ramp.size(); ++v) {
        argb_float const d = ramp[v + 1] - ramp[v] * 2.0f + ramp[v - 1];
        worst = std::max({worst, std::fabs(d.r), std::fabs(d.g), std::fabs(d.b)});
    }
    return worst;
}

TEST(Effect, GreyAndNearGreyRampsStaySmoothUnderEveryHue) {
    // Greys take the look's tint from the table's grid points on and next to
    // the grey axis. Under a Hue other than 100 those next to it must not
    // turn by their own (noisy) hue while the greys keep the look's: a grey
    // ramp would pulse with the grid's period and near-greys change colour.
    // Every look at full strength, in 8-bit codes before rounding: each grey
    // within 4 codes of its colour under Hue 100 and the ramp's second
    // difference within 3 codes; a bluish near-grey ramp, whose colours the
    // factor does change, with a second difference no more than 1.5 codes
    // above its own under Hue 100 (at most 0.8 there).
    auto i = make_effect();  // the built-in theme
    set(*i.effect, "Strength", 100);
    auto const ramps = [&](float hue, int dr, int dg, int db) {
        set(*i.effect, "Hue", hue);
        i.effect->notify(make_event(event_render_setup, invalid_uid));
        return graded_ramp(*i.effect, dr, dg, db);
    };
    for (float angle : {0.0f, 60.0f, 120.0f, 180.0f, 240.0f, 300.0f}) {
        set(*i.effect, "Angle", angle);
        std::vector<argb_float> const look = ramps(100, 0, 0, 0);
        float const near_look = worst_second_difference(ramps(100, 0, 0, 8));
        for (float hue : {0.0f, 50.0f, 200.0f}) {
            std::vector<argb_float> const greys = ramps(hue, 0, 0, 0);
            float off = 0.0f;
            for (std::size_t v = 0; v < greys.size(); ++v) {
                argb_float const d = greys[v] - look[v];
                off = std::max({off, std::fabs(d.r), std::fabs(d.g), std::fabs(d.b)});
            }
            float const rough = worst_second_difference(greys);
            float const near = worst_second_difference(ramps(hue, 0, 0, 8));
            EXPECT_LE(off, 4.0f) << "Angle " << angle << ", Hue " << hue;
            EXPECT_LE(rough, 3.0f) << "Angle " << angle << ", Hue " << hue;
            EXPECT_LE(near, near_look + 1.5f) << "Angle " << angle << ", Hue " << hue;
        }
    }
}

TEST(Effect, NearGreyRampsStaySmoothUnderEveryHue) {
    // Ramps a little off grey towards each primary and secondary, at 8, 16
    // and 24 codes: near grey, the Hue factor acts on the look's share of
    // the saturation only partly, and how much must change smoothly from
    // point to point (at most 4 codes of second difference, about what Hue 0
    // makes of colours far from grey).
    auto i = make_effect();  // the built-in theme
    int const directions[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
    for (float angle : {0.0f, 60.0f, 120.0f, 180.0f, 240.0f, 300.0f})
        for (float strength : {100.0f, 50.0f})
            for (float hue : {0.0f, 50.0f, 150.0f, 200.0f}) {
                set(*i.effect, "Angle", angle);
                set(*i.effect, "Strength", strength);
                set(*i.effect, "Hue", hue);
                i.effect->notify(make_event(event_render_setup, invalid_uid));
                for (auto const& d : directions)
                    for (int k : {8, 16, 24})
                        EXPECT_LE(worst_second_difference(graded_ramp(*i.effect, d[0] * k, d[1] * k, d[2] * k)), 4.0f)
                            << "Angle " << angle << ", Strength " << strength << ", Hue " << hue << ", towards ("
                            << d[0] << ", " << d[1] << ", " << d[2] << ") by " << k;
            }
}

TEST(Effect, HueChromaAndLuminanceAtZeroGiveThePictureBack) {
    // 0 keeps the picture's own hue, saturation and lightness: every look
    // at any strength gives every colour back, pastels near grey included.
    std::vector<std::array<int, 3>> colours;
    for (int r = 0; r <= 256; r += 8)
        for (int g = 0; g <= 256; g += 8)
            for (int b = 0; b <= 256; b += 8) colours.push_back({std::min(r, 255), std::min(g, 255), std::min(b, 255)});
    for (int v = 130; v <= 255; v += 5)
        for (int d1 = -40; d1 <= 40; d1 += 8)
            for (int d2 = -40; d2 <= 40; d2 += 8) {
                int const a = std::clamp(v + d1, 0, 255), b = std::clamp(v + d2, 0, 255);
                colours.push_back({v, a, b});
                colours.push_back({a, v, b});
                colours.push_back({a, b, v});
            }
    auto i = make_effect();  // the built-in theme
    set(*i.effect, "Hue", 0);
    set(*i.effect, "Chroma", 0);
    set(*i.effect, "Luminance", 0);
    for (float angle : {0.0f, 60.0f, 120.0f, 180.0f, 240.0f, 300.0f})
        for (float strength : {100.0f, 50.0f}) {
            set(*i.effect, "Angle", angle);
            set(*i.effect, "Strength", strength);
            i.effect->notify(make_event(event_render_setup, invalid_uid));
            int off = 0;
            for (auto const& c : colours) {
                argb_float const out = pixel(*i.effect, argb_float{1.0f, c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f});
                float const worst = std::max({std::fabs(out.r * 255.0f - static_cast<float>(c[0])),
                                              std::fabs(out.g * 255.0f - static_cast<float>(c[1])),
                                              std::fabs(out.b * 255.0f - static_cast<float>(c[2]))});
                if (worst > 1.0f && ++off <= 3)
                    ADD_FAILURE() << "(" << c[0] << ", " << c[1] << ", " << c[2] << ") moved by " << worst
                                  << " codes, Angle " << angle << ", Strength " << strength;
            }
            EXPECT_EQ(off, 0) << "Angle " << angle << ", Strength " << strength;
        }
}

TEST(Effect, HueZeroTakesBackTheLooksHueTurnOfMutedColours) {
    // Hue 0 keeps the picture's own hue. Only close to grey, where a
    // colour's hue means little, may part of the look's turn stay; of the
    // turn the look gives colours 24 to 40 codes from grey (max - min) at
    // most 45 % is left, 8 % from 40 to 56 codes, 2 % from 56 to 72. Every
    // colour on a lattice of 6 codes within those chromas that the look
    // turns by 10 degrees or more.
    std::vector<argb_float> colours;
    for (int r = 0; r <= 255; r += 6)
        for (int g = 0; g <= 255; g += 6)
            for (int b = 0; b <= 255; b += 6) {
                int const chroma = std::max({r, g, b}) - std::min({r, g, b});
                if (chroma >= 24 && chroma < 72) colours.push_back({1.0f, r / 255.0f, g / 255.0f, b / 255.0f});
            }
    auto const turn = [](argb_float const& from, argb_float const& to) {
        float const d = std::fmod(rgb_to_hsl(to.r, to.g, to.b).h - rgb_to_hsl(from.r, from.g, from.b).h + 540.0f,
                                  360.0f) - 180.0f;
        return std::fabs(d);
    };
    float const most_left[] = {0.45f, 0.08f, 0.02f};
    int checked = 0;
    auto i = make_effect();  // the built-in theme
    for (float angle : {0.0f, 60.0f, 120.0f, 180.0f, 240.0f, 300.0f})
        for (float strength : {100.0f, 50.0f}) {
            set(*i.effect, "Angle", angle);
            set(*i.effect, "Strength", strength);
            set(*i.effect, "Hue", 100);
            i.effect->notify(make_event(event_render_setup, invalid_uid));
            std::vector<argb_float> look;
            for (auto const& c : colours) look.push_back(pixel(*i.effect, c));
            set(*i.effect, "Hue", 0);
            i.effect->notify(make_event(event_render_setup, invalid_uid));
            double left[3] = {0, 0, 0}, turned[3] = {0, 0, 0};
            for (std::size_t k = 0; k < colours.size(); ++k) {
                argb_float const& c = colours[k];
                float const by_look = turn(c, look[k]);
                if (by_look < 10.0f) continue;
                auto const band = static_cast<std::size_t>(
                    (std::lround((std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b})) * 255.0f) - 24) / 16);
                left[band] += turn(c, pixel(*i.effect, c));
                turned[band] += by_look;
            }
            for (std::size_t band = 0; band < 3; ++band) {
                if (turned[band] == 0.0) continue;  // bleach bypass hardly turns muted colours
                ++checked;
                EXPECT_LE(left[band] / turned[band], most_left[band])
                    << "Angle " << angle << ", Strength " << strength << ", chroma " << 24 + 16 * band << " to "
                    << 40 + 16 * band;
            }
        }
    EXPECT_GE(checked, 24) << "looks that turn muted colours";
}

TEST(Effect, PostProcessingLutOutOfRangeStillGivesColours) {
    auto post = moved_grid(4.0f, -3.0f, 0);
    float const nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (std::size_t p = 0; p < lut32::size; p += 5) (*post)[p] = argb_float{1, nan, inf, -inf};
    auto theme = std::make_shared<sorvane_theme_v1>();
    theme->uid = 0x7e570a03;
    theme->luts = {{moved_grid(0, 0, 0), 0.0f}, {moved_grid(0, 0, 0), 180.0f}};
    theme->post_processing_lut = post;
    auto i = make_effect();
    use_theme(*i.effect, theme);
    set(*i.effect, "Strength", 100);
    i.effect->notify(make_event(event_render_setup, invalid_uid));
    // What the host receives: colours, never NaN, 4 or -3.
    for (float r = 0; r <= 1.0f; r += 0.0625f)
        for (float g = 0; g <= 1.0f; g += 0.0625f)
            for (float b = 0; b <= 1.0f; b += 0.0625f) {
                argb_float const out = pixel(*i.effect, argb_float{1, r, g, b});
                for (float v : {out.r, out.g, out.b}) ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << r << ' ' << g << ' ' << b;
            }
}

// The test's own effect: it reaches the download completion and sets its
// view and theme directly.
struct probe_effect : sorvane {
    using sorvane::on_themes_downloaded;
    void attach_view(std::shared_ptr<iview_v1> v) { view = std::move(v); }
    void make_current(std::shared_ptr<sorvane_theme_v1 const> theme) {
        std::lock_guard lock(mutex);
        current_theme = std::move(theme);
    }
};

// An editor view that counts as open or closed without a window.
// The editor view without a window: it keeps the preview it is handed and
// lets the test take the pending-event flags.
struct stand_in_view : sorvane_ui {
    using sorvane_ui::sorvane_ui;
    bool open = true;
    std::shared_ptr<image> preview_copy;
    bool is_open() override { return open; }
    void set_preview_image(image& preview) override {
        preview_copy = std::make_shared<image>();
        *preview_copy = preview;
    }
    std::shared_ptr<image> get_preview_copy() const { return preview_copy; }
    bool take_theme_changed() { return themeChangedPending.exchange(false); }
    bool take_theme_list_changed() { return themeListChangedPending.exchange(false); }
};

TEST(Effect, RenderEventHandsThePreviewToAnOpenEditor) {
    struct {
        char const* what;
        bool open, preview_alive, handed;
    } const cases[] = {
        {"open editor", true, true, true},
        {"closed editor", false, true, false},
        {"preview already gone", true, false, false},
    };
    for (auto const& c : cases) {
        auto e = testing::make_effect_as<probe_effect>();
        auto view = std::make_shared<stand_in_view>(std::weak_ptr<icomponent_v1>(e));
        view->open = c.open;
        e->attach_view(view);
        uint8_t pixels[8] = {255, 10, 20, 30, 255, 40, 50, 60};
        auto preview = std::make_shared<image>();
        preview->data = pixels;
        preview->width = 2;
        preview->height = 1;
        preview->row_bytes = 8;
        preview->format = format_argb8;
        event ev = make_event(event_render, invalid_uid);
        ev.preview = preview;
        if (!c.preview_alive) preview.reset();
        e->notify(ev);
        auto const copy = view->get_preview_copy();
        ASSERT_EQ(copy != nullptr, c.handed) << c.what;
        if (!copy) continue;
        ASSERT_EQ(copy->width, 2u);
        ASSERT_EQ(copy->height, 1u);
        EXPECT_EQ(std::memcmp(copy->data, pixels, 8), 0) << c.what;
    }
}

TEST(Effect, FinishedDownloadSelectsTheNewVersionOfTheCurrentTheme) {
    auto vault = sorvane::get_vault();
    auto collection = vault->get_theme_collection();
    auto const old_version = testing::make_theme(0x7e570a04, 1);
    collection->add_or_replace_theme(old_version);
    auto const unlisted = testing::make_theme(0x7e570a05, 1);
    // What a download run leaves in the theme folder.
    ASSERT_TRUE(vault->store_theme_in_appdata(testing::make_theme(0x7e570a04, 2)));

    struct {
        char const* what;
        std::shared_ptr<sorvane_theme_v1 const> current;
        bool with_view;
        uint32_t version_after;
    } const cases[] = {
        {"library theme, editor open", old_version, true, 2},
        {"theme only in the project's state", unlisted, true, 1},
        {"no editor", old_version, false, 1},
    };
    for (auto const& c : cases) {
        collection->add_or_replace_theme(old_version);
        auto e = testing::make_effect_as<probe_effect>();
        std::shared_ptr<stand_in_view> view;
        if (c.with_view) {
            view = std::make_shared<stand_in_view>(std::weak_ptr<icomponent_v1>(e));
            e->attach_view(view);
        }
        e->make_current(c.current);
        e->on_themes_downloaded();
        auto const now = e->get_current_theme();
        ASSERT_TRUE(now) << c.what;
        EXPECT_EQ(now->uid, c.current->uid) << c.what;
        EXPECT_EQ(now->version, c.version_after) << c.what;
        if (view) {
            EXPECT_TRUE(view->take_theme_list_changed()) << c.what;
            EXPECT_TRUE(view->take_theme_changed()) << c.what;
        }
    }
    std::filesystem::remove(vault->get_sorvane_appdata_folder_path() + "/theme_7e570a04.svt");
    collection->remove_theme(0x7e570a04);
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
