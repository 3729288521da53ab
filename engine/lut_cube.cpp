// Cube: keyword lines (LUT_3D_SIZE n, LUT_1D_SIZE n, DOMAIN_MIN r g b,
// DOMAIN_MAX r g b, LUT_3D_INPUT_RANGE lo hi, LUT_1D_INPUT_RANGE lo hi, TITLE
// and others ignored), then value lines with red running fastest: a 1D shaper
// first when both sizes are given, then the 3D table. The domain places the
// table's nodes on the input axes; it is applied when resampling.
// The export writes a comment line, the title, LUT_3D_SIZE 17 and values with
// four decimals.
#include "engine/lut_cube.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "engine/lut_text.h"

namespace ov1 {

using namespace lut_text;

namespace {

bool is_default_domain(cube_lut_contents const& c) {
    return std::all_of(c.domain_min, c.domain_min + 3, [](float v) { return v == 0.0f; }) &&
           std::all_of(c.domain_max, c.domain_max + 3, [](float v) { return v == 1.0f; });
}

}  // namespace

cube_lut_contents read_cube_lut(std::string_view text) {
    format_errors const err{"CUBE"};
    line_reader lines(without_bom(text));
    std::vector<std::string_view> pieces;
    uint64_t edge = 17;
    uint64_t shaper_edge = 0;
    bool have_size = false;
    cube_lut_contents out;
    float* const minimum = out.domain_min;
    float* const maximum = out.domain_max;

    std::string_view raw, line;
    bool have_value_line = false;
    while (lines.next(raw)) {
        line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        if (starts_numeric(line)) {
            have_value_line = true;
            break;
        }
        split_fields(line, pieces);
        std::string const keyword = lowercase_keyword(pieces[0]);
        std::size_t const n = lines.line_number();
        if (keyword == "lut_3d_size") {
            if (pieces.size() < 2) err.needs_values(n, pieces[0], "a value");
            edge = parse_edge(pieces[1], n, err);
            have_size = true;
        } else if (keyword == "lut_1d_size") {
            if (pieces.size() < 2) err.needs_values(n, pieces[0], "a value");
            shaper_edge = parse_edge(pieces[1], n, err, lut_file_max_shaper_edge);
        } else if (keyword == "domain_min" || keyword == "domain_max") {
            if (pieces.size() < 4) err.needs_values(n, pieces[0], "three values");
            float* target = keyword == "domain_min" ? minimum : maximum;
            for (int c = 0; c < 3; ++c) target[c] = parse_float(pieces[1 + c], n, err);
        } else if (keyword == "lut_3d_input_range" || keyword == "lut_1d_input_range") {
            if (pieces.size() < 3) err.needs_values(n, pieces[0], "two values");
            float const lo = parse_float(pieces[1], n, err);
            float const hi = parse_float(pieces[2], n, err);
            if (keyword == "lut_1d_input_range") {
                out.shaper_min = lo;
                out.shaper_max = hi;
            } else {
                for (int c = 0; c < 3; ++c) minimum[c] = lo, maximum[c] = hi;
            }
        }
    }
    if (shaper_edge != 0 && !have_size) throw std::invalid_argument(cube_1d_only_message);
    for (int c = 0; c < 3; ++c)
        if (!(minimum[c] < maximum[c]))
            throw std::invalid_argument(err.prefix() + "the input domain is empty (its minimum " +
                                        std::to_string(minimum[c]) + " is not below its maximum " +
                                        std::to_string(maximum[c]) + ").");
    if (shaper_edge != 0 && !(out.shaper_min < out.shaper_max))
        throw std::invalid_argument(err.prefix() + "the LUT_1D_INPUT_RANGE is empty.");

    uint64_t const count = edge * edge * edge;
    if (!have_value_line || !may_hold_values(lines.bytes_from_line_start(), count + shaper_edge))
        throw std::logic_error(cube_too_few_values_message);

    out.shaper.assign(static_cast<std::size_t>(shaper_edge), argb_float{1.0f, 0.0f, 0.0f, 0.0f});
    lut_argb_variable& table = out.table;
    table = make_table(edge);
    uint64_t s = 0, k = 0;
    do {
        line = trim(raw);
        if (!line.empty() && line[0] == '#') continue;  // comments may stand between values too
        split_fields(line, pieces);
        if (pieces.size() < 3) continue;
        float v[3];
        for (int c = 0; c < 3; ++c) v[c] = parse_float(pieces[c], lines.line_number(), err);
        if (s < shaper_edge) {
            out.shaper[static_cast<std::size_t>(s++)] = argb_float{1.0f, v[0], v[1], v[2]};
            continue;
        }
        // Nodes are kept as written, also beyond 0..1 (a gain bakes nodes
        // above 1 that the colours between them reach): the resampling
        // interpolates first and clamps its results.
        // Red runs fastest in the file.
        uint64_t const r = k % edge, g = (k / edge) % edge, b = k / (edge * edge);
        table.entries[static_cast<std::size_t>((r * edge + g) * edge + b)] = argb_float{1.0f, v[0], v[1], v[2]};
        ++k;
    } while (k < count && lines.next(raw));
    if (k < count) throw std::logic_error(cube_too_few_values_message);

    // Anything after the table that looks like one more value line means the
    // size line does not describe the file.
    while (lines.next(raw)) {
        line = trim(raw);
        if (line.empty() || line[0] == '#' || !starts_numeric(line)) continue;
        split_fields(line, pieces);
        if (pieces.size() < 3) continue;
        throw std::logic_error(err.prefix() + "line " + std::to_string(lines.line_number()) +
                               ": more values than dimension^3 (" + std::to_string(count) + ")" +
                               (have_size ? "." : "; without a LUT_3D_SIZE line the dimension is 17."));
    }
    return out;
}

std::shared_ptr<lut32> resample_lut_to_32(cube_lut_contents const& cube) {
    if (cube.shaper.empty() && is_default_domain(cube)) return resample_lut_to_32(cube.table);

    uint64_t const edge = cube.table.edge;
    if (edge < lut_file_min_edge || edge > lut_file_max_edge || cube.table.entries.size() != edge * edge * edge ||
        cube.shaper.size() == 1)
        throw std::out_of_range("LUT edge length " + std::to_string(edge) + " with " +
                                std::to_string(cube.table.entries.size()) + " entries cannot be resampled.");
    // Every axis is separable: shaper and domain act per channel, so each
    // output index has one table position per axis.
    auto const channel = [](argb_float const& e, int c) { return c == 0 ? e.r : c == 1 ? e.g : e.b; };
    axis_position positions[3][lut32::edge];
    for (int c = 0; c < 3; ++c) {
        for (std::size_t i = 0; i < lut32::edge; ++i) {
            double num = static_cast<double>(i), den = 31.0;
            if (!cube.shaper.empty()) {
                axis_position const s = position_on_axis(num, den, cube.shaper_min, cube.shaper_max, cube.shaper.size());
                // Both entries weighed, as the table's nodes are: an entry far
                // from its neighbour cannot cancel it at f = 0 or 1.
                num = (1.0 - s.frac) * channel(cube.shaper[s.base], c) + s.frac * channel(cube.shaper[s.base + 1], c);
                den = 1.0;
            }
            positions[c][i] =
                position_on_axis(num, den, cube.domain_min[c], cube.domain_max[c], static_cast<std::size_t>(edge));
        }
    }
    axis_position const* const axes[3] = {positions[0], positions[1], positions[2]};
    auto out = std::make_shared<lut32>();
    sample_file_table(cube.table, axes, *out);
    clamp_to_unit(*out);
    return out;
}

bool format_lut_as_cube(lut_argb_variable const& lut, std::string const& title, std::string const& name,
                        std::string const& author, std::string& out) {
    if (!valid_table(lut)) return false;
    std::vector<argb_float> const v = sample_17(lut);
    out.clear();
    out.reserve(128 * 1024);
    append_first_line(out, name, author);
    out += "TITLE \"" + title + "\"\n";
    out += "LUT_3D_SIZE " + std::to_string(out_edge) + "\n";
    // Red runs fastest in the file.
    for (std::size_t b = 0; b < out_edge; ++b)
        for (std::size_t g = 0; g < out_edge; ++g)
            for (std::size_t r = 0; r < out_edge; ++r) {
                argb_float const& e = v[(r * out_edge + g) * out_edge + b];
                fmt::format_to(std::back_inserter(out), "{:.4f} {:.4f} {:.4f}\n", e.r, e.g, e.b);
            }
    return true;
}

bool write_lut_to_cube_file(lut_argb_variable const& lut, std::string const& path, std::string const& name,
                            std::string const& author) {
    std::string text;
    return format_lut_as_cube(lut, lut_export_title(path), name, author, text) && write_text(path, text);
}

}  // namespace ov1
