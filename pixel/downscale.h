// The box-mean downscale of the editor previews: the preview's size, the
// boxes of source pixels behind each preview pixel, and preview rows of
// clamped box means. A mean sums either in double (the OpenFX editor) or in
// float (the After Effects options dialog); each keeps its own bits. Each
// row has its scalar form and an SSE2 form with the same bits.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "pixel/convert.h"
#include "pixel/format.h"

namespace ov1::pixel {

struct preview_extent {
    uint64_t width;
    uint64_t height;
};

// The downscaled size of a width x height picture: the longer side capped at
// `longest`, the other one following the aspect in single precision and
// truncated. 0 x 0 when the picture has no pixels or a side comes out below
// one pixel.
inline preview_extent downscaled_size(uint64_t width, uint64_t height, uint64_t longest) {
    if (width == 0 || height == 0) return {0, 0};
    float const w_src = static_cast<float>(width);
    float const h_src = static_cast<float>(height);
    float const aspect = w_src / h_src;
    float const cap = static_cast<float>(longest);
    float w = 0.0f, h = 0.0f;
    if (h_src < w_src) {
        w = std::min(w_src, cap);
        h = std::trunc(w / aspect);
    } else {
        h = std::min(h_src, cap);
        w = std::trunc(aspect * h);
    }
    if (!(w >= 1.0f) || !(h >= 1.0f)) return {0, 0};  // also NaN
    return {static_cast<uint64_t>(w), static_cast<uint64_t>(h)};
}

// Source cells per preview cell, at least 1 (NaN gives 1).
inline float box_scale(uint64_t source_cells, uint64_t cells) {
    float const s = static_cast<float>(source_cells) / static_cast<float>(cells);
    return s >= 1.0f ? s : 1.0f;
}

// The source cells [first, last) of preview cell i.
struct box {
    int64_t first;
    int64_t last;
};

// Box i at `scale` source cells per cell, cut at the source's size.
inline box box_at(uint64_t i, float scale, uint64_t source_cells) {
    auto const from = static_cast<int64_t>(scale * static_cast<float>(i));
    auto const to = static_cast<int64_t>(scale * static_cast<float>(i + 1));
    auto const end = static_cast<int64_t>(source_cells);
    return {std::min(from, end), std::min(to, end)};
}

inline std::vector<box> boxes(uint64_t cells, float scale, uint64_t source_cells) {
    std::vector<box> out(cells);
    for (uint64_t i = 0; i < cells; ++i) out[i] = box_at(i, scale, source_cells);
    return out;
}

// The picture the downscale reads, row y counted from the top.
struct source_rows {
    unsigned char const* base;  // memory row 0
    uint64_t height;
    std::ptrdiff_t row_bytes;  // negative when rows run backwards
    bool bottom_up;

