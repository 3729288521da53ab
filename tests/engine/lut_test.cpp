// The 32-point table: identity values, the trilinear lookup (fast against
// reference), blending and composing.
#include "engine/lut.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

using ov1::argb_float;
using ov1::lut32;

// Compares bit patterns, so 0.0 and -0.0 count as different and the fast and reference paths must
// agree exactly. Two NaNs count as equal whatever their sign or payload, because NaN never
// compares equal to itself with ==.
bool same_bits_or_both_nan(float x, float y) {
    if (std::isnan(x) && std::isnan(y)) return true;
    return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y);
}

// All four channels must match in that bitwise sense, alpha included.
bool same(argb_float const& x, argb_float const& y) {
    return same_bits_or_both_nan(x.a, y.a) && same_bits_or_both_nan(x.r, y.r) && same_bits_or_both_nan(x.g, y.g) &&
           same_bits_or_both_nan(x.b, y.b);
}

// A table of grid values plus a per-channel offset (not clamped).
lut32 grid_plus(argb_float offset) {
    // Every index is written. With a zero offset each channel holds grid_value of its own index
    // and alpha is 1, so an offset shows up as the same known change at every grid point.
    lut32 t;
    for (std::size_t r = 0; r < 32; ++r)
        for (std::size_t g = 0; g < 32; ++g)
            for (std::size_t b = 0; b < 32; ++b)
                t[lut32::index(r, g, b)] = argb_float{1.0f + offset.a, ov1::grid_value(r) + offset.r,
                                                      ov1::grid_value(g) + offset.g, ov1::grid_value(b) + offset.b};
    return t;
}

// The identity is expected to follow 16-bit steps rather than exact i/31. The first ten values
// equal i/31, the top one stays below 1, and every value scaled by 65535 lies within 0.05 of
// i·65535/31.
TEST(Lut, IdentityFollowsSixteenBitSteps) {
    auto const& c = ov1::identity_channel_values<32>();
    EXPECT_EQ(c[0], 0.0f);
    for (int i = 0; i <= 9; ++i) EXPECT_EQ(c[i], static_cast<float>(i) / 31.0f) << i;
    EXPECT_EQ(c[31], 0.99999964f);
    EXPECT_LT(c[31], 1.0f);
    for (int i = 0; i < 32; ++i) {
        // Each value is its 16-bit step scaled back, a few ulps from i/31.
        EXPECT_NEAR(c[i] * 65535.0f, i * 65535.0f / 31.0f, 0.05f) << i;
        EXPECT_NEAR(c[i], i / 31.0f, 4e-7f) << i;
    }
    lut32 const t;
    // A default-constructed table is expected to hold the identity. Index (31, 0, 5) puts 31 on
    // red and 5 on blue, alpha is 1, and the table has 32·32·32 = 32768 entries.
    EXPECT_TRUE(same(t[lut32::index(31, 0, 5)], argb_float{1.0f, c[31], 0.0f, c[5]}));
    EXPECT_EQ(t.entries().size(), 32768u);
}

TEST(Lut, LookupOfIdentityReturnsItsSteps) {
    lut32 const& id = ov1::identity_lut32();
    // The white corner gives the identity's top step, not 1. The alpha that comes back is the
    // table's 1, not the input's 0.5.
    auto const top = ov1::lut_lookup(id, argb_float{0.5f, 1.0f, 1.0f, 1.0f});
    EXPECT_EQ(top.r, 0.99999964f);
    EXPECT_EQ(top.a, 1.0f);
    auto const& c = ov1::identity_channel_values<32>();
    // Sampling at a grid value lands on a node, so interpolation has nothing to mix and returns
    // that node's value within 1e-6.
    for (int i = 0; i < 32; ++i) {
        float const x = ov1::grid_value(i);
        auto const v = ov1::lut_lookup(id, x, x, x);
        EXPECT_NEAR(v.g, c[i], 1e-6f) << i;
    }
}

TEST(Lut, LookupClampsOutOfRangeAndNonFiniteInputs) {
    lut32 const t = grid_plus({0, 0, 0, 0});
    float const inf = std::numeric_limits<float>::infinity();
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // Negative values, -inf and NaN read as the bottom of the table, and values above 1 and +inf
    // read as the top. Because the table holds grid values, the output equals the clamped input.
    // Green stays at 0.25 throughout, which checks that clamping red and blue leaves the other
    // channel alone.
    struct {
        float in;
        float out;
    } const cases[] = {{-1.0f, 0.0f}, {-inf, 0.0f}, {nan, 0.0f}, {-0.0f, 0.0f},
                       {2.0f, 1.0f},  {inf, 1.0f},  {1.0f, 1.0f}, {0.5f, 0.5f}};
    for (auto const& c : cases) {
        auto const v = ov1::lut_lookup(t, c.in, 0.25f, c.in);
        EXPECT_NEAR(v.r, c.out, 1e-6f) << c.in;
        EXPECT_NEAR(v.b, c.out, 1e-6f) << c.in;
        EXPECT_NEAR(v.g, 0.25f, 1e-6f) << c.in;
    }
    // Unlike lut_lookup, transforming a pixel keeps the pixel's own alpha (0.3), not the table's
    // 1.
    auto const px = ov1::lut_transform_pixel(t, argb_float{0.3f, 0.1f, 0.2f, 0.9f});
    EXPECT_EQ(px.a, 0.3f);
}

