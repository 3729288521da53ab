// ".cube" LUT text: refused with one of the reader's exceptions, or a table
// of edge^3 entries, with a finite domain, that resamples to finite values.
#include <cmath>
#include <stdexcept>
#include <string_view>

#include "engine/lut_cube.h"
#include "tests/fuzz/fuzz_target.h"

SORVANE_FUZZ_TARGET(cube) {
    ov1::cube_lut_contents cube;
    try {
        cube = ov1::read_cube_lut(std::string_view(reinterpret_cast<char const*>(data), size));
    } catch (std::logic_error const&) {
        return;  // logic_error covers out_of_range, invalid_argument and length_error
    }
    ov1::lut_argb_variable const& table = cube.table;
    if (table.entries.size() != table.edge * table.edge * table.edge)
        ov1::fuzz::property_failed("table size does not match its edge");
    for (int c = 0; c < 3; ++c)
        if (!std::isfinite(cube.domain_min[c]) || !std::isfinite(cube.domain_max[c]))
            ov1::fuzz::property_failed("a read domain is not finite");
    if (table.edge < ov1::lut_file_min_edge) return;
    auto const lut = ov1::resample_lut_to_32(cube);
    if (!lut) ov1::fuzz::property_failed("a read table cannot be resampled");
    for (auto const& e : lut->entries())
        if (!std::isfinite(e.r) || !std::isfinite(e.g) || !std::isfinite(e.b))
            ov1::fuzz::property_failed("a read table resamples to a value that is not finite");
}
