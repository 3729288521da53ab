// Replacing a file through a temporary: a randomly named sibling is written
// in full, flushed and closed, then renamed over the target; on any failure
// the temporary is removed and the old file stays as it was.
#include "engine/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "framework/log.h"

namespace ov1 {

namespace {

constexpr std::size_t temporary_digits = 16;

std::string temporary_name(std::string const& path) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char name[32];
    std::snprintf(name, sizeof name, "%s%016llx", file_replace_temporary_infix,
                  static_cast<unsigned long long>(rng()));
    std::size_t const slash = path.rfind('/');
    return slash == std::string::npos ? std::string(name) : path.substr(0, slash + 1) + name;
}

bool lower_hex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool write_all(int fd, unsigned char const* p, std::size_t n) {
    while (n > 0) {
        ssize_t const w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

bool write_file_replacing(std::string const& path, void const* data, std::size_t size, std::string* error) {
    auto fail = [&](std::string const& file, int e) {
        if (error) *error = file + ": " + std::error_code(e, std::generic_category()).message();
        return false;
    };
    if (path.empty()) return fail(path, ENOENT);
    std::string temp;
    int fd = -1;
    // Another writer's temporary of the same name is no reason to fail.
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
        temp = temporary_name(path);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fail(temp, errno);
    int e = 0;
    if (!write_all(fd, static_cast<unsigned char const*>(data), size)) e = errno;
    if (::fsync(fd) != 0 && e == 0) e = errno;
    if (::close(fd) != 0 && e == 0) e = errno;
    if (e != 0) {
        ::unlink(temp.c_str());
        return fail(temp, e);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        e = errno;
        ::unlink(temp.c_str());
        return fail(path, e);
    }
    return true;
}

std::optional<std::string_view> file_replace_temporary_target(std::string_view name) {
    std::string_view const infix = file_replace_temporary_infix;
    if (name.size() < infix.size() + temporary_digits) return std::nullopt;
    std::size_t const at = name.size() - temporary_digits - infix.size();
    if (name.substr(at, infix.size()) != infix || !lower_hex(name.substr(at + infix.size()))) return std::nullopt;
    return name.substr(0, at);
}

void remove_stale_temporaries(std::string const& folder, std::chrono::seconds age,
                              std::function<bool(std::string_view name)> const& ours) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    auto const now = fs::file_time_type::clock::now();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::string const name = it->path().filename().string();
        if (!ours(name)) continue;
        std::error_code e;
        if (!fs::is_regular_file(it->symlink_status(e)) || e) continue;
        auto const written = fs::last_write_time(it->path(), e);
        if (e || now - written < age) continue;
        if (fs::remove(it->path(), e))
            log_line(fmt::format("Removed the stale temporary {0}.", it->path().string()));
        else if (e)
            log_line(fmt::format("Failed to remove the stale temporary {0}: {1}", it->path().string(), e.message()));
        if (ec) break;
    }
}

}  // namespace ov1
