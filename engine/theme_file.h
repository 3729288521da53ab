// The ".svt" theme file: one binary file per theme, little-endian, packed.
//
//   u32 magic "stv1" (stored as the little-endian u32 of the code: "1vts")
//   u32 format version (writer: 3; 0 invalid)
//   u32 theme version          -- absent in format version 1
//   u32 uid
//   u32 B, B bytes wheel background (PNG)
//   u16 L, L bytes name (no terminator)
//   u16 C, C records of 393 224 bytes:
//       f32 angle, u16 edge (32), u16 zero, 32768 x (f32 red, green, blue)
//
// From format version 3 on, record 0 is the post-processing slot (angle 1.0
// with the LUT, or -1.0 and zero colours when the theme has none); the other
// records are the wheel LUTs in list order. Alpha is not stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/sorvane_theme.h"

namespace ov1 {

// Whether every colour of the LUT is a finite number. A NaN or infinity in a
// theme reaches every pixel it is blended into, so readers and writers of
// theme data refuse it.
bool lut_is_finite(lut32 const& lut);

class sorvane_theme_file_serializer_v1 {
public:
    static constexpr uint32_t magic = 0x73747631u;  // 's' 't' 'v' '1', first character most significant
    static constexpr uint32_t format_version = 3;
    static constexpr std::size_t record_header_bytes = 8;
    static constexpr std::size_t record_bytes = record_header_bytes + lut32::size * 3 * sizeof(float);  // 393 224
    static constexpr uint16_t record_edge = 32;
    // Wheel images are small PNGs; a larger background is taken as damage.
    static constexpr uint32_t max_background_bytes = 256u << 20;
    static constexpr std::size_t max_name_bytes = 0xFFFF;
    static constexpr std::size_t max_records = 0xFFFF;

    // The file in memory, one owned buffer per file part.
    struct theme_file_entry_v1 {
        uint32_t magic = 0;
        uint32_t format_version = 0;
        uint32_t theme_version = 0;
        uint32_t uid = 0;
        std::vector<uint8_t> background;
        std::string name;
        uint16_t record_count = 0;
        std::vector<uint8_t> records;  // record_count * record_bytes
    };

    // Null when the theme does not fit the format or would not be read back:
    // name longer than 65535 bytes, more than 65534 wheel LUTs, a background
    // over max_background_bytes, or an angle or colour that is not finite.
    static std::unique_ptr<theme_file_entry_v1> serialize(sorvane_theme_v1 const& theme);
    // Adds the image's content to `theme`; false (theme untouched) for a null
    // or inconsistent image.
    static bool deserialize(sorvane_theme_v1& theme, theme_file_entry_v1 const* entry);

    // All writers report failure honestly: false when the theme does not fit
    // the format or any byte could not be written.
    static bool write_theme_to_stream(sorvane_theme_v1 const& theme, std::ostream& out);
    static bool write_theme_to_vector(sorvane_theme_v1 const& theme, std::vector<uint8_t>& out);
    // Writes a temporary next to `path` and renames it over `path`; the
    // previous file survives any failure.
    static bool write_theme_to_file(sorvane_theme_v1 const& theme, std::string const& path);
    // The same; on failure `error` says why (the file and the system's reason).
    static bool write_theme_to_file(sorvane_theme_v1 const& theme, std::string const& path, std::string& error);

    // Readers expect a freshly constructed theme and add to it. They return
    // false for a wrong magic, format version 0, any length that runs past
    // the data, a record whose edge is not 32, or an angle or colour of a
    // LUT that is not finite. Nothing is allocated for a
    // length before the bytes it announces are known to be there (streams
    // grow their buffers only as data arrives).
    static bool read_theme_from_bytes(sorvane_theme_v1& theme, std::span<uint8_t const> bytes);
    static bool read_theme_from_stream(sorvane_theme_v1& theme, std::istream& in);
    static bool read_theme_from_vector(sorvane_theme_v1& theme, std::vector<uint8_t> const& bytes,
                                       std::size_t offset);
    static bool read_theme_from_file(sorvane_theme_v1& theme, std::string const& path);

    // prefix + eight lower-case hex digits + suffix; null parts are skipped.
    static std::string unsignedIntToHexWithPrefixAndSuffix(uint32_t value, char const* prefix, char const* suffix);
    // The hexadecimal number at the start of `text` (leading white space
    // skipped, stops at the first non-digit); 0 when none can be read or it
    // does not fit 32 bits.
    static uint32_t hexToUnsignedInt(std::string const& text);
};

}  // namespace ov1
