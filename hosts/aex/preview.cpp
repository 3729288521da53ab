// The options dialog's preview images: downscaling the input frame by box
// averages, and running preview rows through the effect.
#include "hosts/aex/preview.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "hosts/aex/pixel_convert.h"
#include "platform/dispatch/dispatch.h"

namespace ov1::aex {

namespace {

// Picture row i of an image, through its bottom-up flag.
template <class Byte>
Byte* picture_row(Byte* data, image const& img, std::size_t i) {
    std::size_t const row = img.bottom_up ? static_cast<std::size_t>(img.height) - 1 - i : i;
    return data + row * static_cast<std::size_t>(img.row_bytes);
}

template <uint32_t Format>
argb_float read_pixel(uint8_t const* row, std::size_t x) {
    if constexpr (Format == format_argb8) {
        PF_Pixel8 p;
        std::memcpy(&p, row + x * sizeof p, sizeof p);
        return to_float(p);
    } else if constexpr (Format == format_argb16_ae) {
        PF_Pixel16 p;
        std::memcpy(&p, row + x * sizeof p, sizeof p);
        return to_float(p);
    } else if constexpr (Format == format_argb_float) {
        argb_float p;
        std::memcpy(&p, row + x * sizeof p, sizeof p);
        return p;
    } else {  // format_rgba_float
        float c[4];
        std::memcpy(c, row + x * sizeof c, sizeof c);
        return {c[3], c[0], c[1], c[2]};
    }
}

bool readable_format(uint32_t format) {
    return format == format_argb8 || format == format_argb16_ae || format == format_argb_float ||
           format == format_rgba_float;
}

// The source cells [first, last) that destination cell i covers at scale s,
// cut at the source's size.
struct span {
    std::size_t first;
    std::size_t last;
};

std::vector<span> box_spans(std::size_t cells, float scale, std::size_t source_cells) {
    std::vector<span> spans(cells);
    for (std::size_t i = 0; i < cells; ++i) {
        auto const from = static_cast<std::size_t>(scale * static_cast<float>(i));
        auto const to = static_cast<std::size_t>(scale * static_cast<float>(i + 1));
        spans[i] = {std::min(from, source_cells), std::min(to, source_cells)};
    }
    return spans;
}

// Source size over preview size, at least 1 (a NaN gives 1).
float scale_factor(uint64_t source, int32_t preview) {
    float const s = static_cast<float>(source) / static_cast<float>(preview);
    return s >= 1.0f ? s : 1.0f;
}

// Destination pixel (x, y) := the clamped average of its box of source
// pixels; a box without pixels stays 0. Rows in parallel.
template <uint32_t Format>
void fill_preview(image& destination, image const& source, std::vector<span> const& columns,
                  std::vector<span> const& rows) {
    std::size_t const w = static_cast<std::size_t>(destination.width);
    platform::dispatch_apply(static_cast<std::size_t>(destination.height), [&](std::size_t y) {
        auto* out = reinterpret_cast<argb_float*>(picture_row(destination.data, destination, y));
        span const r = rows[y];
        for (std::size_t x = 0; x < w; ++x) {
            span const c = columns[x];
            std::size_t const count = (r.last - r.first) * (c.last - c.first);
            if (count == 0) continue;
            // Plain float sums: this loop sees every source pixel once.
            float a = 0.0f, red = 0.0f, green = 0.0f, blue = 0.0f;
            for (std::size_t sy = r.first; sy < r.last; ++sy) {
                uint8_t const* line = picture_row(static_cast<uint8_t const*>(source.data), source, sy);
                for (std::size_t sx = c.first; sx < c.last; ++sx) {
                    argb_float const p = read_pixel<Format>(line, sx);
                    a += p.a;
                    red += p.r;
                    green += p.g;
                    blue += p.b;
                }
            }
            float const n = static_cast<float>(count);
            out[x] = {unit_clamp(a / n), unit_clamp(red / n), unit_clamp(green / n), unit_clamp(blue / n)};
        }
    });
}

}  // namespace

rect preview_size(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0) return {0, 0};
    float const w_src = static_cast<float>(width);
    float const h_src = static_cast<float>(height);
    float const aspect = w_src / h_src;
    float const cap = static_cast<float>(preview_max_side);
    float w = 0.0f, h = 0.0f;
    if (h_src < w_src) {
        w = std::min(w_src, cap);
        h = std::trunc(w / aspect);
    } else {
        h = std::min(h_src, cap);
        w = std::trunc(aspect * h);
    }
    // Both sides are at most the cap here; a side below one pixel (or not a
    // number) leaves no preview at all.
    if (!(w >= 1.0f) || !(h >= 1.0f)) return {0, 0};
    return {static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

void describe_world(PF_EffectWorld const& world, image& out) {
    out.release();
    if (!world.data || world.width <= 0 || world.height <= 0) return;
    uint32_t const format = (world.world_flags & PF_WorldFlag_FLOAT)  ? format_argb_float
                            : (world.world_flags & PF_WorldFlag_DEEP) ? format_argb16_ae
                                                                      : format_argb8;
    std::size_t const line = static_cast<std::size_t>(world.width) * bytes_per_pixel(format);
    if (world.rowbytes < 0 || static_cast<std::size_t>(world.rowbytes) < line) return;
    out.data = static_cast<uint8_t*>(world.data);
    out.width = static_cast<uint64_t>(world.width);
    out.height = static_cast<uint64_t>(world.height);
    out.row_bytes = static_cast<uint64_t>(world.rowbytes);
    out.format = format;
    out.bottom_up = 0;
    out.owns_data = false;
}

bool build_preview_image(image& destination, image const& source) {
    destination.release();
    if (!source.data || !readable_format(source.format)) return false;
    if (source.row_bytes < source.width * bytes_per_pixel(source.format)) return false;
    rect const size = preview_size(source.width, source.height);
    if (size.width <= 0 || size.height <= 0) return false;

    auto const w = static_cast<std::size_t>(size.width);
    auto const h = static_cast<std::size_t>(size.height);
    std::size_t const row_bytes = w * sizeof(argb_float);
    destination.data = new uint8_t[row_bytes * h]();
    destination.owns_data = true;
    destination.width = w;
    destination.height = h;
    destination.row_bytes = row_bytes;
    destination.format = format_argb_float;
    destination.bottom_up = source.bottom_up;

    std::vector<span> const columns =
        box_spans(w, scale_factor(source.width, size.width), static_cast<std::size_t>(source.width));
    std::vector<span> const rows =
        box_spans(h, scale_factor(source.height, size.height), static_cast<std::size_t>(source.height));
    switch (source.format) {
    case format_argb8: fill_preview<format_argb8>(destination, source, columns, rows); break;
    case format_argb16_ae: fill_preview<format_argb16_ae>(destination, source, columns, rows); break;
    case format_argb_float: fill_preview<format_argb_float>(destination, source, columns, rows); break;
    default: fill_preview<format_rgba_float>(destination, source, columns, rows); break;
    }
    return true;
}

void RenderPreviewRows(icomponent_v1& component, image const& source, image& result, std::size_t y) {
    auto const* in = reinterpret_cast<argb_float const*>(picture_row(static_cast<uint8_t const*>(source.data), source, y));
    auto* out = reinterpret_cast<argb_float*>(picture_row(result.data, result, y));
    auto const width = static_cast<int64_t>(source.width);
    auto const row = static_cast<int64_t>(y);
    for (int64_t x = 0; x < width; ++x) component.process_pixel(x, row, in + x, out + x);
}

}  // namespace ov1::aex
