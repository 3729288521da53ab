// Pixels of every format to the float A, R, G, B the effect works in and
// back, the clamps, and the opaque 8-bit rows the editor displays. Each
// conversion has its plain scalar form and, beside it, an SSE2 form that
// gives the same bits for every input, NaN, infinities, signed zeros and
// subnormals included.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pixel/format.h"

namespace ov1::pixel {

template <uint32_t Format>
using channel_of = std::conditional_t<layout_of(Format).kind == channel_kind::u8, uint8_t,
                                      std::conditional_t<layout_of(Format).kind == channel_kind::u16, uint16_t, float>>;

template <uint32_t Format>
constexpr bool is_float_format = layout_of(Format).kind == channel_kind::f32;

// [0, 1]; NaN gives 0, a zero of either sign +0.
inline float clamp_unit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// [0, 1] with NaN and -0 passed on as they are.
inline float clamp_unit_passing_nan(float v) {
    float const m = 0.0f > v ? 0.0f : v;
    return 1.0f < m ? 1.0f : m;
}

// The float value of one code of a code format (see layout).
template <uint32_t Format>
inline float code_value(uint32_t code) {
    constexpr layout l = layout_of(Format);
    static_assert(l.kind == channel_kind::u8 || l.kind == channel_kind::u16);
    if constexpr (l.alpha_first)
        return static_cast<float>(code) * (1.0f / l.white);
    else
        return static_cast<float>(code) / l.white;
}

// The code of a value of a code format: clamped to [0, 1] (NaN as 0), then
// rounded as the format's host rounds (see layout).
template <uint32_t Format>
inline channel_of<Format> code_of(float v) {
    constexpr layout l = layout_of(Format);
    static_assert(l.kind == channel_kind::u8 || l.kind == channel_kind::u16);
    float const t = clamp_unit(v) * l.white;
    if constexpr (l.alpha_first) {
        return static_cast<channel_of<Format>>(static_cast<int32_t>(t + 0.5f));
    } else {
        auto const i = static_cast<int32_t>(t);
        return static_cast<channel_of<Format>>(i + (t - static_cast<float>(i) >= 0.5f ? 1 : 0));
    }
}

// The 8-bit display code of one channel: 8-bit codes as they are, 16-bit
// codes truncated (32768-white ones capped at white first), floats clamped
// to [0, 1] (NaN as 0) and truncated.
template <uint32_t Format>
inline uint8_t display_code(channel_of<Format> c) {
    if constexpr (layout_of(Format).kind == channel_kind::u8) {
        return c;
    } else if constexpr (Format == format_argb16_ae) {
        return static_cast<uint8_t>(std::min(c, uint16_t{32768}) * 0.007781982421875f);
    } else if constexpr (layout_of(Format).kind == channel_kind::u16) {
        return static_cast<uint8_t>(c * 0.00390625f);
    } else {
        return static_cast<uint8_t>(static_cast<int32_t>(clamp_unit(c) * 255.0f));
    }
}

// The values of every code of a code format, for loops where a lookup is
// cheaper than the division; the same bits as code_value.
template <uint32_t Format>
struct code_table {
    std::array<float, layout_of(Format).kind == channel_kind::u8 ? 256 : 65536> value;

    code_table() {
        for (std::size_t c = 0; c < value.size(); ++c) value[c] = code_value<Format>(static_cast<uint32_t>(c));
    }

    argb_float decode(unsigned char const* p) const {
        channel_of<Format> c[4];
        std::memcpy(c, p, sizeof c);
        if constexpr (layout_of(Format).alpha_first)
            return {value[c[0]], value[c[1]], value[c[2]], value[c[3]]};
        else
            return {value[c[3]], value[c[0]], value[c[1]], value[c[2]]};
    }
};

// Where R, G, B and A go in an opaque 8-bit destination pixel.
struct placement {
    int r, g, b, a;
};
inline constexpr placement place_argb{1, 2, 3, 0}, place_rgba{0, 1, 2, 3}, place_abgr{3, 2, 1, 0},
    place_bgra{2, 1, 0, 3};

namespace scalar {

// The pixel at p as A, R, G, B, not clamped.
template <uint32_t Format>
inline argb_float decode(unsigned char const* p) {
    channel_of<Format> c[4];
    std::memcpy(c, p, sizeof c);
    float v[4];
    for (int k = 0; k < 4; ++k) {
        if constexpr (is_float_format<Format>)
            v[k] = c[k];
        else
            v[k] = code_value<Format>(c[k]);
    }
    if constexpr (layout_of(Format).alpha_first)
        return {v[0], v[1], v[2], v[3]};
    else
        return {v[3], v[0], v[1], v[2]};
}

// Writes `argb` at p: codes through code_of, floats as they are.
template <uint32_t Format>
inline void encode(unsigned char* p, argb_float const& argb) {
    float const v[4] = {argb.a, argb.r, argb.g, argb.b};
    constexpr int first = layout_of(Format).alpha_first ? 0 : 1;  // memory channel k is v[(k + first) % 4]
    channel_of<Format> c[4];
    for (int k = 0; k < 4; ++k) {
        if constexpr (is_float_format<Format>)
            c[k] = v[(k + first) % 4];
        else
            c[k] = code_of<Format>(v[(k + first) % 4]);
    }
    std::memcpy(p, c, sizeof c);
}

inline argb_float clamp_unit(argb_float const& v) {
    return {pixel::clamp_unit(v.a), pixel::clamp_unit(v.r), pixel::clamp_unit(v.g), pixel::clamp_unit(v.b)};
}

inline argb_float clamp_unit_passing_nan(argb_float const& v) {
    return {pixel::clamp_unit_passing_nan(v.a), pixel::clamp_unit_passing_nan(v.r),
            pixel::clamp_unit_passing_nan(v.g), pixel::clamp_unit_passing_nan(v.b)};
}

// One row of `width` pixels as opaque 8-bit pixels placed by Out.
template <uint32_t Format, placement Out>
void opaque8_row(unsigned char const* src, uint8_t* dst, uint64_t width) {
    constexpr int r = layout_of(Format).alpha_first ? 1 : 0;
    for (uint64_t x = 0; x < width; ++x, src += bytes_per_pixel(Format), dst += 4) {
        channel_of<Format> c[4];
        std::memcpy(c, src, sizeof c);
        dst[Out.r] = display_code<Format>(c[r]);
        dst[Out.g] = display_code<Format>(c[r + 1]);
        dst[Out.b] = display_code<Format>(c[r + 2]);
        dst[Out.a] = 255;
    }
}

}  // namespace scalar

#if defined(__SSE2__)
namespace sse2 {

// The same as pixel::clamp_unit lane by lane: maxps answers its second
// operand (0) for NaN and for a zero of either sign.
inline __m128 clamp_unit(__m128 v) { return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f)); }

