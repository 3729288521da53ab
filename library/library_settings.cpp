// Settings of the theme library, read from the environment.
#include "library/library_settings.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>

#include "framework/log.h"

namespace ov1 {

namespace {

// Drops leading and trailing isspace characters; an all-blank string gives an empty one. Chars go
// through unsigned char because negative values are undefined for isspace.
std::string trimmed(std::string const& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

bool starts_with_nocase(std::string const& s, std::string const& prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

}  // namespace

library_settings default_library_settings() {
    library_settings s;
    s.theme_ids = {builtin_theme_uid};
    return s;
}

// The 0x prefix is removed only when something follows it, so "0x" alone keeps its x and fails. At
// most eight digits fit 32 bits, so v cannot overflow; "0x1A" becomes 1*16+10 = 26. On failure id
// is left unchanged.
bool parse_theme_id(std::string text, uint32_t& id) {
    text = trimmed(text);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
    if (text.empty() || text.size() > 8) return false;
    uint32_t v = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        int const d = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    if (v == 0) return false;  // 0 stands for "no theme" throughout
    id = v;
    return true;
}

// A null argument keeps that default; notes is optional and gets one line per rejected value.
library_settings parse_library_settings(char const* server_url, char const* theme_ids,
                                        std::vector<std::string>* notes) {
    library_settings s = default_library_settings();
    auto note = [&](std::string text) {
        if (notes) notes->push_back(std::move(text));
    };

    if (server_url) {
        std::string url = trimmed(server_url);
        bool const has_blank = url.find_first_of(" \t\r\n") != std::string::npos;
        // A blank value clears the URL; a rejected one leaves the default in place.
        if (url.empty()) {
            s.theme_server_base_url.clear();
        } else if (has_blank || !(starts_with_nocase(url, "http://") || starts_with_nocase(url, "https://"))) {
            note(fmt::format("{0} is not an http:// or https:// URL ('{1}'); theme downloads are off.",
                             theme_server_url_variable, url));
        } else {
            std::size_t const host = url.find("://") + 3;
            if (host >= url.size() || url[host] == '/') {
                note(
                    fmt::format("{0} names no host ('{1}'); theme downloads are off.", theme_server_url_variable, url));
            } else {
                while (url.back() == '/') url.pop_back();
                s.theme_server_base_url = url;
            }
        }
    }

    if (theme_ids) {
        // A given list replaces the default even when every piece is rejected, leaving the set
        // empty; duplicates collapse in the set.
        s.theme_ids.clear();
        std::string const all = theme_ids;
        std::size_t start = 0;
        // The <= lets the piece after the last comma be visited: "1,,2," gives "1", "", "2", ""
        // and the empty ones are skipped.
        while (start <= all.size()) {
            std::size_t end = all.find(',', start);
            if (end == std::string::npos) end = all.size();
            std::string const piece = trimmed(all.substr(start, end - start));
            if (!piece.empty()) {
                uint32_t id = 0;
                if (parse_theme_id(piece, id))
                    s.theme_ids.insert(id);
                else
                    note(fmt::format("{0}: '{1}' is not a theme id (1 to 8 hexadecimal digits, not 0); ignored.",
                                     theme_ids_variable, piece));
            }
            start = end + 1;
        }
    }
    return s;
}

library_settings const& get_library_settings() {
    // Parsed once, on the first call, with the notes logged then; later changes to the environment
    // are not seen.
    static library_settings const settings = [] {
        std::vector<std::string> notes;
        library_settings s =
            parse_library_settings(std::getenv(theme_server_url_variable), std::getenv(theme_ids_variable), &notes);
        for (auto const& n : notes) log_line(n);
        return s;
    }();
    return settings;
}

}  // namespace ov1
