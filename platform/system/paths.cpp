// The loaded binary's path and bundle, the bundle's resources folder, and the
// user's home folder (HOME, else the password database).
#include "platform/system/paths.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace ov1::platform {
namespace {

// Everything before the last slash: "/a/b" gives "/a", "/a" gives "/", and a name with no slash
// gives an empty string.
std::string parent_of(std::string const& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The part after the last slash, or the whole path when it has none; "a/" gives an empty name.
std::string name_of(std::string const& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A lone "/" is kept, so the root folder never turns into an empty path.
std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string binary_path_of(void const* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == '\0') return {};
    // realpath resolves symbolic links and relative names; when it fails, the name dladdr reported
    // is returned as it stands.
    char resolved[PATH_MAX];
    if (::realpath(info.dli_fname, resolved) != nullptr) return resolved;
    return info.dli_fname;
}

std::string bundle_of_binary(std::string const& binary_path) {
    // A trailing slash leaves no file name, so there is no binary to place. Example:
    // "/b/Contents/Linux-x86-64/x.so" gives platform folder "/b/Contents/Linux-x86-64", contents
    // "/b/Contents" and bundle "/b".
    if (binary_path.empty() || binary_path.back() == '/') return {};
    std::string platform_folder = parent_of(binary_path);
    if (platform_folder.empty() || platform_folder == "/") return {};
    std::string contents = parent_of(platform_folder);
    if (name_of(contents) != "Contents") return {};
    std::string bundle = parent_of(contents);
    return bundle;
}

std::string resources_of_bundle(std::string const& bundle) {
    if (bundle.empty()) return {};
    // A bundle of "/" gives "/Contents/Resources" rather than a doubled slash.
    return (bundle == "/" ? std::string() : bundle) + "/Contents/Resources";
}

std::string home_directory() {
    if (char const* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return without_trailing_slashes(home);
    }
    // sysconf returns -1 when the system sets no limit, and the search then starts at 4096 bytes.
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 4096;
    // The record of a user with many groups or a long GECOS field may need more.
    for (; size <= (std::size_t{1} << 20); size *= 2) {
        std::vector<char> buffer(size);
        passwd record{};
        passwd* found = nullptr;
        int rc = ::getpwuid_r(::getuid(), &record, buffer.data(), buffer.size(), &found);
        // ERANGE means the buffer was too small: the loop doubles it up to 1 MiB, and gives an
        // empty path once that is passed.
        if (rc == ERANGE) continue;
        // A user with no entry, or with an empty home folder, gives an empty path rather than a
        // guess.
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return {};
        return without_trailing_slashes(found->pw_dir);
    }
    return {};
}

}  // namespace ov1::platform
