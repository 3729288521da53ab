// ".svt" theme files: every input is read from bytes and from a stream; a
// theme that reads is written again and reads back the same.
#include <cstring>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "engine/theme_file.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

using svt = ov1::sorvane_theme_file_serializer_v1;

bool same_lut(ov1::lut_ptr const& a, ov1::lut_ptr const& b) {
    if (!a || !b) return !a && !b;
    return std::memcmp(a->data(), b->data(), sizeof(ov1::argb_float) * ov1::lut32::size) == 0;
}

}  // namespace

SORVANE_FUZZ_TARGET(svt) {
    ov1::sorvane_theme_v1 from_bytes;
    bool const ok = svt::read_theme_from_bytes(from_bytes, std::span<uint8_t const>(data, size));
    std::istringstream in(std::string(reinterpret_cast<char const*>(data), size));
    ov1::sorvane_theme_v1 from_stream;
    if (svt::read_theme_from_stream(from_stream, in) != ok) ov1::fuzz::property_failed("bytes and stream disagree");
    if (!ok) return;

    // What the reader takes, the writer writes, and it reads back the same.
    std::vector<uint8_t> again;
    if (!svt::write_theme_to_vector(from_bytes, again)) ov1::fuzz::property_failed("a read theme cannot be written");
    ov1::sorvane_theme_v1 back;
    if (!svt::read_theme_from_vector(back, again, 0)) ov1::fuzz::property_failed("a written theme cannot be read");
    bool same = back.uid == from_bytes.uid && back.version == from_bytes.version && back.name == from_bytes.name &&
                back.wheel_background == from_bytes.wheel_background &&
                back.luts.size() == from_bytes.luts.size() &&
                same_lut(back.post_processing_lut, from_bytes.post_processing_lut);
    for (std::size_t i = 0; same && i < back.luts.size(); ++i)
        same = back.luts[i].second == from_bytes.luts[i].second &&
               same_lut(back.luts[i].first, from_bytes.luts[i].first);
    if (!same) ov1::fuzz::property_failed("a theme changed on its way through the writer");
}
