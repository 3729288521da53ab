// The OpenFX editor's preview sets made from a 3840x2160 float frame: the
// box downscale into the preview source, result and display images, on all
// cores. The full set (3840 pixels on the longer side) takes one frame pixel
// per preview pixel; the editing sets average boxes of 2 x 2 and 4 x 4.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "hosts/ofx/gui_loop.h"

namespace {

void run_preview_set(benchmark::State& state, int longest) {
  constexpr int width = 3840, height = 2160;
  std::vector<float> frame(std::size_t(width) * height * 4);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<float>(i % 997) / 996.0f;
  ov1::ofx::source_description source;
  source.data = frame.data();
  source.bounds = {0, 0, width, height};
  source.row_bytes = std::ptrdiff_t(width) * 16;
  source.format = ov1::format_rgba_float;
  for (auto _ : state) {
    ov1::ofx::preview_set set;
    ov1::ofx::PreparePreviewImages(source, set, longest);
    benchmark::DoNotOptimize(set.display->data);
  }
}

void BM_FullPreviewSetFromFloatFrame(benchmark::State& state) {
  run_preview_set(state, ov1::ofx::full_preview_side);
}
BENCHMARK(BM_FullPreviewSetFromFloatFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Arg: the longer side of the editing set.
void BM_EditingPreviewSetFromFloatFrame(benchmark::State& state) {
  run_preview_set(state, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_EditingPreviewSetFromFloatFrame)->Arg(1920)->Arg(960)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
