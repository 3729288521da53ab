// The theme library's settings as the environment gives them.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "library/library_settings.h"

namespace ov1::testing {
namespace {

// Each row passes the two environment texts to parse_library_settings, with a null pointer meaning
// unset, and checks the URL, the ids and the note count. Ids that are not given fall back to the
// single id 1, which is why every URL row expects {1}. A refused URL becomes empty and adds one
// note.
TEST(library_settings, environment_texts_become_url_and_ids) {
    struct row {
        char const* what;
        char const* url;
        char const* ids;
        std::string expected_url;
        // An unordered_set, so the order in which ids are written does not matter. For example,
        // "1, 0000abcd,0xBEEF" matches {1, 0xabcd, 0xbeef}.
        std::unordered_set<uint32_t> expected_ids;
        // One note for each refused entry. In the "bad ids" row, zz, the nine-digit 123456789, 0
        // and 0x are each dropped, which makes four notes, and only abcd survives.
        std::size_t notes;
    };
    row const rows[] = {
        {"both unset: built-in defaults", nullptr, nullptr, "", {0x00000001}, 0},
        {"plain URL", "http://127.0.0.1:8080/themes", nullptr, "http://127.0.0.1:8080/themes", {1}, 0},
        {"blanks and trailing slashes go",
         "  https://themes.example.com/a//  ",
         nullptr,
         "https://themes.example.com/a",
         {1},
         0},
        {"scheme in capitals", "HTTPS://Host", nullptr, "HTTPS://Host", {1}, 0},
        {"empty URL: no server", "", nullptr, "", {1}, 0},
        {"other scheme refused", "ftp://host/themes", nullptr, "", {1}, 1},
        {"file URL refused", "file:///etc", nullptr, "", {1}, 1},
        {"no scheme refused", "themes.example.com", nullptr, "", {1}, 1},
        {"no host refused", "http://", nullptr, "", {1}, 1},
        {"blank inside refused", "http://host/a b", nullptr, "", {1}, 1},
        {"id list", nullptr, "1, 0000abcd,0xBEEF", "", {1, 0xabcd, 0xbeef}, 0},
        {"empty id list keeps nothing current", nullptr, "", "", {}, 0},
        {"empty pieces are skipped", nullptr, "1,,2,", "", {1, 2}, 0},
        {"bad ids are left out", nullptr, "zz,123456789,0,0x,abcd", "", {0xabcd}, 4},
        {"largest id", nullptr, "ffffffff", "", {0xffffffff}, 0},
    };
    for (auto const& r : rows) {
        // All rows run in one loop, so the trace attaches the row's description to any failure.
        SCOPED_TRACE(r.what);
        std::vector<std::string> notes;
        // A fresh vector for each row, so the note count belongs to this row alone.
        library_settings const s = parse_library_settings(r.url, r.ids, &notes);
        EXPECT_EQ(s.theme_server_base_url, r.expected_url);
        EXPECT_EQ(s.theme_ids, r.expected_ids);
        EXPECT_EQ(notes.size(), r.notes);
    }
}

// Both texts are refused here, so exactly two notes come back, the URL's first. Each note must
// name its environment variable and quote the rejected text, so a user can find the bad setting.
TEST(library_settings, a_refused_entry_is_named_in_its_note) {
    std::vector<std::string> notes;
    parse_library_settings("gopher://x", "12g4", &notes);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(notes[0].find("SORVANE_THEME_SERVER_URL"), std::string::npos);
    EXPECT_NE(notes[0].find("gopher://x"), std::string::npos);
    EXPECT_NE(notes[1].find("SORVANE_THEME_IDS"), std::string::npos);
    EXPECT_NE(notes[1].find("12g4"), std::string::npos);
}

}  // namespace
}  // namespace ov1::testing
