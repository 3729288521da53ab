// Opening an option menu's popup and drawing it on an offscreen frame of a
// 1000-unit screen, for a short list and for lists far taller than the
// screen (which scroll).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/toolkit/vstgui.h"

namespace {

using namespace VSTGUI;

// Argument: the number of entries.
void BM_open_and_draw_popup(benchmark::State& state) {
    auto frame = makeOwned<CFrame>(CRect(0, 0, 400, 1000));
    frame->open(nullptr, PlatformType::kOffscreen);
    GenericOptionMenuTheme theme;
    frame->getPlatformFrame()->setupGenericOptionMenu(true, &theme);
    auto* menu = new COptionMenu(CRect(10, 10, 210, 30), nullptr, 1);
    for (int64_t i = 0; i < state.range(0); ++i)
        menu->addEntry(new CMenuItem("Preset " + std::to_string(i), static_cast<int32_t>(i)));
    frame->addView(menu);
    frame->idle();
    for (auto _ : state) {
        menu->popup();
        frame->getPlatformFrame()->redraw();
        frame->closePopup(-1);
    }
    frame->close();
}
BENCHMARK(BM_open_and_draw_popup)->Arg(30)->Arg(300)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
