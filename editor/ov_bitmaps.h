// The editor's bitmap helpers over the kit: bundle images drawn at a multiple
// of the frame's resolution, images stretched once to a wanted width by
// repeating one middle column, and a nine-part tiled image rendered once
// per size it is drawn at.
#pragma once

#include <map>
#include <utility>

#include "platform/toolkit/vstgui.h"

namespace ov1 {

// A bundle image whose pixels are `scaleFactor` times the frame's
// resolution: its size in frame units is its pixel size / scaleFactor.
// A missing resource leaves it empty (size 0 × 0).
class COVBitmap : public VSTGUI::CBitmap {
public:
    COVBitmap(VSTGUI::CResourceDescription const& description, double scaleFactor);
    ~COVBitmap() override;
};

// A new bitmap `width` units wide and as high as `source` (whole units):
// the source's first and last quarter (rounded down) kept as they are, the
// column between repeated to fill the middle. Null when no offscreen
// context can be made (no opened frame, a width or height below 1, or a
// size beyond the kit's limit). The caller owns the returned reference.
VSTGUI::SharedPointer<VSTGUI::CBitmap> createScaledBitmap(VSTGUI::CFrame* frame, VSTGUI::CBitmap* source, int width);

// Stands for a nine-part tiled image. cacheForSize renders the source once
// for a size; draw then shows that rendering for a rectangle of exactly
// that size, and a magenta placeholder for a size nobody prepared.
class CCachedNinePartTiledBitmap : public VSTGUI::CBitmap {
public:
    explicit CCachedNinePartTiledBitmap(VSTGUI::CNinePartTiledBitmap* source);
    ~CCachedNinePartTiledBitmap() override;

    void draw(VSTGUI::CDrawContext* context, VSTGUI::CRect const& rect,
              VSTGUI::CPoint const& offset = VSTGUI::CPoint(), float alpha = 1.f) override;

    // Renders the source at (width, height) unless that size is cached
    // already; gives up without an entry when there is no opened frame, a
    // side below 1, or no offscreen context.
    void cacheForSize(VSTGUI::CFrame* frame, double width, double height);

    // The rendering kept for a size, null for none (for tests).
    VSTGUI::CBitmap* cachedBitmap(double width, double height) const;

    static constexpr VSTGUI::CColor placeholderColor{255, 0, 255, 255};

private:
    // Ordered by width, then height; keys compare exactly.
    std::map<std::pair<double, double>, VSTGUI::CBitmap*> cache;
    VSTGUI::CNinePartTiledBitmap* source;
};

}  // namespace ov1
