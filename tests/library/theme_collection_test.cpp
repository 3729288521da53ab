// The theme collection: lookups with the default-theme rule, replacement and
// removal, and all of it under concurrent readers and a writer.
#include "library/theme_collection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using ov1::sorvane_theme_collection_v1;
using ov1::sorvane_theme_v1;
using ov1::theme_ptr;

// Each call makes a new shared theme. The tests compare pointers, so pointer identity shows which
// object a lookup returned.
theme_ptr make_theme(uint32_t uid, std::string name, uint32_t version) {
    auto t = std::make_shared<sorvane_theme_v1>();
    t->uid = uid;
    t->name = std::move(name);
    t->version = version;
    return t;
}

TEST(ThemeCollection, DefaultThemeIsFoundByItsUidAndListed) {
    sorvane_theme_collection_v1 c;
    // An empty collection has no default and no themes. Setting a null default leaves it that way.
    EXPECT_FALSE(c.get_default_theme());
    EXPECT_FALSE(c.get_theme_by_uid(1));
    c.set_default_theme(nullptr);
    EXPECT_FALSE(c.get_default_theme());

    auto const builtin = make_theme(1, "Built-in", 3);
    c.set_default_theme(builtin);
    EXPECT_EQ(c.get_default_theme(), builtin);
    EXPECT_EQ(c.get_theme_by_uid(1), builtin);
    EXPECT_FALSE(c.get_theme_by_uid(2));
    // Only set_default_theme has been called, yet the default appears in both maps under its uid
    // 1.
    EXPECT_EQ(c.get_theme_names().at(1), "Built-in");
    EXPECT_EQ(c.get_theme_versions().at(1), 3u);

    // A stored theme with the default's uid takes precedence in lookups.
    auto const stored = make_theme(1, "Stored", 4);
    c.add_or_replace_theme(stored);
    EXPECT_EQ(c.get_theme_by_uid(1), stored);
    EXPECT_EQ(c.get_default_theme(), builtin);
    EXPECT_EQ(c.get_theme_names().at(1), "Stored");

    // Removing the uid drops the stored theme and the menu entry; the default
    // is still found.
    c.remove_theme(1);
    EXPECT_EQ(c.get_theme_by_uid(1), builtin);
    // After the removal, uid 1 is absent from both maps even though the default with uid 1 is
    // still returned by lookup.
    EXPECT_EQ(c.get_theme_names().count(1), 0u);
    EXPECT_EQ(c.get_theme_versions().count(1), 0u);
}

TEST(ThemeCollection, AddReplaceRemove) {
    sorvane_theme_collection_v1 c;
    // A null theme is ignored and adds nothing to the maps.
    c.add_or_replace_theme(nullptr);
    EXPECT_TRUE(c.get_theme_names().empty());
    c.add_or_replace_theme(make_theme(7, "First", 1));
    auto const second = make_theme(7, "Second", 2);
    // The same uid 7 replaces the first theme, so after uid 8 is added the map holds two entries,
    // not three.
    c.add_or_replace_theme(second);
    c.add_or_replace_theme(make_theme(8, "Other", 1));
    EXPECT_EQ(c.get_theme_by_uid(7), second);
    auto const names = c.get_theme_names();
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(names.at(7), "Second");
    EXPECT_EQ(c.get_theme_versions().at(7), 2u);
    c.remove_theme(7);
    // Removing a uid that was never stored changes nothing, so only uid 8 is left.
    c.remove_theme(12345);
    EXPECT_FALSE(c.get_theme_by_uid(7));
    EXPECT_EQ(c.get_theme_names().size(), 1u);
}

// Three readers keep looking up, listing names and taking version snapshots while the main thread
// writes. Every theme seen must carry its own uid in its name. The default must never be missing,
// since it is only ever replaced, not cleared.
TEST(ThemeCollection, ConcurrentReadersAndWriter) {
    sorvane_theme_collection_v1 c;
    c.set_default_theme(make_theme(1, "theme 1 v0", 0));
    // The writes cycle through uids 1..16. By i % 4, cases 0 and 1 add, case 2 removes, and case 3
    // replaces the default. For example, i = 6 removes uid 7, and i = 3 replaces the default
    // rather than touching uid 4.
    constexpr uint32_t uids = 16;
    constexpr int writes = 2000;
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};

    auto reader = [&] {
        while (!done.load()) {
            for (uint32_t uid = 1; uid <= uids; ++uid) {
                if (auto t = c.get_theme_by_uid(uid)) {
                    // rfind(prefix, 0) returns 0 only when the name starts with "theme <uid> v". A
                    // theme returned under a different uid, or with a mangled name, is counted as
                    // bad.
                    if (t->uid != uid || t->name.rfind("theme " + std::to_string(uid) + " v", 0) != 0) ++bad;
                }
            }
            if (!c.get_default_theme()) ++bad;
            for (auto const& [uid, name] : c.get_theme_names())
                if (name.rfind("theme " + std::to_string(uid) + " v", 0) != 0) ++bad;
            // The snapshot is taken only so that get_theme_versions also runs during writes. Its
            // contents are not checked.
            auto const versions = c.get_theme_versions();
            (void)versions;
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) readers.emplace_back(reader);
    for (int i = 0; i < writes; ++i) {
        uint32_t const uid = 1 + static_cast<uint32_t>(i) % uids;
        std::string const name = "theme " + std::to_string(uid) + " v" + std::to_string(i);
        switch (i % 4) {
            case 0:
            case 1: c.add_or_replace_theme(make_theme(uid, name, static_cast<uint32_t>(i))); break;
            case 2: c.remove_theme(uid); break;
            case 3: c.set_default_theme(make_theme(1, "theme 1 v" + std::to_string(i), 0)); break;
        }
    }
    // done is set only after every write, so the readers race the writer for its whole run before
    // the joins.
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
