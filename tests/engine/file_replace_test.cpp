// Replacing files through temporaries, as the library's files (presets,
// themes, LUT exports) are written: what stands at a temporary's name, the
// old file's mode and a link named as the target.
#include "engine/file_replace.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/hidden_proc.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ov1::testing::hide_proc;
using ov1::testing::temp_dir;

std::string read_text(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(std::string const& path, std::string const& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> listing(std::string const& folder) {
    std::vector<std::string> names;
    for (auto const& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

int mode_of(std::string const& path) {
    return static_cast<int>(fs::status(path).permissions() & fs::perms::mask);
}

// Gives the numbers in the temporaries' names on this thread while it lives:
// `numbers` in turn, then the last one again and again.
class name_numbers {
public:
    explicit name_numbers(std::vector<std::uint64_t> numbers) {
        given = std::move(numbers);
        next = 0;
        ov1::set_temporary_name_source([] { return given[std::min(next++, given.size() - 1)]; });
    }
    ~name_numbers() { ov1::set_temporary_name_source(nullptr); }

private:
    static inline std::vector<std::uint64_t> given;
    static inline std::size_t next = 0;
};

// Runs the body once with unnamed temporaries, where the file system has
// them, and once with the named ones used where it has not.
class temporaries : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ov1::use_unnamed_temporaries(GetParam()); }
    void TearDown() override { ov1::use_unnamed_temporaries(true); }
};
std::string const kind_name(::testing::TestParamInfo<bool> const& info) { return info.param ? "Unnamed" : "Named"; }

// The temporaries' names are random. Here the first one chosen is taken, as
// it would be for someone who guessed it: whatever stands there is neither
// followed nor truncated, and the file is written under the next name. When
// every name tried is taken, the write fails with the reason and touches
// nothing.
TEST_P(temporaries, WhatStandsAtATemporarysNameIsLeftAsItWas) {
    temp_dir dir;
    std::string const target = dir / "Warm.json", victim = dir / "victim", taken = dir / ".tmp-00000000000000aa";
    struct {
        char const* what;
        std::function<void()> plant;
    } const cases[] = {
        {"a link to another file", [&] { fs::create_symlink(victim, taken); }},
        {"a link to no file yet", [&] { fs::create_symlink(dir / "made", taken); }},
        {"another writer's file", [&] { write_text(taken, "someone else's words"); }},
    };
    auto const planted = [&] {
        return fs::is_symlink(fs::symlink_status(taken)) ? "-> " + fs::read_symlink(taken).string() : read_text(taken);
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto const& name : listing(dir.path())) fs::remove(dir / name);
        write_text(victim, "the victim's own words");
        write_text(target, "old");
        c.plant();
        std::string const before = planted();

        {
            name_numbers const numbers({0xaa, 0xbb});
            std::string error;
            EXPECT_TRUE(ov1::write_file_replacing(target, "new", 3, &error)) << error;
        }
        EXPECT_EQ(read_text(target), "new");
        EXPECT_EQ(read_text(victim), "the victim's own words");
        EXPECT_EQ(planted(), before);
        EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{".tmp-00000000000000aa", "Warm.json", "victim"}));

        {
            name_numbers const numbers({0xaa});
            std::string error;
            EXPECT_FALSE(ov1::write_file_replacing(target, "newer", 5, &error));
            EXPECT_EQ(error, target + ": File exists");
        }
        EXPECT_EQ(read_text(target), "new");
        EXPECT_EQ(read_text(victim), "the victim's own words");
        EXPECT_EQ(planted(), before);
        EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{".tmp-00000000000000aa", "Warm.json", "victim"}));
    }
}

