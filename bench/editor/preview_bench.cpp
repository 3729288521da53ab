// A 1600 × 900 float preview handed to the image preview and turned into its
// display bitmap, as on each idle pass after a render; rows run on every
// core of the dispatch pool.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "editor/ov_image_preview.h"
#include "platform/dispatch/dispatch.h"

namespace {

using namespace VSTGUI;

constexpr uint64_t w = 1600, h = 900;

// Points an image at w × h float ARGB pixels the caller keeps; the image
// does not own them.
void show_float_pixels(ov1::image& source, std::vector<float>& pixels) {
    source.data = reinterpret_cast<uint8_t*>(pixels.data());
    source.width = w;
    source.height = h;
    source.row_bytes = w * 16;
    source.format = ov1::format_argb_float;
}

// Argument 1: setImage and updateBitmap; argument 0: setImage alone.
void BM_preview_set_and_update_1600x900_float(benchmark::State& state) {
    std::vector<float> pixels(w * h * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<float>(i % 97) / 96.f;
    ov1::image source;
    show_float_pixels(source, pixels);

    auto component = std::make_shared<ov1::ccomponent_v1>();
    auto frame = makeOwned<CFrame>(CRect(0, 0, 1920, 1027));
    frame->open(nullptr, PlatformType::kOffscreen);
    auto* scroll = new ov1::COVScrollView(CRect(0, 0, 1426, 1027), CRect(0, 0, 1426, 1027),
                                          CScrollView::kHorizontalScrollbar | CScrollView::kVerticalScrollbar |
                                              CScrollView::kAutoHideScrollbars,
                                          12);
    auto* preview = new ov1::COVImagePreview<void>(CRect(0, 0, 1426, 1027), component);
    scroll->addView(preview);
    frame->addView(scroll);

    // 1: the conversion as well; 0: the copy alone.
    bool const convert = state.range(0) != 0;
    for (auto _ : state) {
        preview->setImage(source);
        if (convert) preview->updateBitmap();
        benchmark::DoNotOptimize(preview->getBackground());
    }
    state.counters["threads"] = static_cast<double>(ov1::platform::dispatch_width());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w * h));
    source.data = nullptr;
    frame->close();
}
BENCHMARK(BM_preview_set_and_update_1600x900_float)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The conversion alone, into plain memory.
void BM_convert_only(benchmark::State& state) {
    std::vector<float> pixels(w * h * 4, 0.5f);
    ov1::image source;
    show_float_pixels(source, pixels);
    std::vector<uint8_t> out(w * h * 4);
    for (auto _ : state) {
        ov1::preview_detail::convert_to_8bit(source, out.data(), w * 4, VSTGUI::IPlatformBitmapPixelAccess::kBGRA);
        benchmark::DoNotOptimize(out.data());
    }
    source.data = nullptr;
}
BENCHMARK(BM_convert_only)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
