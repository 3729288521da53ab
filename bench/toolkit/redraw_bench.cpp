// Full redraw of an editor-sized frame (1920 × 1027 units) drawn offscreen:
// a scroll view showing a 1600 × 900 image, and a right-hand panel of kit
// controls over a bitmap background (menu, text field, labels, buttons with
// icons, sliders with handles, an XY pad over a 300 × 300 wheel image).
#include <benchmark/benchmark.h>

#include <cmath>

#include "platform/toolkit/vstgui.h"

namespace {

using namespace VSTGUI;

// A bitmap of w × h pixels with a smooth pattern, at `scale`.
SharedPointer<CBitmap> pattern(int w, int h, double scale = 1) {
    // The bitmap is made `w` × `h` pixels; the scale factor set at the end shrinks its size in
    // frame units without touching the pixels, so pattern(46, 44, 2) covers 23 × 22 units.
    auto bitmap = makeOwned<CBitmap>(static_cast<double>(w), static_cast<double>(h));
    auto access = bitmap->getPlatformBitmap()->lockPixels(true);
    for (int y = 0; y < h; ++y) {
        // Each row starts getBytesPerRow bytes after the previous one, because rows may be padded
        // beyond w × 4 bytes.
        auto* row = reinterpret_cast<uint32_t*>(access->getAddress() + y * access->getBytesPerRow());
        for (int x = 0; x < w; ++x) {
            // Red ramps across the width and green down the height, both from 0 to at most 254
            // because x < w. For example, with w = 1600 and x = 1599, r = 407745 / 1600 = 254.
            // Blue wraps every few pixels along the diagonal.
            uint32_t r = (x * 255) / w, g = (y * 255) / h, b = ((x + y) * 97) & 0xff;
            // The top byte is always 0xff, so every pixel carries a full alpha byte.
            row[x] = 0xff000000u | (r << 16) | (g << 8) | b;
        }
    }
    // Dropping the access releases the pixel lock before the scale factor is set and before
    // anything draws the bitmap.
    access = nullptr;
    bitmap->getPlatformBitmap()->setScaleFactor(scale);
    return bitmap;
}

// A plain view that draws only its background, stretched to its view size, and clears its dirty
// flag so that only invalid() brings it back.
struct content : CView {
    using CView::CView;
    void draw(CDrawContext* context) override {
        if (background) background->draw(context, getViewSize());
        setDirty(false);
    }
};

// Builds the whole frame and redraws it once, so first-draw work stays out of the timed loops.
SharedPointer<CFrame> editor_like_frame() {
    constexpr double W = 1920, H = 1027;
    auto frame = makeOwned<CFrame>(CRect(0, 0, W, H));
    frame->open(nullptr, PlatformType::kOffscreen);
    frame->setBackgroundColor(CColor(47, 47, 47, 255));

    // Preview: 1600 × 900 pixels shown at its size in a scroll view.
    auto* preview = new CScrollView(CRect(0, 0, W - 494, H), CRect(0, 0, W - 494, H),
                                    CScrollView::kHorizontalScrollbar | CScrollView::kVerticalScrollbar |
                                        CScrollView::kAutoHideScrollbars,
                                    12);
    preview->setBackgroundColor(CColor(0, 0, 0, 255));
    auto* image = new content(CRect(0, 0, 1600, 900));
    image->setBackground(pattern(1600, 900));
    // centerInside places the 1600 × 900 image in the 1426 × 1027 preview at (-87, 63.5). It is
    // wider than the visible area, so the horizontal scrollbar has content.
    image->setViewSize(CRect(0, 0, 1600, 900).centerInside(CRect(0, 0, W - 494, H)));
    preview->addView(image);
    frame->addView(preview);

    // Toolbar rows and the panel.
    auto* toolbar = new CViewContainer(CRect(W - 494, 0, W, 64));
    toolbar->setBackground(pattern(494, 64));
    frame->addView(toolbar);
    // At scale 2, a 46 × 44 pixel sheet is 23 × 22 units: the size of each button below.
    auto icon = pattern(46, 44, 2);
    for (int i = 0; i < 9; ++i) {
        // Nine 23 × 22 buttons, one every 27 units, spanning x = 20 to 259.
        auto* b = new CTextButton(CRect(20 + i * 27, 37, 43 + i * 27, 59), nullptr, -1, nullptr);
        b->setBackground(pattern(23, 44));
        b->setIcon(icon);
        toolbar->addView(b);
    }
    // The panel shows 494 × 963 units of a 760-unit-high content. The container is 482 wide, which
    // leaves the 12-unit scrollbar its own strip.
    auto* panel = new CScrollView(CRect(W - 494, 64, W, H), CRect(0, 0, 494, 760),
                                  CScrollView::kVerticalScrollbar | CScrollView::kDontDrawFrame, 12);
    panel->setBackgroundColor(CColor(47, 47, 47, 255));
    auto* container = new CViewContainer(CRect(0, 0, 482, 760));
    container->setBackground(pattern(482, 760));
    panel->addView(container);
    frame->addView(panel);

    // An 802 × 52 pixel background at scale 2 is 401 × 26 units, the menu's own size.
    auto* menu = new COptionMenu(CRect(25, 40, 426, 66), nullptr, 1, pattern(802, 52, 2), nullptr);
    for (char const* t : {"Warm", "Cold", "Teal"}) menu->addEntry(t);
    menu->setCurrent(0);
    // Alpha 0: the menu's text is drawn fully transparent, under the text field at the same place.
    menu->setFontColor(CColor(255, 255, 255, 0));
    container->addView(menu);
    auto* name = new CTextEdit(CRect(25, 40, 402, 66), nullptr, -1, "Theme name");
    name->setBackColor(CColor(255, 255, 255, 0));
    name->setFrameColor(CColor(255, 255, 255, 0));
    name->setFontColor(CColor(200, 200, 200, 255));
    name->setHoriAlign(kLeftText);
    container->addView(name);
    auto* label = new CTextLabel(CRect(25, 70, 426, 84), "The Theme list has been updated.");
    label->setBackColor(CColor(255, 255, 255, 0));
    label->setFrameWidth(0);
    container->addView(label);
    // The pad is 301 × 301 units. Its 600 × 600 pixel background at scale 2 is 300 × 300 units.
    auto* pad = new CXYPad(CRect(91, 108, 392, 409));
    pad->setBackground(pattern(600, 600, 2));
    pad->setRoundRectRadius(12);
    pad->setFrameWidth(3);
    pad->setValue(0.50005f);
    container->addView(pad);
    // The handle is 20 × 20 units. Slider positions run from 91 to 372, which is 392 minus the
    // handle width, so the handle stays inside the slider.
    auto handle = pattern(40, 40, 2);
    for (int i = 0; i < 3; ++i) {
        // Rows at 449, 509 and 569, each 38 high, all inside the 760-unit container.
        double top = 449 + i * 60;
        auto* s = new CHorizontalSlider(CRect(91, top, 392, top + 38), nullptr, i, 91, 372, handle, nullptr);
        s->setOffsetHandle(CPoint(0, 14));
        // Values 0, 0.3 and 0.6 put the three handles at different positions.
        s->setValue(0.3f * i);
        container->addView(s);
        auto* text = new CTextLabel(CRect(91, top, 291, top + 10), "Hue: 100.00");
        text->setFont(makeOwned<CFontDesc>("Arial", 10));
        text->setHoriAlign(kLeftText);
        text->setBackColor(CColor(0, 0, 0, 0));
        text->setFrameWidth(0);
        container->addView(text);
    }
    frame->getPlatformFrame()->redraw();
    return frame;
}

void BM_full_redraw_editor_frame(benchmark::State& state) {
    auto frame = editor_like_frame();
    for (auto _ : state) {
        // Marking the whole frame invalid makes each redraw repaint every view instead of finding
        // nothing dirty.
        frame->invalid();
        frame->getPlatformFrame()->redraw();
    }
    // Keeps the back buffer observable, so the drawing cannot be treated as unused.
    benchmark::DoNotOptimize(frame->getPlatformFrame()->getBackBuffer());
    frame->close();
}
BENCHMARK(BM_full_redraw_editor_frame)->Unit(benchmark::kMillisecond);

// The same frame at zoom 2 (3840 × 2054 pixels), as on a high-density
// screen.
void BM_full_redraw_editor_frame_zoom2(benchmark::State& state) {
    auto frame = editor_like_frame();
    frame->setZoom(2);
    for (auto _ : state) {
        frame->invalid();
        frame->getPlatformFrame()->redraw();
    }
    frame->close();
}
BENCHMARK(BM_full_redraw_editor_frame_zoom2)->Unit(benchmark::kMillisecond);

}  // namespace
