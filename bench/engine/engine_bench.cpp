// The two hot paths of the colour engine: the per-pixel lookup through the
// 32-point result LUT (one thread, a 3840x2160 float ARGB frame) and the full
// rebuild of the result LUT from a theme on render setup.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "engine/lut.h"
#include "engine/sorvane_theme.h"

namespace {

using ov1::argb_float;
using ov1::lut32;

// 3840 × 2160 = 8,294,400 pixels a frame.
constexpr std::size_t frame_width = 3840;
constexpr std::size_t frame_height = 2160;

// A smooth, colourful grading table: every entry moved away from the grid.
std::shared_ptr<lut32> graded_lut(float phase) {
    // Every output entry is derived from the identity colour at the same index. Red is 0.5 + 0.45
    // sin(2.8 r + phase), so it stays in [0.05, 0.95]. For example, r = 0 with phase 0.3 gives 0.5
    // + 0.45 × 0.296 ≈ 0.633. Each phase gives a different table.
    auto t = std::make_shared<lut32>();
    for (std::size_t p = 0; p < lut32::size; ++p) {
        argb_float const& c = ov1::identity_lut32()[p];
        (*t)[p] = argb_float{1.0f, 0.5f + 0.45f * std::sin(c.r * 2.8f + phase), 0.8f * c.g + 0.15f * c.b,
                             0.5f + 0.45f * std::cos(c.b * 2.1f - phase)};
    }
    return t;
}

std::vector<argb_float> frame(bool noisy) {
    std::vector<argb_float> px(frame_width * frame_height);
    // Seed 7 makes the frame the same on every run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (std::size_t y = 0; y < frame_height; ++y)
        for (std::size_t x = 0; x < frame_width; ++x) {
            argb_float& p = px[y * frame_width + x];
            // The noisy frame scatters neighbouring pixels across the table. In the gradient,
            // neighbours differ only slightly: red is x / 3840, so x = 1920 gives 0.5, and blue
            // stays in [0, 1].
            if (noisy)
                p = argb_float{1.0f, unit(rng), unit(rng), unit(rng)};
            else
                p = argb_float{1.0f, static_cast<float>(x) / frame_width, static_cast<float>(y) / frame_height,
                               0.5f + 0.5f * std::sin(static_cast<float>(x + y) * 0.01f)};
        }
    return px;
}

// `make` turns the table into the per-pixel function under test.
template <class MakeLookup>
void run_frame(benchmark::State& state, bool noisy, MakeLookup make) {
    // The table and the frame are built once per benchmark, outside the timed loop.
    auto const table = graded_lut(0.3f);
    // `fast_pixel` and `reference_pixel` keep a reference to `*table`. It stays valid because
    // `table` lives until the function returns.
    auto const lookup = make(*table);
    std::vector<argb_float> const in = frame(noisy);
    std::vector<argb_float> out(in.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < in.size(); ++i) out[i] = lookup(in[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Iterations × 8,294,400 pixels.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

auto fast_pixel(lut32 const& lut) {
    return [&lut](argb_float const& in) { return ov1::lut_transform_pixel(lut, in); };
}
auto padded_pixel(lut32 const& lut) {
    // The padded copy is made once, when the lambda is created, and the shared_ptr keeps it alive.
    // Its building cost is therefore not timed.
    return [padded = std::make_shared<ov1::lut32_padded const>(lut)](argb_float const& in) {
        return ov1::lut_transform_pixel_padded(padded->data(), in);
    };
}
auto reference_pixel(lut32 const& lut) {
    return [&lut](argb_float const& in) {
        argb_float out = ov1::lut_lookup_reference(lut, in);
        // Alpha is taken from the input, not from the lookup.
        out.a = in.a;
        return out;
    };
}

void BM_LookupFrame_Gradient(benchmark::State& state) { run_frame(state, false, fast_pixel); }
void BM_LookupFrame_Noise(benchmark::State& state) { run_frame(state, true, fast_pixel); }
void BM_LookupFramePadded_Gradient(benchmark::State& state) { run_frame(state, false, padded_pixel); }
void BM_LookupFramePadded_Noise(benchmark::State& state) { run_frame(state, true, padded_pixel); }
// The reference lookup is measured only on the gradient frame.
void BM_LookupFrameReference_Gradient(benchmark::State& state) { run_frame(state, false, reference_pixel); }
BENCHMARK(BM_LookupFrame_Gradient)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupFrame_Noise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupFramePadded_Gradient)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupFramePadded_Noise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupFrameReference_Gradient)->Unit(benchmark::kMillisecond);

// Six wheel LUTs, a post-processing LUT, the angle between two LUTs and all
// three modifiers away from 100 %: every step of the rebuild runs.
ov1::sorvane_theme_v1 six_lut_theme() {
    ov1::sorvane_theme_v1 t;
    // The six LUTs sit at 0, 60, …, 300 degrees, each with its own phase from 0 to 5.
    for (int i = 0; i < 6; ++i) t.luts.emplace_back(graded_lut(static_cast<float>(i)), 60.0f * static_cast<float>(i));
    t.post_processing_lut = graded_lut(2.5f);
    return t;
}

void BM_RebuildResultLut(benchmark::State& state) {
    auto const theme = six_lut_theme();
    lut32 result;
    for (auto _ : state) {
        // Resetting to identity makes every iteration rebuild from the same start.
        result.set_identity();
        // 360 − 75 = 285 is the angle that step 0 of BM_RebuildStep uses. 0.8 and the three
        // modifiers 1.3, 0.6 and 1.4 also match those steps.
        theme.apply_theme(result, 360.0f - 75.0f, 0.8f, 1.3f, 0.6f, 1.4f);
        benchmark::DoNotOptimize(result.data());
    }
}
BENCHMARK(BM_RebuildResultLut)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RebuildStep(benchmark::State& state) {
    auto const theme = six_lut_theme();
    lut32 result;
    // Unlike the full rebuild, `result` is not reset, so each step works on the previous
    // iteration's output.
    for (auto _ : state) {
        switch (state.range(0)) {
            case 0: theme.apply_theme_luts(result, 285.0f, 0.8f); break;
            case 1: theme.apply_theme_modifiers(result, 1.3f, 0.6f, 1.4f); break;
            case 2: theme.apply_post_processing(result); break;
        }
        benchmark::DoNotOptimize(result.data());
    }
    // Indexed by the argument, which is only ever 0, 1 or 2.
    static char const* const names[] = {"blend", "modifiers", "post-processing"};
    state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_RebuildStep)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
