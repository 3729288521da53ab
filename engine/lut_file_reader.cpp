// Cube and 3DL LUT readers. Both turn text into an index_blue_fast table of
// the file's own edge; the 32-point resampling is shared.
//
// Cube: keyword lines (LUT_3D_SIZE n, LUT_1D_SIZE n, DOMAIN_MIN r g b,
// DOMAIN_MAX r g b, LUT_3D_INPUT_RANGE lo hi, LUT_1D_INPUT_RANGE lo hi, TITLE
// and others ignored), then value lines with red running fastest: a 1D shaper
// first when both sizes are given, then the 3D table. The domain places the
// table's nodes on the input axes; it is applied when resampling.
// 3DL: comment lines, an optional "3DMESH" / "Mesh a b" header, the input ramp
// line (its number of values is the edge; some files have none), then value
// lines with blue running fastest: integer codes of the Mesh line's output
// depth (or of the 10, 12 or 16 bits the largest value needs), or floats.
#include "engine/lut_file_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/log.h"

namespace ov1 {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Pieces separated by runs of spaces and tabs.
void split_fields(std::string_view s, std::vector<std::string_view>& out) {
    out.clear();
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        std::size_t const start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = ascii_lower(c);
    return r;
}

// A keyword in lower case. Keywords are short: a longer piece is compared
// by its first characters only, which are enough to tell that it is none,
// so that a line of one huge piece is not copied.
std::string lowercase_keyword(std::string_view s) { return ascii_lowercase(s.substr(0, 32)); }

// A value line may also start with the decimal point (".05 .1 .2").
bool starts_numeric(std::string_view s) {
    return !s.empty() && ((s[0] >= '0' && s[0] <= '9') || s[0] == '-' || s[0] == '+' || s[0] == '.');
}

// Editors on some systems put a UTF-8 byte-order mark before the first line.
std::string_view without_bom(std::string_view text) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

class line_reader {
public:
    explicit line_reader(std::string_view text) : text_(text), next_lf_(lf_from(0)) {}

    // The next line without its line end (LF, CR LF, or a CR alone as old Mac
    // editors write); false at the end of the text.
    bool next(std::string_view& line) {
        if (pos_ >= text_.size()) return false;
        // The next LF is remembered: in a file without any, searching for it
        // on every line would cost the rest of the file each time.
        if (next_lf_ < pos_) next_lf_ = lf_from(pos_);
        std::size_t end = next_lf_;
        std::size_t after = std::min(end + 1, text_.size());
        if (void const* cr = std::memchr(text_.data() + pos_, '\r', end - pos_)) {
            end = static_cast<std::size_t>(static_cast<char const*>(cr) - text_.data());
            after = end + 1 == next_lf_ ? next_lf_ + 1 : end + 1;
        }
        line_start_ = pos_;
        line = text_.substr(pos_, end - pos_);
        pos_ = after;
        ++number_;
        return true;
    }

    std::size_t line_number() const { return number_; }
    // Bytes from the start of the last line returned to the end of the text.
    std::size_t bytes_from_line_start() const { return text_.size() - line_start_; }

private:
    // Position of the first LF from `from` on, the end of the text without one.
    std::size_t lf_from(std::size_t from) const {
        std::size_t const p = text_.find('\n', from);
        return p == std::string_view::npos ? text_.size() : p;
    }

    std::string_view text_;
    std::size_t next_lf_;
    std::size_t pos_ = 0;
    std::size_t line_start_ = 0;
    std::size_t number_ = 0;
};

struct format_errors {
    char const* name;  // "CUBE" or "3DL"

    std::string prefix() const { return std::string("ERROR while loading ") + name + " LUT: "; }
    // A piece as a message quotes it: its start, when it is long.
    static std::string shown(std::string_view piece) {
        return piece.size() <= 40 ? std::string(piece) : std::string(piece.substr(0, 40)) + "...";
    }

