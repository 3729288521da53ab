// The theme store: built-in default theme, the themes of the data folder,
// writing themes there, and the product set-up through the utilities object.
#include "library/theme_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/utils.h"
#include "framework/utils_linux.h"
#include "library_fixtures.h"
#include "platform/system/syslog.h"
#include "tests/support/temp_dir.h"

namespace ov1::testing {
namespace {

namespace fs = std::filesystem;

// Builds options with the given data folder and a resource reader that serves only
// "theme_00000001.svt", with the given bytes. An empty byte vector makes that read fail, which the
// tests use to mean "no built-in theme". The lambda captures the vector by value, so the options
// do not depend on the caller's copy.
sorvane_vault::options folder_options(std::optional<std::string> folder, std::vector<uint8_t> builtin) {
    sorvane_vault::options o;
    o.data_folder = std::move(folder);
    o.read_resource = [builtin](std::string const& name, std::vector<unsigned char>& data) {
        // The buffer is cleared before either return, so a failed read never leaves bytes from an
        // earlier call in the caller's buffer.
        data.clear();
        if (name != "theme_00000001.svt" || builtin.empty()) return false;
        data.assign(builtin.begin(), builtin.end());
        return true;
    };
    return o;
}

TEST(theme_store, built_in_theme_becomes_the_default) {
    auto const good = theme_bytes(*make_theme(1, 4));
    temp_dir dir;
    sorvane_vault vault(folder_options(dir.path(), good));
    // Repeated calls hand back the same collection object (checked below), so this pointer stays
    // valid for the other checks.
    auto const collection = vault.get_theme_collection();
    ASSERT_NE(collection->get_default_theme(), nullptr);
    EXPECT_EQ(collection->get_default_theme()->uid, 1u);
    EXPECT_EQ(collection->get_default_theme()->version, 4u);
    // The default is also registered under its own uid as the very same object, not a copy.
    EXPECT_EQ(collection->get_theme_by_uid(1), collection->get_default_theme());
    EXPECT_EQ(vault.get_theme_collection(), collection);
    // With no download started, the percentage reads -1 and the server version of uid 1 reads 0.
    EXPECT_EQ(vault.get_download_percentage(), -1.0f);
    EXPECT_EQ(vault.get_server_version_of_theme(1), 0);
}

// A missing or damaged built-in theme leaves the store without a default,
// not with a blank theme of uid 0.
TEST(theme_store, missing_or_damaged_built_in_theme_gives_no_default) {
    auto const good = theme_bytes(*make_theme(1, 4));
    struct row {
        char const* what;
        std::vector<uint8_t> bytes;
    };
    // The rows cover a reader that fails, 4000 bytes of one repeated value, the first half of a
    // valid file and only its first 8 bytes.
    row const rows[] = {
        {"missing", {}},
        {"garbage", std::vector<uint8_t>(4000, 0x5a)},
        {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
    };
    // Each row gets a fresh folder and vault, so no row sees themes or state left by another.
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir dir;
        sorvane_vault vault(folder_options(dir.path(), r.bytes));
        auto const collection = vault.get_theme_collection();
        EXPECT_EQ(collection->get_default_theme(), nullptr);
        // A failed parse must not leave a placeholder registered under uid 0.
        EXPECT_EQ(collection->get_theme_by_uid(0), nullptr);
        EXPECT_TRUE(collection->get_theme_names().empty());
    }
}

TEST(theme_store, only_theme_files_of_the_data_folder_are_loaded) {
    temp_dir dir;
    // The folder is not created yet, which tests the missing-folder case first.
    std::string const folder = dir / "Sorvane";
    sorvane_vault vault(folder_options(folder, theme_bytes(*make_theme(1, 4))));

    // A missing folder changes nothing.
    EXPECT_TRUE(vault.fill_theme_collection_from_appdata());
    // Only the built-in theme is counted.
    EXPECT_EQ(vault.get_theme_collection()->get_theme_names().size(), 1u);

    auto const abcd = theme_bytes(*make_theme(0xabcd, 2));
    // Of the entries written below, only theme_0000abcd.svt and theme_00000001.svt may reach the
    // collection. The tilde and temporary names, the text file, the damaged and half files, the
    // upper-case name and the directory must all be passed over without making the call fail.
    write_bytes(folder + "/theme_0000abcd.svt", abcd);
    write_bytes(folder + "/theme_0000abcd.svt~", theme_bytes(*make_theme(0xabcd, 9)));
    write_bytes(folder + "/0000abcd.Xy12Zq.svt~", theme_bytes(*make_theme(0xabcd, 8)));
    write_bytes(folder + "/theme_00000001.svt", theme_bytes(*make_theme(1, 5)));
    write_text(folder + "/notes.txt", "not a theme");
    write_text(folder + "/damaged.svt", "1vts but nothing more");
    write_bytes(folder + "/half.svt", std::vector<uint8_t>(abcd.begin(), abcd.begin() + abcd.size() / 2));
    write_bytes(folder + "/THEME.SVT", theme_bytes(*make_theme(0x5555, 1)));
    fs::create_directories(folder + "/folder.svt");

    // The call still succeeds although the folder holds unreadable entries.
    EXPECT_TRUE(vault.fill_theme_collection_from_appdata());
    auto const collection = vault.get_theme_collection();
    auto const versions = collection->get_theme_versions();
    // uid 0xabcd comes in at version 2, from the plain file. The versions 9 and 8 in the tilde
    // files are ignored.
    EXPECT_EQ(versions, (std::unordered_map<uint32_t, uint32_t>{{1, 5}, {0xabcd, 2}}));
    // A stored theme of the built-in uid is an ordinary member; the default
    // stays the bundle's record.
    EXPECT_EQ(collection->get_theme_by_uid(1)->version, 5u);
    EXPECT_EQ(collection->get_default_theme()->version, 4u);
}

TEST(theme_store, stored_themes_are_written_whole_or_not_at_all) {
    temp_dir dir;
    // Two folder levels are missing, so storing has to create the intermediate folders as well.
    std::string const folder = dir / "deep/Sorvane";
    // No built-in theme here; storing does not depend on one.
    sorvane_vault vault(folder_options(folder, {}));

    auto theme = make_theme(0xbeef, 3, 3);
    ASSERT_TRUE(vault.store_theme_in_appdata(theme));
    // The file is named from the uid as eight lowercase hex digits, and its bytes equal the
    // serialized theme exactly.
    EXPECT_EQ(read_bytes(folder + "/theme_0000beef.svt"), theme_bytes(*theme));
    // Storing the same uid again replaces the earlier file.
    ASSERT_TRUE(vault.store_theme_in_appdata(make_theme(0xbeef, 4)));
    EXPECT_EQ(read_bytes(folder + "/theme_0000beef.svt"), theme_bytes(*make_theme(0xbeef, 4)));
    EXPECT_FALSE(vault.store_theme_in_appdata(nullptr));

    // A target that cannot be replaced is reported with the system's reason
    // and left alone; so is a theme that its reader would refuse.
    std::vector<std::string> lines;
    // The observer holds a reference to the local vector. It is cleared again before the test
    // ends, so later log output never writes into a destroyed vector.
    platform::set_log_observer([&](std::string const& line) { lines.push_back(line); });
    // A directory with a child sits where the file should go, so replacing it must fail, and the
    // child must survive.
    fs::create_directories(folder + "/theme_0000cafe.svt/keep");
    EXPECT_FALSE(vault.store_theme_in_appdata(make_theme(0xcafe, 1)));
    EXPECT_TRUE(fs::is_directory(folder + "/theme_0000cafe.svt/keep"));
    auto nan_theme = make_theme(0xbeef, 5);
    // A NaN in a lookup value makes the serializer refuse the theme; the second log line records
    // "not finite".
    nan_theme->luts[1].second = std::numeric_limits<float>::quiet_NaN();
    auto huge_wheel = make_theme(0xbeef, 5);
    // The wheel background is one byte past the serializer's limit.
    huge_wheel->wheel_background.resize(sorvane_theme_file_serializer_v1::max_background_bytes + 1);
    for (auto const& unreadable : {nan_theme, huge_wheel}) {
        EXPECT_FALSE(vault.store_theme_in_appdata(unreadable));
        // After each refusal the version 4 file written earlier is unchanged byte for byte.
        EXPECT_EQ(read_bytes(folder + "/theme_0000beef.svt"), theme_bytes(*make_theme(0xbeef, 4)));
    }
    platform::set_log_observer({});
    // Three log lines are expected, one each for the directory target, the NaN theme and the
    // oversized background, in call order.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(folder + "/theme_0000cafe.svt: Is a directory"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("not finite"), std::string::npos) << lines[1];

    // A theme folder that cannot be made is reported.
    write_text(dir / "blocked", "a file where the folder should be");
    // A regular file stands at the folder path, so creating the folder fails. The reason comes
    // back through the optional second argument.
    sorvane_vault blocked(folder_options(dir / "blocked", {}));
    std::string reason;
    EXPECT_FALSE(blocked.store_theme_in_appdata(theme, &reason));
    EXPECT_NE(reason.find("Failed to create the theme folder"), std::string::npos) << reason;

    // Without a theme folder nothing is written anywhere.
    auto const cwd = fs::current_path();
    // The working directory is moved into the temp folder, so any relative-path write by a vault
    // without a folder would land there and be found by the scan below.
    fs::current_path(dir.path());
    sorvane_vault homeless(folder_options(std::string(), {}));
    EXPECT_FALSE(homeless.store_theme_in_appdata(theme));
    // Reading with no folder is a successful no-op.
    EXPECT_TRUE(homeless.fill_theme_collection_from_appdata());
    EXPECT_EQ(homeless.get_sorvane_appdata_folder_path(), "");
    fs::current_path(cwd);
    std::vector<std::string> left;
    // Apart from the stored beef theme and the blocking file, no regular file may exist, which
    // also catches stray temporaries. The cafe directory is skipped because it is not a regular
    // file.
    for (auto const& e : fs::recursive_directory_iterator(dir.path()))
        if (e.is_regular_file() && e.path().filename() != "theme_0000beef.svt" && e.path().filename() != "blocked")
            left.push_back(e.path().string());
    EXPECT_TRUE(left.empty()) << left.front();
}

// Temporaries that a killed process left behind go when the store first
// reads the folder; fresh ones, other names, folders and links stay.
TEST(theme_store, stale_temporaries_of_our_own_naming_are_removed) {
    temp_dir dir;
    std::string const folder = dir / "Sorvane";
    struct row {
        char const* name;
        bool old;
        bool removed;
    };
    // Each row gives a name, whether its time is set 48 hours back, and whether the sweep must
    // delete it. Only old files are deleted, and only those matching "<8 lowercase hex>.svt~", "<8
    // hex>.<6 chars>.svt~", "theme_<8 hex>.svt.tmp-<16 hex>" or ".tmp-<16 hex>". Upper-case hex,
    // other stems, trailing characters and short suffixes are kept.
    row const rows[] = {
        {"0000abcd.svt~", true, true},
        {"0000abcd.Xy12Zq.svt~", true, true},
        {"theme_0000abcd.svt.tmp-0123456789abcdef", true, true},
        {".tmp-0123456789abcdef", true, true},
        {".tmp-fedcba9876543210", false, false},
        {"notes.svt.tmp-0123456789abcdef", true, false},
        {"0000abcd.Xy12Zq.svt~x", true, false},
        {"00000001.svt~", false, false},
        {"theme_00000001.svt.tmp-0123456789abcdef", false, false},
        {"0000ABCD.svt~", true, false},
        {"notes.svt~", true, false},
        {"theme_0000abcd.svt", true, false},
        {"theme_0000abcd.svt.tmp-0123", true, false},
        {"my.tmp-0123456789abcdef", true, false},
    };
    auto const two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (auto const& r : rows) {
        std::string const path = folder + "/" + r.name;
        write_text(path, "x");
        if (r.old) fs::last_write_time(path, two_days_ago);
    }
    // A directory and a symlink carry removable-looking names and must survive. The link's target
    // is deleted by the sweep, but is_symlink does not follow the link, so the check still holds.
    fs::create_directories(folder + "/00000002.svt~");
    fs::create_symlink(folder + "/0000abcd.svt~", folder + "/00000003.svt~");
    write_bytes(folder + "/theme_0000beef.svt", theme_bytes(*make_theme(0xbeef, 2)));

    sorvane_vault vault(folder_options(folder, {}));
    // The sweep runs inside this first read of the folder, and the real theme still loads
    // afterwards.
    ASSERT_TRUE(vault.fill_theme_collection_from_appdata());
    for (auto const& r : rows) {
        EXPECT_EQ(fs::exists(folder + "/" + r.name), !r.removed) << r.name;
    }
    EXPECT_TRUE(fs::is_directory(folder + "/00000002.svt~"));
    EXPECT_TRUE(fs::is_symlink(folder + "/00000003.svt~"));
    EXPECT_NE(vault.get_theme_collection()->get_theme_by_uid(0xbeef), nullptr);
}

// The product's store takes the built-in theme from the bundle resources and
// keeps the user's themes under $HOME/Orvanta/Sorvane.
TEST(theme_store, product_store_uses_home_and_bundle_resources) {
    // The test needs the Linux utilities object, because only that type offers the
    // resource-directory setter.
    auto* utils = dynamic_cast<cutils_linux*>(iutils::get_instance());
    ASSERT_NE(utils, nullptr);
    temp_dir home;
    temp_dir resources;
    write_bytes(resources / "theme_00000001.svt", theme_bytes(*make_theme(1, 6)));
    // HOME and the resource directory are process-wide, so both are saved here and restored at the
    // end.
    std::string const saved_resources = utils->get_resource_directory();
    char const* saved_home_text = std::getenv("HOME");
    // The getenv text is copied before setenv runs, since setenv may invalidate the pointer getenv
    // returned.
    std::optional<std::string> const saved_home =
        saved_home_text ? std::optional<std::string>(saved_home_text) : std::nullopt;
    ::setenv("HOME", home.path().c_str(), 1);
    utils->set_resource_directory(resources.path());

    std::string const folder = home / "Orvanta/Sorvane";
    // The user's themes are written before the vault exists, so the folder is already there when
    // the vault looks for it.
    write_bytes(folder + "/theme_00001234.svt", theme_bytes(*make_theme(0x1234, 2)));
    write_bytes(folder + "/theme_00005678.svt", theme_bytes(*make_theme(0x5678, 3)));
    {
        // The vault is constructed only after HOME and the resource directory are switched, so it
        // picks up both.
        sorvane_vault vault;
        EXPECT_EQ(vault.get_sorvane_appdata_folder_path(), folder);
        auto const collection = vault.get_theme_collection();
        ASSERT_NE(collection->get_default_theme(), nullptr);
        EXPECT_EQ(collection->get_default_theme()->version, 6u);
        // The collection fetched before this call is the one that gains the folder's themes; it is
        // updated in place.
        EXPECT_TRUE(vault.fill_theme_collection_from_appdata());
        EXPECT_EQ(collection->get_theme_versions(),
                  (std::unordered_map<uint32_t, uint32_t>{{1, 6}, {0x1234, 2}, {0x5678, 3}}));
        EXPECT_TRUE(vault.store_theme_in_appdata(make_theme(0x9abc, 1)));
        EXPECT_TRUE(fs::is_regular_file(folder + "/theme_00009abc.svt"));
    }

    utils->set_resource_directory(saved_resources);
    // HOME is unset again if it was absent before the test.
    if (saved_home)
        ::setenv("HOME", saved_home->c_str(), 1);
    else
        ::unsetenv("HOME");
}

}  // namespace
}  // namespace ov1::testing
