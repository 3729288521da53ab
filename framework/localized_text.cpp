// Localised texts, the language of the user's locale, and the string helpers
// of the file readers.
#include "framework/localized_text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cwctype>

namespace ov1 {

// Scans for blocks of the form "{xx:...}" and copies the text between them. With language_id::de,
// "Size {en:Width}{de:Breite} px" gives "Size Breite px"; with any other language it gives "Size
// Width px". Only the two characters after the brace are compared, so a block such as "{fr:...}"
// is dropped in every language.
std::string get_localized_string(language_id language, std::string const& text) {
    char const* const wanted = language == language_id::de ? "de" : "en";
    std::string result;
    std::size_t start = 0;
    std::size_t search = 0;
    for (;;) {
        std::size_t const p = text.find('{', search);
        if (p == std::string::npos) break;
        // A brace not followed by two characters and a colon is ordinary text: the search moves
        // past it and it stays in the output. The size check also keeps text[p + 3] in bounds.
        if (p + 3 >= text.size() || text[p + 3] != ':') {
            search = p + 1;
            continue;
        }
        int depth = 0;
        std::size_t q = std::string::npos;
        for (std::size_t i = p + 1; i < text.size(); ++i) {
            if (text[i] == '{') {
                ++depth;
            } else if (text[i] == '}') {
                if (depth == 0) {
                    q = i;
                    break;
                }
                --depth;
            }
        }
        // An unclosed block stops the scan, and everything from start on, the open block included,
        // is copied as it stands.
        if (q == std::string::npos) break;
        result.append(text, start, p - start);
        if (text[p + 1] == wanted[0] && text[p + 2] == wanted[1]) result.append(text, p + 4, q - (p + 4));
        start = search = q + 1;
    }
    result.append(text, start, std::string::npos);
    return result;
}

// Returns an empty string when none of the three is set.
std::string current_locale_name() {
    for (char const* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (char const* v = std::getenv(var); v && *v) return v;
    return {};
}

// The language code is the part before the first '_', '.' or '@', or the whole name when none
// occurs. "en" is tested first, so an empty or unknown code gives English.
language_id language_of_locale_name(std::string const& locale) {
    std::string const code = locale.substr(0, locale.find_first_of("_.@"));
    if (code.find("en") != std::string::npos) return language_id::en;
    if (code.find("de") != std::string::npos) return language_id::de;
    return language_id::en;
}

}  // namespace ov1

namespace {

// The C classification and case functions take their argument as an
// unsigned char value; a plain char above 127 would be undefined.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_space(wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }
char to_lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
wchar_t to_lower(wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))); }
char to_upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
wchar_t to_upper(wchar_t c) { return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c))); }

// The string comes in by value and is transformed in place, so the caller's string is untouched.
template <typename S>
S map_chars(S s, typename S::value_type (*f)(typename S::value_type)) {
    std::transform(s.begin(), s.end(), s.begin(), f);
    return s;
}

template <typename S>
void ltrim_t(S& s) {
    auto it = std::find_if(s.begin(), s.end(), [](auto c) { return !is_space(c); });
    s.erase(s.begin(), it);
}

// base() of the reverse iterator points just past the last non-space character; for an all-space
// string it is begin(), so everything is erased.
template <typename S>
void rtrim_t(S& s) {
    auto it = std::find_if(s.rbegin(), s.rend(), [](auto c) { return !is_space(c); });
    s.erase(it.base(), s.end());
}

template <typename S>
S remove_t(S const& s, typename S::value_type c) {
    S out;
    out.reserve(s.size());
    for (auto ch : s)
        if (ch != c) out.push_back(ch);
    return out;
}

// Traces: "a,b,c" with maximum 1 gives "a" then "b,c"; "a,b," with maximum 0 gives "a" and "b";
// "a,,b" keeps the empty middle part; an empty string gives one empty part.
template <typename S>
std::vector<S> split_t(S const& s, typename S::value_type delimiter, unsigned maximum) {
    std::vector<S> parts;
    std::size_t cursor = 0;
    unsigned count = 0;
    for (;;) {
        std::size_t const d = s.find(delimiter, cursor);
        // The limit is checked before a part is cut, so with maximum N the last part is the whole
        // rest from cursor, delimiters included.
        if (maximum != 0 && count >= maximum) {
            parts.push_back(s.substr(cursor));
            return parts;
        }
        parts.push_back(s.substr(cursor, d == S::npos ? S::npos : d - cursor));
        ++count;
        if (d == S::npos) return parts;
        cursor = d + 1;
        // Returning here is what stops a trailing delimiter from adding an empty part.
        if (cursor == s.size()) return parts;
    }
}

}  // namespace

std::string lowercase(std::string const& s) { return map_chars<std::string>(s, to_lower); }
std::wstring lowercase(std::wstring const& s) { return map_chars<std::wstring>(s, to_lower); }
std::string uppercase(std::string const& s) { return map_chars<std::string>(s, to_upper); }
std::wstring uppercase(std::wstring const& s) { return map_chars<std::wstring>(s, to_upper); }
std::string remove(std::string const& s, char c) { return remove_t(s, c); }
std::wstring remove(std::wstring const& s, wchar_t c) { return remove_t(s, c); }
void ltrim(std::string& s) { ltrim_t(s); }
void ltrim(std::wstring& s) { ltrim_t(s); }
void rtrim(std::string& s) { rtrim_t(s); }
void rtrim(std::wstring& s) { rtrim_t(s); }
void trim(std::string& s) { ltrim_t(s), rtrim_t(s); }
void trim(std::wstring& s) { ltrim_t(s), rtrim_t(s); }
std::string ltrim_copy(std::string s) { return ltrim(s), s; }
std::wstring ltrim_copy(std::wstring s) { return ltrim(s), s; }
std::string rtrim_copy(std::string s) { return rtrim(s), s; }
std::wstring rtrim_copy(std::wstring s) { return rtrim(s), s; }
std::string trim_copy(std::string s) { return trim(s), s; }
std::wstring trim_copy(std::wstring s) { return trim(s), s; }
std::vector<std::string> split(std::string const& s, char delimiter, unsigned maximum) {
    return split_t(s, delimiter, maximum);
}
std::vector<std::wstring> split(std::wstring const& s, wchar_t delimiter, unsigned maximum) {
    return split_t(s, delimiter, maximum);
}
// Every byte is copied, zero bytes included; no character encoding is checked.
std::string vec_to_string(std::vector<unsigned char> const& bytes) {
    return std::string(bytes.begin(), bytes.end());
}
