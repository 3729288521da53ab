// Theme downloads against a real HTTP server on 127.0.0.1: which themes are
// fetched, progress and completion, and that no bad answer or stop ever
// damages a stored theme.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/file_replace.h"
#include "library/theme_store.h"
#include "library/web_client.h"
#include "library_fixtures.h"
#include "tests/support/temp_dir.h"

namespace ov1::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct log_capture {
    void add(std::string const& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    }
    bool contains(std::string const& part, std::string const& also = {}) {
        std::lock_guard lock(mutex);
        for (auto const& l : lines)
            if (l.find(part) != std::string::npos && l.find(also) != std::string::npos) return true;
        return false;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

class download_test : public ::testing::Test {
protected:
    // By default no limit that a slow sanitizer build on a busy machine
    // could reach: a test that is not about time must not fail by it. The
    // tests about time pass short limits (see short_window, short_transfer).
    std::shared_ptr<sorvane_vault> make_vault(long low_speed_window_seconds = generous_s,
                                              long theme_timeout_ms = generous_s * 1000) {
        sorvane_vault::options o;
        o.data_folder = folder;
        o.read_resource = [](std::string const&, std::vector<unsigned char>&) { return false; };
        o.client_limits.connect_timeout_ms = generous_s * 1000;
        o.client_limits.manifest_timeout_ms = generous_s * 1000;
        o.client_limits.low_speed_bytes_per_second = 1000;
        o.client_limits.low_speed_window_seconds = low_speed_window_seconds;
        o.client_limits.theme_max_bytes = 4u << 20;
        o.client_limits.theme_timeout_ms = theme_timeout_ms;
        o.client_limits.completion_delay = 0ms;
        o.client_log = [this](std::string const& line) { log.add(line); };
        return std::make_shared<sorvane_vault>(std::move(o));
    }

    // Waits for a run to end by itself (its manifest included).
    static bool run_ends(sorvane_vault& vault) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(generous_s);
        while (vault.is_download_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return !vault.is_download_running();
    }

    // Below the suite's time limit of a test, above anything a busy machine
    // needs.
    static constexpr long generous_s = 240;
    // A stalled transfer is given up after one slow second, any transfer
    // after 1.5 s.
    static constexpr long short_window = 1;
    static constexpr long short_transfer = 1500;

    std::string stored_path(uint32_t uid) const { return folder + "/theme_" + unsignedIntToHex(uid) + ".svt"; }

    // Stores a theme in the data folder and returns its bytes.
    std::vector<uint8_t> store(uint32_t uid, uint32_t version) {
        auto bytes = theme_bytes(*make_theme(uid, version));
        write_bytes(stored_path(uid), bytes);
        return bytes;
    }

    static std::string theme_path(uint32_t uid) {
        std::string const d = unsignedIntToHex(uid);
        return "/" + d.substr(0, 2) + "/" + d.substr(2, 2) + "/" + d.substr(4, 4) + ".svt";
    }

    temp_dir home;
    std::string folder = home / "Sorvane";
    log_capture log;
    theme_server server;  // declared last: stopped before the folder goes
};

// Runs once with unnamed temporaries and once with the named ones used where
// the file system has no unnamed ones.
class download_temporaries : public download_test, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { use_unnamed_temporaries(GetParam()); }
    void TearDown() override { use_unnamed_temporaries(true); }
};
INSTANTIATE_TEST_SUITE_P(kinds, download_temporaries, ::testing::Bool(),
                         [](auto const& info) { return info.param ? "unnamed" : "named"; });

TEST(web_client_addresses, theme_url_cuts_the_uid_two_two_four) {
    sorvane_web_client_v1 client;
    client.init("http://example.invalid/themes", "manifest", "/tmp/x");
    EXPECT_EQ(client.get_manifest_url(), "http://example.invalid/themes/manifest.json");
    EXPECT_EQ(client.constructThemeURL(0xabcdef01), "http://example.invalid/themes/ab/cd/ef01.svt");
    EXPECT_EQ(client.constructThemeURL(0x1a2b), "http://example.invalid/themes/00/00/1a2b.svt");
    EXPECT_EQ(client.constructLocalPathFinal(0xbeef), "/tmp/x/theme_0000beef.svt");
}

// Which themes a run fetches, the progress it reports and its completion.
TEST_F(download_test, newer_server_versions_are_downloaded_and_others_are_not) {
    struct row {
        uint32_t uid;
        uint32_t stored;  // 0: not stored
        int server;       // 0: not in the manifest
        bool configured;  // in the set of ids to keep current
        bool fetched;
    };
    row const rows[] = {
        {0x00000a01, 0, 1, true, true},    // not stored yet
        {0x00000a02, 2, 3, true, true},    // older
        {0x00000a03, 1, 7, true, true},    // much older
        {0x00000a04, 3, 3, true, false},   // same
        {0x00000a05, 4, 3, true, false},   // newer locally
        {0x00000a06, 1, 0, true, false},   // not on the server
        {0x00000a07, 1, 5, false, false},  // not configured
    };
    std::string manifest = "{";
    std::unordered_set<uint32_t> ids;
    std::map<uint32_t, std::vector<uint8_t>> before;
    for (auto const& r : rows) {
        if (r.stored) before[r.uid] = store(r.uid, r.stored);
        if (r.server) {
            manifest += fmt::format("{}\"{}\": {}", manifest.size() > 1 ? ", " : "", unsignedIntToHex(r.uid), r.server);
            server.put_theme(r.uid, theme_bytes(*make_theme(r.uid, static_cast<uint32_t>(r.server), 2, 0.5f)));
        }
        if (r.configured) ids.insert(r.uid);
    }
    server.set_manifest(manifest + "}");

    auto vault = make_vault();
    ASSERT_TRUE(vault->fill_theme_collection_from_appdata());
    std::mutex seen_mutex;
    std::vector<float> progress_at_request;
    server.on_request([&](std::string const& path) {
        if (path == "/manifest.json") return;
        std::lock_guard lock(seen_mutex);
        progress_at_request.push_back(vault->get_download_percentage());
    });
    call_recorder completion;
    std::atomic<float> progress_at_completion{-2.0f};

    EXPECT_EQ(vault->get_download_percentage(), -1.0f);
    EXPECT_TRUE(vault->download_themes(server.base_url(), ids, [&] {
        progress_at_completion = vault->get_download_percentage();
        completion.record();
    }));
    ASSERT_TRUE(completion.wait_for(1));
    vault->stop_download_themes();

    auto const calls = completion.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0], std::this_thread::get_id());
    EXPECT_EQ(progress_at_completion.load(), 100.0f);
    EXPECT_EQ(vault->get_download_percentage(), -1.0f);
    {
        std::lock_guard lock(seen_mutex);
        EXPECT_EQ(progress_at_request, (std::vector<float>{0.0f, 100.0f / 3.0f, 200.0f / 3.0f}));
    }

    auto const requests = server.requests();
    for (auto const& r : rows) {
        SCOPED_TRACE(unsignedIntToHex(r.uid));
        bool const requested = std::find(requests.begin(), requests.end(), theme_path(r.uid)) != requests.end();
        EXPECT_EQ(requested, r.fetched);
        sorvane_theme_v1 t;
        bool const readable = sorvane_theme_file_serializer_v1::read_theme_from_file(t, stored_path(r.uid));
        if (r.fetched) {
            ASSERT_TRUE(readable);
            EXPECT_EQ(t.version, static_cast<uint32_t>(r.server));
            EXPECT_EQ(vault->get_server_version_of_theme(r.uid), r.server);
        } else if (r.stored) {
            EXPECT_EQ(read_bytes(stored_path(r.uid)), before[r.uid]);
        } else {
            EXPECT_FALSE(readable);
        }
    }
    EXPECT_TRUE(temporaries_in(folder).empty());

    // A second run after a finished one (whose thread was never joined)
    // fetches only what became newer since.
    server.set_manifest(fmt::format("{{\"{}\": 9}}", unsignedIntToHex(0x0a04)));
    server.put_theme(0x0a04, theme_bytes(*make_theme(0x0a04, 9)));
    ASSERT_TRUE(vault->fill_theme_collection_from_appdata());
    EXPECT_TRUE(vault->download_themes(server.base_url(), ids, [&] { completion.record(); }));
    ASSERT_TRUE(completion.wait_for(2));
    vault->stop_download_themes();
    sorvane_theme_v1 t;
    ASSERT_TRUE(sorvane_theme_file_serializer_v1::read_theme_from_file(t, stored_path(0x0a04)));
    EXPECT_EQ(t.version, 9u);
}

