// The editor's bitmap helpers: scaled bundle images, stretched images and
// the per-size cache of nine-part tiled images.
#include "editor/ov_bitmaps.h"

#include <cmath>

namespace ov1 {

using namespace VSTGUI;

COVBitmap::COVBitmap(CResourceDescription const& description, double scaleFactor) : CBitmap(description) {
    if (platformBitmap) platformBitmap->setScaleFactor(scaleFactor);
}

COVBitmap::~COVBitmap() = default;

SharedPointer<CBitmap> createScaledBitmap(CFrame* frame, CBitmap* source, int width) {
    if (source == nullptr) return {};
    double const W = source->getWidth();
    double const h = std::trunc(source->getHeight());
    // No frame, an empty or a huge size: the kit makes no context, and the
    // caller gets no bitmap.
    auto context = COffscreenContext::create(frame, width, h, 1.);
    if (!context) return {};
    context->beginDraw();
    double const c = std::trunc(W * 0.25);
    source->draw(context, CRect(0, 0, c, h), CPoint(0, 0), 1.f);
    // Every middle column repeats the one source column at c; built once
    // here so that drawing the result later is a single bitmap copy.
    if (width - c > c) {
        for (int x = static_cast<int>(c); x < width - c; ++x)
            source->draw(context, CRect(x, 0, x + 1, h), CPoint(c, 0), 1.f);
    }
    source->draw(context, CRect(width - c, 0, width, h), CPoint(W - c, 0), 1.f);
    context->endDraw();
    return shared(context->getBitmap());
}

CCachedNinePartTiledBitmap::CCachedNinePartTiledBitmap(CNinePartTiledBitmap* source) : source(source) {
    if (source) source->remember();
}

CCachedNinePartTiledBitmap::~CCachedNinePartTiledBitmap() {
    for (auto& entry : cache) entry.second->forget();
    if (source) source->forget();
}

void CCachedNinePartTiledBitmap::cacheForSize(CFrame* frame, double width, double height) {
    if (cache.count({width, height})) return;
    if (frame == nullptr || !(width >= 1) || !(height >= 1) || frame->getPlatformFrame() == nullptr) return;
    auto context = COffscreenContext::create(frame, width, height, 1.);
    if (!context) return;
    context->beginDraw();
    if (source) source->draw(context, CRect(0, 0, width, height), CPoint(0, 0), 1.f);
    context->endDraw();
    if (CBitmap* bitmap = context->getBitmap()) {
        bitmap->remember();
        cache.emplace(std::make_pair(width, height), bitmap);
    }
}

CBitmap* CCachedNinePartTiledBitmap::cachedBitmap(double width, double height) const {
    auto it = cache.find({width, height});
    return it == cache.end() ? nullptr : it->second;
}

void CCachedNinePartTiledBitmap::draw(CDrawContext* context, CRect const& rect, CPoint const& offset, float alpha) {
    if (context == nullptr) return;
    if (CBitmap* bitmap = cachedBitmap(rect.getWidth(), rect.getHeight())) {
        bitmap->draw(context, rect, offset, alpha);
        return;
    }
    // A size nobody prepared shows as a filled magenta rectangle.
    context->saveGlobalState();
    context->setFillColor(placeholderColor);
    context->setDrawMode(kAntiAliasing);
    context->drawRect(rect, kDrawFilled);
    context->restoreGlobalState();
}

}  // namespace ov1