// The fixed seed makes the million random inputs repeat from run to run. Red entries are drawn
// from -2..3, so out-of-range table values take part in the interpolation too.
TEST(Lut, FastLookupMatchesReferenceBitForBit) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> wide(-2.0f, 3.0f);
    lut32 table;
    for (std::size_t p = 0; p < lut32::size; ++p) table[p] = argb_float{unit(rng), wide(rng), unit(rng), unit(rng)};
    // These sit on and just beside the edges where clamping and the choice of cell are decided.
    // They are 0 and -0, the start of the last span (30/31), the largest float below 1 and a float
    // just above 1, tiny and huge magnitudes, a denormal, both infinities and NaN of either sign.
    float const specials[] = {0.0f,
                              -0.0f,
                              1.0f,
                              30.0f / 31.0f,
                              0.99999994f,
                              1.0000001f,
                              -1e-30f,
                              1e30f,
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              -std::numeric_limits<float>::quiet_NaN()};
    // Mostly inside the table, often outside it, sometimes a special value.
    std::uniform_int_distribution<std::size_t> pick(0, 15);
    // Of the 16 values of k, 0–9 (10/16) give a value in 0..1, 10–12 (3/16) a value in -2..3, and
    // 13–15 (3/16) one of the special values.
    std::uniform_int_distribution<std::size_t> pick_special(0, std::size(specials) - 1);
    auto draw = [&]() -> float {
        std::size_t const k = pick(rng);
        if (k < 10) return unit(rng);
        if (k < 13) return wide(rng);
        return specials[pick_special(rng)];
    };
    // The vector lookup and the lookup in the padded copy both agree with
    // the reference.
    auto matches = [](lut32 const& t, ov1::lut32_padded const& padded, argb_float const& in) {
        // Both fast lookups are held to the reference's exact bits.
        argb_float const expected = ov1::lut_lookup_reference(t, in);
        return same(ov1::lut_lookup(t, in), expected) && same(ov1::lut_lookup_padded(padded.data(), in), expected);
    };
    int mismatches = 0;
    {
        // Built once for the random block. The second block builds a new one from the altered
        // table.
        ov1::lut32_padded const padded(table);
        for (int i = 0; i < 1'000'000; ++i) {
            argb_float const in{draw(), draw(), draw(), draw()};
            // Every mismatch is counted, but only the first five are reported, to keep a failing
            // run readable.
            if (!matches(table, padded, in) && ++mismatches <= 5)
                ADD_FAILURE() << "input " << in.r << ' ' << in.g << ' ' << in.b;
        }
    }
    EXPECT_EQ(mismatches, 0);

    // Non-finite table entries propagate the same way in all, also from the
    // repeated top planes.
    table[lut32::index(3, 4, 5)] = argb_float{std::numeric_limits<float>::quiet_NaN(),
                                              std::numeric_limits<float>::infinity(), -1e38f, 0.0f};
    // (31, 31, 31) is the top corner. Inputs clamped to the top on red and blue read it through
    // the top planes.
    table[lut32::index(31, 31, 31)] = argb_float{0.0f, std::numeric_limits<float>::infinity(),
                                                 -std::numeric_limits<float>::infinity(),
                                                 std::numeric_limits<float>::quiet_NaN()};
    ov1::lut32_padded const padded(table);
    for (int i = 0; i < 1000; ++i) {
        // Each input lies inside the cell that starts at node (3, 4, 5), so the poisoned entry is
        // weighed into every one of these lookups.
        argb_float const in{0, (3 + unit(rng)) / 31.0f, (4 + unit(rng)) / 31.0f, (5 + unit(rng)) / 31.0f};
        EXPECT_TRUE(matches(table, padded, in));
        // Red 1 and blue 2 clamp to the top while green ranges over the last span (30..31), which
        // brings in the top corner.
        argb_float const top{0, 1.0f, (30 + unit(rng)) / 31.0f, 2.0f};
        EXPECT_TRUE(matches(table, padded, top));
    }
}

