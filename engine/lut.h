// Colour look-up tables: the 32-point table that themes and the effect work
// on, the variable-edge record that LUT files and the export use, and the
// trilinear lookup that maps every pixel of a frame.
//
// Memory order of every table here is index_blue_fast: entry (r, g, b) sits at
// r*E*E + g*E + b. Conversions from other orders happen when a file is read.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/value_types.h"

namespace ov1 {

// Channel value of index i of the identity, computed in 16-bit steps: the
// running sum of 65535/(E-1) (rounded to float) scaled by 1/65535 (rounded to
// float). For E = 32 this equals i/31 for i <= 9, differs by a few ulps
// above, and the top value is 0.99999964 rather than 1.0.
template <std::size_t E>
std::array<float, E> const& identity_channel_values() {
    static std::array<float, E> const values = [] {
        std::array<float, E> v{};
        float const step = static_cast<float>(65535.0 / static_cast<double>(E - 1));
        float const inv = static_cast<float>(1.0 / 65535.0);
        float s = 0.0f;
        for (std::size_t i = 0; i < E; ++i) {
            v[i] = s > 65535.0f ? 1.0f : std::max(0.0f, s) * inv;
            s = s + step;
        }
        return v;
    }();
    return values;
}

// Exact grid position of index i on an axis of 32 points: float(i) / 31.
inline float grid_value(std::size_t i) { return static_cast<float>(i) / 31.0f; }

// A cubic colour table of E points per axis. Always holds exactly E^3
// entries; a new table is the identity (alpha 1).
template <std::size_t E>
class lut_argb {
    static_assert(E >= 2, "a table needs at least two points per axis");

public:
    static constexpr std::size_t edge = E;
    static constexpr std::size_t size = E * E * E;

    lut_argb() : table_(size) { set_identity(); }

    static constexpr std::size_t index(std::size_t r, std::size_t g, std::size_t b) {
        return (r * E + g) * E + b;
    }

    argb_float& operator[](std::size_t i) { return table_[i]; }
    argb_float const& operator[](std::size_t i) const { return table_[i]; }
    argb_float* data() { return table_.data(); }
    argb_float const* data() const { return table_.data(); }
    std::vector<argb_float> const& entries() const { return table_; }

