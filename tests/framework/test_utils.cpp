// The Linux utilities object against a temporary HOME, a resources folder and
// injected screens, alert presenters and URL openers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "framework/utils_linux.h"
#include "platform/system/screens.h"
#include "tests/support/temp_dir.h"

namespace ov1 {
namespace {

using platform::screen_rect;
using testing::temp_dir;

// The process-wide object from iutils::get_instance, cast to the Linux class so tests can reach
// its set_* hooks.
cutils_linux& utils() {
    return *static_cast<cutils_linux*>(iutils::get_instance());
}

void write_file(std::string const& path, std::string const& bytes) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete on return.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_text(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

mode_t mode_of(std::string const& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Keeps the permission and special bits and drops the file-type bits. A failed stat leaves st
    // zeroed, which gives 0.
    return st.st_mode & 07777;
}

// The umask as the kernel reports it, read without changing it.
std::optional<mode_t> current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The field is octal, so it is read in base 8; for example "Umask:\t0027" gives 027.
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return std::nullopt;
}

// Sets a variable for the scope, or removes it when value is null. The destructor restores the
// earlier value or its absence. Only the name pointer is stored, so the name must outlive the
// object.
class scoped_env {
public:
    scoped_env(char const* name, char const* value) : name(name) {
        // The old value is copied into a string because getenv's storage may change after the
        // setenv below.
        if (char const* old = std::getenv(name)) previous = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~scoped_env() {
        if (previous)
            ::setenv(name, previous->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    char const* name;
    std::optional<std::string> previous;
};

class scoped_umask {
public:
    // umask returns the old mask, which the destructor puts back.
    explicit scoped_umask(mode_t m) : previous(::umask(m)) {}
    ~scoped_umask() { ::umask(previous); }

private:
    mode_t previous;
};

TEST(utils, is_one_object_with_fixed_answers) {
    EXPECT_EQ(iutils::get_instance(), iutils::get_instance());
    EXPECT_EQ(utils().get_path_separator(), "/");
    EXPECT_EQ(utils().get_dpi_scale(), 1.0);
    // The test program is no plug-in bundle.
    EXPECT_EQ(utils().get_bundle_directory(), "");
}

TEST(utils, main_thread_is_the_process_thread) {
    EXPECT_TRUE(utils().is_main_thread());
    bool on_other = true;
    // The same call made from a new thread must answer false.
    std::thread([&] { on_other = utils().is_main_thread(); }).join();
    EXPECT_FALSE(on_other);
}

TEST(utils, common_directory_is_created_under_home) {
    temp_dir home;
    // HOME is given a trailing slash, and the expected result shows the slash does not end up
    // doubled.
    scoped_env env("HOME", (home.path() + "/").c_str());
    std::string dir = utils().get_common_directory();
    EXPECT_EQ(dir, home / "Orvanta");
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The second call finds the folder and keeps what is in it.
    write_file(dir + "/kept.json", "{}");
    // The second call finds the folder, so it creates nothing and leaves the file in it alone.
    EXPECT_EQ(utils().get_common_directory(), dir);
    EXPECT_EQ(read_text(dir + "/kept.json"), "{}");
}

TEST(utils, create_dir_follows_the_process_umask) {
    temp_dir root;
    scoped_umask mask(022);
    EXPECT_TRUE(utils().create_dir(root / "new"));
    // The mask 022 yields mode 0755.
    EXPECT_EQ(mode_of(root / "new"), 0755u);
    // create_dir fails on an existing folder, on an empty path and when the parent folder is
    // missing, so it makes one level only.
    EXPECT_FALSE(utils().create_dir(root / "new"));  // exists
    EXPECT_FALSE(utils().create_dir(""));
    EXPECT_FALSE(utils().create_dir(root / "missing/child"));
    // The returned old mask shows create_dir left 022 in force; scoped_umask still restores the
    // earlier mask at the end.
    EXPECT_EQ(::umask(022), 022u);
}

TEST(utils, create_dir_never_touches_the_umask_while_threads_create_folders) {
    auto before = current_umask();
    if (!before) GTEST_SKIP() << "kernel does not report the umask";
    temp_dir root;
    scoped_umask mask(027);
    std::atomic<bool> stop{false};
    std::atomic<int> made{0};
    std::vector<std::thread> workers;
    // Four threads make 200 folders each (800 in all) while this thread samples the kernel's umask
    // through /proc. Any reading other than 027, or a missing reading, counts as a change.
    // Sampling ends at the first change, after 100000 samples, or once all 800 folders exist.
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 200 && !stop; ++i) {
                std::string name = "d";
                name += std::to_string(t);
                name += '_';
                name += std::to_string(i);
                if (utils().create_dir(root / name)) ++made;
            }
        });
    }
    int samples = 0;
    bool changed = false;
    while (made < 800 && samples < 100000) {
        auto m = current_umask();
        changed = changed || !m || *m != 027;
        ++samples;
        if (changed) break;
    }
    // Lets the workers stop early when sampling ended on a change.
    stop = true;
    for (auto& w : workers) w.join();
    EXPECT_FALSE(changed) << "umask changed while folders were created";
    EXPECT_EQ(made.load(), 800);
    // The mask 027 gives 0750 for a folder made by a worker.
    EXPECT_EQ(mode_of(root / "d0_0"), 0750u);
}

TEST(utils, list_dir) {
    temp_dir root;
    ASSERT_TRUE(utils().create_dir(root / "sub"));
    write_file(root / "a.json", "1");
    // link is a symlink to sub, and the rows expect it among the files, not the folders.
    ASSERT_EQ(::symlink("sub", (root / "link").c_str()), 0);

    struct row {
        char const* name;
        std::string path;
        bool want_dirs, want_files, full_path, result;
        std::vector<std::string> dirs, files;
    };
    std::string p = root.path();
    std::vector<row> rows = {
        {"names", p, true, true, false, true, {".", "..", "sub"}, {"a.json", "link"}},
        {"full paths", p, true, true, true, true, {p + "/.", p + "/..", p + "/sub"}, {p + "/a.json", p + "/link"}},
        {"files only", p, false, true, false, true, {}, {"a.json", "link"}},
        {"dirs only", p, true, false, false, true, {".", "..", "sub"}, {}},
        {"neither list", p, false, false, false, false, {}, {}},
        {"empty path: lists untouched", "", true, true, false, false, {"stale"}, {"stale"}},
        {"missing folder", p + "/none", true, true, false, false, {}, {}},
        {"a file", p + "/a.json", true, true, false, false, {}, {}},
    };
    // "." and ".." count as folders, and full paths are the given path plus "/" plus the name.
    // Asking for neither list, or listing a missing path or a file, returns false and leaves
    // requested lists empty. An empty path also returns false but leaves both lists as they were.
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> dirs{"stale"}, files{"stale"};
        bool ok = utils().list_dir(r.path, r.want_dirs ? &dirs : nullptr, r.want_files ? &files : nullptr, r.full_path);
        EXPECT_EQ(ok, r.result);
        // Sorted because the listing order is not fixed.
        std::sort(dirs.begin(), dirs.end());
        std::sort(files.begin(), files.end());
        // A list that was not requested keeps "stale" and is not compared.
        if (r.want_dirs) {
            EXPECT_EQ(dirs, r.dirs);
        }
        if (r.want_files) {
            EXPECT_EQ(files, r.files);
        }
    }
}

