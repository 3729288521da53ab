// The colour engine: angle search, blend weights, HSL modifiers and the whole
// theme application, with fixture LUTs of grid plus a known offset so that
// every weight shows up in the result.
#include "engine/sorvane_theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using ov1::argb_float;
using ov1::lut32;
using ov1::sorvane_theme_v1;

float const nan_f = std::numeric_limits<float>::quiet_NaN();
float const inf_f = std::numeric_limits<float>::infinity();

// The theme's entries take shared pointers, hence the same fixture as in the table tests, returned
// shared.
std::shared_ptr<lut32> grid_plus(argb_float offset) {
    auto t = std::make_shared<lut32>();
    for (std::size_t r = 0; r < 32; ++r)
        for (std::size_t g = 0; g < 32; ++g)
            for (std::size_t b = 0; b < 32; ++b)
                (*t)[lut32::index(r, g, b)] = argb_float{1.0f + offset.a, ov1::grid_value(r) + offset.r,
                                                         ov1::grid_value(g) + offset.g, ov1::grid_value(b) + offset.b};
    return t;
}

// Each fixture LUT moves one channel by a quarter, so the change of a mid
// point shows each LUT's weight on its own channel.
constexpr float q = 0.25f;
// LUTs 0–2 raise red, green and blue by q, and LUT 3 lowers alpha by q. A fifth LUT would repeat
// the first's channel, so at most four weights can be told apart.
argb_float const channel_offset[4] = {{0, q, 0, 0}, {0, 0, q, 0}, {0, 0, 0, q}, {-q, 0, 0, 0}};

// Entries keep the order of the list, not of their angles. Entry i gets fixture i % 4.
sorvane_theme_v1 theme_at(std::vector<float> const& angles) {
    sorvane_theme_v1 t;
    for (std::size_t i = 0; i < angles.size(); ++i) t.luts.emplace_back(grid_plus(channel_offset[i % 4]), angles[i]);
    return t;
}

// The identity here is near 0.5 on each channel, so a change of at most q does not reach a clamp.
std::size_t const mid = lut32::index(15, 16, 14);

// Weight of each of the (at most four) fixture LUTs as seen at the mid point.
std::vector<float> weights_seen(lut32 const& lut, float strength) {
    argb_float const& v = lut[mid];
    argb_float const& id = ov1::identity_lut32()[mid];
    return {(v.r - id.r) / q / strength, (v.g - id.g) / q / strength, (v.b - id.b) / q / strength,
            (id.a - v.a) / q / strength};
}

// NaN fails both comparisons, so this also catches NaN. ASSERT stops at the first bad entry.
void expect_no_nan_and_in_range(lut32 const& lut) {
    for (std::size_t p = 0; p < lut32::size; ++p)
        for (float v : {lut[p].a, lut[p].r, lut[p].g, lut[p].b}) ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << p;
}