// The same as pixel::clamp_unit_passing_nan: with the constant first, maxps
// and minps answer x itself when x is NaN or -0.
inline __m128 clamp_unit_passing_nan(__m128 v) {
    return _mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_setzero_ps(), v));
}

// Memory channel order to A, R, G, B lanes and back.
template <uint32_t Format>
inline __m128 to_argb_lanes(__m128 v) {
    if constexpr (layout_of(Format).alpha_first) return v;
    else return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 1, 0, 3));
}
template <uint32_t Format>
inline __m128 from_argb_lanes(__m128 v) {
    if constexpr (layout_of(Format).alpha_first) return v;
    else return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 3, 2, 1));
}

// scalar::decode in A, R, G, B lanes.
template <uint32_t Format>
inline __m128 decode(unsigned char const* p) {
    constexpr layout l = layout_of(Format);
    __m128 v;
    if constexpr (l.kind == channel_kind::f32) {
        v = _mm_loadu_ps(reinterpret_cast<float const*>(p));
    } else {
        __m128i const zero = _mm_setzero_si128();
        __m128i codes;
        if constexpr (l.kind == channel_kind::u8) {
            int32_t bits;
            std::memcpy(&bits, p, sizeof bits);
            codes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), zero), zero);
        } else {
            codes = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<__m128i const*>(p)), zero);
        }
        __m128 const f = _mm_cvtepi32_ps(codes);
        if constexpr (l.alpha_first)
            v = _mm_mul_ps(f, _mm_set1_ps(1.0f / l.white));
        else
            v = _mm_div_ps(f, _mm_set1_ps(l.white));
    }
    return to_argb_lanes<Format>(v);
}

// code_of on four lanes, as 32-bit integers.
template <uint32_t Format>
inline __m128i codes_of(__m128 v) {
    constexpr layout l = layout_of(Format);
    __m128 const t = _mm_mul_ps(clamp_unit(v), _mm_set1_ps(l.white));
    if constexpr (l.alpha_first) {
        return _mm_cvttps_epi32(_mm_add_ps(t, _mm_set1_ps(0.5f)));
    } else {
        // t - trunc(t) is exact, so the rounding is too.
        __m128i const i = _mm_cvttps_epi32(t);
        __m128 const up = _mm_cmpge_ps(_mm_sub_ps(t, _mm_cvtepi32_ps(i)), _mm_set1_ps(0.5f));
        return _mm_sub_epi32(i, _mm_castps_si128(up));  // the mask is -1 where rounding up
    }
}

// scalar::encode from A, R, G, B lanes.
template <uint32_t Format>
inline void encode(unsigned char* p, __m128 argb) {
    constexpr layout l = layout_of(Format);
    __m128 const v = from_argb_lanes<Format>(argb);
    if constexpr (l.kind == channel_kind::f32) {
        _mm_storeu_ps(reinterpret_cast<float*>(p), v);
    } else if constexpr (l.kind == channel_kind::u8) {
        __m128i const c = codes_of<Format>(v);
        __m128i const w = _mm_packs_epi32(c, c);  // 0..255 fits both packs
        int32_t const bytes = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
        std::memcpy(p, &bytes, 4);
    } else {
        // 0..65535 does not fit a signed pack: bias into it and back.
        __m128i const c = _mm_sub_epi32(codes_of<Format>(v), _mm_set1_epi32(32768));
        __m128i const w = _mm_xor_si128(_mm_packs_epi32(c, c), _mm_set1_epi16(static_cast<short>(0x8000)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), w);
    }
}

inline __m128 load(argb_float const& v) { return _mm_loadu_ps(&v.a); }
inline void store(argb_float& to, __m128 v) { _mm_storeu_ps(&to.a, v); }

// scalar::opaque8_row, four pixels at a time for float A, R, G, B rows: the
// same clamp, scale and truncation, then the bytes placed by shuffles. Other
// formats take the scalar row.
template <uint32_t Format, placement Out>
void opaque8_row(unsigned char const* src, uint8_t* dst, uint64_t width) {
    uint64_t x = 0;
    if constexpr (Format == format_argb_float) {
        __m128 const scale = _mm_set1_ps(255.f);
        auto channels = [&](unsigned char const* p) {
            return _mm_cvttps_epi32(_mm_mul_ps(clamp_unit(_mm_loadu_ps(reinterpret_cast<float const*>(p))), scale));
        };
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
    }
    scalar::opaque8_row<Format, Out>(src, dst, width - x);
}

}  // namespace sse2
#endif

// The forms the plug-ins run: SSE2 where the compiler targets it.
#if defined(__SSE2__)
namespace fast = sse2;
#else
namespace fast = scalar;
#endif

}  // namespace ov1::pixel
