// Whole-table operations on 32-point LUTs: blending a theme LUT into a target
// and composing a target with a mapping table. Every entry is computed on its
// own, so splitting the table into red slices (as the colour engine does to
// spread work over the pool) does not change any result.
#include "engine/lut.h"

#include <cmath>

namespace ov1 {

namespace {

constexpr std::size_t slice = 32 * 32;

std::array<float, 32> const& grid_values() {
    static std::array<float, 32> const values = [] {
        std::array<float, 32> v{};
        for (std::size_t i = 0; i < 32; ++i) v[i] = grid_value(i);
        return v;
    }();
    return values;
}

}  // namespace

lut32_padded::lut32_padded(lut32 const& lut) {
    constexpr std::size_t S = lut32::edge;
    table_.reserve(edge * edge * edge);
    for (std::size_t r = 0; r < edge; ++r)
        for (std::size_t g = 0; g < edge; ++g) {
            argb_float const* row = lut.data() + lut32::index(std::min(r, S - 1), std::min(g, S - 1), 0);
            table_.insert(table_.end(), row, row + S);
            table_.push_back(row[S - 1]);
        }
}

lut32 const& identity_lut32() {
    static lut32 const identity;
    return identity;
}

void blend_lut_pair_slice(lut32& target, lut32 const* first, float first_weight, lut32 const* second,
                          float second_weight, std::size_t red) {
    if (first && !std::isfinite(first_weight)) first = nullptr;
    if (second && !std::isfinite(second_weight)) second = nullptr;
    if (!first && !second) return;
    auto const& grid = grid_values();
    std::size_t p = red * slice;
#if defined(__SSE2__)
    // clamp01 as min(1, max(0, v)): maxps(v, 0) and minps(v, 1) pick the same
    // operand as std::max(0, v) and std::min(1, v), NaN included.
    __m128 const zero = _mm_setzero_ps();
    __m128 const one = _mm_set1_ps(1.0f);
    __m128 const w1 = _mm_set1_ps(first_weight);
    __m128 const w2 = _mm_set1_ps(second_weight);
    auto blend = [&](__m128 t, float const* s, __m128 id, __m128 w) {
        t = _mm_add_ps(t, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(s), id), w));
        return _mm_min_ps(_mm_max_ps(t, zero), one);
    };
    for (std::size_t g = 0; g < 32; ++g) {
        for (std::size_t b = 0; b < 32; ++b, ++p) {
            __m128 const id = _mm_set_ps(grid[b], grid[g], grid[red], 1.0f);
            __m128 t = _mm_loadu_ps(&target[p].a);
            if (first) t = blend(t, &(*first)[p].a, id, w1);
            if (second) t = blend(t, &(*second)[p].a, id, w2);
            _mm_storeu_ps(&target[p].a, t);
        }
    }
#else
    auto blend = [](argb_float& t, argb_float const& s, argb_float const& id, float w) {
        t.a = clamp01(t.a + (s.a - id.a) * w);
        t.r = clamp01(t.r + (s.r - id.r) * w);
        t.g = clamp01(t.g + (s.g - id.g) * w);
        t.b = clamp01(t.b + (s.b - id.b) * w);
    };
    for (std::size_t g = 0; g < 32; ++g) {
        for (std::size_t b = 0; b < 32; ++b, ++p) {
            argb_float const id{1.0f, grid[red], grid[g], grid[b]};
            argb_float t = target[p];
            if (first) blend(t, (*first)[p], id, first_weight);
            if (second) blend(t, (*second)[p], id, second_weight);
            target[p] = t;
        }
    }
#endif
}

void blend_lut_pair(lut32& target, lut32 const* first, float first_weight, lut32 const* second,
                    float second_weight) {
    for (std::size_t r = 0; r < 32; ++r) blend_lut_pair_slice(target, first, first_weight, second, second_weight, r);
}

void blend_lut(lut32& target, lut32 const& source, float weight) {
    blend_lut_pair(target, &source, weight, nullptr, 0.0f);
}

// One thread: 32768 lookups take about a quarter of a millisecond, less than
// what waking the pool costs on a busy machine.
//
// The mapping comes from theme data (a saved project, a downloaded or
// imported file), so its values are not trusted: each result is bounded to
// [0, 1] with NaN as 0, as the blend and the HSL pass bound theirs, and the
// pixels that reach the host stay colours.
void compose_lut(lut32& target, lut32 const& mapping) {
    lut32 copy = target;
#if defined(__SSE2__)
    // The bound in the vector unit: maxps(v, 0) and minps(v, 1) pick the same
    // operand as clamp01, NaN included; lane 0 takes the target's alpha.
    __m128 const zero = _mm_setzero_ps();
    __m128 const one = _mm_set1_ps(1.0f);
    for (std::size_t p = 0; p < lut32::size; ++p) {
        argb_float const& t = target[p];
        __m128 const m = _mm_min_ps(_mm_max_ps(detail::sse_lookup(mapping, t), zero), one);
        _mm_storeu_ps(&copy[p].a, _mm_move_ss(m, _mm_set_ss(t.a)));
    }
#else
    for (std::size_t p = 0; p < lut32::size; ++p) {
        argb_float const& t = target[p];
        argb_float const m = lut_lookup(mapping, t);
        copy[p] = argb_float{t.a, clamp01(m.r), clamp01(m.g), clamp01(m.b)};
    }
#endif
    target = std::move(copy);
}

void sample_lut_on_grid(lut_argb_variable const& lut, std::size_t const* base, float const* frac,
                        std::size_t out_edge, argb_float* out) {
    std::size_t const edge = static_cast<std::size_t>(lut.edge);
    auto const at = [&](std::size_t r, std::size_t g, std::size_t b) -> argb_float const& {
        return lut.entries[(r * edge + g) * edge + b];
    };
    auto const lerp = [](argb_float const& x, argb_float const& y, float f) {
        return argb_float{x.a + (y.a - x.a) * f, x.r + (y.r - x.r) * f, x.g + (y.g - x.g) * f,
                          x.b + (y.b - x.b) * f};
    };
    std::size_t p = 0;
    for (std::size_t ri = 0; ri < out_edge; ++ri) {
        std::size_t const r0 = base[ri], r1 = r0 + 1;
        float const fr = frac[ri];
        for (std::size_t gi = 0; gi < out_edge; ++gi) {
            std::size_t const g0 = base[gi], g1 = g0 + 1;
            float const fg = frac[gi];
            for (std::size_t bi = 0; bi < out_edge; ++bi, ++p) {
                std::size_t const b0 = base[bi], b1 = b0 + 1;
                argb_float const x00 = lerp(at(r0, g0, b0), at(r1, g0, b0), fr);
                argb_float const x10 = lerp(at(r0, g1, b0), at(r1, g1, b0), fr);
                argb_float const x01 = lerp(at(r0, g0, b1), at(r1, g0, b1), fr);
                argb_float const x11 = lerp(at(r0, g1, b1), at(r1, g1, b1), fr);
                argb_float const y0 = lerp(x00, x10, fg);
                argb_float const y1 = lerp(x01, x11, fg);
                out[p] = lerp(y0, y1, frac[bi]);
            }
        }
    }
}

}  // namespace ov1
