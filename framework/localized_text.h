// Bilingual user texts ("{en:...}{de:...}"), the language of the user's
// locale that the hosts report, and the small family of string helpers that
// the file readers use.
#pragma once

#include <string>
#include <vector>

#include "framework/value_types.h"

namespace ov1 {

// Keeps the text outside blocks and the content of the block of the wanted
// language (German for language 1, English otherwise). Braces inside a block
// nest; blocks of other codes are dropped; there is no fall-back.
std::string get_localized_string(language_id language, std::string const& text);

// The locale the user runs the host in, as the C library would pick it: the
// first of LC_ALL, LC_MESSAGES and LANG that is set and not empty.
std::string current_locale_name();

// The language of a locale name such as "de_DE.UTF-8": English when its
// language code contains "en", else German when it contains "de", else English.
language_id language_of_locale_name(std::string const& locale);

}  // namespace ov1

std::string lowercase(std::string const& s);
std::wstring lowercase(std::wstring const& s);
std::string uppercase(std::string const& s);
std::wstring uppercase(std::wstring const& s);
std::string remove(std::string const& s, char c);
std::wstring remove(std::wstring const& s, wchar_t c);
void ltrim(std::string& s);
void ltrim(std::wstring& s);
void rtrim(std::string& s);
void rtrim(std::wstring& s);
void trim(std::string& s);
void trim(std::wstring& s);
std::string ltrim_copy(std::string s);
std::wstring ltrim_copy(std::wstring s);
std::string rtrim_copy(std::string s);
std::wstring rtrim_copy(std::wstring s);
std::string trim_copy(std::string s);
std::wstring trim_copy(std::wstring s);
// Maximum 0 means no limit; maximum N gives at most N + 1 parts, the last
// holding the unsplit rest. A delimiter at the very end adds no empty part.
std::vector<std::string> split(std::string const& s, char delimiter, unsigned maximum = 0);
std::vector<std::wstring> split(std::wstring const& s, wchar_t delimiter, unsigned maximum = 0);
std::string vec_to_string(std::vector<unsigned char> const& bytes);
