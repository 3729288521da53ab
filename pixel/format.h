// Pixel formats of ov1::image, the float pixel every conversion works in, and
// where a picture row lies in memory. No intrinsics here: this header goes
// everywhere the image type goes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ov1 {

// One pixel or LUT entry, alpha first.
struct argb_float {
    float a;
    float r;
    float g;
    float b;
};

// Pixel formats of ov1::image.
enum image_format : uint32_t {
    format_argb8 = 0,
    format_argb16 = 1,       // 65535 is white
    format_argb16_ae = 2,    // 32768 is white
    format_argb_float = 3,
    format_rgba8 = 4,
    format_rgba16 = 5,
    format_rgba_float = 6,
    format_none = 0xFFFFFFFFu,
};

namespace pixel {

enum class channel_kind { none, u8, u16, f32 };

// How a format stores its four channels.
//
// The alpha-first code formats are the After Effects host's: their codes
// are scaled by the reciprocal of white and rounded back by adding one half
// and truncating. The RGBA code formats are OpenFX's: codes are divided by
// white and rounded back half up from the exact fraction. Each host's frames
// keep the arithmetic they have always had, bit for bit.
struct layout {
    channel_kind kind;
    bool alpha_first;
    float white;  // the code of 1.0; 1 for floats
};

constexpr layout layout_of(uint32_t format) {
    switch (format) {
    case format_argb8: return {channel_kind::u8, true, 255.0f};
    case format_argb16: return {channel_kind::u16, true, 65535.0f};
    case format_argb16_ae: return {channel_kind::u16, true, 32768.0f};
    case format_argb_float: return {channel_kind::f32, true, 1.0f};
    case format_rgba8: return {channel_kind::u8, false, 255.0f};
    case format_rgba16: return {channel_kind::u16, false, 65535.0f};
    case format_rgba_float: return {channel_kind::f32, false, 1.0f};
    default: return {channel_kind::none, true, 0.0f};
    }
}

// Bytes per pixel of a format, 0 for no or an unknown format.
constexpr std::size_t bytes_per_pixel(uint32_t format) {
    switch (layout_of(format).kind) {
    case channel_kind::u8: return 4;
    case channel_kind::u16: return 8;
    case channel_kind::f32: return 16;
    default: return 0;
    }
}

// The memory row of picture row y (counted from the top) of an image of
// `height` rows.
constexpr uint64_t memory_row(uint64_t y, uint64_t height, bool bottom_up) {
    return bottom_up ? height - 1 - y : y;
}

// Memory row `row` of pixels starting at `base`, `row_bytes` apart (negative
// when rows run backwards through memory).
template <class Byte>
Byte* row_at(Byte* base, int64_t row, std::ptrdiff_t row_bytes) {
    return base + static_cast<std::ptrdiff_t>(row) * row_bytes;
}

// Picture row y of pixels starting at `base`, through the bottom-up flag.
template <class Byte>
Byte* picture_row(Byte* base, uint64_t height, std::ptrdiff_t row_bytes, bool bottom_up, uint64_t y) {
    return row_at(base, static_cast<int64_t>(memory_row(y, height, bottom_up)), row_bytes);
}

// Picture row y of an image (anything with data, height, row_bytes and
// bottom_up, as ov1::image).
template <class Image>
auto* picture_row(Image const& img, uint64_t y) {
    return picture_row(img.data, img.height, static_cast<std::ptrdiff_t>(img.row_bytes), img.bottom_up != 0, y);
}

}  // namespace pixel

using pixel::bytes_per_pixel;

}  // namespace ov1