// A caller may name its temporaries its own way (downloads use
// "<8 hex>.XXXXXX.svt~"): the six characters are unpredictable as well, and
// a name taken already is neither followed nor written into. What was
// written can be read back before it replaces the target, and the temporary
// goes when the file is given up. A named temporary is the only one seen
// before it is put in place.
TEST_P(temporaries, TemporariesOfTheCallersFormAreNewAndBesideTheTarget) {
    bool const unnamed = GetParam();
    temp_dir dir;
    std::string const target = dir / "theme_0000abcd.svt", victim = dir / "victim";
    ov1::staged_files::name_form const form{"0000abcd.", ".svt~"};
    write_text(target, "old");
    write_text(victim, "the victim's own words");

    // The name the number 0xaa gives, seen on a named temporary.
    std::string taken;
    {
        name_numbers const numbers({0xaa});
        ov1::use_unnamed_temporaries(false);
        ov1::staged_files files;
        ASSERT_FALSE(files.stage(target, form));
        ov1::use_unnamed_temporaries(unnamed);
        taken = fs::path(files.temporary(0)).filename().string();
        EXPECT_EQ(files.temporary(0), dir / taken);
    }
    if (unnamed) {
        ov1::staged_files files;
        ASSERT_FALSE(files.stage(target, form));
        EXPECT_EQ(files.temporary(0), "");
        EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"theme_0000abcd.svt", "victim"}));
    }
    EXPECT_EQ(taken.size(), 20u);
    EXPECT_EQ(taken.substr(0, 9), "0000abcd.");
    EXPECT_EQ(taken.substr(15), ".svt~");
    EXPECT_TRUE(std::all_of(taken.begin() + 9, taken.begin() + 15, [](unsigned char c) { return std::isalnum(c); }))
        << taken;
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"theme_0000abcd.svt", "victim"}));
    if (!unnamed) {
        name_numbers const numbers({0xbb});
        ov1::staged_files files;
        ASSERT_FALSE(files.stage(target, form));
        EXPECT_NE(files.temporary(0), dir / taken) << "the name does not follow the random number";
    }

    write_text(target, "old");
    fs::create_symlink(victim, dir / taken);
    {
        name_numbers const numbers({0xaa});
        ov1::staged_files files;
        std::error_code e = files.stage(target, form);
        if (unnamed) {
            ASSERT_FALSE(e);
            ASSERT_FALSE(files.write("new", 3));
            ASSERT_FALSE(files.finish());
            e = files.put_in_place();
            EXPECT_EQ(files.replaced(), 0u);
        }
        EXPECT_EQ(e, std::errc::file_exists);
    }
    {
        name_numbers const numbers({0xaa, 0xbb});
        ov1::staged_files files;
        ASSERT_FALSE(files.stage(target, form));
        ASSERT_FALSE(files.write("new", 3));
        ASSERT_FALSE(files.finish());
        std::vector<unsigned char> content;
        EXPECT_FALSE(files.read_back(0, content));
        EXPECT_EQ(std::string(content.begin(), content.end()), "new");
        if (!unnamed) {
            EXPECT_EQ(read_text(files.temporary(0)), "new");
        }
        EXPECT_EQ(read_text(target), "old");
        EXPECT_FALSE(files.put_in_place());
        EXPECT_EQ(files.temporary(0), "");
    }
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(read_text(victim), "the victim's own words");
    EXPECT_EQ(fs::read_symlink(dir / taken), victim);
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{taken, "theme_0000abcd.svt", "victim"}));

    // A form that would put the temporary in another folder is refused.
    fs::create_directory(dir / "elsewhere");
    for (auto const& elsewhere : {ov1::staged_files::name_form{"elsewhere/", ""}, ov1::staged_files::name_form{"", "/x"}}) {
        ov1::staged_files files;
        EXPECT_EQ(files.stage(target, elsewhere), std::errc::invalid_argument);
    }
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

// A write that fails (here at a file size limit, as on a full disk) is not
// forgotten: later writes and the flush return its reason, the temporary
// goes, and nothing is put in place.
TEST_P(temporaries, AFailedWriteIsKeptUntilTheFileIsGivenUp) {
    temp_dir dir;
    std::string const target = dir / "Warm.json";
    write_text(target, "old");
    std::string const big(8192, 'x');
    ov1::staged_files files;
    ASSERT_FALSE(files.stage(target));

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto const old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::error_code const failed = files.write(big.data(), big.size());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(failed, std::errc::file_too_large);
    EXPECT_EQ(files.write("y", 1), std::errc::file_too_large);
    EXPECT_EQ(files.finish(), std::errc::file_too_large);
    EXPECT_EQ(files.temporary(0), "");
    EXPECT_EQ(files.put_in_place(), std::errc::file_too_large);
    EXPECT_EQ(read_text(target), "old");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"Warm.json"});
}

