// The preview's image copy, its conversion to an opaque 8-bit bitmap, and
// the fitting of bitmap and zoom to the view.
#include "editor/ov_image_preview.h"

#include <cmath>
#include <limits>
#include <new>

#include "framework/host.h"
#include "pixel/convert.h"
#include "platform/dispatch/dispatch.h"

namespace ov1::preview_detail {

using namespace VSTGUI;

std::size_t packed_bytes(image const& source) {
    std::size_t const bpp = bytes_per_pixel(source.format);
    if (bpp == 0 || source.data == nullptr || source.width == 0 || source.height == 0) return 0;
    constexpr uint64_t most = std::numeric_limits<std::size_t>::max();
    // Guards width × bpp against overflow. For example, with bpp 8, any width above max / 8 is
    // refused before the multiplication.
    if (source.width > most / bpp) return 0;
    uint64_t const row = source.width * bpp;
    // The same guard for row × height, the total byte count.
    if (source.height > most / row) return 0;
    // A stride shorter than one row of pixels would make rows overlap, so such a source is
    // refused.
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
        // On a failed allocation the caller keeps its previous image and bitmapDirty is not set.
        return false;
    }
    return true;
}

namespace {

// Every row through the row conversion of its format, in parallel; the
// destination order is fixed at compile time.
template <pixel::placement Out>
void convertRows(image const& img, uint8_t* dst, std::size_t dst_stride) {
    // The lambda captures these by reference, so dispatch_apply must finish every row before
    // convertRows returns.
    uint64_t const width = img.width;
    uint32_t const format = img.format;
    platform::dispatch_apply(static_cast<std::size_t>(img.height), [&](std::size_t y) {
        unsigned char const* row = pixel::picture_row(img, y);
        // The destination advances by its own stride, which may be wider than width × 4 bytes.
        uint8_t* to = dst + y * dst_stride;
        switch (format) {
        case format_argb8: return pixel::fast::opaque8_row<format_argb8, Out>(row, to, width);
        case format_rgba8: return pixel::fast::opaque8_row<format_rgba8, Out>(row, to, width);
        case format_argb16: return pixel::fast::opaque8_row<format_argb16, Out>(row, to, width);
        case format_rgba16: return pixel::fast::opaque8_row<format_rgba16, Out>(row, to, width);
        case format_argb16_ae: return pixel::fast::opaque8_row<format_argb16_ae, Out>(row, to, width);
        case format_argb_float: return pixel::fast::opaque8_row<format_argb_float, Out>(row, to, width);
        case format_rgba_float: return pixel::fast::opaque8_row<format_rgba_float, Out>(row, to, width);
        // A format not listed leaves that destination row as it was.
        default: return;
        }
    });
}

}  // namespace

void convert_to_8bit(image const& img, uint8_t* dst, std::size_t dst_stride,
                     IPlatformBitmapPixelAccess::PixelFormat order) {
    // Only these four orders are written; any other leaves `dst` untouched.
    switch (order) {
    case IPlatformBitmapPixelAccess::kARGB:
        return convertRows<pixel::place_argb>(img, dst, dst_stride);
    case IPlatformBitmapPixelAccess::kRGBA:
        return convertRows<pixel::place_rgba>(img, dst, dst_stride);
    case IPlatformBitmapPixelAccess::kABGR:
        return convertRows<pixel::place_abgr>(img, dst, dst_stride);
    case IPlatformBitmapPixelAccess::kBGRA:
        return convertRows<pixel::place_bgra>(img, dst, dst_stride);
    }
}

// The longer side is fitted first and then capped by the other side. Fitting 1600 × 900 into 1426
// × 1027 gives s = 1426 / 1600 = 0.89125, and 900 × s ≈ 802 fits the height. The negated tests
// also reject NaN.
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

