// Bundle and home folders.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/system/paths.h"

namespace ov1::platform {
namespace {

// The bundle is the folder above "Contents/<platform folder>/<binary>", matched with exact case.
// Any other shape gives an empty bundle, and an empty bundle gives empty resources.
TEST(paths, bundle_of_a_binary) {
    struct row {
        std::string binary;
        std::string bundle;
        std::string resources;
    };
    std::vector<row> rows = {
        {"/opt/ofx/Sorvane.ofx.bundle/Contents/Linux-x86-64/Sorvane.ofx", "/opt/ofx/Sorvane.ofx.bundle",
         "/opt/ofx/Sorvane.ofx.bundle/Contents/Resources"},
        {"/a/b c/X.bundle/Contents/MacOS/X", "/a/b c/X.bundle", "/a/b c/X.bundle/Contents/Resources"},
        {"/Contents/Linux-x86-64/x.ofx", "/", "/Contents/Resources"},
        {"/usr/lib/sorvane/Sorvane.ofx", "", ""},
        {"/x/Contents/x.ofx", "", ""},  // no platform folder
        {"/x/NotContents/Linux-x86-64/x.ofx", "", ""},
        {"/x/contents/Linux-x86-64/x.ofx", "", ""},    // the name is exact
        {"/x/Bundle/Contents/Linux-x86-64/", "", ""},  // a folder, no binary
        {"x.ofx", "", ""},
        {"", "", ""},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.binary);
        EXPECT_EQ(bundle_of_binary(r.binary), r.bundle);
        // The bundle is fed back in, so a failed lookup must carry through to an empty resources
        // path. The root row shows no doubled slash: "/" gives "/Contents/Resources".
        EXPECT_EQ(resources_of_bundle(bundle_of_binary(r.binary)), r.resources);
    }
}

TEST(paths, binary_of_this_code_is_the_test_program) {
    // The address of a function in this program must lead to an absolute path of a file that can
    // be run.
    std::string path = binary_path_of(reinterpret_cast<void const*>(&binary_path_of));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_EQ(::access(path.c_str(), X_OK), 0);
}

TEST(paths, home_from_the_environment_else_the_password_database) {
    // HOME is saved and restored at the end. If it started unset, the last row leaves it unset.
    std::optional<std::string> saved;
    if (char const* h = std::getenv("HOME")) saved = h;
    passwd* pw = ::getpwuid(::getuid());
    std::string db_home = pw && pw->pw_dir ? pw->pw_dir : "";
    while (db_home.size() > 1 && db_home.back() == '/') db_home.pop_back();

    struct row {
        char const* home;  // null: unset
        std::string expected;
    };
    // A set HOME wins, with trailing slashes removed ("/home/grader///" gives "/home/grader") but
    // a lone "/" kept. An empty or unset HOME falls back to the password database.
    for (auto const& r : {row{"/home/grader", "/home/grader"}, row{"/home/grader///", "/home/grader"}, row{"/", "/"},
                          row{"", db_home}, row{nullptr, db_home}}) {
        SCOPED_TRACE(r.home ? r.home : "(unset)");
        if (r.home)
            ::setenv("HOME", r.home, 1);
        else
            ::unsetenv("HOME");
        EXPECT_EQ(home_directory(), r.expected);
    }
    if (saved) ::setenv("HOME", saved->c_str(), 1);
}

}  // namespace
}  // namespace ov1::platform