// A replaced file keeps its permission bits (a preset kept private stays
// private); a new one gets 0666 less the umask. A target named through a
// link is the file the link leads to: that file gets the content and keeps
// its mode, and the link stays.
TEST_P(temporaries, AReplacedFileKeepsItsModeAndTheLinkNamingIt) {
    temp_dir dir;
    fs::create_directory(dir / "real");
    std::string const file = dir / "real/Warm.json", link = dir / "Warm.json";
    struct {
        char const* what;
        int old_mode;  // 0: no old file
        bool through_link;
        mode_t umask;
        int mode;
    } const cases[] = {
        {"mode 600", 0600, false, 022, 0600},
        {"mode 640 through a link", 0640, true, 022, 0640},
        {"a read-only file", 0444, false, 022, 0444},
        {"a new file", 0, false, 027, 0640},
        {"a new file through a link", 0, true, 022, 0644},
    };
    mode_t const caller_umask = ::umask(022);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file);
        fs::remove(link);
        if (c.old_mode != 0) {
            write_text(file, "old");
            fs::permissions(file, static_cast<fs::perms>(c.old_mode));
        }
        if (c.through_link) fs::create_symlink("real/Warm.json", link);
        ::umask(c.umask);
        std::string error;
        EXPECT_TRUE(ov1::write_file_replacing(c.through_link ? link : file, "new", 3, &error)) << error;
        ::umask(022);
        EXPECT_EQ(read_text(file), "new");
        EXPECT_EQ(mode_of(file), c.mode);
        if (c.through_link) {
            EXPECT_EQ(fs::read_symlink(link), "real/Warm.json");
        }
        EXPECT_EQ(listing(dir / "real"), std::vector<std::string>{"Warm.json"});
        std::vector<std::string> const left =
            c.through_link ? std::vector<std::string>{"Warm.json", "real"} : std::vector<std::string>{"real"};
        EXPECT_EQ(listing(dir.path()), left) << "a temporary was left, or the link replaced";
    }
    ::umask(caller_umask);
}

// Files staged together are put in place only once every one was finished:
// while one is still being written, no target is replaced.
TEST_P(temporaries, StagedFilesWaitForTheLastToBeFinished) {
    temp_dir dir;
    std::string const a = dir / "a.json", b = dir / "b.json";
    write_text(a, "old a");
    write_text(b, "old b");
    ov1::staged_files files;
    for (auto const& path : {a, b}) {
        ASSERT_FALSE(files.stage(path));
        ASSERT_FALSE(files.write("new", 3));
        if (path == a) {
            ASSERT_FALSE(files.finish());
        }
    }
    EXPECT_EQ(files.put_in_place(), std::errc::operation_in_progress);
    EXPECT_EQ(files.replaced(), 0u);
    EXPECT_EQ(read_text(a), "old a");
    EXPECT_EQ(read_text(b), "old b");
    ASSERT_FALSE(files.finish());
    EXPECT_FALSE(files.put_in_place());
    EXPECT_EQ(files.replaced(), 2u);
    EXPECT_EQ(read_text(a), "new");
    EXPECT_EQ(read_text(b), "new");
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"a.json", "b.json"}));
}

INSTANTIATE_TEST_SUITE_P(FileReplace, temporaries, ::testing::Bool(), kind_name);

// What stage() said, as a number a child process can exit with: 0 for
// success, 100 + the refusal, else the system's error.
int outcome(std::error_code e) {
    if (!e) return 0;
    return e.category() == ov1::file_replace_category() ? 100 + e.value() : std::min(e.value(), 99);
}
int refused(ov1::file_replace_refusal r) { return outcome(r); }

// Replaces `path` with `text`, one step after the other: what the first that
// failed said, as outcome() gives it.
int replace_with(std::string const& path, std::string_view text) {
    ov1::staged_files files;
    std::error_code e = files.stage(path);
    if (!e) e = files.write(text.data(), text.size());
    if (!e) e = files.finish();
    if (!e) e = files.put_in_place();
    return outcome(e);
}

// Runs `body` in a child process as user `uid` (its group the same number;
// 0 stays root) and returns what it returned, or -1 when it died. The child
// is first given `setting`, as root, where one is given; 96 says it failed.
int as_user(uid_t uid, std::function<int()> const& body, std::function<bool()> const& setting = {}) {
    pid_t const child = ::fork();
    if (child == 0) {
        if (setting && !setting()) ::_exit(96);
        if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0))
            ::_exit(98);
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string link_text(std::string const& path) { return fs::read_symlink(path).string(); }

void own(std::string const& path, uid_t uid) { ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path; }

