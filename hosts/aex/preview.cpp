// The options dialog's preview images: downscaling the input frame by box
// averages, and running preview rows through the effect.
#include "hosts/aex/preview.h"

#include <vector>

#include "pixel/downscale.h"
#include "platform/dispatch/dispatch.h"

namespace ov1::aex {

namespace {

// The four formats that fill_preview is instantiated for; build_preview_image checks this first,
// so its switch can treat every format other than the first three as float RGBA.
bool readable_format(uint32_t format) {
    return format == format_argb8 || format == format_argb16_ae || format == format_argb_float ||
           format == format_rgba_float;
}

// Destination pixel (x, y) := the clamped average of its box of source
// pixels, summed in float (this loop sees every source pixel once); a box
// without pixels gives 0. Rows in parallel.
template <uint32_t Format>
void fill_preview(image& destination, image const& source, std::vector<pixel::box> const& columns,
                  std::vector<pixel::box> const& rows) {
    // The source's rows are given with their stride and bottom-up flag, so each box reads the rows
    // in picture order whichever way the pixels are stored.
    pixel::source_rows const from{source.data, source.height, static_cast<std::ptrdiff_t>(source.row_bytes),
                                  source.bottom_up != 0};
    // One task per destination row. Each task writes only its own output row and only reads the
    // shared box lists and the source, so the rows need no locking.
    platform::dispatch_apply(static_cast<std::size_t>(destination.height), [&](std::size_t y) {
        auto* out = reinterpret_cast<argb_float*>(pixel::picture_row(destination, y));
        // rows[y] is the vertical box of destination row y, and columns holds one horizontal box
        // for each destination x.
        pixel::sse2::box_mean_row<Format, float, 1>(from, rows[y], columns.data(), destination.width, {{out}});
    });
}

}  // namespace

rect preview_size(uint64_t width, uint64_t height) {
    // Both sides are at most the cap; a side below one pixel leaves no
    // preview at all.
    pixel::preview_extent const size = pixel::downscaled_size(width, height, preview_max_side);
    // These casts cannot overflow: both sides come back at most preview_max_side (1600).
    return {static_cast<int32_t>(size.width), static_cast<int32_t>(size.height)};
}

void describe_world(PF_EffectWorld const& world, image& out) {
    out.release();
    // A world without pixels or with a non-positive side leaves out released, that is, an empty
    // image.
    if (!world.data || world.width <= 0 || world.height <= 0) return;
    // FLOAT is tested before DEEP, so a world carrying both flags is read as float ARGB.
    uint32_t const format = (world.world_flags & PF_WorldFlag_FLOAT)  ? format_argb_float
                            : (world.world_flags & PF_WorldFlag_DEEP) ? format_argb16_ae
                                                                      : format_argb8;
    std::size_t const line = static_cast<std::size_t>(world.width) * bytes_per_pixel(format);
    // The stride must hold a whole line of pixels, and a negative stride is refused. For example,
    // an 8-bit world 100 pixels wide needs at least 400 row bytes, so 384 leaves out empty.
    if (world.rowbytes < 0 || static_cast<std::size_t>(world.rowbytes) < line) return;
    out.data = static_cast<uint8_t*>(world.data);
    out.width = static_cast<uint64_t>(world.width);
    out.height = static_cast<uint64_t>(world.height);
    out.row_bytes = static_cast<uint64_t>(world.rowbytes);
    out.format = format;
    out.bottom_up = 0;
    // Not owned: the pixels stay the host's world memory.
    out.owns_data = false;
}

bool build_preview_image(image& destination, image const& source) {
    destination.release();
    if (!source.data || !readable_format(source.format)) return false;
    if (source.row_bytes < source.width * bytes_per_pixel(source.format)) return false;
    rect const size = preview_size(source.width, source.height);
    // A source with a zero side, or one that scales down to nothing, ends here before anything is
    // allocated.
    if (size.width <= 0 || size.height <= 0) return false;

    auto const w = static_cast<std::size_t>(size.width);
    auto const h = static_cast<std::size_t>(size.height);
    std::size_t const row_bytes = w * sizeof(argb_float);
    // The rows are tightly packed and zero-initialised. A 1600 x 900 preview takes 1600 *
    // sizeof(argb_float) bytes per row, times 900.
    destination.data = new uint8_t[row_bytes * h]();
    destination.owns_data = true;
    destination.width = w;
    destination.height = h;
    destination.row_bytes = row_bytes;
    destination.format = format_argb_float;
    // The preview keeps the source's row order, so picture_row maps row y of both images to the
    // same picture line.
    destination.bottom_up = source.bottom_up;

    // The boxes of each axis are computed once and shared by every row task.
    std::vector<pixel::box> const columns = pixel::boxes(w, pixel::box_scale(source.width, w), source.width);
    std::vector<pixel::box> const rows = pixel::boxes(h, pixel::box_scale(source.height, h), source.height);
    switch (source.format) {
    case format_argb8: fill_preview<format_argb8>(destination, source, columns, rows); break;
    case format_argb16_ae: fill_preview<format_argb16_ae>(destination, source, columns, rows); break;
    case format_argb_float: fill_preview<format_argb_float>(destination, source, columns, rows); break;
    // Only float RGBA reaches the default branch, because readable_format has already refused
    // everything else.
    default: fill_preview<format_rgba_float>(destination, source, columns, rows); break;
    }
    return true;
}

// Nothing here is checked: y must be below source.height, and result must be at least as large as
// source.
void RenderPreviewRows(icomponent_v1& component, image const& source, image& result, std::size_t y) {
    auto const* in = reinterpret_cast<argb_float const*>(pixel::picture_row(source, y));
    auto* out = reinterpret_cast<argb_float*>(pixel::picture_row(result, y));
    auto const width = static_cast<int64_t>(source.width);
    auto const row = static_cast<int64_t>(y);
    // The component sees preview coordinates (x, y), not coordinates of the full frame.
    for (int64_t x = 0; x < width; ++x) component.process_pixel(x, row, in + x, out + x);
}

}  // namespace ov1::aex
