// Pieces that the readers and writers of the LUT text formats share: lines
// and fields of a text read as bytes, numbers parsed independently of the
// process locale with errors naming the format, and the 17-point table that
// both exports write.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_replace.h"
#include "engine/lut.h"
#include "engine/lut_file.h"

namespace ov1::lut_text {

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

inline std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Pieces separated by runs of spaces and tabs.
inline void split_fields(std::string_view s, std::vector<std::string_view>& out) {
    out.clear();
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        std::size_t const start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
}

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lowercase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = ascii_lower(c);
    return r;
}

// A keyword in lower case. Keywords are short: a longer piece is compared
// by its first characters only, which are enough to tell that it is none,
// so that a line of one huge piece is not copied.
inline std::string lowercase_keyword(std::string_view s) { return ascii_lowercase(s.substr(0, 32)); }

// A value line may also start with the decimal point (".05 .1 .2").
inline bool starts_numeric(std::string_view s) {
    return !s.empty() && ((s[0] >= '0' && s[0] <= '9') || s[0] == '-' || s[0] == '+' || s[0] == '.');
}

// Editors on some systems put a UTF-8 byte-order mark before the first line.
inline std::string_view without_bom(std::string_view text) {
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
inline float parse_float(std::string_view piece, std::size_t line, format_errors const& err) {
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
inline uint64_t parse_edge(std::string_view piece, std::size_t line, format_errors const& err,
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
inline bool may_hold_values(std::size_t bytes_left, uint64_t count) { return bytes_left + 1 >= count * 6; }

inline lut_argb_variable make_table(uint64_t edge) {
    lut_argb_variable t;
    t.edge = edge;
    t.entries.assign(static_cast<std::size_t>(edge * edge * edge), argb_float{1.0f, 0.0f, 0.0f, 0.0f});
    t.title.clear();
    return t;
}

inline constexpr std::size_t out_edge = 17;

inline bool valid_table(lut_argb_variable const& lut) {
    return lut.edge >= 2 && lut.edge <= (uint64_t{1} << 21) && lut.entries.size() == lut.edge * lut.edge * lut.edge;
}

// The record sampled on the 17-point grid, index_blue_fast, values clamped.
inline std::vector<argb_float> sample_17(lut_argb_variable const& lut) {
    std::size_t const edge = static_cast<std::size_t>(lut.edge);
    std::vector<argb_float> out(out_edge * out_edge * out_edge);
    if (edge == out_edge) {
        out = lut.entries;
    } else {
        std::size_t base[out_edge];
        float frac[out_edge];
        float const s = static_cast<float>(edge - 1) * 0.0625f;
        float const inv = 16.0f / static_cast<float>(edge - 1);
        for (std::size_t i = 0; i < out_edge; ++i) {
            base[i] = std::min(static_cast<std::size_t>(std::trunc(s * static_cast<float>(i))), edge - 2);
            frac[i] = static_cast<float>(i) / inv - static_cast<float>(base[i]);
        }
        sample_lut_on_grid(lut, base, frac, out_edge, out.data());
    }
    for (auto& v : out) v = argb_float{v.a, clamp01(v.r), clamp01(v.g), clamp01(v.b)};
    return out;
}

inline void append_first_line(std::string& out, std::string const& name, std::string const& author) {
    out += name.empty() ? "#Generated by: Orvanta" : "#Generated by: Orvanta - " + name;
    if (!author.empty()) out += " - Author: " + author;
    out += '\n';
}

inline bool write_text(std::string const& path, std::string const& text) {
    return write_file_replacing(path, text.data(), text.size());
}

}  // namespace ov1::lut_text
