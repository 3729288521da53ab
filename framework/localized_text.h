// Bilingual user texts ("{en:...}{de:...}") and the small family of string
// helpers that the file readers use.
#pragma once

#include <string>
#include <vector>

#include "framework/value_types.h"

namespace ov1 {

// Keeps the text outside blocks and the content of the block of the wanted
// language (German for language 1, English otherwise). Braces inside a block
// nest; blocks of other codes are dropped; there is no fall-back.
std::string get_localized_string(language_id language, std::string const& text);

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
