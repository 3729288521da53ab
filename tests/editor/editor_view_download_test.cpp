// Opening the editor with a theme server on 127.0.0.1: the view shows the
// download's progress bar, then the "list updated" label, and the new theme
// in the menu; closing stops a download the server holds back; a server that
// is slow to send its manifest never holds up the editor.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/editor/editor_view_fixture.h"
#include "tests/library/library_fixtures.h"

namespace ov1::testing {
namespace {

using namespace std::chrono_literals;

// Holds the server's answers back until opened (or until it goes, before
// the server does). The bound only keeps a broken run from hanging.
struct gate {
    ~gate() { open(); }
    void wait(std::chrono::seconds limit = 240s) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, limit, [&] { return opened; });
    }
    void open() {
        std::lock_guard lock(mutex);
        opened = true;
        cv.notify_all();
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool opened = false;
};

class editor_download_test : public editor_view_test {
protected:
    static constexpr uint32_t uid = 0x7e570901;

    void SetUp() override {
        editor_view_test::SetUp();
        forget_theme_afterwards(uid);
        server.set_manifest("{\"7e570901\": 3}");
        auto theme = colour_theme(uid, "Fetched");
        theme->version = 3;
        server.put_theme(uid, theme_bytes(*theme));
        server.on_request([this](std::string const& path) {
            if (path != "/manifest.json") held.wait();
        });
        make_effect<served_effect>().serve(server.base_url(), {uid});
    }

    // Bounded far above what a slow, busy machine needs.
    template <class Pred>
    bool idle_until(Pred pred) {
        auto const deadline = std::chrono::steady_clock::now() + 120s;
        while (!pred() && std::chrono::steady_clock::now() < deadline) {
            view->idle();
            std::this_thread::sleep_for(5ms);
        }
        return pred();
    }

    theme_server server;
    gate held;  // declared after the server: opened before it stops
};

TEST_F(editor_download_test, opening_shows_the_download_and_then_the_new_theme) {
    ASSERT_TRUE(open());
    ASSERT_TRUE(idle_until([&] { return view->getProgressBar()->isVisible(); }));
    EXPECT_FALSE(view->getListUpdatedLabel()->isVisible());
    EXPECT_EQ(menu_index_of(uid), -1);

    held.open();
    EXPECT_TRUE(idle_until([&] { return view->getListUpdatedLabel()->isVisible(); }));
    EXPECT_FALSE(view->getProgressBar()->isVisible());
    EXPECT_TRUE(idle_until([&] { return menu_index_of(uid) >= 0; }));
    EXPECT_EQ(view->getThemeMenu()->getEntry(menu_index_of(uid))->getTitle(), "Fetched");
}

TEST_F(editor_download_test, closing_stops_a_running_download) {
    ASSERT_TRUE(open());
    ASSERT_TRUE(idle_until([&] { return view->getProgressBar()->isVisible(); }));
    bypass()->set_value(true, true);
    view->close();
    EXPECT_LT(sorvane::get_vault()->get_download_percentage(), 0);
    EXPECT_FALSE(bypass()->get_value());
    EXPECT_EQ(sorvane::get_vault()->get_theme_collection()->get_theme_by_uid(uid), nullptr);
}

// A server that holds its manifest back, or sends it 100 bytes at a time:
// the editor opens, idles and closes without waiting for it. The manifest
// cannot arrive before the client gives up on it (15 s), so a download still
// running after the opening and the idle passes shows that they did not
// wait; only closing, which stops the download, is timed, with a bound far
// above what a passing run takes (milliseconds).
TEST_F(editor_view_test, a_slow_manifest_never_holds_up_the_editor) {
    constexpr uint32_t uid = 0x7e570902;
    forget_theme_afterwards(uid);
    // Too long to trickle in before the client gives up.
    std::string const padded = "{\"7e570902\": 3" + std::string(200000, ' ') + "}";
    struct row {
        char const* what;
        bool trickled;
    };
    for (row const r : {row{"held back", false}, row{"trickled", true}}) {
        SCOPED_TRACE(r.what);
        theme_server server;
        gate held;  // declared after the server: opened before it stops
        if (r.trickled) {
            server.put_file("/manifest.json", std::vector<uint8_t>(padded.begin(), padded.end()), answer::trickle);
        } else {
            server.set_manifest("{\"7e570902\": 3}");
            server.on_request([&](std::string const& path) {
                if (path == "/manifest.json") held.wait();
            });
        }
        make_effect<served_effect>().serve(server.base_url(), {uid});
        auto const vault = sorvane::get_vault();
        auto since = [](auto start) { return std::chrono::steady_clock::now() - start; };

        ASSERT_TRUE(open());
        ASSERT_TRUE(vault->is_download_running()) << "opening waited for the manifest";

        // Idle passes go on while the manifest is on its way: each pass that
        // starts after the server has the request and ends with the download
        // still running did not wait for the manifest. The view shows no
        // download until there are themes to fetch.
        auto requested = [&] {
            auto const seen = server.requests();
            return std::find(seen.begin(), seen.end(), "/manifest.json") != seen.end();
        };
        auto start = std::chrono::steady_clock::now();
        int passes_while_on_its_way = 0;
        while (passes_while_on_its_way < 20 && vault->is_download_running() && since(start) < 120s) {
            bool const on_its_way = requested();
            view->idle();
            if (on_its_way && vault->is_download_running()) ++passes_while_on_its_way;
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(requested());
        ASSERT_EQ(passes_while_on_its_way, 20) << "the idle passes waited for the manifest";
        EXPECT_FALSE(view->getProgressBar()->isVisible());

        start = std::chrono::steady_clock::now();
        view->close();
        EXPECT_LT(since(start), 10s) << "closing waited for the manifest";
        EXPECT_FALSE(vault->is_download_running());
        EXPECT_EQ(vault->get_theme_collection()->get_theme_by_uid(uid), nullptr);
    }
}

}  // namespace
}  // namespace ov1::testing
