/*
 * Tests importing a theme folder into the app-data store through the effect. The first test fills
 * the shared vault's server versions from a local theme server; an import is then refused while
 * the server's version is higher and accepted once it matches. The second test breaks one LUT file
 * and checks that the failure message follows the host's language. Both tests use the same vault,
 * uid 0xabcd and stored file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "library/theme_collection.h"
#include "library/theme_store.h"
#include "tests/library/library_fixtures.h"
#include "tests/support/effect_env.h"

namespace ov1 {
namespace {

namespace fs = std::filesystem;

// A theme folder of uid 0000abcd at the given version.
std::string write_theme_folder(std::string const& root, int version) {
    // Every call writes into the same folder under root, so a second call overwrites the first
    // call's files.
    std::string const dir = root + "/Imported {en:x}";
    fs::create_directories(dir);
    // A 2-point cube LUT lists 2 × 2 × 2 = 8 rows, one per grid point.
    std::string const cube = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    testing::write_text(dir + "/a.cube", cube);
    testing::write_text(dir + "/b.cube", cube);
    testing::write_text(dir + "/w.png", "\x89PNG wheel");
    // theme.json names both cube files, at rotations 0 and 180, and w.png as the wheel background;
    // only the version differs between calls.
    testing::write_text(dir + "/theme.json",
                        "{\"name\": \"Imported\", \"version\": " + std::to_string(version) +
                            ", \"uid\": \"0000abcd\", \"wheel\": {\"background\": \"w.png\"}, \"luts\": "
                            "[{\"name\": \"a.cube\", \"rotation\": 0}, {\"name\": \"b.cube\", \"rotation\": 180}]}");
    return dir;
}

TEST(EffectImport, RefusedWhileTheServerHasANewerVersion) {
    testing::theme_server server;
    server.set_manifest(R"({"0000abcd": 3})");
    auto vault = sorvane::get_vault();
    // The manifest is read on a worker thread, so the loop below waits for the run to end before
    // the version is read.
    vault->download_themes(server.base_url(), {0xabcdu}, {});  // reads the manifest on its worker
    // Polls in 5 ms steps for at most 120 seconds, then stops the run so no worker is left when
    // the test goes on.
    auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (vault->is_download_running() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    vault->stop_download_themes();
    ASSERT_EQ(vault->get_server_version_of_theme(0xabcd), 3);

    auto i = testing::make_effect();
    std::string const root = testing::temp_home() + "/import-src";
    std::string const stored = vault->get_sorvane_appdata_folder_path() + "/theme_0000abcd.svt";

    std::pair<std::string, uint32_t> imported{"none", 0};
    std::string error;
    // Local version 2 against server version 3: the import fails, imported keeps uid 0, and
    // nothing reaches the collection or the disk.
    EXPECT_FALSE(i.effect->import_theme_and_store_to_appdata(write_theme_folder(root, 2), imported, error));
    EXPECT_EQ(error, "Version of theme on server (3) is greater than local version (2). This is not allowed.");
    EXPECT_EQ(imported.second, 0u);
    EXPECT_FALSE(i.effect->is_theme_in_collection(0xabcd));
    EXPECT_FALSE(fs::exists(stored));

    // An equal version (3 against 3) is accepted.
    ASSERT_TRUE(i.effect->import_theme_and_store_to_appdata(write_theme_folder(root, 3), imported, error)) << error;
    EXPECT_EQ(imported, (std::pair<std::string, uint32_t>{"Imported", 0xabcd}));
    EXPECT_TRUE(i.effect->is_theme_in_collection(0xabcd));
    EXPECT_TRUE(fs::exists(stored));
    EXPECT_EQ(i.effect->get_current_theme_uuid(), 1u) << "the import does not select the theme";
}

// A host that reports German, so the effect's messages come out in that language.
struct german_host : chost_v1 {
    using chost_v1::chost_v1;
    language_id get_language() const override { return language_id::de; }
};

TEST(EffectImport, FailureInsideTheReaderIsAnUnexpectedErrorInTheHostsLanguage) {
    // A LUT file cut short makes the reader throw; the import turns that
    // into one message and stores nothing.
    std::string const dir = testing::temp_home() + "/import-broken";
    write_theme_folder(dir, 7);
    std::string const folder = dir + "/Imported {en:x}";
    // Keeps only two of the eight rows that LUT_3D_SIZE 2 promises.
    testing::write_text(folder + "/b.cube", "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n");
    std::string const stored = sorvane::get_vault()->get_sorvane_appdata_folder_path() + "/theme_0000abcd.svt";
    // The shared vault may still hold this uid from the other test; removing it first lets the
    // checks below show that this import stored nothing.
    fs::remove(stored);
    sorvane::get_vault()->get_theme_collection()->remove_theme(0xabcd);

    struct {
        std::shared_ptr<sorvane> effect;
        char const* expected;
    } const cases[] = {
        {testing::make_effect().effect, "Unexpected error."},
        {testing::make_effect_as<sorvane, german_host>(), "Unerwarteter Fehler."},
    };
    for (auto const& c : cases) {
        std::pair<std::string, uint32_t> imported{"none", 0};
        std::string error;
        // Each effect sees the same broken folder; only the language of the message differs.
        EXPECT_FALSE(c.effect->import_theme_and_store_to_appdata(folder, imported, error));
        EXPECT_EQ(error, c.expected);
        EXPECT_EQ(imported.second, 0u);
        EXPECT_FALSE(c.effect->is_theme_in_collection(0xabcd));
        EXPECT_FALSE(fs::exists(stored));
    }
}

}  // namespace
}  // namespace ov1