// A downloaded theme replaces the file that its name leads to, as every
// stored file is replaced: a stored theme keeps its mode, a link naming it
// stays, and a new one gets 0666 less the umask.
TEST_P(download_temporaries, a_downloaded_theme_keeps_the_mode_and_the_link_of_the_stored_one) {
    std::string const real = home / "real";
    fs::create_directories(real);
    fs::create_directories(folder);
    struct row {
        char const* what;
        uint32_t uid;
        int stored_mode;  // 0: not stored
        bool through_link;
        int mode;
    };
    row const rows[] = {
        {"mode 600", 0x1001, 0600, false, 0600},
        {"mode 640 behind a link", 0x1002, 0640, true, 0640},
        {"new, under umask 027", 0x1003, 0, false, 0640},
    };
    auto const file_of = [&](row const& r) {
        return r.through_link ? real + "/" + unsignedIntToHex(r.uid) + ".svt" : stored_path(r.uid);
    };
    std::string manifest = "{";
    std::unordered_set<uint32_t> ids;
    for (auto const& r : rows) {
        if (r.stored_mode) {
            write_bytes(file_of(r), theme_bytes(*make_theme(r.uid, 1)));
            fs::permissions(file_of(r), static_cast<fs::perms>(r.stored_mode));
            if (r.through_link) fs::create_symlink(file_of(r), stored_path(r.uid));
        }
        server.put_theme(r.uid, theme_bytes(*make_theme(r.uid, 2)));
        manifest += fmt::format("{}\"{}\": 2", manifest.size() > 1 ? ", " : "", unsignedIntToHex(r.uid));
        ids.insert(r.uid);
    }
    server.set_manifest(manifest + "}");

    auto vault = make_vault();
    ASSERT_TRUE(vault->fill_theme_collection_from_appdata());
    call_recorder completion;
    mode_t const caller_umask = ::umask(027);
    bool const started = vault->download_themes(server.base_url(), ids, [&] { completion.record(); });
    bool const completed = started && completion.wait_for(1);
    ::umask(caller_umask);
    ASSERT_TRUE(completed);
    vault->stop_download_themes();

    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(read_bytes(file_of(r)), theme_bytes(*make_theme(r.uid, 2)));
        EXPECT_EQ(static_cast<int>(fs::status(file_of(r)).permissions() & fs::perms::mask), r.mode);
        if (r.through_link) {
            EXPECT_EQ(fs::read_symlink(stored_path(r.uid)), file_of(r));
        }
    }
    EXPECT_TRUE(temporaries_in(folder).empty());
    EXPECT_TRUE(temporaries_in(real).empty());
}

