/*
 * Table tests of get_localized_string and the string helpers. The localizer keeps any text outside
 * {tag:...} blocks and keeps the contents only of the block whose tag matches the requested
 * language. The helper cases cover splitting with and without a maximum, trimming of narrow and
 * wide strings, and case changes on bytes above 127.
 */
#include <gtest/gtest.h>

#include "framework/localized_text.h"

namespace ov1 {
namespace {

TEST(LocalizedString, PicksBlocksOfTheLanguage) {
    struct {
        char const* text;
        char const* en;
        char const* de;
    } const cases[] = {
        {"{en:Hello}{de:Hallo}", "Hello", "Hallo"},
        {"Status: {en:ready}{de:bereit}.", "Status: ready.", "Status: bereit."},
        {"plain text", "plain text", "plain text"},
        {"", "", ""},
        {"{en:Only English}", "Only English", ""},
        {"{en:a {b} c}{de:x}", "a {b} c", "x"},
        {"{en:x{de:y}z}", "x{de:y}z", ""},
        {"A {en:B", "A {en:B", "A {en:B"},
        {"{x}", "{x}", "{x}"},
        {"a}b", "a}b", "a}b"},
        {"{fr:Salut}", "", ""},
        {"{EN:Hi}", "", ""},
        {"\xc3\xa4{de:\xc3\xbc}", "\xc3\xa4", "\xc3\xa4\xc3\xbc"},
    };
    // Braces inside a block balance, so "{en:a {b} c}" ends at its second closing brace, and in
    // "{en:x{de:y}z}" the inner block is plain content. An unclosed "A {en:B", the tag-less "{x}"
    // and a lone "}" stay literal. Unknown or upper-case tags drop out for every language.
    for (auto const& c : cases) {
        EXPECT_EQ(get_localized_string(language_id::en, c.text), c.en) << c.text;
        EXPECT_EQ(get_localized_string(language_id::de, c.text), c.de) << c.text;
    }
    // A language id that no block in the text uses still gets the English block.
    EXPECT_EQ(get_localized_string(static_cast<language_id>(7), "{en:Hello}{de:Hallo}"), "Hello");
}

TEST(StringHelpers, SplitTable) {
    using V = std::vector<std::string>;
    struct {
        char const* s;
        char delimiter;
        unsigned maximum;
        V parts;
    } const cases[] = {
        {"a,,b", ',', 0, {"a", "", "b"}}, {",a", ',', 0, {"", "a"}}, {"a,", ',', 0, {"a"}},
        {"", ',', 0, {""}}, {"1 2 3 4", ' ', 2, {"1", "2", "3 4"}},
    };
    // Maximum 0 means no limit. A leading delimiter gives an empty first part, while a trailing
    // one adds nothing. An empty input gives one empty part. With maximum 2, "1 2 3 4" splits
    // twice and keeps "3 4" whole.
    for (auto const& c : cases) EXPECT_EQ(split(std::string(c.s), c.delimiter, c.maximum), c.parts) << c.s;
    EXPECT_EQ(split(std::wstring(L"x\ty"), L'\t'), (std::vector<std::wstring>{L"x", L"y"}));
}

TEST(StringHelpers, TrimRemoveCaseAndBytes) {
    EXPECT_EQ(trim_copy(std::string("   ")), "");
    EXPECT_EQ(trim_copy(std::string("\tx \n")), "x");
    EXPECT_EQ(trim_copy(std::wstring(L" \t w \r\n")), L"w");
    EXPECT_EQ(remove(std::string("a-b-c"), '-'), "abc");
    // Bytes above 127 go through the C functions as unsigned char.
    std::string const utf8 = "A\xc3\xa4Z";
    EXPECT_EQ(lowercase(utf8), "a\xc3\xa4z");
    EXPECT_EQ(uppercase(std::string("a\xff")), "A\xff");
    // Byte 0xa0 is not treated as space, so nothing is trimmed.
    EXPECT_EQ(trim_copy(std::string("\xa0x\xa0")), "\xa0x\xa0");
    // The zero in the middle is kept, so the string has all 3 bytes.
    std::string const bytes = vec_to_string({0x41, 0x00, 0x42});
    EXPECT_EQ(bytes.size(), 3u);
    EXPECT_EQ(bytes[1], '\0');
}

}  // namespace
}  // namespace ov1