// Near zero a difference of 1e-5 passes and 2e-5 fails. At 1000, 0.009 passes and 0.02 fails, so
// the tolerance grows with magnitude. NaN and infinity never count as equal, not even to
// themselves, and 360 is not equal to 0. Both argument orders are checked.
TEST(Theme, FloatEqual) {
    struct {
        float a, b;
        bool equal;
    } const cases[] = {
        {0.0f, 1e-6f, true},      {0.0f, 1e-5f, true},          {0.0f, 2e-5f, false},   {1000.0f, 1000.009f, true},
        {1000.0f, 1000.02f, false}, {-1.0f, -1.0f, true},       {360.0f, 0.0f, false},  {1e30f, 1.00001e30f, true},
        {nan_f, nan_f, false},    {inf_f, inf_f, false},        {1.0f, nan_f, false},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(sorvane_theme_v1::floatEqual(c.a, c.b), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(sorvane_theme_v1::floatEqual(c.b, c.a), c.equal) << c.b << " vs " << c.a;
    }
}

// Fewer than two entries are never consistent. Order matters: the same angles give different
// answers as {10, 11, 50} and {10, 50, 11}, or as {0, 120, 240} and {240, 0, 120}.
TEST(Theme, SelfConsistency) {
    struct {
        std::vector<float> angles;
        bool consistent;
    } const cases[] = {
        {{}, false},           {{10}, false},         {{10, 11}, true},        {{10, 11, 50}, false},
        {{10, 50, 11}, true},  {{50, 10, 11}, false}, {{0, 2, 4}, true},       {{0, 1.9f, 4}, false},
        {{nan_f, 5, 6}, true}, {{180, 0}, true},      {{240, 0, 120}, false},  {{0, 120, 240}, true},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(theme_at(c.angles).is_self_consistent(), c.consistent) << ::testing::PrintToString(c.angles);
    }
}

// An exact fit needs the query within floatEqual's tolerance, so 1e-6 matches 0 while 360 does
// not. At an exact fit the neighbours are the entries on either side (0 and 180 for 90), not the
// entry itself. Neighbours wrap around: 300 lies between 270 and 0.
TEST(Theme, AngleSearch) {
    struct {
        std::vector<float> angles;
        float query;
        float exact;  // -1 when none
        float lower, upper;
    } const cases[] = {
        {{0, 90, 180, 270}, 45, -1, 0, 90},       {{0, 90, 180, 270}, 90, 90, 0, 180},
        {{0, 90, 180, 270}, 300, -1, 270, 0},     {{0, 90, 180, 270}, 360, -1, 270, 0},
        {{0, 90, 180, 270}, 1e-6f, 0, 0, 90},   {{190, 10, 280, 100}, 350, -1, 280, 10},
        {{190, 10, 280, 100}, 5, -1, 280, 10},    {{100, 100, 200}, 150, -1, 100, 200},
        {{0, 90, 180, 270}, nan_f, -1, 270, 0},   {{400, 40}, 100, -1, 40, 40},
    };
    for (auto const& c : cases) {
        auto const t = theme_at(c.angles);
        auto const exact = t.get_exact_fit_if_exists_by_angle(c.query);
        EXPECT_EQ(exact.second, c.exact) << c.query;
        // An expected exact angle of -1 means no fit, and then the returned LUT must be empty.
        EXPECT_EQ(static_cast<bool>(exact.first), c.exact != -1) << c.query;
        auto const [lo, up] = t.get_neighbor_luts_by_angle(c.query);
        EXPECT_EQ(lo.second, c.lower) << c.query;
        EXPECT_EQ(up.second, c.upper) << c.query;
    }
    // With no entries, both neighbour LUTs are empty.
    sorvane_theme_v1 const empty;
    auto const [lo, up] = empty.get_neighbor_luts_by_angle(10);
    EXPECT_FALSE(lo.first);
    EXPECT_FALSE(up.first);
}

// Weights follow the distance to each neighbour. For 30 between 0 and 90, the 0 LUT gets 1 − 30/90
// = 2/3. For 350 between 280 and 10 (taken as 370), the span is 90 and 280 gets (370 − 350)/90 =
// 2/9. For 5 between 280 (taken as −80) and 10, the 10 LUT gets 85/90 = 17/18.
TEST(Theme, BlendWeights) {
    struct {
        char const* what;
        std::vector<float> angles;
        float angle;
        std::vector<float> weights;  // per fixture LUT, in list order
    } const cases[] = {
        {"between two", {0, 90, 180, 270}, 45, {0.5f, 0.5f, 0, 0}},
        {"closer to one", {0, 90, 180, 270}, 30, {2.0f / 3, 1.0f / 3, 0, 0}},
        {"exact fit", {0, 90, 180, 270}, 90, {0, 1, 0, 0}},
        {"exact within tolerance", {0, 90, 180, 270}, 1e-6f, {1, 0, 0, 0}},
        {"across the wrap", {0, 90, 180, 270}, 300, {1.0f / 3, 0, 0, 2.0f / 3}},
        {"wrap at 360", {0, 90, 180, 270}, 360, {1, 0, 0, 0}},
        {"unsorted list", {190, 10, 280, 100}, 350, {0, 7.0f / 9, 2.0f / 9, 0}},
        {"below the smallest", {190, 10, 280, 100}, 5, {0, 17.0f / 18, 1.0f / 18, 0}},
        // Neighbours at one angle modulo 360: no span to interpolate over, the
        // lower neighbour fits exactly.
        {"two at one angle", {100, 100}, 50, {1, 0, 0, 0}},
        {"at 0 and 360", {0, 360}, 100, {1, 0, 0, 0}},
        {"outside 0..360", {-30, 330}, 100, {0, 1, 0, 0}},
        {"above 360", {400, 40}, 100, {0, 1, 0, 0}},
        {"angle not a number", {0, 90, 180, 270}, nan_f, {0, 0, 0, 1}},
        // Infinity is within relative tolerance of every angle: the first fits.
        {"angle infinite", {0, 90, 180, 270}, inf_f, {1, 0, 0, 0}},
    };
    // A strength below 1 checks that the change scales with it. weights_seen divides it back out.
    float const strength = 0.8f;
    for (auto const& c : cases) {
        auto const t = theme_at(c.angles);
        lut32 lut;
        t.apply_theme_luts(lut, c.angle, strength);
        auto const seen = weights_seen(lut, strength);
        for (std::size_t i = 0; i < 4; ++i) {
            float const expected = i < c.weights.size() ? c.weights[i] : 0.0f;
            EXPECT_NEAR(seen[i], expected, 2e-5f) << c.what << ", LUT " << i;
        }
        expect_no_nan_and_in_range(lut);
    }
}

// Neither a zero strength nor an infinite or NaN one may move red or alpha away from the identity,
// at any angle.
TEST(Theme, StrengthZeroOrNotFiniteLeavesTableUnchanged) {
    auto const t = theme_at({0, 90, 180, 270});
    lut32 const identity;
    for (float s : {0.0f, nan_f, inf_f}) {
        for (float a : {0.0f, 45.0f, 360.0f}) {
            lut32 lut;
            t.apply_theme_luts(lut, a, s);
            for (std::size_t p = 0; p < lut32::size; ++p)
                ASSERT_TRUE(lut[p].r == identity[p].r && lut[p].a == identity[p].a) << s << ' ' << a;
        }
    }
}

// LUTs 0 and 2 (angles 0 and 180) are removed. At 45 the half weight of the empty 0 entry is
// dropped, not handed to the 90 LUT. At 0 and 180 the empty exact entry gives way to its two
// neighbours, which get half each.
TEST(Theme, EntriesWithoutLutAreSkipped) {
    auto t = theme_at({0, 90, 180, 270});
    t.luts[0].first.reset();
    t.luts[2].first.reset();
    struct {
        float angle;
        std::vector<float> weights;
    } const cases[] = {
        {0, {0, 0.5f, 0, 0.5f}},  // exact entry without LUT: neighbours 270 and 90
        {45, {0, 0.5f, 0, 0}},
        {180, {0, 0.5f, 0, 0.5f}},
        {270, {0, 0, 0, 1}},
        {nan_f, {0, 0, 0, 1}},
    };
    for (auto const& c : cases) {
        lut32 lut;
        t.apply_theme_luts(lut, c.angle, 1.0f);
        auto const seen = weights_seen(lut, 1.0f);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(seen[i], c.weights[i], 2e-5f) << c.angle << ", LUT " << i;
    }
    // A theme whose entries all lack a LUT must still leave every entry in range after the whole
    // apply.
    sorvane_theme_v1 hollow;
    hollow.luts = {{nullptr, 0.0f}, {nullptr, 0.0f}};
    lut32 lut;
    hollow.apply_theme(lut, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f);
    hollow.apply_theme(lut, 100.0f, 1.0f, 1.0f, 1.0f, 1.0f);
    expect_no_nan_and_in_range(lut);
}

TEST(Theme, HslRoundTrip) {
    struct {
        float r, g, b;
        float h, s, l;
    } const cases[] = {
        {1, 0, 0, 0, 1, 0.5f},   {0, 1, 0, 120, 1, 0.5f},     {0, 0, 1, 240, 1, 0.5f},
        {0.5f, 0.5f, 0.5f, 0, 0, 0.5f}, {1, 0, 1, 300, 1, 0.5f}, {0.75f, 0.25f, 0.25f, 0, 0.5f, 0.5f},
    };
    for (auto const& c : cases) {
        auto const hsl = ov1::rgb_to_hsl(c.r, c.g, c.b);
        EXPECT_NEAR(hsl.h, c.h, 1e-4f);
        EXPECT_NEAR(hsl.s, c.s, 1e-6f);
        EXPECT_NEAR(hsl.l, c.l, 1e-6f);
        float r, g, b;
        ov1::hsl_to_rgb(hsl, r, g, b);
        EXPECT_NEAR(r, c.r, 1e-6f);
        EXPECT_NEAR(g, c.g, 1e-6f);
        EXPECT_NEAR(b, c.b, 1e-6f);
    }
}

// A theme change that moves hue, saturation and lightness at once.
std::shared_ptr<lut32> graded_lut() {
    // White (≈1, 1, 1) becomes grey 0.9 on each channel, and black becomes (0.1, 0, 0).
    auto t = std::make_shared<lut32>();
    for (std::size_t p = 0; p < lut32::size; ++p) {
        argb_float const& c = ov1::identity_lut32()[p];
        (*t)[p] = argb_float{1.0f, 0.8f * c.g + 0.1f, 0.6f * c.b + 0.3f * c.r, 0.9f * c.r};
    }
    return t;
}

TEST(Theme, ModifiersAtOneKeepAndAtZeroRemoveTheChange) {
    sorvane_theme_v1 t;
    // Angle 0 fits the first entry exactly, so the table receives the graded change in full.
    t.luts = {{graded_lut(), 0.0f}, {graded_lut(), 180.0f}};
    lut32 changed;
    t.apply_theme_luts(changed, 0.0f, 1.0f);

    lut32 kept = changed;
    t.apply_theme_modifiers(kept, 1.0f, 1.0f, 1.0f);
    lut32 removed = changed;
    t.apply_theme_modifiers(removed, 0.0f, 0.0f, 0.0f);
    lut32 const& id = ov1::identity_lut32();
    // Factors of 1 must keep the graded colours and alpha. Factors of 0 must bring back the
    // identity's colours.
    for (std::size_t p = 0; p < lut32::size; ++p) {
        ASSERT_NEAR(kept[p].r, changed[p].r, 1e-5f) << p;
        ASSERT_NEAR(kept[p].g, changed[p].g, 1e-5f) << p;
        ASSERT_NEAR(kept[p].b, changed[p].b, 1e-5f) << p;
        ASSERT_EQ(kept[p].a, changed[p].a);
        ASSERT_NEAR(removed[p].r, id[p].r, 1e-5f) << p;
        ASSERT_NEAR(removed[p].g, id[p].g, 1e-5f) << p;
        ASSERT_NEAR(removed[p].b, id[p].b, 1e-5f) << p;
    }
}

// Entries are built by p % 8: unchanged identity, random colours with alpha 0.5, greys and
// two-equal-channel colours, special values, small changes near the identity, and values outside
// 0..1.
TEST(Theme, FastModifiersMatchTheScalarStepBitForBit) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> wide(-0.5f, 1.5f);
    std::uniform_real_distribution<float> small(-0.08f, 0.08f);
    float const specials[] = {0.0f, -0.0f, 1.0f, 0.5f, nan_f, inf_f, -inf_f, 1e-30f};
    lut32 colours;
    for (std::size_t p = 0; p < lut32::size; ++p) {
        switch (p % 8) {
            case 0: colours[p] = ov1::identity_lut32()[p]; break;  // no change at all
            case 1: colours[p] = argb_float{0.5f, unit(rng), unit(rng), unit(rng)}; break;
            case 2: {  // grey and two equal channels
                float const v = unit(rng);
                colours[p] = argb_float{1.0f, v, v, p % 16 == 2 ? v : unit(rng)};
                break;
            }
            // For p % 8 == 3, p / 8 walks through all specials in red while p / 64 walks through
            // them more slowly in blue. That gives all 64 pairs.
            case 3: colours[p] = argb_float{1.0f, specials[p / 8 % 8], unit(rng), specials[p / 64 % 8]}; break;
            case 4: {  // a small change, as near grey the fade's band follows it
                argb_float const& c = ov1::identity_lut32()[p];
                colours[p] = argb_float{1.0f, c.r + small(rng), c.g + small(rng), c.b + small(rng)};
                break;
            }
            default: colours[p] = argb_float{1.0f, wide(rng), wide(rng), wide(rng)};
        }
    }
    // The sets cover neutral, zero, doubled, mixed and near-bound factors, plus NaN and infinite
    // ones.
    float const factors[][3] = {{1, 1, 1},         {0, 0, 0},         {2, 2, 2},    {1.3f, 0.6f, 1.4f},
                                {0.01f, 1.99f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0, 0.3f, 1}, {0.7f, 0.9f, 0},
                                {nan_f, 1, inf_f},   {1, nan_f, 1},     {2, -inf_f, 1}};
    lut32 const& id = ov1::identity_lut32();
    for (auto const& f : factors) {
        lut32 fast = colours;
        // The whole table goes through the bulk path, and each entry is held to modify_entry's
        // bits.
        ov1::modify_lut_entries(fast, 0, lut32::size, f[0], f[1], f[2]);
        int mismatches = 0;
        for (std::size_t p = 0; p < lut32::size; ++p) {
            argb_float const ref = ov1::modify_entry(p, colours[p], f[0], f[1], f[2]);
            if (std::memcmp(&ref, &fast[p], sizeof ref) != 0 && ++mismatches <= 3)
                ADD_FAILURE() << "entry " << p << " factors " << f[0] << ' ' << f[1] << ' ' << f[2];
            // Greys, points beyond the grey band and factors 1 take the
            // plain step, bit for bit.
            std::size_t const r = p / 1024, g = p / 32 % 32, b = p % 32;
            // Red, green and blue indices come back from p as in index(r, g, b). steps is their
            // spread, so it is 0 on the grey axis; for (25, 10, 5) it is 20.
            std::size_t const steps = std::max({r, g, b}) - std::min({r, g, b});
            bool const one = f[0] == 1.0f && f[1] == 1.0f && f[2] == 1.0f;
            // Such entries must equal modify_point applied with the identity's own HSL at that
            // point.
            if (steps == 0 || steps >= ov1::hue_full_chroma_steps || one) {
                argb_float const plain =
                    ov1::modify_point(colours[p], ov1::rgb_to_hsl(id[p].r, id[p].g, id[p].b), f[0], f[1], f[2]);
                if (std::memcmp(&plain, &ref, sizeof ref) != 0 && ++mismatches <= 3)
                    ADD_FAILURE() << "entry " << p << " not the plain step, factors " << f[0] << ' ' << f[1] << ' '
                                  << f[2];
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
    // An odd range ends with the scalar step.
    lut32 part = colours;
    // The range covers entries 5 through 10. Entries 0–4 and 11 must be untouched, and entry 10
    // must equal modify_entry.
    ov1::modify_lut_entries(part, 5, 11, 1.5f, 1.5f, 1.5f);
    EXPECT_EQ(std::memcmp(&part[0], &colours[0], 5 * sizeof(argb_float)), 0);
    EXPECT_EQ(std::memcmp(&part[11], &colours[11], sizeof(argb_float)), 0);
    argb_float const ten = ov1::modify_entry(10, colours[10], 1.5f, 1.5f, 1.5f);
    EXPECT_EQ(std::memcmp(&part[10], &ten, sizeof ten), 0);
}

TEST(Theme, ModifierFactorsScaleEachChannelOnItsOwn) {
    // On the grey axis a lightening of 0.1 doubles with Luminance 2 and
    // vanishes with Luminance 0; hue and chroma do not matter there.
    sorvane_theme_v1 t;
    t.luts = {{grid_plus({0, 0.1f, 0.1f, 0.1f}), 0.0f}, {grid_plus({0, 0.1f, 0.1f, 0.1f}), 180.0f}};
    // Grid point (10, 10, 10) must stay grey, with all three channels exactly equal, whatever the
    // factors.
    std::size_t const grey = lut32::index(10, 10, 10);
    float const base = ov1::identity_lut32()[grey].r;
    struct {
        float hue, chroma, luminance;
        float change;
    } const cases[] = {{1, 1, 2, 0.2f}, {1, 1, 0, 0.0f}, {0, 0, 1, 0.1f}, {2, 2, 0.5f, 0.05f}};
    for (auto const& c : cases) {
        lut32 lut;
        t.apply_theme_luts(lut, 0.0f, 1.0f);
        t.apply_theme_modifiers(lut, c.hue, c.chroma, c.luminance);
        EXPECT_NEAR(lut[grey].r - base, c.change, 2e-6f);
        EXPECT_EQ(lut[grey].r, lut[grey].g);
        EXPECT_EQ(lut[grey].g, lut[grey].b);
    }
    // A pure hue turn of the identity's red corner: hue 0 brings it back,
    // hue 1 keeps it.
    sorvane_theme_v1 turn;
    // Each entry takes (b, r, g), so the red corner (1, 0, 0) becomes (0, 1, 0).
    auto rotated = std::make_shared<lut32>();
    for (std::size_t p = 0; p < lut32::size; ++p) {
        argb_float const& c = ov1::identity_lut32()[p];
        (*rotated)[p] = argb_float{1.0f, c.b, c.r, c.g};  // red becomes green
    }
    turn.luts = {{rotated, 0.0f}, {rotated, 180.0f}};
    std::size_t const red = lut32::index(31, 0, 0);
    // Hue factor 0 must return the red corner to the identity's top step on red. Factor 1 keeps it
    // on green.
    for (float hue : {0.0f, 1.0f}) {
        lut32 lut;
        turn.apply_theme_luts(lut, 0.0f, 1.0f);
        turn.apply_theme_modifiers(lut, hue, 1.0f, 1.0f);
        EXPECT_NEAR(lut[red].r, hue == 0.0f ? 0.99999964f : 0.0f, 1e-5f);
        EXPECT_NEAR(lut[red].g, hue == 0.0f ? 0.0f : 0.99999964f, 1e-5f);
    }
}

TEST(Theme, ModifiersLeaveUnchangedColoursAloneForEveryFactor) {
    // Where the table still holds the identity, colour and identity have the
    // same hue: no factor may turn it, however the hue sums round.
    sorvane_theme_v1 const t;
    lut32 const& id = ov1::identity_lut32();
    float const factors[][3] = {{1.5f, 1, 1}, {2, 2, 2}, {0.5f, 0, 2}, {0, 1.3f, 0.7f}, {1.99f, 0.01f, 1}};
    for (auto const& f : factors) {
        lut32 lut;
        t.apply_theme_modifiers(lut, f[0], f[1], f[2]);
        int off = 0;
        for (std::size_t p = 0; p < lut32::size; ++p) {
            float const worst = std::max({std::fabs(lut[p].r - id[p].r), std::fabs(lut[p].g - id[p].g),
                                          std::fabs(lut[p].b - id[p].b)});
            if (worst > 1e-5f && ++off <= 3)
                ADD_FAILURE() << "entry " << p << " moved by " << worst << " with factors " << f[0] << ' ' << f[1]
                              << ' ' << f[2];
        }
        EXPECT_EQ(off, 0);
    }
}

// Signed hue turn from b to a, in (-180, 180].
float hue_turn(float a, float b) {
    // Adding 540 (180 + 360) keeps the argument of fmod positive for hue differences above −540.
    // For a = 10 and b = 350: 10 − 350 + 540 = 200, and 200 − 180 = 20. A result of −180 becomes
    // 180.
    float d = std::fmod(a - b + 540.0f, 360.0f) - 180.0f;
    return d == -180.0f ? 180.0f : d;
}

TEST(Theme, ModifierFactorsScaleTheirOwnChannelInTheRightDirection) {
    // Three identity points (red-orange near the hue wrap, yellow-green, sky
    // blue) each moved by a known HSL change; the factors must scale each
    // channel's change on its own: 0 keeps the identity's value, 1 the
    // theme's, 2 doubles the change.
    std::size_t const points[] = {lut32::index(25, 10, 5), lut32::index(12, 26, 6), lut32::index(8, 20, 28)};
    lut32 const& id = ov1::identity_lut32();
    struct {
        float dh, ds, dl;        // the theme's change
        float fh, fc, fl;        // Hue, Chroma, Luminance factors
    } const cases[] = {
        {20, 0, 0, 0, 1, 1},    {20, 0, 0, 1, 1, 1},       {20, 0, 0, 2, 1, 1},
        {-20, 0, 0, 2, 1, 1},   {-20, 0, 0, 0.5f, 1, 1},
        {0, -0.2f, 0, 1, 0, 1}, {0, -0.2f, 0, 1, 1, 1},    {0, -0.2f, 0, 1, 2, 1},
        {0, 0, 0.1f, 1, 1, 0},  {0, 0, 0.1f, 1, 1, 1},     {0, 0, -0.1f, 1, 1, 2},
        {20, -0.2f, 0.1f, 0, 1, 2}, {20, -0.2f, 0.1f, 2, 0, 1}, {20, -0.2f, 0.1f, 1, 2, 0},
    };
    for (auto const& c : cases) {
        lut32 lut;
        for (std::size_t p : points) {
            auto const i = ov1::rgb_to_hsl(id[p].r, id[p].g, id[p].b);
            float r, g, b;
            // Adding 360 before fmod keeps a negative hue change inside 0..360.
            ov1::hsl_to_rgb({std::fmod(i.h + c.dh + 360.0f, 360.0f), i.s + c.ds, i.l + c.dl}, r, g, b);
            lut[p] = argb_float{1.0f, r, g, b};
        }
        sorvane_theme_v1().apply_theme_modifiers(lut, c.fh, c.fc, c.fl);
        for (std::size_t p : points) {
            auto const i = ov1::rgb_to_hsl(id[p].r, id[p].g, id[p].b);
            auto const o = ov1::rgb_to_hsl(lut[p].r, lut[p].g, lut[p].b);
            std::string const what = "point " + std::to_string(p) + ", change " + std::to_string(c.dh) + '/' +
                                     std::to_string(c.ds) + '/' + std::to_string(c.dl) + ", factors " +
                                     std::to_string(c.fh) + '/' + std::to_string(c.fc) + '/' + std::to_string(c.fl);
            // Measuring hue as a signed turn makes a move across 0, such as 350 to 10, count as
            // +20, not −340.
            EXPECT_NEAR(hue_turn(o.h, i.h), c.fh * c.dh, 0.02f) << what;
            EXPECT_NEAR(o.s - i.s, c.fc * c.ds, 2e-4f) << what;
            EXPECT_NEAR(o.l - i.l, c.fl * c.dl, 2e-4f) << what;
        }
    }
}

TEST(Theme, GreyPointsKeepTheThemesTintUnderEveryHueFactor) {
    // A grey has no hue for the factor to keep or to turn from: a theme's
    // tint of the grey axis stays as the theme has it, chroma and lightness
    // still scaled.
    for (float hue : {0.0f, 0.5f, 1.0f, 2.0f}) {
        lut32 lut;
        for (std::size_t i = 0; i < 32; ++i) {
            float const v = ov1::grid_value(i) * 0.8f;
            // The tint is built along the diagonal (i, i, i) only. Other entries keep the default
            // identity.
            lut[lut32::index(i, i, i)] = argb_float{1.0f, v, v + 0.05f, v + 0.12f};  // a teal tint
        }
        lut32 const tinted = lut;
        sorvane_theme_v1().apply_theme_modifiers(lut, hue, 1.0f, 1.0f);
        lut32 paler = tinted;
        sorvane_theme_v1().apply_theme_modifiers(paler, hue, 0.5f, 1.0f);
        for (std::size_t i = 0; i < 32; ++i) {
            std::size_t const p = lut32::index(i, i, i);
            auto const want = ov1::rgb_to_hsl(tinted[p].r, tinted[p].g, tinted[p].b);
            auto const got = ov1::rgb_to_hsl(lut[p].r, lut[p].g, lut[p].b);
            auto const pale = ov1::rgb_to_hsl(paler[p].r, paler[p].g, paler[p].b);
            // The tint's hue must survive every hue factor. A chroma factor of 0.5 halves
            // saturation without turning the hue.
            EXPECT_NEAR(got.h, want.h, 1e-3f) << "grey " << i << ", Hue " << hue;
            EXPECT_NEAR(got.s, want.s, 1e-5f) << "grey " << i << ", Hue " << hue;
            EXPECT_NEAR(got.l, want.l, 1e-5f) << "grey " << i << ", Hue " << hue;
            EXPECT_NEAR(pale.h, want.h, 1e-3f) << "grey " << i << ", Hue " << hue;
            EXPECT_NEAR(pale.s, want.s * 0.5f, 1e-5f) << "grey " << i << ", Hue " << hue;
        }
    }
}

TEST(Theme, ApplyThemeRunsAllStepsOnlyWhenConsistent) {
    // Post-processing that swaps red and blue makes its step visible.
    auto swap = std::make_shared<lut32>();
    for (std::size_t r = 0; r < 32; ++r)
        for (std::size_t g = 0; g < 32; ++g)
            for (std::size_t b = 0; b < 32; ++b)
                (*swap)[lut32::index(r, g, b)] =
                    argb_float{1.0f, ov1::grid_value(b), ov1::grid_value(g), ov1::grid_value(r)};
    // At angle 90 only LUT 1 applies (green + q). The swap then exchanges red and blue.
    auto t = theme_at({0, 90, 180, 270});
    t.post_processing_lut = swap;
    lut32 lut;
    t.apply_theme(lut, 90.0f, 1.0f, 1.0f, 1.0f, 1.0f);  // green + 0.25, then red <-> blue
    argb_float const& id = ov1::identity_lut32()[mid];
    EXPECT_NEAR(lut[mid].g, id.g + q, 1e-5f);
    EXPECT_NEAR(lut[mid].r, id.b, 1e-5f);
    EXPECT_NEAR(lut[mid].b, id.r, 1e-5f);

    // This angle list is inconsistent, so apply_theme must not run even the LUT step: green at the
    // mid point stays the identity's.
    auto inconsistent = theme_at({10, 11, 50});
    lut32 untouched;
    inconsistent.apply_theme(untouched, 10.0f, 1.0f, 2.0f, 2.0f, 2.0f);
    EXPECT_EQ(untouched.entries()[mid].g, id.g);
}

TEST(Theme, HostileInputsNeverPutNaNInTheTable) {
    // The angles include a duplicate, 360, a negative value and 720. A LUT at 90 has non-finite
    // values at the mid point.
    auto t = theme_at({0, 0, 360, -45, 720});
    auto poisoned = grid_plus({0, 0, 0, 0});
    (*poisoned)[mid] = argb_float{nan_f, inf_f, -inf_f, nan_f};
    t.luts.emplace_back(poisoned, 90.0f);
    // A post-processing LUT out of range everywhere, with holes.
    auto wild = grid_plus({0, 4.0f, -3.0f, 0});
    // Every 97th entry of the post-processing LUT (338 entries) is made non-finite, on top of the
    // out-of-range offsets.
    for (std::size_t p = 0; p < lut32::size; p += 97) (*wild)[p] = argb_float{1, nan_f, inf_f, -inf_f};
    t.post_processing_lut = wild;
    // Each angle, including non-finite ones, is tried with every factor. The table must stay in
    // [0, 1] after the modifiers and again after post-processing.
    for (float angle : {0.0f, 45.0f, 90.0f, 359.9f, 360.0f, -10.0f, 1000.0f, nan_f, inf_f, -inf_f}) {
        for (float factor : {0.0f, 1.0f, 2.0f, nan_f}) {
            lut32 lut;
            t.apply_theme_luts(lut, angle, 1.0f);
            t.apply_theme_modifiers(lut, factor, factor, factor);
            expect_no_nan_and_in_range(lut);
            t.apply_post_processing(lut);
            expect_no_nan_and_in_range(lut);
        }
    }
}

}  // namespace
