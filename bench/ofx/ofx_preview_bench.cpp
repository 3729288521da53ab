// The OpenFX editor's full preview set (3840 pixels on the longer side) made
// from a 3840x2160 float frame: the box downscale into the preview source and
// the copies into the preview result and the display image, on all cores.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "hosts/ofx/gui_loop.h"

namespace {

void BM_FullPreviewSetFromFloatFrame(benchmark::State& state) {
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
    ov1::ofx::PreparePreviewImages(source, set, ov1::ofx::full_preview_side);
    benchmark::DoNotOptimize(set.display->data);
  }
}
BENCHMARK(BM_FullPreviewSetFromFloatFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
