// Frames through the After Effects adapter in the fake host: FrameSetup,
// Render and FrameSetdown of a 1920 x 1080 frame, 8- and 16-bit, with a look
// applied, on the host's iterate threads.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "framework/utils_linux.h"
#include "tests/aex/fake_host.h"

namespace {

using namespace aex_test;

void prepare_environment() {
    static bool const done = [] {
        char pattern[] = "/tmp/sorvane-aex-bench-XXXXXX";
        char const* home = mkdtemp(pattern);
        setenv("HOME", home ? home : "/tmp", 1);
        unsetenv("SORVANE_THEME_SERVER_URL");
        static_cast<ov1::cutils_linux*>(ov1::iutils::get_instance())
            ->set_resource_directory(SORVANE_BENCH_RESOURCE_DIR);
        return true;
    }();
    (void)done;
}

void BM_RenderFrame(benchmark::State& state) {
    prepare_environment();
    world_depth const depth = state.range(0) == 8 ? world_depth::bits8 : world_depth::bits16;
    fake_host host(EntryPointFunc);
    host.config().iterate_threads = static_cast<int>(state.range(1));
    host.global_setup();
    host.params_setup();
    auto const made = host.create_instance();
    host.set_float(made.id, 2, 120.0);  // Angle
    host.set_float(made.id, 3, 80.0);   // Strength
    fake_world in(1920, 1080, depth);
    fake_world out(1920, 1080, depth);
    for (auto _ : state) benchmark::DoNotOptimize(host.render_frame(made.id, in, out));
    state.SetItemsProcessed(state.iterations() * 1920 * 1080);
    host.global_setdown();
}

BENCHMARK(BM_RenderFrame)->ArgsProduct({{8, 16}, {1, 4}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
