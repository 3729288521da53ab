// The effect through its component interface: the full rebuild on render
// setup, the per-pixel transform over a 4K float frame on one thread, and the
// state's save and restore.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <random>
#include <vector>

#include "effect/sorvane.h"
#include "framework/host.h"
#include "framework/utils_linux.h"

namespace {

// Runs its environment set-up once per process through a static lambda: a scratch HOME from
// mkdtemp, no theme server variable, and the resource folder. Then it builds a fresh effect on
// every call and sets five parameters away from their defaults.
std::shared_ptr<ov1::icomponent_v1> make_effect() {
    static bool const prepared = [] {
        char dir[] = "/tmp/sorvane-bench-XXXXXX";
        // If mkdtemp fails, HOME keeps its old value.
        if (mkdtemp(dir)) setenv("HOME", dir, 1);
        unsetenv("SORVANE_THEME_SERVER_URL");
        static_cast<ov1::cutils_linux*>(ov1::iutils::get_instance())->set_resource_directory(SORVANE_RESOURCE_DIR);
        return true;
    }();
    (void)prepared;
    auto effect = std::make_shared<ov1::sorvane>();
    // The host is handed only a weak pointer to the effect it serves.
    effect->initialize(std::make_shared<ov1::chost_v1>(std::weak_ptr<ov1::icomponent_v1>(effect)));
    auto set = [&](char const* name, float v) {
        // static_pointer_cast makes no type check, so each name passed to `set` must name a
        // continuous parameter.
        std::static_pointer_cast<ov1::cparameter_continuous_v1>(effect->get_parameter(std::string(name)))
            ->set_value(v, false);
    };
    set("Angle", 100);
    set("Strength", 75);
    set("Hue", 130);
    set("Chroma", 70);
    set("Luminance", 120);
    return effect;
}

void BM_RenderSetup(benchmark::State& state) {
    auto effect = make_effect();
    auto angle = std::static_pointer_cast<ov1::cparameter_continuous_v1>(effect->get_parameter(std::string("Angle")));
    float a = 0;
    for (auto _ : state) {
        // A new angle each time, so the rebuild is never skipped.
        a = a >= 359.0f ? 0.0f : a + 1.0f;
        angle->set_value(a, false);
        effect->notify(ov1::make_event(ov1::event_render_setup, ov1::invalid_uid));
    }
}
BENCHMARK(BM_RenderSetup)->Unit(benchmark::kMicrosecond);

void BM_ProcessPixel4K(benchmark::State& state) {
    auto effect = make_effect();
    // Set-up runs once, outside the timed loop, so only the per-pixel calls are measured.
    effect->notify(ov1::make_event(ov1::event_render_setup, ov1::invalid_uid));
    std::size_t const w = 3840, h = 2160;
    std::vector<ov1::argb_float> in(w * h), out(w * h);
    // A fixed seed gives the same frame on every run; alpha is always 1.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    for (auto& p : in) p = {1.0f, d(rng), d(rng), d(rng)};
    // The calls go through the component interface pointer, not the concrete effect type.
    ov1::icomponent_v1* component = effect.get();
    for (auto _ : state) {
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x)
                component->process_pixel(int64_t(x), int64_t(y), &in[y * w + x], &out[y * w + x]);
        // Keeps the writes to `out` from being dropped as unused.
        benchmark::ClobberMemory();
    }
    // Each iteration counts 3840 × 2160 = 8,294,400 pixels.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(w * h));
}
BENCHMARK(BM_ProcessPixel4K)->Unit(benchmark::kMillisecond);

void BM_GetState(benchmark::State& state) {
    auto effect = make_effect();
    for (auto _ : state) benchmark::DoNotOptimize(effect->get_state());
}
BENCHMARK(BM_GetState)->Unit(benchmark::kMillisecond);

void BM_SetState(benchmark::State& state) {
    auto effect = make_effect();
    // The state is captured once, and each iteration restores that same blob.
    auto blob = effect->get_state();
    for (auto _ : state) effect->set_state(blob, true);
}
BENCHMARK(BM_SetState)->Unit(benchmark::kMillisecond);

}  // namespace
