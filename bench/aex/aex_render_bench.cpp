// Frames through the After Effects adapter in the fake host: FrameSetup,
// Render and FrameSetdown of a 1920 x 1080 frame, 8- and 16-bit, with a look
// applied, on the host's iterate threads. A render thread's copy of an
// instance's sequence data: set up, one small frame, set down, with the heap
// it leaves behind. And the options dialog's preview:
// the 1600 x 900 preview of a 3840 x 2160 input made once per dialog, and one
// preview pass after an edit (render set-up with its LUT rebuild, the rows
// through the effect on every core, the result copied into the open editor's
// display image).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "framework/parameter.h"
#include "framework/utils_linux.h"
#include "framework/window.h"
#include "hosts/aex/adapter.h"
#include "hosts/aex/preview.h"
#include "effect/sorvane.h"
#include "engine/theme_file.h"
#include "library/theme_collection.h"
#include "library/theme_store.h"
#include "platform/dispatch/dispatch.h"
#include "platform/system/headless_window.h"
#include "tests/hosts/aex/fake_host.h"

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

// Themes in the theme folder: the built-in one under ids 0x100 on, until
// `count` are there.
void fill_theme_folder(int count) {
    auto const vault = ov1::sorvane::get_vault();
    std::filesystem::path const folder = vault->get_sorvane_appdata_folder_path();
    std::filesystem::create_directories(folder);
    auto const builtin = vault->get_theme_collection()->get_default_theme();
    for (int i = 0; i < count && builtin; ++i) {
        ov1::sorvane_theme_v1 theme = *builtin;
        theme.uid = 0x100u + static_cast<uint32_t>(i);
        char name[32];
        std::snprintf(name, sizeof name, "theme_%08x.svt", theme.uid);
        ov1::sorvane_theme_file_serializer_v1::write_theme_to_file(theme, (folder / name).string());
    }
}

// Arg: themes in the theme folder. The instance is made, and its controls
// shown, on a thread that plays the host's main thread; the copies are made
// on the benchmark's thread, a render thread.
void BM_RenderThreadCopy(benchmark::State& state) {
    prepare_environment();
    fill_theme_folder(static_cast<int>(state.range(0)));
    fake_host host(EntryPointFunc);
    host.config().iterate_threads = 1;
    instance_id id = -1;
    std::thread([&] {
        host.global_setup();
        host.params_setup();
        id = host.create_instance().id;
        host.set_float(id, 3, 80.0);  // Strength
        host.update_params_ui(id);
    }).join();
    fake_world in(64, 32, world_depth::bits8);
    fake_world out(64, 32, world_depth::bits8);
    std::size_t const heap_before = mallinfo2().uordblks;
    for (auto _ : state) {
        auto const copy = host.copy(id, copy_ref::fresh);
        benchmark::DoNotOptimize(host.render_frame(copy.id, in, out));
        host.sequence_setdown(copy.id);
    }
    std::size_t const heap_after = mallinfo2().uordblks;
    state.counters["heap_left_KiB_per_copy"] =
        (static_cast<double>(heap_after) - static_cast<double>(heap_before)) / 1024.0 /
        static_cast<double>(state.iterations());
    std::thread([&] { host.global_setdown(); }).join();
}

BENCHMARK(BM_RenderThreadCopy)->Arg(0)->Arg(11)->Unit(benchmark::kMillisecond)->UseRealTime();

fake_world uhd_frame(world_depth depth) {
    fake_world w(3840, 2160, depth);
    for (A_long y = 0; y < 2160; ++y)
        for (A_long x = 0; x < 3840; ++x) {
            auto const r = static_cast<A_u_char>(x * 255 / 3839);
            auto const g = static_cast<A_u_char>(y * 255 / 2159);
            auto const b = static_cast<A_u_char>((x + y) % 256);
            if (depth == world_depth::bits8)
                w.at8(x, y) = {255, r, g, b};
            else
                w.at16(x, y) = {32768, static_cast<A_u_short>(r * 128), static_cast<A_u_short>(g * 128),
                                static_cast<A_u_short>(b * 128)};
        }
    return w;
}

void BM_BuildPreviewImage(benchmark::State& state) {
    fake_world frame = uhd_frame(state.range(0) == 8 ? world_depth::bits8 : world_depth::bits16);
    ov1::image source;
    ov1::aex::describe_world(*frame.get(), source);
    ov1::image preview;
    for (auto _ : state) benchmark::DoNotOptimize(ov1::aex::build_preview_image(preview, source));
    state.counters["threads"] = static_cast<double>(ov1::platform::dispatch_width());
}

BENCHMARK(BM_BuildPreviewImage)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// One preview pass after an edit. Arg 0: the result copied into a display
// image that is kept from pass to pass; arg 1: through the open editor view,
// which takes its own copy of every preview it is handed.
void BM_PreviewRender(benchmark::State& state) {
    prepare_environment();
    auto component = ov1::aex::make_component();
    auto host = component->get_host();
    auto parameter = [&](char const* name) {
        return std::dynamic_pointer_cast<ov1::cparameter_continuous_v1>(component->get_parameter(std::string(name)));
    };
    parameter("Strength")->set_value(80.0f, false);
    auto angle = parameter("Angle");

    auto windows = std::make_shared<ov1::platform::headless_window_backend>();
    auto* factory = ov1::window_factory::get_instance("ov_icon");
    factory->set_backend(windows);
    auto view = component->create_view();
    bool const through_view = state.range(0) == 1;
    if (through_view) view->open(factory->create_window(view->get_rect(), "preview", nullptr));

    fake_world frame = uhd_frame(world_depth::bits8);
    auto source = std::make_shared<ov1::image>();
    auto result = std::make_shared<ov1::image>();
    ov1::aex::make_previews(*frame.get(), *source, *result);
    ov1::image display;
    display = *result;
    float value = 0.0f;
    for (auto _ : state) {
        // An edit, so that the set-up really rebuilds the result LUT.
        value = value == 120.0f ? 240.0f : 120.0f;
        angle->set_value(value, false);
        ov1::aex::render_preview(*component, *host, source, result);
        if (!through_view) display = *result;
    }
    state.counters["width"] = static_cast<double>(source->width);
    state.counters["height"] = static_cast<double>(source->height);
    state.counters["threads"] = static_cast<double>(ov1::platform::dispatch_width());
    view->close();
    factory->set_backend(nullptr);
    component->terminate();
}

BENCHMARK(BM_PreviewRender)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
