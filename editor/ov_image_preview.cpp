// The preview's image copy, its conversion to an opaque 8-bit bitmap, and
// the fitting of bitmap and zoom to the view.
#include "editor/ov_image_preview.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "framework/host.h"
#include "platform/dispatch/dispatch.h"

namespace ov1::preview_detail {

using namespace VSTGUI;

std::size_t packed_bytes(image const& source) {
    std::size_t const bpp = bytes_per_pixel(source.format);
    if (bpp == 0 || source.data == nullptr || source.width == 0 || source.height == 0) return 0;
    constexpr uint64_t most = std::numeric_limits<std::size_t>::max();
    if (source.width > most / bpp) return 0;
    uint64_t const row = source.width * bpp;
    if (source.height > most / row) return 0;
    if (source.row_bytes < row) return 0;
    return static_cast<std::size_t>(row * source.height);
}

bool copy_image(image& copy, image const& source) {
    if (packed_bytes(source) == 0) return false;
    try {
        // Packs the rows in parallel and keeps the buffer for an image of
        // the same size and format.
        copy = source;
    } catch (std::bad_alloc const&) {
        return false;
    }
    return true;
}

namespace {

// 8-bit value of one channel by format.
inline uint8_t from16(uint16_t v) { return static_cast<uint8_t>(v * 0.00390625f); }
inline uint8_t from16ae(uint16_t v) {
    // 32768 is white; values above it (up to 65535) would wrap.
    float const f = std::min(v, uint16_t{32768}) * 0.007781982421875f;
    return static_cast<uint8_t>(f);
}
inline uint8_t fromFloat(float v) {
    // Out-of-range values are shown at the nearest end; NaN as black.
    if (!(v > 0.f)) return 0;
    if (v >= 1.f) return 255;
    return static_cast<uint8_t>(v * 255.f);
}

// Source channel positions of R, G, B within a pixel, by format family.
struct layout {
    int r, g, b;
};
constexpr layout kARGBLayout{1, 2, 3};
constexpr layout kRGBALayout{0, 1, 2};

// Where R, G, B and A go in a destination pixel of the given order.
struct placement {
    int r, g, b, a;
};
placement placementOf(IPlatformBitmapPixelAccess::PixelFormat order) {
    switch (order) {
    case IPlatformBitmapPixelAccess::kARGB:
        return {1, 2, 3, 0};
    case IPlatformBitmapPixelAccess::kRGBA:
        return {0, 1, 2, 3};
    case IPlatformBitmapPixelAccess::kABGR:
        return {3, 2, 1, 0};
    case IPlatformBitmapPixelAccess::kBGRA:
    default:
        return {2, 1, 0, 3};
    }
}

template <class Channel, class Convert>
void convertRow(uint8_t const* src, uint8_t* dst, uint64_t width, layout in, placement out, Convert convert) {
    auto const* p = reinterpret_cast<Channel const*>(src);
    for (uint64_t x = 0; x < width; ++x, p += 4, dst += 4) {
        Channel r, g, b;
        std::memcpy(&r, p + in.r, sizeof r);
        std::memcpy(&g, p + in.g, sizeof g);
        std::memcpy(&b, p + in.b, sizeof b);
        dst[out.r] = convert(r);
        dst[out.g] = convert(g);
        dst[out.b] = convert(b);
        dst[out.a] = 255;
    }
}

}  // namespace

void convert_to_8bit(image const& img, uint8_t* dst, std::size_t dst_stride,
                     IPlatformBitmapPixelAccess::PixelFormat order) {
    placement const out = placementOf(order);
    uint64_t const width = img.width, height = img.height;
    uint8_t const* const src = img.data;
    uint64_t const stride = img.row_bytes;
    bool const bottomUp = img.bottom_up != 0;
    uint32_t const format = img.format;
    platform::dispatch_apply(static_cast<std::size_t>(height), [&](std::size_t y) {
        uint8_t const* row = src + (bottomUp ? height - 1 - y : y) * stride;
        uint8_t* to = dst + y * dst_stride;
        switch (format) {
        case format_argb8:
            convertRow<uint8_t>(row, to, width, kARGBLayout, out, [](uint8_t v) { return v; });
            break;
        case format_rgba8:
            convertRow<uint8_t>(row, to, width, kRGBALayout, out, [](uint8_t v) { return v; });
            break;
        case format_argb16:
            convertRow<uint16_t>(row, to, width, kARGBLayout, out, from16);
            break;
        case format_rgba16:
            convertRow<uint16_t>(row, to, width, kRGBALayout, out, from16);
            break;
        case format_argb16_ae:
            convertRow<uint16_t>(row, to, width, kARGBLayout, out, from16ae);
            break;
        case format_argb_float:
            convertRow<float>(row, to, width, kARGBLayout, out, fromFloat);
            break;
        case format_rgba_float:
            convertRow<float>(row, to, width, kRGBALayout, out, fromFloat);
            break;
        default:
            break;
        }
    });
}

double fit_scale(double cw, double ch, double vw, double vh) {
    if (!(cw > 0) || !(ch > 0)) return 0;
    double s;
    if (cw > ch) {
        s = vw / cw;
        if (s * ch > vh) s = vh / ch;
    } else {
        s = vh / ch;
        if (s * cw > vw) s = vw / cw;
    }
    return s;
}

void fit_first_image(CView* preview, image const& img) {
    CView* parent = preview->getParentView();
    auto* scroll = dynamic_cast<COVScrollView*>(parent ? parent->getParentView() : nullptr);
    if (scroll == nullptr || scroll->zoom > 0) return;
    double const s = fit_scale(static_cast<double>(img.width), static_cast<double>(img.height), preview->getWidth(),
                               preview->getHeight());
    if (!(s > 0) || !std::isfinite(s)) return;
    scroll->zoom = s * 0.91;
    scroll->applyZoom();
}

void update_display_bitmap(CView* preview, image& img, icomponent_v1& component) {
    if (bytes_per_pixel(img.format) == 0 || img.data == nullptr) return;
    if (!preview->isAttached() || !preview->isVisible() || preview->getAlphaValue() <= 0.f) return;
    if (auto host = component.get_host(); host && host->has_working_color_profile())
        host->convert_to_monitor_color_profile(img);

    auto bitmap = makeOwned<CBitmap>(static_cast<CCoord>(img.width), static_cast<CCoord>(img.height));
    if (auto const& platform = bitmap->getPlatformBitmap()) {
        if (auto access = platform->lockPixels(true)) {
            convert_to_8bit(img, access->getAddress(), access->getBytesPerRow(), access->getPixelFormat());
        }
        double const s = fit_scale(static_cast<double>(img.width), static_cast<double>(img.height),
                                   preview->getWidth(), preview->getHeight());
        if (s > 0 && std::isfinite(s)) platform->setScaleFactor(1.0 / s);
    }
    preview->setBackground(bitmap);
    preview->invalid();
}

void draw_centred(CView* preview, CDrawContext* context) {
    preview->setDirty(false);
    CBitmap* bitmap = preview->getBackground();
    if (bitmap == nullptr) return;
    CRect const& size = preview->getViewSize();
    CPoint const c = size.getCenter();
    CCoord const w = bitmap->getWidth(), h = bitmap->getHeight();
    bitmap->draw(context, CRect(c.x - w / 2, c.y - h / 2, c.x + w / 2, c.y + h / 2), CPoint(0, 0), 1.f);
}

void scale_to_view(CView* preview, CRect const& size) {
    CBitmap* bitmap = preview->getBackground();
    if (bitmap == nullptr || !bitmap->getPlatformBitmap()) return;
    auto const& platform = bitmap->getPlatformBitmap();
    CPoint const pixels = platform->getSize();
    double const s = fit_scale(pixels.x, pixels.y, size.getWidth(), size.getHeight());
    if (s > 0 && std::isfinite(s)) platform->setScaleFactor(1.0 / s);
}

}  // namespace ov1::preview_detail
