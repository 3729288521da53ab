// Cube and 3DL LUT readers. Both turn text into an index_blue_fast table of
// the file's own edge; the 32-point resampling is shared.
//
// Cube: keyword lines (LUT_3D_SIZE n, LUT_1D_SIZE n, DOMAIN_MIN r g b,
// DOMAIN_MAX r g b, TITLE and others ignored), then value lines with red
// running fastest, each channel mapped from its domain to 0..1.
// 3DL: comment lines, an optional "3DMESH" / "Mesh a b" header, the input ramp
// line (its number of values is the edge), then value lines with blue running
// fastest in an integer range derived from the largest value.
#include "engine/lut_file_reader.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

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

bool starts_numeric(std::string_view s) {
    return !s.empty() && ((s[0] >= '0' && s[0] <= '9') || s[0] == '-' || s[0] == '+');
}

class line_reader {
public:
    explicit line_reader(std::string_view text) : text_(text) {}

    // The next line without its line feed; false at the end of the text.
    bool next(std::string_view& line) {
        if (pos_ >= text_.size()) return false;
        std::size_t const nl = text_.find('\n', pos_);
        std::size_t const end = nl == std::string_view::npos ? text_.size() : nl;
        line_start_ = pos_;
        line = text_.substr(pos_, end - pos_);
        pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
        ++number_;
        return true;
    }

    std::size_t line_number() const { return number_; }
    // Bytes after the last line returned.
    std::size_t bytes_left() const { return text_.size() - pos_; }
    // Bytes from the start of the last line returned to the end of the text.
    std::size_t bytes_from_line_start() const { return text_.size() - line_start_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_start_ = 0;
    std::size_t number_ = 0;
};

struct format_errors {
    char const* name;  // "CUBE" or "3DL"

    std::string prefix() const { return std::string("ERROR while loading ") + name + " LUT: "; }

    [[noreturn]] void not_a_number(std::size_t line, std::string_view piece) const {
        throw std::invalid_argument(prefix() + "line " + std::to_string(line) + ": '" + std::string(piece) +
                                    "' is not a number.");
    }
    [[noreturn]] void number_out_of_range(std::size_t line, std::string_view piece) const {
        throw std::out_of_range(prefix() + "line " + std::to_string(line) + ": '" + std::string(piece) +
                                "' is out of range.");
    }
    [[noreturn]] void bad_edge(std::size_t line, std::string_view edge) const {
        throw std::out_of_range(prefix() + "line " + std::to_string(line) + ": edge length " + std::string(edge) +
                                " is not supported (2 to 256).");
    }
};

// Like the standard float conversion in the "C" locale: an optional sign, a
// decimal or exponent number (or inf/nan); trailing characters are ignored.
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
    return v;
}

// An edge length: decimal digits with an optional sign, trailing characters
// ignored, accepted only from 2 to 256.
uint64_t parse_edge(std::string_view piece, std::size_t line, format_errors const& err) {
    char const* b = piece.data();
    char const* e = b + piece.size();
    bool negative = false;
    if (b != e && (*b == '+' || *b == '-')) negative = *b++ == '-';
    uint64_t v = 0;
    auto const [ptr, ec] = std::from_chars(b, e, v);
    if (ec == std::errc::invalid_argument) err.not_a_number(line, piece);
    if (ec == std::errc::result_out_of_range || (negative && v != 0) || v < lut_file_min_edge ||
        v > lut_file_max_edge)
        err.bad_edge(line, piece);
    return v;
}

// The shortest text that could still hold `count` value lines ("0 0 0"
// separated by line feeds). Checked before the table is allocated, so a size
// line without data costs no memory.
bool may_hold_values(std::size_t bytes_left, uint64_t count) { return bytes_left + 1 >= count * 6; }

lut_argb_variable make_table(uint64_t edge) {
    lut_argb_variable t;
    t.edge = edge;
    t.entries.assign(static_cast<std::size_t>(edge * edge * edge), argb_float{1.0f, 0.0f, 0.0f, 0.0f});
    t.title.clear();
    return t;
}

}  // namespace