// In a sticky folder that everyone may write (owned here by user 2003), links
// are followed as the kernel follows them with its link protection on: only
// the running user's and the folder owner's. Every link of a chain counts,
// and so do links in the folder part of the path. Another user's file there
// is not replaced, not even by root. Refused: nothing is written, every file
// and link stays as it was, and refused() names the link or file.
TEST(FileReplace, ASharedStickyFolderFollowsOnlyTrustedLinks) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
    temp_dir dir;
    fs::permissions(dir.path(), static_cast<fs::perms>(0755));
    std::string const shared = dir / "shared", secret = dir / "rootonly/passwd", notes = dir / "home2001/notes";
    fs::create_directories(dir / "rootonly");
    fs::permissions(dir / "rootonly", static_cast<fs::perms>(0700));
    fs::create_directories(dir / "home2001");
    own(dir / "home2001", 2001);
    fs::create_directory(shared);
    own(shared, 2003);
    fs::permissions(shared, static_cast<fs::perms>(01777));

    struct link {
        char const* name;
        char const* text;
        uid_t owner;
    };
    struct {
        char const* what;
        std::vector<link> links;
        uid_t file_owner;  // of shared/b.png, made when no link has that name
        uid_t runner;
        char const* path;  // under dir
        int result;
        char const* refused;  // under dir
        char const* written;  // under dir, when replaced
        int folder_mode = 01777;
    } const cases[] = {
        {"another user's link to root's file, run by root", {{"b.png", "../rootonly/passwd", 2002}}, 0, 0,
         "shared/b.png", refused(ov1::file_replace_refusal::link_not_followed), "shared/b.png", nullptr},
        {"another user's link to a third user's file, run by that user", {{"b.png", "../home2001/notes", 2002}}, 0,
         2001, "shared/b.png", refused(ov1::file_replace_refusal::link_not_followed), "shared/b.png", nullptr},
        {"the same, run by root", {{"b.png", "../home2001/notes", 2002}}, 0, 0, "shared/b.png",
         refused(ov1::file_replace_refusal::link_not_followed), "shared/b.png", nullptr},
        {"the runner's own link to a trusted one of another user",
         {{"b.png", "c.png", 2001}, {"c.png", "../home2001/notes", 2002}}, 0, 2001, "shared/b.png",
         refused(ov1::file_replace_refusal::link_not_followed), "shared/c.png", nullptr},
        {"another user's link as a folder on the way", {{"d", "../home2001", 2002}}, 0, 2001, "shared/d/notes",
         refused(ov1::file_replace_refusal::link_not_followed), "shared/d", nullptr},
        {"another user's file, run by root", {}, 2002, 0, "shared/b.png",
         refused(ov1::file_replace_refusal::file_of_another_user), "shared/b.png", nullptr},
        {"the runner's own link", {{"b.png", "../home2001/notes", 2001}}, 0, 2001, "shared/b.png", 0, nullptr,
         "home2001/notes"},
        {"the folder owner's link", {{"b.png", "../home2001/notes", 2003}}, 0, 2001, "shared/b.png", 0, nullptr,
         "home2001/notes"},
        {"the runner's own file", {}, 2001, 2001, "shared/b.png", 0, nullptr, "shared/b.png"},
        {"the folder owner's file, run by another user", {}, 2003, 0, "shared/b.png", 0, nullptr, "shared/b.png"},
        {"another user's link in a sticky folder that others may not write", {{"b.png", "../home2001/notes", 2002}},
         0, 2001, "shared/b.png", 0, nullptr, "home2001/notes", 01775},
        {"another user's link in a folder that others may write, not sticky", {{"b.png", "../home2001/notes", 2002}},
         0, 2001, "shared/b.png", 0, nullptr, "home2001/notes", 0777},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto const& name : listing(shared)) fs::remove(shared + "/" + name);
        fs::permissions(shared, static_cast<fs::perms>(c.folder_mode));
        write_text(secret, "root's secrets");
        fs::permissions(secret, static_cast<fs::perms>(0600));
        write_text(notes, "2001's notes");
        own(notes, 2001);
        for (auto const& l : c.links) {
            fs::create_symlink(l.text, shared + "/" + l.name);
            own(shared + "/" + l.name, l.owner);
        }
        if (c.file_owner != 0) {
            write_text(shared + "/b.png", "b's own picture");
            own(shared + "/b.png", c.file_owner);
            fs::permissions(shared + "/b.png", static_cast<fs::perms>(0666));
        }
        auto const before = listing(shared);

        std::string const path = dir / c.path;
        int const result = as_user(c.runner, [&] {
            ov1::staged_files files;
            std::error_code e = files.stage(path);
            if (e && files.refused() != (c.refused ? dir / c.refused : std::string())) return 97;
            if (!e) e = files.write("new", 3);
            if (!e) e = files.finish();
            if (!e) e = files.put_in_place();
            return outcome(e);
        });
        EXPECT_EQ(result, c.result) << "97: refused() names another path";
        EXPECT_EQ(read_text(secret), "root's secrets");
        EXPECT_EQ(read_text(notes), c.written && std::string(c.written) == "home2001/notes" ? "new" : "2001's notes");
        if (c.file_owner != 0) {
            EXPECT_EQ(read_text(shared + "/b.png"), c.written ? "new" : "b's own picture");
        }
        EXPECT_EQ(listing(shared), before);
        for (auto const& l : c.links) EXPECT_EQ(link_text(shared + "/" + l.name), l.text);
        EXPECT_EQ(listing(dir / "home2001"), std::vector<std::string>{"notes"});
        EXPECT_EQ(listing(dir / "rootonly"), std::vector<std::string>{"passwd"});
    }
}

