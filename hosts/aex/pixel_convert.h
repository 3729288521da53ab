// Host pixels to the effect's float ARGB and back. 8-bit white is 255, 16-bit
// white is the host's 32768, in both directions, so a pixel the effect leaves
// unchanged comes back with every code unchanged. Results are clamped to
// [0, 1] (a NaN to 0) and rounded to the nearest code.
#pragma once

#include "framework/value_types.h"
#include "platform/aex/ae_effect.h"

namespace ov1::aex {

inline constexpr float white8 = 255.0f;
inline constexpr float white16 = 32768.0f;
inline constexpr float inv_white8 = 1.0f / white8;
inline constexpr float inv_white16 = 1.0f / white16;

// [0, 1]; NaN gives 0.
inline float unit_clamp(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

inline argb_float to_float(PF_Pixel8 const& p) {
    return {p.alpha * inv_white8, p.red * inv_white8, p.green * inv_white8, p.blue * inv_white8};
}

inline argb_float to_float(PF_Pixel16 const& p) {
    return {p.alpha * inv_white16, p.red * inv_white16, p.green * inv_white16, p.blue * inv_white16};
}

inline A_u_char to_code8(float v) { return static_cast<A_u_char>(unit_clamp(v) * white8 + 0.5f); }
inline A_u_short to_code16(float v) { return static_cast<A_u_short>(unit_clamp(v) * white16 + 0.5f); }

inline PF_Pixel8 to_pixel8(argb_float const& c) { return {to_code8(c.a), to_code8(c.r), to_code8(c.g), to_code8(c.b)}; }

inline PF_Pixel16 to_pixel16(argb_float const& c) {
    return {to_code16(c.a), to_code16(c.r), to_code16(c.g), to_code16(c.b)};
}

}  // namespace ov1::aex
