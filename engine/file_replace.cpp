// Replacing a file through a temporary: a randomly named sibling is written
// in full, flushed and closed, then renamed over the target; on any failure
// the temporary is removed and the old file stays as it was.
#include "engine/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <system_error>

namespace ov1 {

namespace {

std::string temporary_name(std::string const& path) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%s%016llx", file_replace_temporary_infix,
                  static_cast<unsigned long long>(rng()));
    return path + suffix;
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
    std::string const temp = temporary_name(path);
    int const fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

}  // namespace ov1
