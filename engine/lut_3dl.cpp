// 3DL: comment lines, an optional "3DMESH" / "Mesh a b" header, the input ramp
// line (its number of values is the edge; some files have none), then value
// lines with blue running fastest: integer codes of the Mesh line's output
// depth (or of the 10, 12 or 16 bits the largest value needs), or floats.
// The export writes 10-bit codes under a "Mesh 4 10" header.
#include "engine/lut_3dl.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "engine/lut_text.h"

namespace ov1 {

using namespace lut_text;

namespace {

// The edge of a table of exactly `count` entries, 0 when there is none.
uint64_t cube_edge_of(uint64_t count) {
    for (uint64_t e = lut_file_min_edge; e <= lut_file_max_edge; ++e)
        if (e * e * e == count) return e;
    return 0;
}

bool is_value_line(std::string_view line, std::vector<std::string_view>& pieces) {
    if (!starts_numeric(line)) return false;
    split_fields(line, pieces);
    return pieces.size() >= 3;
}

// Values written as decimals are codes only when every one is a whole number
// and the largest is above 1: some tools write integer codes as "1023.0000",
// even the codes of a dark table; a table of floats holds fractions, and one
// of only 0 and 1 is a float table too.
bool decimals_are_codes(lut_argb_variable const& table, float largest) {
    if (!(largest > 1.0f)) return false;
    return std::all_of(table.entries.begin(), table.entries.end(), [](argb_float const& e) {
        return e.r == std::trunc(e.r) && e.g == std::trunc(e.g) && e.b == std::trunc(e.b);
    });
}

// Nearest code: truncating would pull every value down, so that even the
// identity would end at 1022.
int to_10bit(float v) { return static_cast<int>(std::lround(v * 1023.0f)); }

}  // namespace

lut_argb_variable read_3dl_lut(std::string_view text) {
    format_errors const err{"3DL"};
    line_reader lines(without_bom(text));
    std::vector<std::string_view> pieces;
    int mesh_bits = 0;  // output depth of a "Mesh a b" line, 0 without one

    // Header, up to the first line of numbers: the input ramp, whose number
    // of values is the edge.
    std::string_view raw, line;
    line_reader at_first_numbers = lines;
    std::size_t ramp_size = 0;
    for (;;) {
        line_reader const before = lines;
        if (!lines.next(raw)) break;
        line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        if (line.size() >= 6 && ascii_lowercase(line.substr(0, 6)) == "3dmesh") continue;
        if (!starts_numeric(line)) {
            // "Mesh a b": 2^a + 1 input points, b bits per output value.
            split_fields(line, pieces);
            if (pieces.size() >= 3 && lowercase_keyword(pieces[0]) == "mesh") {
                int bits = 0;
                auto const [ptr, ec] = std::from_chars(pieces[2].data(), pieces[2].data() + pieces[2].size(), bits);
                if (ec == std::errc() && bits >= 1 && bits <= 30) mesh_bits = bits;
            }
            continue;
        }
        split_fields(line, pieces);
        if (pieces.size() < lut_file_min_edge || pieces.size() > lut_file_max_edge)
            err.bad_edge(lines.line_number(), std::to_string(pieces.size()));
        ramp_size = pieces.size();
        // The ramp's values describe the input only; its first one is still
        // checked to be a number.
        parse_float(pieces.front(), lines.line_number(), err);
        at_first_numbers = before;
        break;
    }
    if (ramp_size == 0) throw std::logic_error(threedl_too_few_values_message);

    // The value lines decide what the first line of numbers is. Some files
    // have no ramp: their first "r g b" line would read as a ramp of three
    // values, with the rest of the table left over. Such a file holds
    // exactly edge^3 value lines in all.
    uint64_t values_after = 0;
    for (line_reader scan = lines; scan.next(raw);) values_after += is_value_line(trim(raw), pieces);
    uint64_t edge = ramp_size;
    bool has_ramp = true;
    if (ramp_size == 3 && values_after != 27) {
        if (uint64_t const e = cube_edge_of(values_after + 1)) {
            edge = e;
            has_ramp = false;
            lines = at_first_numbers;
        }
    }
    uint64_t const count = edge * edge * edge;
    if (values_after + (has_ramp ? 0 : 1) < count) throw std::logic_error(threedl_too_few_values_message);

    lut_argb_variable table = make_table(edge);
    bool decimals = false;
    uint64_t k = 0;
    while (k < count && lines.next(raw)) {
        line = trim(raw);
        if (!line.empty() && line[0] == '#') continue;
        split_fields(line, pieces);
        if (pieces.size() < 3) continue;
        std::size_t const n = lines.line_number();
        if (pieces.size() > 3 && starts_numeric(pieces[3]))
            throw std::logic_error(err.prefix() + "line " + std::to_string(n) +
                                   ": more than three values (red, green, blue) on a line.");
        // Blue runs fastest in the file, as in the table.
        argb_float& e = table.entries[static_cast<std::size_t>(k)];
        e.r = parse_float(pieces[0], n, err);
        e.g = parse_float(pieces[1], n, err);
        e.b = parse_float(pieces[2], n, err);
        for (int c = 0; c < 3 && !decimals; ++c) decimals = pieces[c].find_first_of(".eE") != std::string_view::npos;
        ++k;
    }
    if (k < count) throw std::logic_error(threedl_too_few_values_message);
    // One more value line means the ramp does not describe the file.
    while (lines.next(raw))
        if (is_value_line(trim(raw), pieces))
            throw std::logic_error(err.prefix() + "line " + std::to_string(lines.line_number()) +
                                   ": more values than the input ramp's edge " + std::to_string(edge) + " needs (" +
                                   std::to_string(count) + "), and not a table without a ramp either.");

    float m = 0.0f;
    for (auto const& e : table.entries) m = std::max({m, e.r, e.g, e.b});
    // Floats are kept as written: the resampling interpolates between the
    // nodes and clamps its results to [0, 1].
    if (decimals && !decimals_are_codes(table, m)) return table;

    // Codes are divided by the largest code of their output depth: the Mesh
    // line's, else the smallest of 10, 12 and 16 bits that holds the largest
    // value. The input ramp describes the input, not the output: a ramp that
    // starts above 0 shifts nothing. A Mesh depth that the values exceed is
    // wrong and gives way to the depth they need.
    float const mesh_top = mesh_bits != 0 ? static_cast<float>((int64_t{1} << mesh_bits) - 1) : 0.0f;
    float top = 0.0f;
    if (mesh_bits != 0 && m <= mesh_top)
        top = mesh_top;
    else if (m <= 1023.0f)
        top = 1023.0f;
    else if (m <= 4095.0f)
        top = 4095.0f;
    else if (m <= 65535.0f)
        top = 65535.0f;
    else
        throw std::out_of_range(err.prefix() + "the largest value " + std::to_string(m) +
                                " is beyond the largest 16-bit code 65535.");
    for (auto& e : table.entries) {
        e.r /= top;
        e.g /= top;
        e.b /= top;
    }
    return table;
}

bool format_lut_as_3dl(lut_argb_variable const& lut, std::string const& title, std::string const& name,
                       std::string const& author, std::string& out) {
    if (!valid_table(lut)) return false;
    std::vector<argb_float> const v = sample_17(lut);
    out.clear();
    out.reserve(64 * 1024);
    append_first_line(out, name, author);
    out += name.empty() ? "#Generated by Orvanta - " : "#Generated by: Orvanta - " + name + " - ";
    out += "Title: " + title;
    if (!author.empty()) out += " - Author: " + author;
    out += "\n3DMESH\n";
    out += "Mesh 4 10\n";
    out += "0 64 128 192 256 320 384 448 512 576 640 704 768 832 896 960 1023\n\n";
    // Blue runs fastest, as in the table.
    for (auto const& e : v) fmt::format_to(std::back_inserter(out), "{} {} {}\n", to_10bit(e.r), to_10bit(e.g), to_10bit(e.b));
    return true;
}

bool write_lut_to_3dl_file(lut_argb_variable const& lut, std::string const& path, std::string const& name,
                           std::string const& author) {
    std::string text;
    return format_lut_as_3dl(lut, lut_export_title(path), name, author, text) && write_text(path, text);
}

}  // namespace ov1
