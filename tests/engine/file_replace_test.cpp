// Replacing files through temporaries, as the library's files (presets,
// themes, LUT exports) are written: what stands at a temporary's name, the
// old file's mode and a link named as the target.
#include "engine/file_replace.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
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

// The temporaries' names are random. Here the first one chosen is taken, as
// it would be for someone who guessed it: whatever stands there is neither
// followed nor truncated, and the file is written under the next name. When
// every name tried is taken, the write fails with the reason and touches
// nothing.
TEST(FileReplace, WhatStandsAtATemporarysNameIsLeftAsItWas) {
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
// a name taken already is neither followed nor written into. The temporary
// can be read back before it replaces the target, and goes when the file is
// given up.
TEST(FileReplace, TemporariesOfTheCallersFormAreNewAndBesideTheTarget) {
    temp_dir dir;
    std::string const target = dir / "theme_0000abcd.svt", victim = dir / "victim";
    ov1::staged_files::name_form const form{"0000abcd.", ".svt~"};
    write_text(target, "old");
    write_text(victim, "the victim's own words");

    std::string taken;
    {
        name_numbers const numbers({0xaa});
        ov1::staged_files files;
        ASSERT_FALSE(files.stage(target, form));
        taken = fs::path(files.temporary(0)).filename().string();
        EXPECT_EQ(files.temporary(0), dir / taken);
    }
    EXPECT_EQ(taken.size(), 20u);
    EXPECT_EQ(taken.substr(0, 9), "0000abcd.");
    EXPECT_EQ(taken.substr(15), ".svt~");
    EXPECT_TRUE(std::all_of(taken.begin() + 9, taken.begin() + 15, [](unsigned char c) { return std::isalnum(c); }))
        << taken;
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"theme_0000abcd.svt", "victim"}));
    {
        name_numbers const numbers({0xbb});
        ov1::staged_files files;
        ASSERT_FALSE(files.stage(target, form));
        EXPECT_NE(files.temporary(0), dir / taken) << "the name does not follow the random number";
    }

    fs::create_symlink(victim, dir / taken);
    {
        name_numbers const numbers({0xaa});
        ov1::staged_files files;
        EXPECT_EQ(files.stage(target, form), std::errc::file_exists);
    }
    {
        name_numbers const numbers({0xaa, 0xbb});
        ov1::staged_files files;
        ASSERT_FALSE(files.stage(target, form));
        ASSERT_FALSE(files.write("new", 3));
        ASSERT_FALSE(files.finish());
        EXPECT_EQ(read_text(files.temporary(0)), "new");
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
TEST(FileReplace, AFailedWriteIsKeptUntilTheFileIsGivenUp) {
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
TEST(FileReplace, AReplacedFileKeepsItsModeAndTheLinkNamingIt) {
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
        if (c.through_link) EXPECT_EQ(fs::read_symlink(link), "real/Warm.json");
        EXPECT_EQ(listing(dir / "real"), std::vector<std::string>{"Warm.json"});
        std::vector<std::string> const left =
            c.through_link ? std::vector<std::string>{"Warm.json", "real"} : std::vector<std::string>{"real"};
        EXPECT_EQ(listing(dir.path()), left) << "a temporary was left, or the link replaced";
    }
    ::umask(caller_umask);
}

// Files staged together are put in place only once every one was finished:
// while one is still being written, no target is replaced.
TEST(FileReplace, StagedFilesWaitForTheLastToBeFinished) {
    temp_dir dir;
    std::string const a = dir / "a.json", b = dir / "b.json";
    write_text(a, "old a");
    write_text(b, "old b");
    ov1::staged_files files;
    for (auto const& path : {a, b}) {
        ASSERT_FALSE(files.stage(path));
        ASSERT_FALSE(files.write("new", 3));
        if (path == a) ASSERT_FALSE(files.finish());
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

}  // namespace