// Points the resource folder at a fresh temporary folder, given with a trailing slash, and clears
// it after each test so later tests see no folder.
class utils_resources : public ::testing::Test {
protected:
    void SetUp() override { utils().set_resource_directory(folder.path() + "/"); }
    void TearDown() override { utils().set_resource_directory(""); }
    temp_dir folder;
};

TEST_F(utils_resources, reads_files_of_the_resources_folder) {
    // Ten bytes, among them a zero byte; the explicit length keeps everything after it.
    std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
    write_file(folder / "button.png", bytes);
    write_file(folder / "empty.svt", "");
    ASSERT_TRUE(utils().create_dir(folder / "folder.png"));
    // The getter returns the path without the slash given to the setter.
    EXPECT_EQ(utils().get_resource_directory(), folder.path());

    struct row {
        std::string name;
        bool result;
        std::string data;
    };
    // Names that climb out of the folder or into a subfolder are refused, as are an empty name and
    // a folder. A refused read leaves data empty even though it started as {1, 2, 3}.
    std::vector<row> rows = {
        {"button.png", true, bytes},
        {"empty.svt", true, ""},
        {"missing.png", false, ""},
        {"folder.png", false, ""},  // cannot be read as a file
        {"", false, ""},
        {"../button.png", false, ""},
        {"sub/button.png", false, ""},
        {"..", false, ""},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<unsigned char> data{1, 2, 3};
        EXPECT_EQ(utils().get_resource(r.name, data), r.result);
        EXPECT_EQ(std::string(data.begin(), data.end()), r.data);
    }
}

