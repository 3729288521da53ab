// ".3dl" LUT text: refused with one of the reader's exceptions, or a table
// of edge^3 entries that resamples to finite values.
#include <cmath>
#include <stdexcept>
#include <string_view>

#include "engine/lut_3dl.h"
#include "tests/fuzz/fuzz_target.h"

SORVANE_FUZZ_TARGET(threedl) {
    ov1::lut_argb_variable table;
    try {
        table = ov1::read_3dl_lut(std::string_view(reinterpret_cast<char const*>(data), size));
    } catch (std::logic_error const&) {
        return;  // logic_error covers out_of_range, invalid_argument and length_error
    }
    if (table.entries.size() != table.edge * table.edge * table.edge)
        ov1::fuzz::property_failed("table size does not match its edge");
    if (table.edge < ov1::lut_file_min_edge) return;
    auto const lut = ov1::resample_lut_to_32(table);
    if (!lut) ov1::fuzz::property_failed("a read table cannot be resampled");
    for (auto const& e : lut->entries())
        if (!std::isfinite(e.r) || !std::isfinite(e.g) || !std::isfinite(e.b))
            ov1::fuzz::property_failed("a read table resamples to a value that is not finite");
}
