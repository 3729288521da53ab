// The theme region of the effect state: the current theme with all its LUTs,
// embedded behind the parameter blob so that a project opens with the same
// look on a machine that lacks the theme.
//
// Region layout (little-endian, packed, 4 325 580 bytes):
//   0   u32  magic "ssv1" (most significant byte first character)
//   4   u32  format version (3 written; 0 marks an empty region)
//   8   u32  theme uid
//   12  102  name: up to 100 bytes, a zero byte, zero fill
//   114 u16  record count C (at most 11)
//   116 11 records of 393 224 bytes: f32 angle, 4 zero bytes, then 32 768
//       colours of three f32 (r, g, b) in the order r*1024 + g*32 + b.
// From version 3 on record 0 is the post-processing slot (angle 1 with the
// LUT, or angle -1 without one); the other records are the wheel LUTs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/sorvane_theme.h"

namespace ov1 {

class sorvane_theme_state_serializer_v1 {
public:
    static constexpr uint32_t magic = (uint32_t('s') << 24) | (uint32_t('s') << 16) | (uint32_t('v') << 8) | '1';
    static constexpr uint32_t format_version = 3;
    static constexpr std::size_t name_field = 102;
    static constexpr std::size_t max_name = 100;
    static constexpr std::size_t record_slots = 11;
    static constexpr std::size_t colours = 32 * 32 * 32;
    static constexpr std::size_t record_size = 8 + colours * 12;
    static constexpr std::size_t header_size = 116;
    static constexpr std::size_t region_size = header_size + record_slots * record_size;
    static_assert(record_size == 393224);
    static_assert(region_size == 4325580);

    // The region as bytes; it starts at an odd offset inside the state, so it
    // is never accessed through a struct.
    struct theme_state_entry_v1 {
        uint8_t bytes[region_size];
    };

    // Resizes `out` to offset + region size (new bytes zero) and writes the
    // theme's region at `offset`. A theme with more wheel LUTs than the region
    // holds keeps its first ten.
    static bool write_theme_to_vector(sorvane_theme_v1 const& theme, std::vector<uint8_t>& out, std::size_t offset);
    static bool serialize(sorvane_theme_v1 const& theme, theme_state_entry_v1* region);
    // False when fewer than a region's bytes follow `offset`, or the region is
    // empty, damaged, holds more records than it has slots, or holds an angle
    // or colour that is not finite (the theme is then left untouched).
    static bool read_theme_from_vector(sorvane_theme_v1& theme, std::vector<uint8_t> const& in, std::size_t offset);
    static bool deserialize(sorvane_theme_v1& theme, theme_state_entry_v1 const* region);
    // Whether the region at `offset` carries the magic and a non-zero version.
    static bool has_theme(std::vector<uint8_t> const& in, std::size_t offset);
    // The uid of the theme in the region at `offset`; 0 when has_theme is
    // false.
    static uint32_t theme_uid(std::vector<uint8_t> const& in, std::size_t offset);
};

}  // namespace ov1