    // Resets every entry to the identity, in place.
    void set_identity() {
        auto const& c = identity_channel_values<E>();
        std::size_t p = 0;
        for (std::size_t r = 0; r < E; ++r)
            for (std::size_t g = 0; g < E; ++g)
                for (std::size_t b = 0; b < E; ++b) table_[p++] = argb_float{1.0f, c[r], c[g], c[b]};
    }

private:
    std::vector<argb_float> table_;
};

using lut32 = lut_argb<32>;

// A table of any edge length, as read from a LUT file or handed to the LUT
// export. entries holds edge^3 values in index_blue_fast order.
struct lut_argb_variable {
    uint64_t edge = 17;
    std::vector<argb_float> entries = std::vector<argb_float>(17 * 17 * 17, argb_float{0, 0, 0, 0});
    std::string title;
};

// Clamp to [0, 1] that also maps NaN to 0 (std::max(0, NaN) yields 0).
inline float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// ---------------------------------------------------------------------------
// Trilinear lookup in a 32-point table.
//
// Per axis: x' = min(31, max(0, x*31)), i = trunc(x'), i1 = min(i, 30) + 1,
// f = x' - i. Corners are blended along red, then green, then blue, on all
// four channels. NaN inputs land on index 0 with fraction 0; infinities are
// clamped to the ends. The reference spells the formula out channel by
// channel; the fast version computes the same float operations four lanes at a
// time, so both give identical bits.
// ---------------------------------------------------------------------------

namespace detail {
struct axis_pos {
    int i;       // lower index
    int step;    // 1, or 0 at the top index
    float f;     // fraction towards the next index
};

inline axis_pos axis_position(float x) {
    float const xs = std::min(31.0f, std::max(0.0f, x * 31.0f));
    int const i = static_cast<int>(xs);
    int const i1 = std::min(i, 30) + 1;
    return {i, i1 - i, xs - static_cast<float>(i)};
}

inline float lerp_ref(float a, float b, float f) { return a + (b - a) * f; }

// The eight corners of a table with `edge` points per axis, blended along red,
// then green, then blue, channel by channel.
inline argb_float blend_corners_ref(argb_float const* table, std::size_t edge, axis_pos pr, axis_pos pg,
                                    axis_pos pb) {
    int const r0 = pr.i, r1 = pr.i + pr.step;
    int const g0 = pg.i, g1 = pg.i + pg.step;
    int const b0 = pb.i, b1 = pb.i + pb.step;
    auto c = [&](int ri, int gi, int bi) -> argb_float const& {
        return table[(static_cast<std::size_t>(ri) * edge + static_cast<std::size_t>(gi)) * edge +
                     static_cast<std::size_t>(bi)];
    };
    auto lerp = [](argb_float const& x, argb_float const& y, float f) {
        return argb_float{lerp_ref(x.a, y.a, f), lerp_ref(x.r, y.r, f), lerp_ref(x.g, y.g, f),
                          lerp_ref(x.b, y.b, f)};
    };
    argb_float const x00 = lerp(c(r0, g0, b0), c(r1, g0, b0), pr.f);
    argb_float const x10 = lerp(c(r0, g1, b0), c(r1, g1, b0), pr.f);
    argb_float const x01 = lerp(c(r0, g0, b1), c(r1, g0, b1), pr.f);
    argb_float const x11 = lerp(c(r0, g1, b1), c(r1, g1, b1), pr.f);
    argb_float const y0 = lerp(x00, x10, pg.f);
    argb_float const y1 = lerp(x01, x11, pg.f);
    return lerp(y0, y1, pb.f);
}
}  // namespace detail

inline argb_float lut_lookup_reference(lut32 const& lut, float r, float g, float b) {
    return detail::blend_corners_ref(lut.data(), lut32::edge, detail::axis_position(r), detail::axis_position(g),
                                     detail::axis_position(b));
}

inline argb_float lut_lookup_reference(lut32 const& lut, argb_float const& in) {
    return lut_lookup_reference(lut, in.r, in.g, in.b);
}

#if defined(__SSE2__)
// The vector form works on the lanes (a, r, g, b); the alpha lane is computed
// and ignored. Index arithmetic runs in the vector unit too, so there is no
// branch.
namespace detail {
// Per lane x' = min(31, max(0, x*31)) (NaN -> 0 as in max(0, x)), its
// integer part and its fraction.
struct sse_position {
    __m128i i;
    __m128 f;
};

inline sse_position sse_positions(argb_float const& in) {
    __m128 xs = _mm_mul_ps(_mm_loadu_ps(&in.a), _mm_set1_ps(31.0f));
    xs = _mm_min_ps(_mm_max_ps(xs, _mm_setzero_ps()), _mm_set1_ps(31.0f));
    __m128i const i = _mm_cvttps_epi32(xs);
    return {i, _mm_sub_ps(xs, _mm_cvtepi32_ps(i))};
}

// The sum of the lanes' index * stride. Each lane holds 0..31 in its low
// 16 bits, so madd gives the products.
inline int sse_offset(__m128i i, __m128i strides) {
    __m128i const scaled = _mm_madd_epi16(i, strides);
    __m128i sum = _mm_add_epi32(scaled, _mm_shuffle_epi32(scaled, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(sum);
}

// The eight corners at `base` and the given steps (in floats), blended along
// red, then green, then blue by the fractions in f; lanes (a, r, g, b).
inline __m128 sse_blend_corners_ps(float const* base, std::ptrdiff_t dr, std::ptrdiff_t dg, std::ptrdiff_t db,
                                   __m128 f) {
    __m128 const fr = _mm_shuffle_ps(f, f, _MM_SHUFFLE(1, 1, 1, 1));
    __m128 const fg = _mm_shuffle_ps(f, f, _MM_SHUFFLE(2, 2, 2, 2));
    __m128 const fb = _mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 3, 3, 3));
    auto lerp = [](__m128 x, __m128 y, __m128 w) { return _mm_add_ps(x, _mm_mul_ps(_mm_sub_ps(y, x), w)); };
    __m128 const x00 = lerp(_mm_loadu_ps(base), _mm_loadu_ps(base + dr), fr);
    __m128 const x10 = lerp(_mm_loadu_ps(base + dg), _mm_loadu_ps(base + dr + dg), fr);
    __m128 const x01 = lerp(_mm_loadu_ps(base + db), _mm_loadu_ps(base + dr + db), fr);
    __m128 const x11 = lerp(_mm_loadu_ps(base + dg + db), _mm_loadu_ps(base + dr + dg + db), fr);
    __m128 const y0 = lerp(x00, x10, fg);
    __m128 const y1 = lerp(x01, x11, fg);
    return lerp(y0, y1, fb);
}

inline argb_float sse_blend_corners(float const* base, std::ptrdiff_t dr, std::ptrdiff_t dg, std::ptrdiff_t db,
                                    __m128 f) {
    argb_float out;
    _mm_storeu_ps(&out.a, sse_blend_corners_ps(base, dr, dg, db, f));
    return out;
}

// lut_lookup's result as lanes (a, r, g, b).
inline __m128 sse_lookup(lut32 const& lut, argb_float const& in) {
    auto const [i, f] = sse_positions(in);
    // Offsets in floats: red 1024 entries, green 32, blue 1, four floats each.
    __m128i const strides = _mm_set_epi32(4, 32 * 4, 1024 * 4, 0);
    // The next index is one stride further, except at the top index 31.
    __m128i const steps = _mm_and_si128(_mm_cmplt_epi32(i, _mm_set1_epi32(31)), strides);
    alignas(16) int32_t step[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(step), steps);
    return sse_blend_corners_ps(&lut.data()->a + sse_offset(i, strides), step[1], step[2], step[3], f);
}
}  // namespace detail
#endif

inline argb_float lut_lookup(lut32 const& lut, argb_float const& in) {
#if defined(__SSE2__)
    argb_float out;
    _mm_storeu_ps(&out.a, detail::sse_lookup(lut, in));
    return out;
#else
    return lut_lookup_reference(lut, in);
#endif
}

inline argb_float lut_lookup(lut32 const& lut, float r, float g, float b) {
    return lut_lookup(lut, argb_float{0.0f, r, g, b});
}

// A 32-point table laid out for the per-pixel lookup: 33 points per axis,
// the last plane of every axis repeated once. The upper neighbour of every
// index is then one fixed stride away, so the lookup needs no per-pixel step
// logic; at the top index it blends the last entry with its copy, which are
// the very operations lut_lookup performs there (it blends the last entry
// with itself), so both give identical bits.
class lut32_padded {
public:
    static constexpr std::size_t edge = 33;
    explicit lut32_padded(lut32 const& lut);
    argb_float const* data() const { return table_.data(); }

private:
    std::vector<argb_float> table_;
};

// lut_lookup on the table a padded copy was made from, read from the copy.
inline argb_float lut_lookup_padded(argb_float const* padded, argb_float const& in) {
#if defined(__SSE2__)
    constexpr int E = static_cast<int>(lut32_padded::edge);
    constexpr int dr = E * E * 4, dg = E * 4, db = 4;  // in floats
    auto const [i, f] = detail::sse_positions(in);
    int const offset = detail::sse_offset(i, _mm_set_epi32(db, dg, dr, 0));
    return detail::sse_blend_corners(&padded->a + offset, dr, dg, db, f);
#else
    // The upper neighbour is always one step away in the padded layout.
    auto padded_position = [](float x) {
        detail::axis_pos p = detail::axis_position(x);
        p.step = 1;
        return p;
    };
    return detail::blend_corners_ref(padded, lut32_padded::edge, padded_position(in.r), padded_position(in.g),
                                     padded_position(in.b));
#endif
}

// The effect's per-pixel transform from a padded copy: colour through the
// table, alpha kept.
inline argb_float lut_transform_pixel_padded(argb_float const* padded, argb_float const& in) {
    argb_float out = lut_lookup_padded(padded, in);
    out.a = in.a;
    return out;
}

// The effect's per-pixel transform: colour through the table, alpha kept.
inline argb_float lut_transform_pixel(lut32 const& lut, argb_float const& in) {
    argb_float out = lut_lookup(lut, in);
    out.a = in.a;
    return out;
}

// ---------------------------------------------------------------------------
// Whole-table operations of the colour engine.
// ---------------------------------------------------------------------------

// The shared 32-point identity (built once, thread-safely, on first use).
lut32 const& identity_lut32();

// target[p] = clamp01(target[p] + (source[p] - grid(p)) * w) on all four
// channels, with grid(p) = (1, r/31, g/31, b/31). A weight that is not finite
// leaves the target unchanged.
void blend_lut(lut32& target, lut32 const& source, float weight);

// Blends `first` and then `second` (either may be null) in one pass over the
// table; per entry the same as blend_lut(first) followed by blend_lut(second).
void blend_lut_pair(lut32& target, lut32 const* first, float first_weight, lut32 const* second,
                    float second_weight);

// The same for the 1024 entries of one red index.
void blend_lut_pair_slice(lut32& target, lut32 const* first, float first_weight, lut32 const* second,
                          float second_weight, std::size_t red);

// Samples a table of any edge on a grid of out_edge points per axis, the
// same on every axis: output index i of an axis lies between source indexes
// base[i] and base[i] + 1 at fraction frac[i]. Corners blend along red, then
// green, then blue, each blend x + (y - x) * f in float, and the results go
// to `out` in index_blue_fast order. The LUT export samples its 17 points
// with it, from the effect's table, whose values lie within 0..1; the file
// reader, whose nodes may lie far outside, has a sampler of its own
// (sample_file_table in lut_file.h).
void sample_lut_on_grid(lut_argb_variable const& lut, std::size_t const* base, float const* frac,
                        std::size_t out_edge, argb_float* out);

// target := mapping applied after target (alpha of target kept), each colour
// channel bounded to [0, 1] with NaN as 0. Reads the target as it was before
// the pass.
void compose_lut(lut32& target, lut32 const& mapping);

}  // namespace ov1
