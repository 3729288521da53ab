// The theme region of the effect state, written and read field by field at
// the offsets of its layout: header, name, record count and the records of
// 32 768 colours each.
#include "engine/theme_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/theme_file.h"

namespace ov1 {

namespace {

using S = sorvane_theme_state_serializer_v1;

// Copies through memcpy so that fields at offsets such as 114 and 116, which are not aligned for
// their type, can be written without an unaligned access. The bytes go in host order.
template <typename T>
void put(uint8_t* at, T v) {
    std::memcpy(at, &v, sizeof v);
}

// The reading side of put, using memcpy for the same reason. The caller must make sure sizeof(T)
// bytes exist at `at`.
template <typename T>
T get(uint8_t const* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// The angle goes in the first four bytes. The colours start at byte 8 as r, g, b floats of 12
// bytes each, and alpha is dropped. With a null LUT only the angle is written, so the rest of the
// record keeps whatever the buffer held. That is zero when the region comes from
// write_theme_to_vector.
void write_record(uint8_t* rec, float angle, lut32 const* lut) {
    put(rec, angle);
    if (!lut) return;
    uint8_t* c = rec + 8;
    for (std::size_t k = 0; k < S::colours; ++k, c += 12) {
        argb_float const& e = (*lut)[k];
        float const rgb[3] = {e.r, e.g, e.b};
        std::memcpy(c, rgb, 12);
    }
}

// Alpha is not stored, so every entry read back gets alpha 1.0.
std::shared_ptr<lut32> read_record(uint8_t const* rec) {
    auto lut = std::make_shared<lut32>();
    uint8_t const* c = rec + 8;
    for (std::size_t k = 0; k < S::colours; ++k, c += 12) {
        float rgb[3];
        std::memcpy(rgb, c, 12);
        (*lut)[k] = argb_float{1.0f, rgb[0], rgb[1], rgb[2]};
    }
    return lut;
}

}  // namespace

// This never clears the region, so the zero fill after the name and in unused records must come
// from the caller. The name is cut to 100 bytes, and its terminator at 12 + n stays inside the
// 102-byte field. Slot 0 is always written as the post-processing slot, so only record_slots - 1
// wheel LUTs fit. The stored count includes slot 0: three wheel LUTs give a count of 4.
bool S::serialize(sorvane_theme_v1 const& theme, theme_state_entry_v1* region) {
    if (!region) return false;
    uint8_t* r = region->bytes;
    put(r, magic);
    put(r + 4, format_version);
    put(r + 8, theme.uid);
    std::size_t const n = std::min(theme.name.size(), max_name);
    std::memcpy(r + 12, theme.name.data(), n);
    r[12 + n] = 0;
    std::size_t const wheel = std::min(theme.luts.size(), record_slots - 1);
    put(r + 114, static_cast<uint16_t>(wheel + 1));
    uint8_t* rec = r + header_size;
    if (theme.post_processing_lut) write_record(rec, 1.0f, theme.post_processing_lut.get());
    else write_record(rec, -1.0f, nullptr);
    for (std::size_t i = 0; i < wheel; ++i) {
        rec += record_size;
        write_record(rec, theme.luts[i].second, theme.luts[i].first.get());
    }
    return true;
}

// The resize also shortens a longer vector to offset + region_size. Bytes before `offset` are
// kept, and only the region is zeroed before serialize writes into it.
bool S::write_theme_to_vector(sorvane_theme_v1 const& theme, std::vector<uint8_t>& out, std::size_t offset) {
    out.resize(offset + region_size);
    std::fill(out.begin() + std::ptrdiff_t(offset), out.end(), uint8_t{0});
    return serialize(theme, reinterpret_cast<theme_state_entry_v1*>(out.data() + offset));
}

bool S::deserialize(sorvane_theme_v1& theme, theme_state_entry_v1 const* region) {
    if (!region) return false;
    uint8_t const* r = region->bytes;
    if (get<uint32_t>(r) != magic) return false;
    uint32_t const version = get<uint32_t>(r + 4);
    if (version == 0) return false;
    uint16_t const count = get<uint16_t>(r + 114);
    // A count above 11 would send the record loop past the end of the region.
    if (count > record_slots) return false;
    uint8_t const* name = r + 12;
    // The name ends at the first zero byte, or after all 102 bytes of the field if it has none.
    std::size_t const name_len = std::find(name, name + name_field, uint8_t{0}) - name;
    // Read completely before the theme is touched: a region with a value
    // that is not finite is refused as a whole.
    std::vector<theme_lut_entry> wheel;
    lut_ptr post;
    for (std::size_t i = 0; i < count; ++i) {
        uint8_t const* rec = r + header_size + i * record_size;
        float const angle = get<float>(rec);
        // Regions before version 3 have no post slot, so their record 0 is read as a wheel LUT.
        // From version 3 on, a post slot whose angle is not positive is skipped without its
        // colours being checked.
        bool const is_post_slot = i == 0 && version >= 3;
        if (is_post_slot && !(angle > 0.0f)) continue;
        if (!std::isfinite(angle)) return false;
        auto lut = read_record(rec);
        if (!lut_is_finite(*lut)) return false;
        if (is_post_slot)
            post = std::move(lut);
        else
            wheel.emplace_back(std::move(lut), angle);
    }
    theme.name.assign(reinterpret_cast<char const*>(name), name_len);
    theme.uid = get<uint32_t>(r + 8);
    // The region has no theme version field, so the version read back is always 0.
    theme.version = 0;
    // Wheel LUTs are appended after any the theme already has, in record order.
    theme.luts.insert(theme.luts.end(), wheel.begin(), wheel.end());
    // An empty post slot leaves any existing post-processing LUT in place.
    if (post) theme.post_processing_lut = std::move(post);
    return true;
}

bool S::read_theme_from_vector(sorvane_theme_v1& theme, std::vector<uint8_t> const& in, std::size_t offset) {
    // The offset is tested first so that in.size() - offset cannot wrap around.
    if (offset > in.size() || in.size() - offset < region_size) return false;
    return deserialize(theme, reinterpret_cast<theme_state_entry_v1 const*>(in.data() + offset));
}

bool S::has_theme(std::vector<uint8_t> const& in, std::size_t offset) {
    // Eight bytes are needed to read the magic and the version. A zero version marks an empty
    // region.
    if (offset > in.size() || in.size() - offset < 8) return false;
    return get<uint32_t>(in.data() + offset) == magic && get<uint32_t>(in.data() + offset + 4) != 0;
}

uint32_t S::theme_uid(std::vector<uint8_t> const& in, std::size_t offset) {
    // The uid is at bytes 8 to 11, so the check needs 12 bytes past the offset.
    if (!has_theme(in, offset) || in.size() - offset < 12) return 0;
    return get<uint32_t>(in.data() + offset + 8);
}

}  // namespace ov1