    [[noreturn]] void not_a_number(std::size_t line, std::string_view piece) const {
        throw std::invalid_argument(prefix() + "line " + std::to_string(line) + ": '" + shown(piece) +
                                    "' is not a number.");
    }
    [[noreturn]] void number_out_of_range(std::size_t line, std::string_view piece) const {
        throw std::out_of_range(prefix() + "line " + std::to_string(line) + ": '" + shown(piece) +
                                "' is out of range.");
    }
    [[noreturn]] void not_finite(std::size_t line, std::string_view piece) const {
        throw std::invalid_argument(prefix() + "line " + std::to_string(line) + ": '" + shown(piece) +
                                    "' is not a finite number.");
    }
    [[noreturn]] void bad_edge(std::size_t line, std::string_view edge, uint64_t max = lut_file_max_edge) const {
        throw std::out_of_range(prefix() + "line " + std::to_string(line) + ": edge length " + shown(edge) +
                                " is not supported (2 to " + std::to_string(max) + ").");
    }
    [[noreturn]] void needs_values(std::size_t line, std::string_view keyword, char const* count) const {
        throw std::out_of_range(prefix() + "line " + std::to_string(line) + ": " + std::string(keyword) +
                                " needs " + count + ".");
    }
};

// Like the standard float conversion in the "C" locale: an optional sign, a
// decimal or exponent number; trailing characters are ignored. Infinities and
// NaN are refused: one of them would spread over every node it is blended into.
float parse_float(std::string_view piece, std::size_t line, format_errors const& err) {
    char const* b = piece.data();
    char const* e = b + piece.size();
    if (b != e && *b == '+') {
        ++b;
        if (b != e && (*b == '+' || *b == '-')) err.not_a_number(line, piece);
    }
    float v = 0.0f;
    auto const [ptr, ec] = std::from_chars(b, e, v, std::chars_format::general);
    if (ec == std::errc::invalid_argument) err.not_a_number(line, piece);
    if (ec == std::errc::result_out_of_range) err.number_out_of_range(line, piece);
    if (!std::isfinite(v)) err.not_finite(line, piece);
    return v;
}

// An edge length: decimal digits with an optional sign, trailing characters
// ignored, accepted only from 2 to `max`.
uint64_t parse_edge(std::string_view piece, std::size_t line, format_errors const& err,
                    uint64_t max = lut_file_max_edge) {
    char const* b = piece.data();
    char const* e = b + piece.size();
    bool negative = false;
    if (b != e && (*b == '+' || *b == '-')) negative = *b++ == '-';
    uint64_t v = 0;
    auto const [ptr, ec] = std::from_chars(b, e, v);
    if (ec == std::errc::invalid_argument) err.not_a_number(line, piece);
    if (ec == std::errc::result_out_of_range || (negative && v != 0) || v < lut_file_min_edge || v > max)
        err.bad_edge(line, piece, max);
    return v;
}

// The shortest text that could still hold `count` value lines ("0 0 0"
// separated by line feeds). Checked before the table is allocated, so a size
// line without data costs no memory.
bool may_hold_values(std::size_t bytes_left, uint64_t count) { return bytes_left + 1 >= count * 6; }

bool is_default_domain(cube_lut_contents const& c) {
    return std::all_of(c.domain_min, c.domain_min + 3, [](float v) { return v == 0.0f; }) &&
           std::all_of(c.domain_max, c.domain_max + 3, [](float v) { return v == 1.0f; });
}

lut_argb_variable make_table(uint64_t edge) {
    lut_argb_variable t;
    t.edge = edge;
    t.entries.assign(static_cast<std::size_t>(edge * edge * edge), argb_float{1.0f, 0.0f, 0.0f, 0.0f});
    t.title.clear();
    return t;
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

    bool const clamp_values = shaper_edge == 0 && is_default_domain(out);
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
        // The domain places the nodes on the input axes. With the default
        // domain 0..1 values are clamped to it as they always were; over
        // another domain, or behind a shaper, nodes may legitimately lie
        // outside 0..1: they are interpolated as written and the resampled
        // results clamped instead.
        if (clamp_values)
            for (int c = 0; c < 3; ++c) v[c] = std::min(1.0f, std::max(0.0f, v[c]));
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

// Values written as decimals are floats unless the largest of them lies
// beyond this: some tools write integer codes as "1023.0000", and codes that
// all stayed below it would make a black table even at 10 bits, while floats
// beyond 1 are clamped to it anyway.
constexpr float largest_float_value = 16.0f;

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
    float first = 0.0f;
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
        first = parse_float(pieces.front(), lines.line_number(), err);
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
            first = 0.0f;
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
    // Floats are taken as they are, within [0, 1].
    if (decimals && m <= largest_float_value) {
        for (auto& e : table.entries) e = argb_float{e.a, clamp01(e.r), clamp01(e.g), clamp01(e.b)};
        return table;
    }

    // Integer codes are divided by the largest code of their depth: the
    // Mesh line's output depth, else the smallest of 10, 12 and 16 bits that
    // holds the largest value (the ramp describes the input, not the
    // output). Values are mapped from the ramp's start..top to 0..1; results
    // below 0 become 0 (clamping at `first` instead would lift every value of
    // a ramp that starts above 0). A Mesh depth that the values exceed is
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
    float const d = top - first;
    if (!(d > 0.0f))
        throw std::invalid_argument(err.prefix() + "the input ramp starts at " + std::to_string(first) +
                                    ", not below the largest output code " + std::to_string(top) + ".");
    for (auto& e : table.entries) {
        e.r = std::min(1.0f, std::max(0.0f, (e.r - first) / d));
        e.g = std::min(1.0f, std::max(0.0f, (e.g - first) / d));
        e.b = std::min(1.0f, std::max(0.0f, (e.b - first) / d));
    }
    return table;
}

std::shared_ptr<lut32> resample_lut_to_32(lut_argb_variable const& lut) {
    uint64_t const edge = lut.edge;
    if (edge < lut_file_min_edge || edge > lut_file_max_edge || lut.entries.size() != edge * edge * edge)
        throw std::out_of_range("LUT edge length " + std::to_string(edge) + " with " +
                                std::to_string(lut.entries.size()) + " entries cannot be resampled.");
    auto out = std::make_shared<lut32>();
    if (edge == 32) {
        for (std::size_t p = 0; p < lut32::size; ++p) (*out)[p] = lut.entries[p];
        return out;
    }
    // Per output index: lower source index and fraction towards the next.
    std::size_t base[32];
    float frac[32];
    float const s = static_cast<float>(edge - 1) / 31.0f;
    float const inv = 31.0f / static_cast<float>(edge - 1);
    for (std::size_t i = 0; i < 32; ++i) {
        base[i] = std::min(static_cast<std::size_t>(std::trunc(s * static_cast<float>(i))),
                           static_cast<std::size_t>(edge - 2));
        frac[i] = static_cast<float>(i) / inv - static_cast<float>(base[i]);
    }
    sample_lut_on_grid(lut, base, frac, 32, out->data());
    return out;
}

namespace {

// Position of x on a grid of `edge` nodes spread over lo..hi, clamped to its
// ends, as the lower node and the fraction towards the next.
void grid_position(double x, double lo, double hi, std::size_t edge, std::size_t& base, double& frac) {
    double const t = std::clamp((x - lo) / (hi - lo), 0.0, 1.0) * static_cast<double>(edge - 1);
    base = std::min(static_cast<std::size_t>(t), edge - 2);
    frac = t - static_cast<double>(base);
}

}  // namespace

std::shared_ptr<lut32> resample_lut_to_32(cube_lut_contents const& cube) {
    if (cube.shaper.empty() && is_default_domain(cube)) return resample_lut_to_32(cube.table);

    uint64_t const edge = cube.table.edge;
    if (edge < lut_file_min_edge || edge > lut_file_max_edge || cube.table.entries.size() != edge * edge * edge ||
        cube.shaper.size() == 1)
        throw std::out_of_range("LUT edge length " + std::to_string(edge) + " with " +
                                std::to_string(cube.table.entries.size()) + " entries cannot be resampled.");
    // Every axis is separable: shaper and domain act per channel, so each
    // output index has one table position per axis.
    std::size_t base[3][32];
    float frac[3][32];
    for (int c = 0; c < 3; ++c) {
        for (std::size_t i = 0; i < 32; ++i) {
            double x = static_cast<double>(i) / 31.0;
            if (!cube.shaper.empty()) {
                std::size_t j;
                double f;
                grid_position(x, cube.shaper_min, cube.shaper_max, cube.shaper.size(), j, f);
                auto const channel = [c](argb_float const& e) { return c == 0 ? e.r : c == 1 ? e.g : e.b; };
                double const y0 = channel(cube.shaper[j]), y1 = channel(cube.shaper[j + 1]);
                x = y0 + (y1 - y0) * f;
            }
            double f;
            grid_position(x, cube.domain_min[c], cube.domain_max[c], static_cast<std::size_t>(edge), base[c][i], f);
            frac[c][i] = static_cast<float>(f);
        }
    }
    std::size_t const* const bases[3] = {base[0], base[1], base[2]};
    float const* const fracs[3] = {frac[0], frac[1], frac[2]};
    auto out = std::make_shared<lut32>();
    sample_lut_on_axes(cube.table, bases, fracs, 32, out->data());
    // Results within 0..1, as the values of a file over the default domain.
    for (std::size_t p = 0; p < lut32::size; ++p) {
        argb_float& e = (*out)[p];
        e = argb_float{e.a, clamp01(e.r), clamp01(e.g), clamp01(e.b)};
    }
    return out;
}

std::shared_ptr<lut32> read_lut_from_bytes(std::string_view bytes, std::string const& file_name) {
    std::size_t const dot = file_name.rfind('.');
    std::string const extension = ascii_lowercase(dot == std::string::npos ? std::string_view(file_name)
                                                                           : std::string_view(file_name).substr(dot + 1));
    if (extension == "cube") return resample_lut_to_32(read_cube_lut(bytes));
    if (extension == "3dl") return resample_lut_to_32(read_3dl_lut(bytes));
    return {};
}

std::shared_ptr<lut32> load_lut_from_file_or_resource(std::string folder, std::string file_name) {
    std::size_t const dot = file_name.rfind('.');
    std::string const extension = ascii_lowercase(dot == std::string::npos ? std::string_view(file_name)
                                                                           : std::string_view(file_name).substr(dot + 1));
    if (extension != "cube" && extension != "3dl") return {};

    // Opened without blocking (a FIFO would otherwise wait for a writer for
    // ever) and checked on the open descriptor, so that what is read is the
    // regular file that was checked.
    std::filesystem::path const path = std::filesystem::path(folder) / std::filesystem::path(file_name);
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    struct fd_closer {
        int fd;
        ~fd_closer() { ::close(fd); }
    } const closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    if (static_cast<uint64_t>(st.st_size) > lut_file_max_bytes) {
        log_line(fmt::format("The LUT file {0} is not read: it has {1} bytes, more than the {2} a LUT file may have.",
                             path.string(), st.st_size, lut_file_max_bytes));
        return {};
    }
    // One buffer of the file's size, read into directly; the parsers work on
    // it in place. A file that shrinks while it is read is taken as far as
    // it goes; one that grows is not read on (nothing beyond the size that
    // was checked is taken).
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t const got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return read_lut_from_bytes(bytes, file_name);
}

}  // namespace ov1