lut_argb_variable read_cube_lut(std::string_view text) {
    format_errors const err{"CUBE"};
    line_reader lines(text);
    std::vector<std::string_view> pieces;
    uint64_t edge = 17;
    float minimum[3] = {0.0f, 0.0f, 0.0f};
    float maximum[3] = {1.0f, 1.0f, 1.0f};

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
        std::string const keyword = ascii_lowercase(pieces[0]);
        if (keyword == "lut_3d_size" || keyword == "lut_1d_size") {
            if (pieces.size() < 2)
                throw std::out_of_range(err.prefix() + "line " + std::to_string(lines.line_number()) + ": " +
                                        std::string(pieces[0]) + " needs a value.");
            edge = parse_edge(pieces[1], lines.line_number(), err);
        } else if (keyword == "domain_min" || keyword == "domain_max") {
            if (pieces.size() < 4)
                throw std::out_of_range(err.prefix() + "line " + std::to_string(lines.line_number()) + ": " +
                                        std::string(pieces[0]) + " needs three values.");
            float* target = keyword == "domain_min" ? minimum : maximum;
            for (int c = 0; c < 3; ++c) target[c] = parse_float(pieces[1 + c], lines.line_number(), err);
        }
    }

    uint64_t const count = edge * edge * edge;
    if (!have_value_line || !may_hold_values(lines.bytes_from_line_start(), count))
        throw std::logic_error(cube_too_few_values_message);

    float divisor[3];
    for (int c = 0; c < 3; ++c) {
        float const range = maximum[c] - minimum[c];
        divisor[c] = range > 1.0f ? range + 1.0f : range;
    }

    lut_argb_variable table = make_table(edge);
    uint64_t k = 0;
    do {
        line = trim(raw);
        if (!line.empty() && line[0] == '#') continue;  // comments may stand between values too
        split_fields(line, pieces);
        if (pieces.size() < 3) continue;
        float v[3];
        for (int c = 0; c < 3; ++c) {
            float const x = (parse_float(pieces[c], lines.line_number(), err) - minimum[c]) / divisor[c];
            v[c] = std::min(maximum[c], std::max(minimum[c], x));
        }
        // Red runs fastest in the file.
        uint64_t const r = k % edge, g = (k / edge) % edge, b = k / (edge * edge);
        table.entries[static_cast<std::size_t>((r * edge + g) * edge + b)] = argb_float{1.0f, v[0], v[1], v[2]};
        ++k;
    } while (k < count && lines.next(raw));
    if (k < count) throw std::logic_error(cube_too_few_values_message);
    return table;
}

lut_argb_variable read_3dl_lut(std::string_view text) {
    format_errors const err{"3DL"};
    line_reader lines(text);
    std::vector<std::string_view> pieces;
    uint64_t edge = 17;
    float first = 0.0f;
    float last = 1023.0f;

    std::string_view raw, line;
    while (lines.next(raw)) {
        line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        if (line.size() >= 6 && ascii_lowercase(line.substr(0, 6)) == "3dmesh") continue;
        if (!starts_numeric(line)) continue;  // for example "Mesh 4 10"
        split_fields(line, pieces);
        if (pieces.size() < lut_file_min_edge || pieces.size() > lut_file_max_edge)
            err.bad_edge(lines.line_number(), std::to_string(pieces.size()));
        edge = pieces.size();
        first = parse_float(pieces.front(), lines.line_number(), err);
        last = parse_float(pieces.back(), lines.line_number(), err);
        break;
    }

    uint64_t const count = edge * edge * edge;
    if (!may_hold_values(lines.bytes_left(), count)) throw std::logic_error(threedl_too_few_values_message);

    lut_argb_variable table = make_table(edge);
    uint64_t k = 0;
    while (k < count && lines.next(raw)) {
        line = trim(raw);
        if (!line.empty() && line[0] == '#') continue;
        split_fields(line, pieces);
        if (pieces.size() < 3) continue;
        // Blue runs fastest in the file, as in the table.
        argb_float& e = table.entries[static_cast<std::size_t>(k)];
        e.r = parse_float(pieces[0], lines.line_number(), err);
        e.g = parse_float(pieces[1], lines.line_number(), err);
        e.b = parse_float(pieces[2], lines.line_number(), err);
        ++k;
    }
    if (k < count) throw std::logic_error(threedl_too_few_values_message);

    // The integer range is the smallest power of two that holds the largest
    // value (at least the ramp's last value); values are mapped from
    // first..top to 0..1. Results below 0 become 0 (clamping at `first`
    // instead would lift every value of a ramp that starts above 0).
    float m = 0.0f;
    for (auto const& e : table.entries) m = std::max({m, e.r, e.g, e.b});
    float const bits = std::ceil(std::log2(m));
    double const power = std::exp2(static_cast<double>(bits));
    // Below 2^31 this is the integer arithmetic of the format; above it (or
    // for an infinite maximum) the same value without an overflowing cast.
    float const top_of_values = power < 2147483648.0 ? static_cast<float>(static_cast<int>(power) - 1)
                                                     : static_cast<float>(power - 1.0);
    float const top = std::max(top_of_values, last);
    float const d = top - first + 1.0f;
    for (auto& e : table.entries) {
        e.r = std::min(top, std::max(0.0f, (e.r - first) / d));
        e.g = std::min(top, std::max(0.0f, (e.g - first) / d));
        e.b = std::min(top, std::max(0.0f, (e.b - first) / d));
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

std::shared_ptr<lut32> load_lut_from_file_or_resource(std::string folder, std::string file_name) {
    std::size_t const dot = file_name.rfind('.');
    std::string const extension = ascii_lowercase(dot == std::string::npos ? std::string_view(file_name)
                                                                           : std::string_view(file_name).substr(dot + 1));
    bool const cube = extension == "cube";
    if (!cube && extension != "3dl") return {};

    std::filesystem::path const path = std::filesystem::path(folder) / std::filesystem::path(file_name);
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return {};
    in.seekg(0, std::ios::end);
    std::streamoff const size = in.tellg();
    if (size < 0) return {};
    if (static_cast<uint64_t>(size) > lut_file_max_bytes)
        throw std::length_error("ERROR while loading LUT: the file is larger than 1 GiB.");
    in.seekg(0, std::ios::beg);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (size > 0 && !in.read(bytes.data(), size)) return {};

    lut_argb_variable const table = cube ? read_cube_lut(bytes) : read_3dl_lut(bytes);
    return resample_lut_to_32(table);
}

}  // namespace ov1