// A path that leads to no file the system would let be replaced fails with
// the system's reason, and nothing is made: a folder, itself or through a
// link; a file taken as a folder, also by a link whose text ends in a slash;
// links that lead round in a circle.
TEST(FileReplace, PathsToNoReplaceableFileFailWithTheSystemsReason) {
    temp_dir dir;
    fs::create_directory(dir / "folder");
    write_text(dir / "file.txt", "old");
    fs::create_symlink("folder", dir / "to-folder");
    fs::create_symlink("file.txt/", dir / "to-file-slash");
    fs::create_symlink("round-b", dir / "round-a");
    fs::create_symlink("round-a", dir / "round-b");
    auto const before = listing(dir.path());
    struct {
        char const* path;  // under dir
        std::errc reason;
    } const cases[] = {
        {"folder", std::errc::is_a_directory},
        {"to-folder", std::errc::is_a_directory},
        {"file.txt/new.txt", std::errc::not_a_directory},
        {"to-file-slash", std::errc::not_a_directory},
        {"round-a", std::errc::too_many_symbolic_link_levels},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        ov1::staged_files files;
        EXPECT_EQ(files.stage(dir / c.path), c.reason);
        EXPECT_EQ(listing(dir.path()), before);
        EXPECT_TRUE(fs::is_empty(dir / "folder"));
    }
    EXPECT_EQ(read_text(dir / "file.txt"), "old");
}

// A link of /proc to a file a process holds open names that file, as it
// does for cp: the working folder (/proc/self/cwd), a descriptor
// (/dev/fd/N), standard output sent to a file (/dev/stdout). The file at the
// name in the link's text is replaced. Their texts are read whole, whatever
// size the links claim.
// One that no name in a folder leads to is refused and nothing is made
// (a new "gone.txt (deleted)" would replace nothing): a deleted file, also
// one still named elsewhere, a removed folder, a pipe.
TEST(FileReplace, LinksOfProcLeadToTheOpenFileTheyName) {
    temp_dir dir;
    std::string const kept = dir / "kept.txt", gone = dir / "gone.txt";
    auto const opened = [](std::string const& path) {
        return std::to_string(::open(path.c_str(), O_RDWR | O_CREAT, 0644));
    };
    int const no_name = refused(ov1::file_replace_refusal::open_file_without_a_name);
    struct {
        char const* what;
        std::function<std::string()> path;  // made in the child, which may open files or move
        int result;
    } const cases[] = {
        {"the working folder", [&] { return ::chdir(dir.path().c_str()) == 0 ? "/proc/self/cwd/kept.txt" : ""; }, 0},
        {"a descriptor", [&] { return "/dev/fd/" + opened(kept); }, 0},
        {"standard output sent to a file",
         [&] { return ::dup2(std::stoi(opened(kept)), 1) == 1 ? "/dev/stdout" : ""; }, 0},
        {"a deleted file", [&] {
             std::string const fd = opened(gone);
             return ::unlink(gone.c_str()) == 0 ? "/proc/self/fd/" + fd : "";
         }, no_name},
        {"a deleted name of a file named elsewhere too", [&] {
             std::string const fd = ::link(kept.c_str(), gone.c_str()) == 0 ? opened(gone) : "";
             return ::unlink(gone.c_str()) == 0 ? "/dev/fd/" + fd : "";
         }, no_name},
        {"a removed working folder", [&] {
             std::string const removed = dir / "removed";
             return ::mkdir(removed.c_str(), 0755) == 0 && ::chdir(removed.c_str()) == 0 && ::rmdir(removed.c_str()) == 0
                        ? "/proc/self/cwd/kept.txt" : "";
         }, no_name},
        {"a pipe", [&] {
             int ends[2];
             return ::pipe(ends) == 0 ? "/dev/fd/" + std::to_string(ends[1]) : "";
         }, no_name},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(kept, "old");
        int const result = as_user(0, [&] {
            std::string const path = c.path();
            return path.empty() ? 95 : replace_with(path, "new");
        });
        EXPECT_EQ(result, c.result) << "95: the child could not make the path";
        EXPECT_EQ(read_text(kept), c.result == 0 ? "new" : "old");
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"kept.txt"});
    }
}