// With no resource folder set and no bundle, a read fails and still clears the output.
TEST(utils, no_resources_without_bundle_or_folder) {
    std::vector<unsigned char> data{1};
    EXPECT_EQ(utils().get_resource_directory(), "");
    EXPECT_FALSE(utils().get_resource("panel_first.png", data));
    EXPECT_TRUE(data.empty());
}

TEST(utils, screen_dimensions_of_injected_screens) {
    void* host = platform::handle_from_x11(0x400001);
    void* unknown = platform::handle_from_x11(0x400002);
    struct row {
        char const* name;
        std::vector<screen_rect> screens;
        std::optional<screen_rect> host_frame;
        void* window;
        int width, height;
    };
    // The larger overlap picks the screen. In "window mostly on the first", x runs 1000..2000,
    // which overlaps the first screen by 920 and the second by 80. In "equal halves", 1820..2020
    // overlaps each screen by 100, so the earlier screen wins. No window, an unknown handle or a
    // frame off every screen gives the first screen, and no screens at all gives 1920×1080.
    std::vector<row> rows = {
        {"no window: main screen", {{0, 0, 1440, 900}, {1440, 0, 2560, 1440}}, std::nullopt, nullptr, 1440, 900},
        {"window on the second screen",
         {{0, 0, 1440, 900}, {1440, 0, 2560, 1440}},
         screen_rect{1500, 100, 800, 600},
         host,
         2560,
         1440},
        {"window mostly on the first",
         {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}},
         screen_rect{1000, 0, 1000, 500},
         host,
         1920,
         1080},
        {"equal halves keep the earlier screen",
         {{0, 0, 1920, 1080}, {1920, 0, 1280, 1080}},
         screen_rect{1820, 0, 200, 200},
         host,
         1920,
         1080},
        {"window off every screen",
         {{0, 0, 1280, 800}, {1280, 0, 1920, 1080}},
         screen_rect{-5000, 0, 100, 100},
         host,
         1280,
         800},
        {"unknown window",
         {{0, 0, 1280, 800}, {1280, 0, 1920, 1080}},
         screen_rect{1300, 0, 100, 100},
         unknown,
         1280,
         800},
        {"no screens reported", {}, std::nullopt, nullptr, 1920, 1080},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        auto source = std::make_shared<platform::fixed_screen_source>(r.screens);
        // Only the host handle is given a frame, so the unknown handle has none.
        if (r.host_frame) source->set_window_frame(host, *r.host_frame);
        utils().set_screen_source(source);
        // Starting at -1 shows whether the call wrote both outputs.
        int w = -1, h = -1;
        utils().get_screen_dimensions(r.window, w, h);
        EXPECT_EQ(w, r.width);
        EXPECT_EQ(h, r.height);
    }
    // Removes the injected source so later tests use the default one.
    utils().set_screen_source(nullptr);
}

// Records each request and returns the scripted answer.
class scripted_presenter : public platform::alert_presenter {
public:
    bool present(platform::alert_request const& r) override {
        seen.push_back(r);
        return answer;
    }
    bool answer = true;
    std::vector<platform::alert_request> seen;
};