// The preview sits in a container inside the scroll view, hence the grandparent.
void fit_first_image(CView* preview, image const& img) {
    CView* parent = preview->getParentView();
    auto* scroll = dynamic_cast<COVScrollView*>(parent ? parent->getParentView() : nullptr);
    // A zoom already above 0 means an earlier image set it, so only the first image fits the zoom.
    if (scroll == nullptr || scroll->zoom > 0) return;
    double const s = fit_scale(static_cast<double>(img.width), static_cast<double>(img.height), preview->getWidth(),
                               preview->getHeight());
    if (!(s > 0) || !std::isfinite(s)) return;
    // The zoom is stored at 0.91 times the fitting scale before applyZoom reads it.
    scroll->zoom = s * 0.91;
    scroll->applyZoom();
}

void update_display_bitmap(CView* preview, image& img, icomponent_v1& component) {
    if (bytes_per_pixel(img.format) == 0 || img.data == nullptr) return;
    if (!preview->isAttached() || !preview->isVisible() || preview->getAlphaValue() <= 0.f) return;
    // This runs once per new image, because updateBitmap clears bitmapDirty before calling.
    if (auto host = component.get_host(); host && host->has_working_color_profile())
        host->convert_to_monitor_color_profile(img);

    // The shown bitmap is written again when it has the image's pixel size
    // and only the preview holds it: a new one of several megabytes would
    // be zero-filled and faulted in on every preview.
    SharedPointer<CBitmap> bitmap = preview->getBackground();
    // Two references are this local pointer and the preview's own. A platform count of 1 means no
    // other bitmap shares the pixels. The size is compared in pixels, not units.
    bool const reuse = bitmap && bitmap->getNbReference() == 2 && bitmap->getPlatformBitmap() &&
                       bitmap->getPlatformBitmap()->getNbReference() == 1 &&
                       bitmap->getPlatformBitmap()->getSize() ==
                           CPoint(static_cast<CCoord>(img.width), static_cast<CCoord>(img.height));
    if (!reuse) bitmap = makeOwned<CBitmap>(static_cast<CCoord>(img.width), static_cast<CCoord>(img.height));
    if (auto const& platform = bitmap->getPlatformBitmap()) {
        if (auto access = platform->lockPixels(true)) {
            // The pixels are written in whatever channel order the platform bitmap reports.
            convert_to_8bit(img, access->getAddress(), access->getBytesPerRow(), access->getPixelFormat());
        }
        double const s = fit_scale(static_cast<double>(img.width), static_cast<double>(img.height),
                                   preview->getWidth(), preview->getHeight());
        // A scale factor of 1/s makes the bitmap's unit size equal the fitted size: 1600 pixels at
        // s = 0.89125 give a factor of about 1.122, which is 1426 units.
        if (s > 0 && std::isfinite(s)) platform->setScaleFactor(1.0 / s);
    }
    preview->setBackground(bitmap);
    preview->invalid();
}

void draw_centred(CView* preview, CDrawContext* context) {
    // Cleared first, so an empty preview is not redrawn again and again.
    preview->setDirty(false);
    CBitmap* bitmap = preview->getBackground();
    if (bitmap == nullptr) return;
    CRect const& size = preview->getViewSize();
    CPoint const c = size.getCenter();
    CCoord const w = bitmap->getWidth(), h = bitmap->getHeight();
    // The bitmap is drawn at its unit size, set by its scale factor, centred on the view, not
    // stretched to the view.
    bitmap->draw(context, CRect(c.x - w / 2, c.y - h / 2, c.x + w / 2, c.y + h / 2), CPoint(0, 0), 1.f);
}

void scale_to_view(CView* preview, CRect const& size) {
    CBitmap* bitmap = preview->getBackground();
    // The view calls this with its new size before the base stores it, so the bitmap is fitted to
    // the coming size.
    if (bitmap == nullptr || !bitmap->getPlatformBitmap()) return;
    auto const& platform = bitmap->getPlatformBitmap();
    CPoint const pixels = platform->getSize();
    double const s = fit_scale(pixels.x, pixels.y, size.getWidth(), size.getHeight());
    if (s > 0 && std::isfinite(s)) platform->setScaleFactor(1.0 / s);
}

}  // namespace ov1::preview_detail