// Only a regular file is replaced: a device, a FIFO or a socket named as the
// target is refused and stays what it was.
TEST(FileReplace, OnlyARegularFileIsReplaced) {
    temp_dir dir;
    std::string const device = dir / "null", fifo = dir / "fifo.png", socket = dir / "socket";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    int const s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr const*>(&address), sizeof address), 0);
    std::vector<std::string> targets{fifo, socket};
    if (::geteuid() == 0 && ::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0)
        targets.push_back(device);
    else
        std::printf("not root: no device node to try\n");
    fs::create_symlink("fifo.png", dir / "to-fifo");
    targets.push_back(dir / "to-fifo");

    for (auto const& path : targets) {
        SCOPED_TRACE(path);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        ov1::staged_files files;
        EXPECT_EQ(files.stage(path), ov1::file_replace_refusal::not_a_regular_file);
        EXPECT_EQ(files.refused(), path == dir / "to-fifo" ? fifo : path);
        std::string error;
        EXPECT_FALSE(ov1::write_file_replacing(path, "new", 3, &error));
        EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
    }
    ::close(s);
    EXPECT_EQ(listing(dir.path()).size(), targets.size());
}

// An ACL as the kernel stores it: a version, then per entry a tag, the
// permissions and an id, ordered by tag and id.
struct acl_entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
};
constexpr std::uint16_t acl_owner = 0x01, acl_user = 0x02, acl_group = 0x04, acl_mask = 0x10, acl_other = 0x20;
constexpr std::uint32_t acl_no_id = ~0u;
std::string acl_stored(std::initializer_list<acl_entry> entries) {
    std::uint32_t const version = 2;
    std::string acl(reinterpret_cast<char const*>(&version), sizeof version);
    for (acl_entry const& e : entries) acl.append(reinterpret_cast<char const*>(&e), sizeof e);
    return acl;
}

// An access ACL: the owner's, a named user's, the owning group's, the mask's
// and the others' permissions.
std::string acl_with_user(uid_t user) {
    return acl_stored({{acl_owner, 6, acl_no_id}, {acl_user, 6, user}, {acl_group, 4, acl_no_id},
                       {acl_mask, 6, acl_no_id}, {acl_other, 0, acl_no_id}});
}