// Every kind of bad answer leaves the stored theme exactly as it was.
TEST_F(download_test, bad_answers_leave_the_stored_theme_unchanged) {
    // The manifest lists version 2 of every theme; the collection has
    // version 1.
    struct row {
        char const* what;
        uint32_t uid;
        answer how;
        char const* logged;  // why the answer was turned down
        uint32_t served_uid = 0;  // 0: the requested one
        uint32_t served_version = 2;
        std::size_t served_luts = 2;
        uint32_t stored_meanwhile = 0;  // a newer file stored after the collection was read
    };
    row const rows[] = {
        {"404", 0x0b01, answer::not_found, "HTTP 404"},
        {"500 with a theme body", 0x0b02, answer::server_error, "HTTP 500"},
        {"redirect to a good theme", 0x0b03, answer::redirect, "HTTP 302"},
        {"connection closed halfway", 0x0b04, answer::truncated, "partial file"},
        {"complete answer with half a theme", 0x0b05, answer::short_body, "is not a theme file"},
        {"garbage", 0x0b06, answer::garbage, "is not a theme file"},
        {"theme of another uid", 0x0b07, answer::ok, "holds theme 00000bff instead of 00000b07", 0x0bff},
        {"larger than a theme may be", 0x0b08, answer::too_large, "Maximum file size exceeded"},
        {"stalls mid-body", 0x0b09, answer::stall, "Timeout was reached"},
        {"steady but slow for longer than a transfer may take", 0x0b0a, answer::trickle, "Timeout was reached"},
        {"older version than the manifest lists", 0x0b0b, answer::ok, "but the manifest lists version 2", 0, 1},
        {"newer version than the manifest lists", 0x0b0c, answer::ok, "but the manifest lists version 2", 0, 5},
        {"no wheel luts", 0x0b0d, answer::ok, "is not a usable theme", 0, 2, 0},
        {"one wheel lut", 0x0b0e, answer::ok, "is not a usable theme", 0, 2, 1},
        {"older than a file stored meanwhile", 0x0b0f, answer::ok, "older than the installed version 3", 0, 2, 2, 3},
    };
    // Each download gets a new temporary: a leftover of an earlier run is
    // neither appended to nor copied over a theme.
    write_bytes(folder + "/00000b01.svt~", theme_bytes(*make_theme(0x0b01, 2)));

    // Only the answers that are about time meet short limits; the others run
    // under limits no slow machine reaches, so that each is turned down for
    // what it is and never for being slow.
    auto const about_time = [](answer how) {
        return how == answer::stall || how == answer::trickle || how == answer::too_large;
    };
    for (bool const timed : {false, true}) {
        SCOPED_TRACE(timed ? "short limits" : "generous limits");
        std::string manifest = "{";
        std::unordered_set<uint32_t> ids;
        std::map<uint32_t, std::vector<uint8_t>> before;
        for (auto const& r : rows) {
            if (about_time(r.how) != timed) continue;
            before[r.uid] = store(r.uid, 1);
            server.put_theme(r.uid,
                             theme_bytes(*make_theme(r.served_uid ? r.served_uid : r.uid, r.served_version,
                                                     r.served_luts, 0.75f)),
                             r.how);
            manifest += fmt::format("{}\"{}\": 2", manifest.size() > 1 ? ", " : "", unsignedIntToHex(r.uid));
            ids.insert(r.uid);
        }
        server.set_manifest(manifest + "}");

        auto vault = timed ? make_vault(short_window, short_transfer) : make_vault();
        ASSERT_TRUE(vault->fill_theme_collection_from_appdata());
        for (auto const& r : rows)
            if (r.stored_meanwhile && about_time(r.how) == timed) before[r.uid] = store(r.uid, r.stored_meanwhile);
        call_recorder completion;
        ASSERT_TRUE(vault->download_themes(server.base_url(), ids, [&] { completion.record(); }));
        ASSERT_TRUE(completion.wait_for(1));
        vault->stop_download_themes();

        auto const requests = server.requests();
        for (auto const& r : rows) {
            if (about_time(r.how) != timed) continue;
            SCOPED_TRACE(r.what);
            EXPECT_NE(std::find(requests.begin(), requests.end(), theme_path(r.uid)), requests.end());
            EXPECT_EQ(read_bytes(stored_path(r.uid)), before[r.uid]);
            // A sanitizer build can be slow enough that the oversized body
            // meets the transfer's time limit before its size limit; both
            // refuse it.
            EXPECT_TRUE(log.contains(theme_path(r.uid), r.logged) ||
                        (r.how == answer::too_large && log.contains(theme_path(r.uid), "Timeout was reached")));
        }
    }
    EXPECT_EQ(temporaries_in(folder), std::vector<std::string>{"00000b01.svt~"});
    EXPECT_TRUE(log.contains("curl_easy_perform() failed: "));
}

