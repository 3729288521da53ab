// The preview's image copy, its conversion to an opaque 8-bit bitmap, and
// the fitting of bitmap and zoom to the view.
#include "editor/ov_image_preview.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    v = v > 0.f ? v : 0.f;
    v = v < 1.f ? v : 1.f;
    return static_cast<uint8_t>(static_cast<int32_t>(v * 255.f));
}

// Source channel positions of R, G, B within a pixel, by format family.
struct layout {
    int r, g, b;
};
constexpr layout kARGBLayout{1, 2, 3};
constexpr layout kRGBALayout{0, 1, 2};

// Where R, G, B and A go in a destination pixel of each order.
struct placement {
    int r, g, b, a;
};
constexpr placement kToARGB{1, 2, 3, 0}, kToRGBA{0, 1, 2, 3}, kToABGR{3, 2, 1, 0}, kToBGRA{2, 1, 0, 3};

// One row; source layout and destination order are fixed at compile time
// so that the loop is plain loads, conversions and byte stores.
template <class Channel, layout In, placement Out, class Convert>
void convertRow(uint8_t const* src, uint8_t* dst, uint64_t width, Convert convert) {
    for (uint64_t x = 0; x < width; ++x, src += 4 * sizeof(Channel), dst += 4) {
        Channel c[4];
        std::memcpy(c, src, sizeof c);
        dst[Out.r] = convert(c[In.r]);
        dst[Out.g] = convert(c[In.g]);
        dst[Out.b] = convert(c[In.b]);
        dst[Out.a] = 255;
    }
}

uint8_t same(uint8_t v) { return v; }

#if defined(__SSE2__)
// Float A, R, G, B rows, four pixels at a time: the same clamp, scale and
// truncation as fromFloat, then the bytes placed by shuffles.
template <placement Out>
void convertFloatARGBRow(uint8_t const* src, uint8_t* dst, uint64_t width) {
    __m128 const zero = _mm_setzero_ps(), one = _mm_set1_ps(1.f), scale = _mm_set1_ps(255.f);
    auto channels = [&](uint8_t const* p) {
        __m128 v = _mm_loadu_ps(reinterpret_cast<float const*>(p));
        v = _mm_max_ps(v, zero);  // NaN gives the second operand: 0
        v = _mm_min_ps(v, one);
        return _mm_cvttps_epi32(_mm_mul_ps(v, scale));
    };
    uint64_t x = 0;
    for (; x + 4 <= width; x += 4, src += 64, dst += 16) {
        __m128i const lo = _mm_packs_epi32(channels(src), channels(src + 16));
        __m128i const hi = _mm_packs_epi32(channels(src + 32), channels(src + 48));
        // Each 32-bit lane now holds the bytes A, R, G, B in memory order.
        __m128i v = _mm_packus_epi16(lo, hi);
        if constexpr (Out.a == 0 && Out.r == 1) {  // A, R, G, B
            v = _mm_or_si128(v, _mm_set1_epi32(0x000000FF));
        } else if constexpr (Out.r == 0) {  // R, G, B, A
            v = _mm_or_si128(_mm_srli_epi32(v, 8), _mm_set1_epi32(static_cast<int>(0xFF000000u)));
        } else {
            // Byte reversal of each lane: B, G, R, A.
            v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
            v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
            if constexpr (Out.b == 0)  // B, G, R, A
                v = _mm_or_si128(v, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
            else  // A, B, G, R
                v = _mm_or_si128(_mm_slli_epi32(v, 8), _mm_set1_epi32(0x000000FF));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
    }
    convertRow<float, kARGBLayout, Out>(src, dst, width - x, fromFloat);
}
#endif

template <placement Out>
void convertRows(image const& img, uint8_t* dst, std::size_t dst_stride) {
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
            convertRow<uint8_t, kARGBLayout, Out>(row, to, width, same);
            break;
        case format_rgba8:
            convertRow<uint8_t, kRGBALayout, Out>(row, to, width, same);
            break;
        case format_argb16:
            convertRow<uint16_t, kARGBLayout, Out>(row, to, width, from16);
            break;
        case format_rgba16:
            convertRow<uint16_t, kRGBALayout, Out>(row, to, width, from16);
            break;
        case format_argb16_ae:
            convertRow<uint16_t, kARGBLayout, Out>(row, to, width, from16ae);
            break;
        case format_argb_float:
#if defined(__SSE2__)
            convertFloatARGBRow<Out>(row, to, width);
#else
            convertRow<float, kARGBLayout, Out>(row, to, width, fromFloat);
#endif
            break;
        case format_rgba_float:
            convertRow<float, kRGBALayout, Out>(row, to, width, fromFloat);
            break;
        default:
            break;
        }
    });
}

}  // namespace

void convert_to_8bit(image const& img, uint8_t* dst, std::size_t dst_stride,
                     IPlatformBitmapPixelAccess::PixelFormat order) {
    switch (order) {
    case IPlatformBitmapPixelAccess::kARGB:
        return convertRows<kToARGB>(img, dst, dst_stride);
    case IPlatformBitmapPixelAccess::kRGBA:
        return convertRows<kToRGBA>(img, dst, dst_stride);
    case IPlatformBitmapPixelAccess::kABGR:
        return convertRows<kToABGR>(img, dst, dst_stride);
    case IPlatformBitmapPixelAccess::kBGRA:
        return convertRows<kToBGRA>(img, dst, dst_stride);
    }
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

    // The shown bitmap is written again when it has the image's pixel size
    // and only the preview holds it: a new one of several megabytes would
    // be zero-filled and faulted in on every preview.
    SharedPointer<CBitmap> bitmap = preview->getBackground();
    bool const reuse = bitmap && bitmap->getNbReference() == 2 && bitmap->getPlatformBitmap() &&
                       bitmap->getPlatformBitmap()->getNbReference() == 1 &&
                       bitmap->getPlatformBitmap()->getSize() ==
                           CPoint(static_cast<CCoord>(img.width), static_cast<CCoord>(img.height));
    if (!reuse) bitmap = makeOwned<CBitmap>(static_cast<CCoord>(img.width), static_cast<CCoord>(img.height));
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