std::string acl_of(std::string const& path) {
    char buffer[256];
    ssize_t const n = ::getxattr(path.c_str(), "system.posix_acl_access", buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// A replaced file keeps who may use it, as cp -p does: its access ACL (640
// with user 2001 allowed to read and write: the owning group gains no write
// through the mask) and, for root, its owner and group. While the temporary
// is written only its owner may open it. A file that its owner may write but
// not read keeps its ACL as well.
TEST_P(temporaries, AReplacedFileKeepsWhoMayUseIt) {
    temp_dir dir;
    std::string const file = dir / "notes";
    write_text(file, "old");
    fs::permissions(file, static_cast<fs::perms>(0640));
    std::string const acl = acl_with_user(2001);
    if (::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    ASSERT_EQ(acl_of(file), acl);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    EXPECT_EQ(before.st_mode & 0777, 0660u) << "the mask shows as the group's bits";

    std::string error;
    EXPECT_TRUE(ov1::write_file_replacing(file, "new", 3, &error)) << error;
    EXPECT_EQ(read_text(file), "new");
    EXPECT_EQ(acl_of(file), acl) << "the ACL was lost, or its owning group's entry changed";
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);

    if (!GetParam()) {
        ov1::staged_files files;
        fs::permissions(file, static_cast<fs::perms>(0644));
        ASSERT_FALSE(files.stage(file));
        ASSERT_FALSE(files.write("newer", 5));
        EXPECT_EQ(mode_of(files.temporary(0)), 0600);
        ASSERT_FALSE(files.finish());
        ASSERT_FALSE(files.put_in_place());
        EXPECT_EQ(mode_of(file), 0644);
    }

    if (::geteuid() != 0) {
        std::printf("not root: owner and group not tried\n");
        return;
    }
    std::string const theirs = dir / "theirs.json";
    write_text(theirs, "old");
    fs::permissions(theirs, static_cast<fs::perms>(0600));
    ASSERT_EQ(::chown(theirs.c_str(), 2001, 2002), 0);
    EXPECT_TRUE(ov1::write_file_replacing(theirs, "new", 3, &error)) << error;
    ASSERT_EQ(::stat(theirs.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 2001u);
    EXPECT_EQ(after.st_gid, 2002u);
    EXPECT_EQ(after.st_mode & 07777, 0600u);

    // Mode 240: the owner writes, user 2003 and the owning group read.
    std::string const unread = dir / "unread.log";
    std::string const unread_acl = acl_stored({{acl_owner, 2, acl_no_id}, {acl_user, 4, 2003},
                                               {acl_group, 4, acl_no_id}, {acl_mask, 4, acl_no_id},
                                               {acl_other, 0, acl_no_id}});
    write_text(unread, "old");
    ASSERT_EQ(::chown(unread.c_str(), 2001, 2001), 0);
    ASSERT_EQ(::setxattr(unread.c_str(), "system.posix_acl_access", unread_acl.data(), unread_acl.size(), 0), 0);
    fs::permissions(dir.path(), static_cast<fs::perms>(0777));
    EXPECT_EQ(as_user(2001, [&] { return replace_with(unread, "new"); }), 0) << "what stage() or a later step said";
    EXPECT_EQ(acl_of(unread), unread_acl);
    ASSERT_EQ(::stat(unread.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0240u);
}

// From here on the calling process is answered as a kernel before 6.10
// answers a process without CAP_DAC_READ_SEARCH: linkat of a descriptor
// itself (AT_EMPTY_PATH) fails with ENOENT.
bool link_no_descriptors() {
#if defined(__x86_64__)
    sock_filter const filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),  // the flags' low half
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AT_EMPTY_PATH, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOENT),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog const program{static_cast<unsigned short>(std::size(filter)), const_cast<sock_filter*>(filter)};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    return false;
#endif
}

// Without /proc a file is replaced all the same, and keeps its owner, group,
// mode and ACL: the old ACL is read through a descriptor of the file's own.
// An unnamed temporary is kept only where it can be named without /proc,
// by linking its descriptor: always for root, and for others from kernel
// 6.10 on. Elsewhere (tried here as an older kernel answers a user) the
// temporary is named from the start, so that nothing written is lost.
TEST_P(temporaries, WithoutProcAFileIsReplacedAndKeepsWhoMayUseIt) {
    if (::geteuid() != 0 || !ov1::testing::proc_can_be_hidden())
        GTEST_SKIP() << "needs root and mount namespaces, to hide /proc from a child and act as other users";
    temp_dir dir;
    fs::permissions(dir.path(), static_cast<fs::perms>(0755));
    fs::create_directory(dir / "files");
    fs::permissions(dir / "files", static_cast<fs::perms>(0777));
    std::string const file = dir / "files/notes.png";
    std::string const acl = acl_with_user(2003);
    struct {
        char const* what;
        uid_t runner, owner;
        gid_t group;
        bool old_kernel;
        bool named;  // the temporary has a name before it is put in place
    } const cases[] = {
        {"run by root", 0, 2001, 2002, false, !GetParam()},
        {"run by the file's owner, on a kernel that links descriptors only for root", 2001, 2001, 2001, true, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(file, "old");
        ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        if (::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
            GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);

        int const result = as_user(
            c.runner,
            [&] {
                ov1::staged_files files;
                std::error_code e = files.stage(file);
                bool const named = !e && !files.temporary(0).empty();
                if (!e) e = files.write("new", 3);
                if (!e) e = files.finish();
                if (!e) e = files.put_in_place();
                return e ? outcome(e) : named ? 201 : 200;
            },
            [&] { return hide_proc() && (!c.old_kernel || link_no_descriptors()); });
        EXPECT_EQ(result, c.named ? 201 : 200) << "200: replaced through an unnamed temporary, 201: a named one";
        EXPECT_EQ(read_text(file), "new");
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(acl_of(file), acl);
        EXPECT_EQ(listing(dir / "files"), std::vector<std::string>{"notes.png"});
    }
}

// A folder's default ACL is for the files made new in it. A replaced file
// that had no access ACL has none afterwards, as after sed -i: a private 640
// file is not opened to the user that the default names, and a team's 660
// file keeps its group's access, which the default's group entry would take
// while ls -l still showed it. A file with an ACL of its own keeps that one,
// and a new file takes the default, as touch makes one.
TEST_P(temporaries, AFoldersDefaultAclIsForNewFilesOnly) {
    temp_dir dir;
    std::string const folder = dir / "team", file = dir / "team/notes.json";
    fs::create_directory(folder);
    // The owner and user 2001 may read and write, the owning group nothing.
    std::string const default_acl = acl_stored({{acl_owner, 6, acl_no_id}, {acl_user, 6, 2001},
                                                {acl_group, 0, acl_no_id}, {acl_mask, 6, acl_no_id},
                                                {acl_other, 0, acl_no_id}});
    if (::setxattr(folder.c_str(), "system.posix_acl_default", default_acl.data(), default_acl.size(), 0) != 0)
        GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    std::string const own_acl = acl_with_user(2002);
    gid_t const team = ::geteuid() == 0 ? 2005 : ::getegid();
    struct {
        char const* what;
        mode_t mode;  // 0: no old file
        std::string acl, acl_after;  // empty: none
        mode_t mode_after;
    } const cases[] = {
        {"a private file", 0640, "", "", 0640},
        {"a team's file", 0660, "", "", 0660},
        {"a file with an ACL of its own", 0660, own_acl, own_acl, 0660},
        {"a new file", 0, "", default_acl, 0660},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file);
        if (c.mode != 0) {
            write_text(file, "old");
            ASSERT_EQ(::removexattr(file.c_str(), "system.posix_acl_access"), 0) << "the default was not inherited";
            ASSERT_EQ(::chown(file.c_str(), -1, team), 0);
            ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
            if (!c.acl.empty()) {
                ASSERT_EQ(::setxattr(file.c_str(), "system.posix_acl_access", c.acl.data(), c.acl.size(), 0), 0);
            }
        }
        std::string error;
        EXPECT_TRUE(ov1::write_file_replacing(file, "new", 3, &error)) << error;
        EXPECT_EQ(read_text(file), "new");
        EXPECT_EQ(acl_of(file), c.acl_after);
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, c.mode_after);
        if (c.mode != 0) {
            EXPECT_EQ(after.st_gid, team);
        }
        EXPECT_EQ(listing(folder), std::vector<std::string>{"notes.json"});
    }
}

// A process killed while it writes leaves nothing in the target's folder: an
// unnamed temporary goes with the process, even after SIGKILL; a named one
// goes on SIGINT, SIGTERM or SIGHUP once the program installed the removal,
// and the process still ends by the signal.
TEST(FileReplace, AKilledWriterLeavesNothing) {
    struct {
        char const* what;
        bool unnamed;
        int signal;
    } const cases[] = {
        {"unnamed, SIGKILL", true, SIGKILL},
        {"named, SIGINT", false, SIGINT},
        {"named, SIGTERM", false, SIGTERM},
        {"named, SIGHUP", false, SIGHUP},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        std::string const a = dir / "a.png", b = dir / "theme_0000abcd.svt";
        write_text(a, "old");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t const child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            ov1::use_unnamed_temporaries(c.unnamed);
            ov1::remove_temporaries_on_termination();
            ov1::staged_files files;
            std::string const part(1 << 16, 'x');
            if (files.stage(a) || files.write(part.data(), part.size()) || files.finish() ||
                files.stage(b, {"0000abcd.", ".svt~"}) || files.write(part.data(), part.size()))
                ::_exit(1);
            char const one = 1;
            if (::write(ready[1], &one, 1) != 1) ::_exit(1);
            ::alarm(240);  // a child that outlives the signal ends by this one
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char got = 0;
        ASSERT_EQ(::read(ready[0], &got, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(listing(dir.path()).size(), c.unnamed ? 1u : 3u) << "the temporaries are named or not";
        ::kill(child, c.signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"a.png"});
        EXPECT_EQ(read_text(a), "old");
    }
}

// The folder a target was found in is the one it is replaced in: a folder
// swapped for a link after the file was staged does not lead the file
// elsewhere.
TEST_P(temporaries, TheFolderStagedInIsTheOneWritten) {
    temp_dir dir;
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "elsewhere");
    write_text(dir / "out/a.png", "old");
    ov1::staged_files files;
    ASSERT_FALSE(files.stage(dir / "out/a.png"));
    ASSERT_FALSE(files.write("new", 3));
    ASSERT_FALSE(files.finish());
    fs::rename(dir / "out", dir / "moved");
    fs::create_directory_symlink("elsewhere", dir / "out");
    EXPECT_FALSE(files.put_in_place());
    EXPECT_EQ(read_text(dir / "moved/a.png"), "new");
    EXPECT_EQ(listing(dir / "moved"), std::vector<std::string>{"a.png"});
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

}  // namespace