// The manifest decides whether a run starts at all; a bad one starts none.
TEST_F(download_test, unreadable_manifests_start_no_download) {
    struct row {
        char const* what;
        std::string body;
        int status;
        char const* logged;
    };
    std::string const id = unsignedIntToHex(0x0c01);
    row const rows[] = {
        {"missing", "", 404, "HTTP 404"},
        {"not json", "{\"" + id + "\": 2", 200, "JSON parsing error."},
        {"not an object", "[2]", 200, "JSON parsing error."},
        {"version not an integer", "{\"" + id + "\": \"2\"}", 200, "JSON parsing error."},
        {"version not a 32-bit integer", "{\"" + id + "\": 4294967296}", 200, "JSON parsing error."},
        {"nested 200000 deep", std::string(200000, '['), 200, "JSON parsing error."},
        {"nested 200000 deep and closed", std::string(200000, '[') + std::string(200000, ']'), 200,
         "JSON parsing error."},
    };
    store(0x0c01, 1);
    server.put_theme(0x0c01, theme_bytes(*make_theme(0x0c01, 2)));
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        server.set_manifest(r.body, r.status);
        auto vault = make_vault();
        ASSERT_TRUE(vault->fill_theme_collection_from_appdata());
        EXPECT_TRUE(vault->download_themes(server.base_url(), {0x0c01}, [] { FAIL() << "no themes, no completion"; }));
        ASSERT_TRUE(run_ends(*vault));
        EXPECT_EQ(vault->get_server_version_of_theme(0x0c01), 0);
        EXPECT_EQ(vault->get_download_percentage(), -1.0f);
        EXPECT_TRUE(log.contains(r.logged));
        log.lines.clear();
    }
    for (auto const& path : server.requests()) EXPECT_EQ(path, "/manifest.json");

    // A manifest behind a redirect is not followed either.
    std::string const good = "{\"" + id + "\": 2}";
    server.put_file("/elsewhere/manifest.json", std::vector<uint8_t>(good.begin(), good.end()), answer::redirect);
    auto vault = make_vault();
    vault->download_themes(server.base_url() + "/elsewhere", {0x0c01}, [] { FAIL() << "no themes, no completion"; });
    ASSERT_TRUE(run_ends(*vault));
    EXPECT_EQ(vault->get_server_version_of_theme(0x0c01), 0);
    EXPECT_EQ(server.requests().back(), "/elsewhere/manifest.json");
    EXPECT_TRUE(log.contains("HTTP 302"));
}

