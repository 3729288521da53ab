// Saving a preset of the effect (its full state with the built-in theme and
// the result LUT, about 12.6 MB of text) and loading it back: the rejection
// check and the load share one read and parse. Runs on one core; the preset
// folder lives under a scratch HOME.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "editor/preset_file.h"
#include "editor/preset_manager.h"
#include "effect/sorvane.h"
#include "framework/host.h"
#include "framework/utils_linux.h"
#include "tests/support/scratch_home.h"

namespace {

struct fixture {
    std::shared_ptr<ov1::sorvane> effect;
    std::shared_ptr<ov1::chost_v1> host;
    std::unique_ptr<ov1::preset_manager> presets;

    fixture() {
        sorvane_testing::use_scratch_home("sorvane-preset-bench");
        static_cast<ov1::cutils_linux*>(ov1::iutils::get_instance())->set_resource_directory(SORVANE_RESOURCE_DIR);
        effect = std::make_shared<ov1::sorvane>();
        host = std::make_shared<ov1::chost_v1>(std::weak_ptr<ov1::icomponent_v1>(effect));
        effect->initialize(host);
        presets = std::make_unique<ov1::preset_manager>(effect);
    }
    ~fixture() {
        std::error_code ec;
        std::filesystem::remove_all(sorvane_testing::scratch_home("sorvane-preset-bench"), ec);
    }
};

fixture& shared() {
    static fixture f;
    return f;
}

// Saves the effect's state as the preset "Bench" and gives its path.
std::string saved_preset(benchmark::State& state) {
    auto& f = shared();
    if (f.presets->save_preset("Bench", true) != ov1::preset_manager::preset_written) state.SkipWithError("save");
    return f.presets->get_preset_path("Bench");
}

void BM_save_preset(benchmark::State& state) {
    auto& f = shared();
    for (auto _ : state) {
        int const r = f.presets->save_preset("Bench", true);
        if (r != ov1::preset_manager::preset_written) state.SkipWithError("save failed");
    }
    state.counters["bytes"] = double(std::filesystem::file_size(f.presets->get_preset_path("Bench")));
}
BENCHMARK(BM_save_preset)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_check_and_load_preset(benchmark::State& state) {
    auto& f = shared();
    std::string const path = saved_preset(state);
    for (auto _ : state) {
        std::string reason;
        if (f.presets->is_preset_state_rejected(path, reason)) state.SkipWithError("rejected");
        if (!f.presets->load_preset(path)) state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_check_and_load_preset)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// What the toolbar does for a chosen preset: the rejection check, the whole
// check before the undo snapshot, and the load, on one parse.
void BM_toolbar_preset_load(benchmark::State& state) {
    auto& f = shared();
    std::string const path = saved_preset(state);
    for (auto _ : state) {
        std::string reason;
        if (f.presets->is_preset_state_rejected(path, reason)) state.SkipWithError("rejected");
        if (!f.presets->is_preset_loadable(path)) state.SkipWithError("not loadable");
        if (!f.presets->load_preset(path)) state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_toolbar_preset_load)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The reader alone on the text of a saved preset.
void BM_read_preset_text(benchmark::State& state) {
    std::string text;
    {
        std::FILE* in = std::fopen(saved_preset(state).c_str(), "rb");
        char buf[1 << 16];
        std::size_t n;
        while (in && (n = std::fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
        if (in) std::fclose(in);
    }
    for (auto _ : state) {
        auto r = ov1::read_preset_text(text);
        benchmark::DoNotOptimize(r.state.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_read_preset_text)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