    unsigned char const* row(uint64_t y) const { return picture_row(base, height, row_bytes, bottom_up, y); }
};

// Preview rows that receive the same pixels. Streaming stores go straight
// to memory; they need rows aligned to 16 bytes.
template <std::size_t N>
struct row_targets {
    std::array<argb_float*, N> rows;
    bool streaming = false;
};

namespace scalar {

// The mean of each channel over the box, summed in Sum pixel after pixel,
// row after row, divided by the pixel count and clamped to [0, 1] (NaN as
// 0); 0 for a box without pixels.
template <uint32_t Format, class Sum>
argb_float box_mean(source_rows const& src, box rows, box columns) {
    static_assert(std::is_same_v<Sum, double> || std::is_same_v<Sum, float>);
    int64_t const count = std::max<int64_t>(0, rows.last - rows.first) * std::max<int64_t>(0, columns.last - columns.first);
    if (count <= 0) return {0.0f, 0.0f, 0.0f, 0.0f};
    Sum a = 0, r = 0, g = 0, b = 0;
    for (int64_t y = rows.first; y < rows.last; ++y) {
        unsigned char const* row = src.row(static_cast<uint64_t>(y));
        for (int64_t x = columns.first; x < columns.last; ++x) {
            argb_float const p = decode<Format>(row + x * static_cast<int64_t>(bytes_per_pixel(Format)));
            a += p.a;
            r += p.r;
            g += p.g;
            b += p.b;
        }
    }
    Sum const n = static_cast<Sum>(count);
    return {pixel::clamp_unit(static_cast<float>(a / n)), pixel::clamp_unit(static_cast<float>(r / n)),
            pixel::clamp_unit(static_cast<float>(g / n)), pixel::clamp_unit(static_cast<float>(b / n))};
}

// One preview row of box means over the source rows `rows`, column x over
// columns[x].
template <uint32_t Format, class Sum, std::size_t N>
void box_mean_row(source_rows const& src, box rows, box const* columns, uint64_t width, row_targets<N> const& to) {
    for (uint64_t x = 0; x < width; ++x) {
        argb_float const v = box_mean<Format, Sum>(src, rows, columns[x]);
        for (argb_float* row : to.rows) row[x] = v;
    }
}

// One preview row when every box is one source pixel: the pixel clamped, the
// same bits as its box mean.
template <uint32_t Format, std::size_t N>
void clamped_row(unsigned char const* src, uint64_t width, row_targets<N> const& to) {
    for (uint64_t x = 0; x < width; ++x) {
        argb_float const v = clamp_unit(decode<Format>(src + x * bytes_per_pixel(Format)));
        for (argb_float* row : to.rows) row[x] = v;
    }
}

}  // namespace scalar

#if defined(__SSE2__)
namespace sse2 {

template <std::size_t N>
inline void put(row_targets<N> const& to, uint64_t x, __m128 v) {
    if (to.streaming) {
        for (argb_float* row : to.rows) _mm_stream_ps(&row[x].a, v);
    } else {
        for (argb_float* row : to.rows) _mm_storeu_ps(&row[x].a, v);
    }
}

// This thread's streaming stores land before the row counts as written.
template <std::size_t N>
inline void finish(row_targets<N> const& to) {
    if (to.streaming) _mm_sfence();
}

// scalar::box_mean in A, R, G, B lanes. Double sums keep two channels in
// each register, each lane its own sum, so the sums are those of one channel
// at a time.
template <uint32_t Format, class Sum>
inline __m128 box_mean(source_rows const& src, box rows, box columns) {
    static_assert(std::is_same_v<Sum, double> || std::is_same_v<Sum, float>);
    constexpr int64_t bpp = static_cast<int64_t>(bytes_per_pixel(Format));
    int64_t const count = std::max<int64_t>(0, rows.last - rows.first) * std::max<int64_t>(0, columns.last - columns.first);
    if (count <= 0) return _mm_setzero_ps();
    if constexpr (std::is_same_v<Sum, double>) {
        __m128d ar = _mm_setzero_pd();
        __m128d gb = _mm_setzero_pd();
        for (int64_t y = rows.first; y < rows.last; ++y) {
            unsigned char const* row = src.row(static_cast<uint64_t>(y));
            for (int64_t x = columns.first; x < columns.last; ++x) {
                __m128 const v = decode<Format>(row + x * bpp);
                ar = _mm_add_pd(ar, _mm_cvtps_pd(v));
                gb = _mm_add_pd(gb, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
            }
        }
        __m128d const n = _mm_set1_pd(static_cast<double>(count));
        return clamp_unit(_mm_movelh_ps(_mm_cvtpd_ps(_mm_div_pd(ar, n)), _mm_cvtpd_ps(_mm_div_pd(gb, n))));
    } else {
        __m128 sum = _mm_setzero_ps();
        for (int64_t y = rows.first; y < rows.last; ++y) {
            unsigned char const* row = src.row(static_cast<uint64_t>(y));
            for (int64_t x = columns.first; x < columns.last; ++x) sum = _mm_add_ps(sum, decode<Format>(row + x * bpp));
        }
        return clamp_unit(_mm_div_ps(sum, _mm_set1_ps(static_cast<float>(count))));
    }
}

template <uint32_t Format, class Sum, std::size_t N>
void box_mean_row(source_rows const& src, box rows, box const* columns, uint64_t width, row_targets<N> const& to) {
    for (uint64_t x = 0; x < width; ++x) put(to, x, box_mean<Format, Sum>(src, rows, columns[x]));
    finish(to);
}

template <uint32_t Format, std::size_t N>
void clamped_row(unsigned char const* src, uint64_t width, row_targets<N> const& to) {
    constexpr uint64_t bpp = bytes_per_pixel(Format);
    for (uint64_t x = 0; x < width; ++x) put(to, x, clamp_unit(decode<Format>(src + x * bpp)));
    finish(to);
}

}  // namespace sse2
#endif

}  // namespace ov1::pixel