TEST_F(download_test, nothing_is_attempted_without_a_server_or_a_folder) {
    server.set_manifest("{\"00000001\": 9}");
    auto vault = make_vault();
    EXPECT_FALSE(vault->download_themes("", {1}, [] {}));

    sorvane_vault::options o;
    o.data_folder = "";
    o.read_resource = [](std::string const&, std::vector<unsigned char>&) { return false; };
    sorvane_vault homeless(o);
    EXPECT_FALSE(homeless.download_themes(server.base_url(), {1}, [] {}));
    EXPECT_TRUE(server.requests().empty());
}

// A stop during a stalled transfer returns at once, keeps the stored theme,
// removes the temporary, skips the completion and lets go of it.
TEST_P(download_temporaries, stop_during_a_stalled_transfer_returns_promptly) {
    auto const before = store(0x0d01, 1);
    server.set_manifest("{\"00000d01\": 2}");
    server.put_theme(0x0d01, theme_bytes(*make_theme(0x0d01, 2)), answer::stall);

    auto vault = make_vault();
    ASSERT_TRUE(vault->fill_theme_collection_from_appdata());
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> watch = token;
    std::atomic<int> completions{0};
    ASSERT_TRUE(vault->download_themes(server.base_url(), {0x0d01}, [token, &completions] { ++completions; }));
    token.reset();
    ASSERT_TRUE(server.wait_for_stall());
    // The bytes go to an unnamed temporary, or to one of the form the store's
    // clean-up knows: "<8 hex>.XXXXXX.svt~" beside the stored theme.
    auto const during = temporaries_in(folder);
    if (GetParam()) {
        EXPECT_EQ(during, std::vector<std::string>{});
    } else {
        ASSERT_EQ(during.size(), 1u);
        EXPECT_EQ(during[0].size(), 20u) << during[0];
        EXPECT_EQ(during[0].substr(0, 9), "00000d01.") << during[0];
        EXPECT_TRUE(
            std::all_of(during[0].begin() + 9, during[0].begin() + 15, [](unsigned char c) { return std::isalnum(c); }))
            << during[0];
    }

    auto const start = std::chrono::steady_clock::now();
    vault->stop_download_themes();
    auto const took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 1s);

    EXPECT_EQ(completions.load(), 0);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(vault->get_download_percentage(), -1.0f);
    EXPECT_EQ(read_bytes(stored_path(0x0d01)), before);
    EXPECT_TRUE(temporaries_in(folder).empty());

    // The stopped theme is fetched by the next run.
    server.release_stalls();
    server.put_theme(0x0d01, theme_bytes(*make_theme(0x0d01, 2)));
    call_recorder completion;
    ASSERT_TRUE(vault->download_themes(server.base_url(), {0x0d01}, [&] { completion.record(); }));
    ASSERT_TRUE(completion.wait_for(1));
    vault->stop_download_themes();
    sorvane_theme_v1 t;
    ASSERT_TRUE(sorvane_theme_file_serializer_v1::read_theme_from_file(t, stored_path(0x0d01)));
    EXPECT_EQ(t.version, 2u);
}