TEST(utils, alert_box_reaches_the_presenter) {
    auto presenter = std::make_shared<scripted_presenter>();
    utils().set_alert_presenter(presenter);
    void* parent = platform::handle_from_x11(0x500000);

    presenter->answer = false;
    // With a single button argument, it becomes the alternate button and the default button is
    // "OK". The tagged text reaches the presenter unchanged.
    EXPECT_FALSE(utils().alert_box(parent, "Sorvane", "Overwrite?", "{en:Cancel}"));
    presenter->answer = true;
    EXPECT_TRUE(utils().alert_box(nullptr, "Sorvane", "Saved.", ""));
    // Percent sequences in the text arrive unchanged, so the text is not used as a format.
    EXPECT_TRUE(utils().alert_box(nullptr, "T", "100% %s %n", "Yes", "No"));

    ASSERT_EQ(presenter->seen.size(), 3u);
    EXPECT_EQ(presenter->seen[0].parent, parent);
    EXPECT_EQ(presenter->seen[0].default_button, "OK");
    EXPECT_EQ(presenter->seen[0].alternate_button, "{en:Cancel}");
    EXPECT_EQ(presenter->seen[1].default_button, "OK");
    EXPECT_EQ(presenter->seen[1].alternate_button, "");
    EXPECT_EQ(presenter->seen[2].text, "100% %s %n");
    EXPECT_EQ(presenter->seen[2].default_button, "Yes");
    EXPECT_EQ(presenter->seen[2].alternate_button, "No");

    // Back to the default presenter, which logs and takes the default button.
    utils().set_alert_presenter(nullptr);
    ::testing::internal::CaptureStderr();
    // The default presenter writes "title: text" to stderr and returns true, taking the default
    // button.
    EXPECT_TRUE(utils().alert_box(nullptr, "Sorvane", "Error loading presets", "Retry", "Cancel"));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Sorvane: Error loading presets"), std::string::npos) << err;
}

// The default presenter shows alerts through the dialog backend, pumping
// the window of the thread that set the pump (and no other thread's).
TEST(utils, alert_box_goes_through_the_dialog_backend) {
    auto dialogs = std::make_shared<platform::scripted_dialog_backend>();
    // The backend answers false, then true, and once the answers run out it takes the default.
    dialogs->alert_answers = {false, true};
    utils().set_dialog_backend(dialogs);
    int pumped = 0;
    utils().set_dialog_pump([&] { ++pumped; });

    EXPECT_FALSE(utils().alert_box(nullptr, "Sorvane", "Overwrite?", "OK", "Cancel"));
    // This alert comes from another thread, whose windows are not pumped.
    std::thread([] { EXPECT_TRUE(utils().alert_box(nullptr, "Sorvane", "Saved.", "")); }).join();
    EXPECT_TRUE(utils().alert_box(nullptr, "Sorvane", "Again", ""));  // answers ran out: default

    ASSERT_EQ(dialogs->alerts.size(), 3u);
    EXPECT_EQ(dialogs->alerts[0].alternate_button, "Cancel");
    EXPECT_EQ(dialogs->alerts[1].default_button, "OK");
    // Two pumps, one for each alert shown from the thread that set the pump.
    EXPECT_EQ(pumped, 2);
    // Clears both hooks so later tests get the defaults.
    utils().set_dialog_pump({});
    utils().set_dialog_backend(nullptr);
}

