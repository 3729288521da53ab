// The theme region of a saved effect state. The region is 4.3 MB; the input
// gives its header and the first bytes of records 0 and 1 (angle and first
// colours), the rest stays zero. The input on its own is read as well, as a
// state that is too short.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/theme_file.h"
#include "engine/theme_state.h"
#include "tests/fuzz/fuzz_target.h"

SORVANE_FUZZ_TARGET(state) {
    using S = ov1::sorvane_theme_state_serializer_v1;
    std::vector<uint8_t> const raw(data, data + size);
    ov1::sorvane_theme_v1 short_state;
    S::read_theme_from_vector(short_state, raw, 0);

    // Only the header and the two spots below are ever written; they are
    // cleared again after each run, the rest of the region stays zero.
    static std::vector<uint8_t> region(S::region_size);
    struct clear_after {
        ~clear_after() {
            std::fill_n(region.begin(), S::header_size + 4096, uint8_t{0});
            std::fill_n(region.begin() + S::header_size + S::record_size, 4096, uint8_t{0});
        }
    } const clear;
    std::size_t const head = std::min(size, S::header_size);
    std::copy(data, data + head, region.begin());
    std::size_t const rest = std::min(size - head, std::size_t{4096});
    std::copy(data + head, data + head + rest, region.begin() + S::header_size);
    std::copy(data + head, data + head + rest, region.begin() + S::header_size + S::record_size);

    ov1::sorvane_theme_v1 theme;
    if (!S::read_theme_from_vector(theme, region, 0)) return;
    if (theme.luts.size() >= S::record_slots) ov1::fuzz::property_failed("more wheel LUTs than the region has slots");
    for (auto const& [lut, angle] : theme.luts)
        if (!std::isfinite(angle) || !lut || !ov1::lut_is_finite(*lut))
            ov1::fuzz::property_failed("a non-finite value was read");
    if (theme.post_processing_lut && !ov1::lut_is_finite(*theme.post_processing_lut))
        ov1::fuzz::property_failed("a non-finite value was read");
}
