// Host pixels to the effect's float ARGB and back. 8-bit white is 255, 16-bit
// white is the host's 32768, in both directions, so a pixel the effect leaves
// unchanged comes back with every code unchanged. Results are clamped to
// [0, 1] (a NaN to 0) and rounded to the nearest code.
#pragma once

#include "framework/value_types.h"
#include "pixel/convert.h"
#include "platform/aex/ae_effect.h"

namespace ov1::aex {

static_assert(sizeof(PF_Pixel8) == bytes_per_pixel(format_argb8));
static_assert(sizeof(PF_Pixel16) == bytes_per_pixel(format_argb16_ae));

inline argb_float to_float(PF_Pixel8 const& p) {
    return pixel::scalar::decode<format_argb8>(reinterpret_cast<unsigned char const*>(&p));
}

inline argb_float to_float(PF_Pixel16 const& p) {
    return pixel::scalar::decode<format_argb16_ae>(reinterpret_cast<unsigned char const*>(&p));
}

inline PF_Pixel8 to_pixel8(argb_float const& c) {
    PF_Pixel8 p;
    pixel::scalar::encode<format_argb8>(reinterpret_cast<unsigned char*>(&p), c);
    return p;
}

inline PF_Pixel16 to_pixel16(argb_float const& c) {
    PF_Pixel16 p;
    pixel::scalar::encode<format_argb16_ae>(reinterpret_cast<unsigned char*>(&p), c);
    return p;
}

}  // namespace ov1::aex