TEST(utils, open_url_passes_the_text_as_one_argument) {
    temp_dir dir;
    std::string script = dir / "opener";
    std::string out = dir / "args";
    // The script writes its argument count and then each argument on its own line to a temporary
    // file and renames it when done, so the waiting loop never reads a half-written file.
    write_file(script,
               "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + out + ".tmp' && mv '" + out + ".tmp' '" + out + "'\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    utils().set_url_opener(script);

    struct row {
        std::string url;
        std::string argument;
    };
    // Spaces, quotes, ;, &, $() and backquotes must arrive unchanged as a single argument. An
    // address starting with "-" is passed as "./--help", so the opener cannot take it as an
    // option.
    std::vector<row> rows = {
        {"https://example.invalid/products/tutorials.php?id=48",
         "https://example.invalid/products/tutorials.php?id=48"},
        {"http://x/a b;touch '" + dir.path() + "/pwned'&$(id)`id`",
         "http://x/a b;touch '" + dir.path() + "/pwned'&$(id)`id`"},
        {"--help", "./--help"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.url);
        std::remove(out.c_str());
        utils().open_url(r.url);
        // open_url does not wait for the script, so the test waits up to 120 seconds for the
        // output file.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (::access(out.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(read_text(out), "1\n" + r.argument + "\n");
    }
    // The touch command inside the second address never ran.
    EXPECT_NE(::access((dir / "pwned").c_str(), F_OK), 0);
    utils().set_url_opener("");
}

// Whether a process of this id exists; a zombie (ended, not collected) still
// does.
bool process_exists(pid_t pid) { return ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0; }

// Waits, bounded far above what a busy machine needs, for `done`.
template <class F>
bool eventually(F done) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// open_url says whether an opener took the address: not when none can be
// started or it fails, at once or after the wait (then through the call
// back, from another thread). Every opener is collected when it ends, also
// one that outlasts the wait; none is killed.
TEST(utils, open_url_reports_an_opener_that_failed) {
    temp_dir dir;
    std::string const pid_file = dir / "pid";
    struct row {
        char const* label;
        std::string body;  // empty: no such program
        bool opened;
    };
    // The wait is short so that the sleeping openers outlast it; on a busy
    // machine any of them may, which changes nothing of the outcome.
    row const rows[] = {
        {"opens", "exit 0", true},
        {"finds no browser", "exit 3", false},
        {"killed", "kill -9 $$", false},
        {"opens after the wait", "sleep 1; exit 0", true},
        {"gives up after the wait", "sleep 1; exit 3", false},
        {"not installed", "", false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.label);
        std::string const script = dir / r.label;
        std::remove(pid_file.c_str());
        if (!r.body.empty()) {
            write_file(script, "#!/bin/sh\necho $$ > '" + pid_file + ".tmp' && mv '" + pid_file + ".tmp' '" +
                                   pid_file + "'\n" + r.body + "\n");
            ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
        }
        // The second argument is the wait that open_url gives the opener before answering.
        utils().set_url_opener(script, 100);
        auto failed_later = std::make_shared<std::atomic<bool>>(false);
        // The callback reports a failure that comes after open_url has returned.
        bool const taken =
            utils().open_url("https://example.invalid/manual", [failed_later] { failed_later->store(true); });
        // With an empty body no script was written, so nothing can be started and open_url answers
        // false.
        if (r.body.empty()) {
            EXPECT_FALSE(taken);
            continue;
        }
        // The pid file shows the script started. A zombie keeps its /proc entry, so once the entry
        // disappears the opener has been collected.
        ASSERT_TRUE(eventually([&] { return ::access(pid_file.c_str(), F_OK) == 0; }));
        pid_t const opener = std::atoi(read_text(pid_file).c_str());
        ASSERT_GT(opener, 0);
        EXPECT_TRUE(eventually([&] { return !process_exists(opener); })) << "the opener was not collected";
        if (r.opened) {
            EXPECT_TRUE(taken);
            EXPECT_FALSE(failed_later->load());
        } else {
            // A failed opener either makes open_url return false or, if it outlasted the wait,
            // fires the callback.
            EXPECT_TRUE(!taken || eventually([&] { return failed_later->load(); }));
        }
    }
    utils().set_url_opener("");
}

// An opener that keeps running (the browser itself) is taken, pumps the
// window while open_url waits, is never killed, and is collected when it
// ends at last.
TEST(utils, open_url_leaves_a_running_opener_alone) {
    temp_dir dir;
    std::string const pid_file = dir / "pid";
    std::string const script = dir / "browser";
    write_file(script, "#!/bin/sh\necho $$ > '" + pid_file + ".tmp' && mv '" + pid_file + ".tmp' '" + pid_file +
                           "'\nexec sleep 600\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    utils().set_url_opener(script);
    int pumped = 0;
    // The counter shows that open_url pumped the window while it waited.
    utils().set_dialog_pump([&] { ++pumped; });
    EXPECT_TRUE(utils().open_url("https://example.invalid/manual"));
    utils().set_dialog_pump({});
    utils().set_url_opener("");
    EXPECT_GT(pumped, 0);
    ASSERT_TRUE(eventually([&] { return ::access(pid_file.c_str(), F_OK) == 0; }));
    pid_t const browser = std::atoi(read_text(pid_file).c_str());
    ASSERT_GT(browser, 0);
    // After 200 ms the browser must still be running, which shows open_url did not kill it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(process_exists(browser));
    ::kill(browser, SIGKILL);
    // The test itself killed the browser with SIGKILL; its /proc entry vanishing shows it was
    // collected.
    EXPECT_TRUE(eventually([&] { return !process_exists(browser); })) << "the opener was not collected";
}

}  // namespace
}  // namespace ov1