// A download killed while it writes leaves no temporary, also beside the file
// that a link naming the stored theme leads to, outside the folder that the
// store cleans.
TEST_F(download_test, a_killed_download_leaves_nothing_behind_a_link) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in a child forked from threads";
#endif
    std::string const real = home / "real";
    fs::create_directories(real);
    fs::create_directories(folder);
    auto const before = theme_bytes(*make_theme(0x0e01, 1));
    write_bytes(real + "/0e01.svt", before);
    fs::create_symlink(real + "/0e01.svt", stored_path(0x0e01));
    server.set_manifest("{\"00000e01\": 2}");
    server.put_theme(0x0e01, theme_bytes(*make_theme(0x0e01, 2)), answer::stall);

    pid_t const child = ::fork();
    if (child == 0) {
        // Only this thread lives on in the child: it downloads from the
        // parent's server and is killed there.
        auto vault = make_vault();
        if (!vault->fill_theme_collection_from_appdata() || !vault->download_themes(server.base_url(), {0x0e01}, [] {}))
            ::_exit(1);
        ::alarm(240);  // a child that outlives the signal ends by this one
        for (;;) ::pause();
    }
    ASSERT_GT(child, 0);
    // Until the transfer stalls, or the child ended before.
    int status = 0;
    pid_t ended = 0;
    bool stalled = false;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(generous_s);
    while (!stalled && ended == 0 && std::chrono::steady_clock::now() < deadline) {
        stalled = server.wait_for_stall(100ms);
        ended = ::waitpid(child, &status, WNOHANG);
    }
    ::kill(child, SIGKILL);
    if (ended == 0) {
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    ASSERT_TRUE(stalled) << "the child's download did not start; status " << status;
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(read_bytes(real + "/0e01.svt"), before);
    EXPECT_EQ(fs::read_symlink(stored_path(0x0e01)), real + "/0e01.svt");
    EXPECT_EQ(std::distance(fs::directory_iterator(real), {}), 1);
    EXPECT_TRUE(temporaries_in(folder).empty());
}

// Another caller (a second effect instance, the editor opened again) never
// waits for the worker's transfer: it returns at once and reads no manifest.
TEST_F(download_test, a_second_run_returns_while_a_transfer_goes_on) {
    store(0x0d02, 1);
    server.set_manifest("{\"00000d02\": 2}");
    server.put_theme(0x0d02, theme_bytes(*make_theme(0x0d02, 2)), answer::stall);
    auto vault = make_vault();
    ASSERT_TRUE(vault->fill_theme_collection_from_appdata());
    ASSERT_TRUE(vault->download_themes(server.base_url(), {0x0d02}, [] {}));
    ASSERT_TRUE(server.wait_for_stall());

    auto second = std::async(std::launch::async,
                             [&] { return vault->download_themes(server.base_url(), {0x0d02}, [] {}); });
    // Generous: a caller that waited would wait until the stall is released.
    ASSERT_EQ(second.wait_for(std::chrono::seconds(generous_s / 2)), std::future_status::ready) << "the second caller waited for the transfer";
    EXPECT_TRUE(second.get());
    auto const requests = server.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/manifest.json"), 1);

    server.release_stalls();
    vault->stop_download_themes();
}

// Whatever the completion throws stays on the worker; the run ends cleanly.
TEST_F(download_test, a_throwing_completion_ends_the_run_cleanly) {
    server.set_manifest("{\"00000e01\": 2}");
    server.put_theme(0x0e01, theme_bytes(*make_theme(0x0e01, 2)));
    auto vault = make_vault();
    std::function<void()> const throwers[] = {
        [] { throw std::runtime_error("damaged"); },
        [] { throw std::bad_alloc(); },
        [] { throw 42; },
    };
    uint32_t version = 2;
    for (auto const& thrower : throwers) {
        server.set_manifest(fmt::format("{{\"00000e01\": {}}}", version));
        server.put_theme(0x0e01, theme_bytes(*make_theme(0x0e01, version)));
        ASSERT_TRUE(vault->fill_theme_collection_from_appdata());
        call_recorder entered;
        ASSERT_TRUE(vault->download_themes(server.base_url(), {0x0e01}, [&] {
            entered.record();
            thrower();
        }));
        ASSERT_TRUE(entered.wait_for(1));
        vault->stop_download_themes();
        EXPECT_EQ(vault->get_download_percentage(), -1.0f);
        ++version;
    }
    EXPECT_TRUE(log.contains("completion failed"));
}

// The completion may hold the last reference to the store; the store then
// goes on the worker thread without ending the process.
TEST_F(download_test, the_store_may_end_inside_its_own_completion) {
    server.set_manifest("{\"00000f01\": 2}");
    server.put_theme(0x0f01, theme_bytes(*make_theme(0x0f01, 2)));
    auto vault = make_vault();
    std::weak_ptr<sorvane_vault> watch = vault;
    call_recorder completion;
    auto* raw = vault.get();
    ASSERT_TRUE(
        raw->download_themes(server.base_url(), {0x0f01}, [vault, &completion]() mutable { completion.record(); }));
    vault.reset();
    ASSERT_TRUE(completion.wait_for(1));
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(generous_s);
    while (!watch.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace ov1::testing
