// Replacing files through temporaries: a randomly named sibling of each
// target is created anew, written in full, flushed and closed, then renamed
// over the target; on any failure the temporaries are removed and the old
// files stay as they were.
#include "engine/file_replace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <utility>

#include "framework/log.h"

namespace ov1 {

namespace {

constexpr std::size_t temporary_digits = 16;
// Names tried for one temporary: a name taken already (another writer's by
// chance, or one planted by someone who guessed it) is no reason to fail.
constexpr int temporary_attempts = 4;
// Links followed from a target before giving up, as the kernel does.
constexpr int most_links = 40;

thread_local std::uint64_t (*name_source)() = nullptr;

std::error_code system_error(int e) { return {e, std::generic_category()}; }

std::uint64_t name_number() {
    if (name_source) return name_source();
    std::uint64_t n = 0;
    if (::getrandom(&n, sizeof n, 0) == static_cast<ssize_t>(sizeof n)) return n;
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
}

// The folder part of `path` with its slash, empty for a bare name.
std::string folder_of(std::string const& path) {
    std::size_t const slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string temporary_name(staged_files::name_form const* form) {
    if (form) {
        // As many names as mkstemp's six letters and digits give.
        static constexpr char letters[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        std::uint64_t n = name_number();
        std::string name(form->prefix);
        for (int i = 0; i < 6; ++i, n /= sizeof letters - 1) name += letters[n % (sizeof letters - 1)];
        return name.append(form->suffix);
    }
    char name[32];
    std::snprintf(name, sizeof name, "%s%016llx", file_replace_temporary_infix,
                  static_cast<unsigned long long>(name_number()));
    return name;
}

// `path` with the symbolic links at its end followed: the file that opening
// `path` would open, or create.
std::error_code follow_links(std::string const& path, std::string& target) {
    namespace fs = std::filesystem;
    target = path;
    for (int links = 0;; ++links) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(target, ec)) || ec) return {};
        if (links == most_links) return system_error(ELOOP);
        std::string const text = fs::read_symlink(target, ec).string();
        if (ec) return ec;
        target = !text.empty() && text.front() == '/' ? text : folder_of(target) + text;
    }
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

staged_files::~staged_files() {
    for (file& f : files_) discard(f);
}

void staged_files::discard(file& f) {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    if (!f.temporary.empty()) ::unlink(f.temporary.c_str());
    f.temporary.clear();
}

std::error_code staged_files::stage(std::string const& path) { return stage_named(path, nullptr); }

std::error_code staged_files::stage(std::string const& path, name_form form) { return stage_named(path, &form); }

std::error_code staged_files::stage_named(std::string const& path, name_form const* form) {
    file f;
    f.path = path;
    if (path.empty()) return system_error(ENOENT);
    // The temporary goes beside its target, nowhere else.
    if (form && (form->prefix.find('/') != std::string_view::npos || form->suffix.find('/') != std::string_view::npos))
        return system_error(EINVAL);
    if (std::error_code const e = follow_links(path, f.target)) return e;
    struct stat old {};
    bool const replacing = ::lstat(f.target.c_str(), &old) == 0;
    if (replacing && S_ISDIR(old.st_mode)) return system_error(EISDIR);
    std::string const folder = folder_of(f.target);
    int e = 0;
    for (int attempt = 0; attempt < temporary_attempts && f.fd < 0; ++attempt) {
        f.temporary = folder + temporary_name(form);
        // Only the owner may read it until it has the old file's mode.
        f.fd = ::open(f.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      replacing ? 0600 : 0666);
        e = f.fd < 0 ? errno : 0;
        if (e != EEXIST) break;
    }
    if (f.fd < 0) {
        f.temporary.clear();  // not ours: something else stands there
        return system_error(e);
    }
    // The read, write and execute bits of owner, group and others; set-id
    // bits are not carried over to new content.
    if (replacing && ::fchmod(f.fd, old.st_mode & 0777) != 0) {
        e = errno;
        discard(f);
        return system_error(e);
    }
    files_.push_back(std::move(f));
    return {};
}

std::error_code staged_files::write(void const* data, std::size_t size) {
    if (files_.empty()) return system_error(EBADF);
    file& f = files_.back();
    if (f.error == 0 && f.fd < 0) f.error = EBADF;
    if (f.error == 0 && !write_all(f.fd, static_cast<unsigned char const*>(data), size))
        f.error = errno != 0 ? errno : EIO;
    return system_error(f.error);
}

std::error_code staged_files::finish() {
    if (files_.empty()) return system_error(EBADF);
    file& f = files_.back();
    if (f.fd >= 0) {
        if (f.error == 0 && ::fsync(f.fd) != 0) f.error = errno;
        if (::close(f.fd) != 0 && f.error == 0) f.error = errno;
        f.fd = -1;
    }
    f.finished = true;
    if (f.error != 0) discard(f);
    return system_error(f.error);
}

std::error_code staged_files::put_in_place() {
    for (file const& f : files_)
        if (f.error != 0 || !f.finished)
            return f.error != 0 ? system_error(f.error) : std::make_error_code(std::errc::operation_in_progress);
    for (; replaced_ < files_.size(); ++replaced_) {
        file& f = files_[replaced_];
        if (std::rename(f.temporary.c_str(), f.target.c_str()) != 0) {
            f.error = errno;
            for (std::size_t i = replaced_; i < files_.size(); ++i) {
                if (files_[i].error == 0) files_[i].error = ECANCELED;
                discard(files_[i]);
            }
            return system_error(f.error);
        }
        f.temporary.clear();  // it is the target now
    }
    return {};
}

bool write_file_replacing(std::string const& path, void const* data, std::size_t size, std::string* error) {
    staged_files files;
    std::error_code e = files.stage(path);
    if (!e) e = files.write(data, size);
    if (!e) e = files.finish();
    if (!e) e = files.put_in_place();
    if (e && error) *error = path + ": " + e.message();
    return !e;
}

bool replace_one_file(std::string const& a, std::string const& b) {
    std::string target_a, target_b;
    if (follow_links(a, target_a) || follow_links(b, target_b)) return false;
    struct stat file_a {}, file_b {};
    bool const has_a = ::stat(target_a.c_str(), &file_a) == 0, has_b = ::stat(target_b.c_str(), &file_b) == 0;
    if (has_a || has_b) return has_a && has_b && file_a.st_dev == file_b.st_dev && file_a.st_ino == file_b.st_ino;
    // Neither is there yet: one name in one folder.
    std::string const folder_a = folder_of(target_a), folder_b = folder_of(target_b);
    if (target_a.substr(folder_a.size()) != target_b.substr(folder_b.size())) return false;
    struct stat in_a {}, in_b {};
    return ::stat(folder_a.empty() ? "." : folder_a.c_str(), &in_a) == 0 &&
           ::stat(folder_b.empty() ? "." : folder_b.c_str(), &in_b) == 0 && in_a.st_dev == in_b.st_dev &&
           in_a.st_ino == in_b.st_ino;
}

void set_temporary_name_source(std::uint64_t (*source)()) { name_source = source; }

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