// The target starts as the identity and the source is grid plus an offset. The change at the mid
// point is then weight × offset, e.g. 0.5 × 0.25 = 0.125.
TEST(Lut, BlendAddsWeightedChangeAndClamps) {
    struct {
        float offset;
        float weight;
        float expected_change;  // at a mid point, far from the clamps
    } const cases[] = {{0.25f, 1.0f, 0.25f}, {0.25f, 0.5f, 0.125f}, {-0.2f, 0.25f, -0.05f}, {0.3f, 0.0f, 0.0f}};
    // (15, 16, 14) lies near 0.5 on each channel, so changes of up to ±0.25 stay clear of the
    // clamps.
    std::size_t const mid = lut32::index(15, 16, 14);
    for (auto const& c : cases) {
        lut32 target;
        ov1::blend_lut(target, grid_plus({0, c.offset, c.offset, c.offset}), c.weight);
        EXPECT_NEAR(target[mid].r - ov1::identity_lut32()[mid].r, c.expected_change, 1e-6f);
        EXPECT_EQ(target[mid].a, 1.0f);
    }
    // Large changes stay within [0, 1] on every channel.
    lut32 target;
    // Alpha 1 − 3 = −2 clamps to 0, red mid + 2 clamps to 1, and green mid − 2 clamps to 0.
    ov1::blend_lut(target, grid_plus({-3.0f, 2.0f, -2.0f, 0.5f}), 1.0f);
    for (std::size_t p = 0; p < lut32::size; ++p)
        for (float v : {target[p].a, target[p].r, target[p].g, target[p].b}) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
    EXPECT_EQ(target[mid].r, 1.0f);
    EXPECT_EQ(target[mid].g, 0.0f);
    EXPECT_EQ(target[mid].a, 0.0f);
}

TEST(Lut, BlendNeverWritesNaN) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    lut32 const original;
    // A weight of NaN or ±inf must leave every byte of the target as the default identity.
    for (float w : {nan, inf, -inf}) {
        lut32 target;
        ov1::blend_lut(target, grid_plus({0, 0.25f, 0, 0}), w);
        EXPECT_EQ(std::memcmp(target.data(), original.data(), sizeof(argb_float) * lut32::size), 0) << w;
    }
    // Source entry 7 holds NaN, inf and −inf. The blended entry must come out free of NaN at
    // weight 0.5.
    lut32 poisoned = grid_plus({0, 0, 0, 0});
    poisoned[7] = argb_float{nan, inf, -inf, nan};
    lut32 target;
    ov1::blend_lut(target, poisoned, 0.5f);
    for (float v : {target[7].a, target[7].r, target[7].g, target[7].b}) EXPECT_FALSE(std::isnan(v));
}

TEST(Lut, ComposeMapsTargetThroughMappingKeepingAlpha) {
    // Mapping that sends (r, g, b) to (g, b, r): linear, so the trilinear
    // lookup reproduces it up to rounding.
    lut32 mapping;
    // Mapping alpha is 0. The composed alpha must still be the target's, including the 0.5 set at
    // (1, 2, 3).
    for (std::size_t r = 0; r < 32; ++r)
        for (std::size_t g = 0; g < 32; ++g)
            for (std::size_t b = 0; b < 32; ++b)
                mapping[lut32::index(r, g, b)] =
                    argb_float{0.0f, ov1::grid_value(g), ov1::grid_value(b), ov1::grid_value(r)};
    lut32 target = grid_plus({0, 0, 0, 0});
    target[lut32::index(1, 2, 3)].a = 0.5f;
    lut32 const before = target;
    // Each target entry is looked up in the mapping, so the channels rotate: new red is old green,
    // new green old blue, new blue old red.
    ov1::compose_lut(target, mapping);
    for (std::size_t p = 0; p < lut32::size; ++p) {
        ASSERT_EQ(target[p].a, before[p].a);
        ASSERT_NEAR(target[p].r, before[p].g, 1e-6f);
        ASSERT_NEAR(target[p].g, before[p].b, 1e-6f);
        ASSERT_NEAR(target[p].b, before[p].r, 1e-6f);
    }
}

TEST(Lut, ComposeBoundsWhatTheMappingHolds) {
    // A mapping read from theme data may hold anything; the composed table
    // holds colours: out-of-range values are clamped, NaN becomes 0.
    float const nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct {
        float value;
        float expected;  // NaN: any value in [0, 1]
    } const cases[] = {{5.0f, 1.0f}, {-3.0f, 0.0f}, {0.25f, 0.25f}, {1.0f, 1.0f}, {nan, 0.0f}, {-inf, 0.0f}, {inf, nan}};
    // Every mapping entry holds the same value, so every composed colour should be that value
    // bounded to [0, 1].
    for (auto const& c : cases) {
        lut32 mapping;
        for (std::size_t p = 0; p < lut32::size; ++p) mapping[p] = argb_float{1.0f, c.value, c.value, c.value};
        lut32 target;
        ov1::compose_lut(target, mapping);
        // A stride of 331 samples 99 entries (0 to 32438) spread across the table.
        for (std::size_t p = 0; p < lut32::size; p += 331) {
            for (float v : {target[p].r, target[p].g, target[p].b}) {
                ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << c.value << " at " << p << " gave " << v;
                if (!std::isnan(c.expected)) {
                    ASSERT_EQ(v, c.expected) << c.value << " at " << p;
                }
            }
        }
    }
}

// A default record has edge 17 and 17³ = 4913 entries. All entries are zero, alpha included, and
// the title is empty.
TEST(Lut, VariableRecordStartsAsSeventeenPointZeros) {
    ov1::lut_argb_variable const v;
    EXPECT_EQ(v.edge, 17u);
    ASSERT_EQ(v.entries.size(), 4913u);
    EXPECT_TRUE(same(v.entries[100], argb_float{0, 0, 0, 0}));
    EXPECT_TRUE(v.title.empty());
}

}  // namespace
