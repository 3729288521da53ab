// Value types, identifiers and the image copy; also the interface ids of the
// framework classes, set during static initialisation.
#include "framework/value_types.h"

#include <cmath>
#include <cstring>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "platform/dispatch/dispatch.h"

namespace ov1 {

uid invalid_uid = uid_from_name_c("invalid_id", 10);

argb_float operator+(argb_float const& x, argb_float const& y) {
    return {x.a + y.a, x.r + y.r, x.g + y.g, x.b + y.b};
}

argb_float operator-(argb_float const& x, argb_float const& y) {
    return {x.a - y.a, x.r - y.r, x.g - y.g, x.b - y.b};
}

argb_float operator*(argb_float const& x, float s) { return {x.a * s, x.r * s, x.g * s, x.b * s}; }

bool operator==(argb_float const& x, argb_float const& y) {
    return x.a == y.a && x.r == y.r && x.g == y.g && x.b == y.b;
}

bool operator!=(argb_float const& x, argb_float const& y) { return !(x == y); }

uid uid_from_name(std::string const& name) { return uid_from_name_c(name.data(), name.size()); }

param_value make_empty_param_value() {
    param_value v;
    std::memset(&v, 0, sizeof v);
    v.type = param_type::none;
    return v;
}

bool param_values_equal(param_type type, param_union const& x, param_union const& y) {
    switch (type) {
    case param_type::continuous:
        return x.f == y.f;
    case param_type::integral:
        return x.i == y.i;
    case param_type::boolean: {
        uint8_t bx, by;
        std::memcpy(&bx, &x, 1);
        std::memcpy(&by, &y, 1);
        return bx == by;
    }
    case param_type::color:
        return x.c.a == y.c.a && x.c.r == y.c.r && x.c.g == y.c.g && x.c.b == y.c.b;
    default:
        return true;
    }
}

void image::release() {
    if (owns_data) delete[] data;
    data = nullptr;
    width = height = row_bytes = 0;
    format = format_none;
    owns_data = false;
}

image::~image() {
    if (owns_data) delete[] data;
}

image& image::operator=(image const& src) {
    if (this == &src) return *this;
    std::size_t const bpp = bytes_per_pixel(src.format);
    // A source without a valid format holds no pixels: the destination ends
    // up empty, and nothing is read from the source.
    if (bpp == 0 || src.data == nullptr || src.width == 0 || src.height == 0) {
        uint32_t const flag = src.bottom_up;
        release();
        bottom_up = flag;
        return *this;
    }
    // Sizes beyond what memory can hold, or rows the source says are shorter
    // than its packed pixels, cannot be copied.
    if (src.width > SIZE_MAX / bpp || src.height > SIZE_MAX / (src.width * bpp))
        throw std::bad_alloc();
    uint64_t const packed = src.width * bpp;
    if (src.row_bytes < packed) throw std::invalid_argument("image row bytes shorter than its pixels");

    bottom_up = src.bottom_up;
    bool const keep = owns_data && data != nullptr && data != src.data && width == src.width &&
                      height == src.height && format == src.format;
    uint8_t* old = nullptr;
    bool old_owned = false;
    if (!keep) {
        // The new buffer is made before the old one goes, so that a source
        // sharing our buffer is still readable during the copy.
        uint8_t* fresh = new uint8_t[packed * src.height]();
        old = data;
        old_owned = owns_data;
        data = fresh;
        owns_data = true;
        width = src.width;
        height = src.height;
        format = src.format;
        row_bytes = packed;
    }
    uint8_t const* const from = src.data;
    uint64_t const from_stride = src.row_bytes;
    uint8_t* const to = data;
    uint64_t const to_stride = row_bytes;
    uint64_t const h = height;
    // Both images have the same orientation now, so memory row i goes to
    // memory row i.
    platform::dispatch_apply(h, [&](std::size_t i) {
        std::memcpy(to + i * to_stride, from + i * from_stride, packed);
    });
    if (old_owned) delete[] old;
    return *this;
}

event make_event(event_type type, uid id) { return event{type, id, {}, {}}; }

bool answer_interface(iobject* self, uid ifc_id, std::string const& name, iobject** out) {
    if (uid_from_name(name) == ifc_id) {
        *out = self;
        return true;
    }
    *out = nullptr;
    return false;
}

}  // namespace ov1
