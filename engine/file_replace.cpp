// Replacing files through temporaries: each target's folder is reached as the
// kernel would reach it with its link protection on, a temporary is made in
// that folder (unnamed where the file system allows it, else under a random
// name created anew), written in full, given the old file's owner, mode and
// ACL and flushed, then renamed over the target within the folder; on any
// failure the temporaries are removed and the old files stay as they were.
#include "engine/file_replace.h"

#include <fcntl.h>
#include <linux/limits.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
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
// Links followed on the way to a target before giving up, as the kernel does.
constexpr int most_links = 40;
// The longest link text read: more than any path the kernel takes or makes.
constexpr std::size_t longest_link_text = 16 * PATH_MAX;
constexpr char acl_attribute[] = "system.posix_acl_access";

thread_local std::uint64_t (*name_source)() = nullptr;
std::atomic<bool> unnamed_allowed{true};

std::error_code system_error(int e) { return {e, std::generic_category()}; }

class descriptor {
public:
    explicit descriptor(int fd = -1) : fd_(fd) {}
    descriptor(descriptor const&) = delete;
    descriptor& operator=(descriptor const&) = delete;
    ~descriptor() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// The named temporaries of live staged files, in a table that a signal
// handler may read: a slot is free (0), being filled (1) or holds a name (2).
struct temporary_slot {
    std::atomic<int> state{0};
    int folder = -1;
    char name[256] = {};
};
constexpr int slot_count = 64;
temporary_slot slots[slot_count];
static_assert(std::atomic<int>::is_always_lock_free);

int hold_name(int folder, std::string const& name) {
    if (name.size() >= sizeof slots[0].name) return -1;
    for (int i = 0; i < slot_count; ++i) {
        int free = 0;
        if (!slots[i].state.compare_exchange_strong(free, 1)) continue;
        slots[i].folder = folder;
        std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
        slots[i].state.store(2);
        return i;
    }
    return -1;  // a program with more temporaries at once than the table holds
}

void let_go_of_name(int slot) {
    if (slot >= 0) slots[slot].state.store(0);
}

void on_termination(int signal) {
    int const saved = errno;
    for (temporary_slot& s : slots)
        if (s.state.load() == 2) ::unlinkat(s.folder, s.name, 0);
    errno = saved;
    // The handler was reset to the default as it was entered; the signal is
    // blocked until it returns, and then ends the process.
    ::raise(signal);
}

std::uint64_t name_number() {
    if (name_source) return name_source();
    std::uint64_t n = 0;
    if (::getrandom(&n, sizeof n, 0) == static_cast<ssize_t>(sizeof n)) return n;
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
}

std::string temporary_name(bool form, std::string const& prefix, std::string const& suffix) {
    if (form) {
        // As many names as mkstemp's six letters and digits give.
        static constexpr char letters[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        std::uint64_t n = name_number();
        std::string name(prefix);
        for (int i = 0; i < 6; ++i, n /= sizeof letters - 1) name += letters[n % (sizeof letters - 1)];
        return name.append(suffix);
    }
    char name[32];
    std::snprintf(name, sizeof name, "%s%016llx", file_replace_temporary_infix,
                  static_cast<unsigned long long>(name_number()));
    return name;
}

// A sticky folder that others may write: the kernel's link protection
// applies there.
bool shared_sticky(struct stat const& folder) {
    return (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

// Whether an entry owned by `owner` in `folder` is the running user's or the
// folder owner's, as the kernel asks before it follows a link there or opens
// a file there to write it.
bool trusted_in(int folder, uid_t owner, int& error) {
    struct stat in {};
    if (::fstat(folder, &in) != 0) {
        error = errno;
        return false;
    }
    return !shared_sticky(in) || owner == ::geteuid() || owner == in.st_uid;
}

std::vector<std::string> parts_of(std::string_view path) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at < path.size();) {
        std::size_t const slash = std::min(path.find('/', at), path.size());
        if (slash > at) parts.emplace_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

// Where a path leads: the folder (open, for the calls relative to it), the
// name in it and what stands there.
struct place {
    descriptor folder;
    std::string folder_shown;  // the folder as reached, with its slash; empty for "."
    std::string name;
    descriptor file;  // what stands at the name (O_PATH), if anything
    struct stat st {};
};

// The text of the link open at `link` (O_PATH), read whole. The size a link
// claims is only where the buffer starts: /proc's links claim 0 or 64
// whatever their text.
std::error_code read_link(int link, std::size_t claimed, std::string& text) {
    std::size_t size = std::min(std::max<std::size_t>(claimed + 1, 256), longest_link_text);
    for (;;) {
        text.assign(size, '\0');
        ssize_t const n = ::readlinkat(link, "", text.data(), text.size());
        if (n < 0) return system_error(errno);
        if (static_cast<std::size_t>(n) < size) {
            text.resize(static_cast<std::size_t>(n));
            return {};
        }
        if (size == longest_link_text) return system_error(ENAMETOOLONG);
        size = std::min(size * 2, longest_link_text);
    }
}

// A link of /proc to a file that a process holds open (fd/N, cwd, root,
// exe) takes the kernel to that file itself; its text is only where the file
// was when it was last seen by a name. The walk goes by the text, and only
// there: where the text's whole walk ends (its parts taken while the parts
// after the link, `rest` of them, are left) must be that very file.
struct jump {
    std::size_t rest;
    dev_t device;
    ino_t inode;
    std::string shown;  // the link
};

// Walks `path` one name at a time from the folder it starts in, as opening it
// to create a file would. A link is read and its text walked in its place,
// unless the kernel's link protection would refuse it: then `refused` names
// it. So is a link of /proc to an open file that no name leads to. The
// path's last name is not opened, only looked at.
std::error_code locate(std::string const& path, place& at, std::string& refused) {
    refused.clear();
    if (path.empty()) return system_error(ENOENT);
    if (path.back() == '/') return system_error(EISDIR);
    std::deque<std::string> parts;
    for (auto& p : parts_of(path)) parts.push_back(std::move(p));
    if (parts.empty()) return system_error(EISDIR);  // "/"
    bool const absolute = path.front() == '/';
    at.folder.reset(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (at.folder.get() < 0) return system_error(errno);
    at.folder_shown.assign(absolute ? 1 : 0, '/');
    std::vector<jump> jumps;
    for (int links = 0;;) {
        for (; !jumps.empty() && parts.size() == jumps.back().rest; jumps.pop_back()) {
            // Reached: the folder the text led to, or the file at the end of
            // the path (none when the last name is not there).
            jump const& j = jumps.back();
            struct stat reached = at.st;
            bool const there = j.rest > 0 ? ::fstat(at.folder.get(), &reached) == 0 : at.file.get() >= 0;
            if (!there || reached.st_dev != j.device || reached.st_ino != j.inode) {
                refused = j.shown;
                return file_replace_refusal::open_file_without_a_name;
            }
        }
        if (parts.empty()) break;
        std::string const part = std::move(parts.front());
        parts.pop_front();
        bool const last = parts.empty();
        if (last && (part == "." || part == "..")) return system_error(EISDIR);
        if (part == ".") continue;
        descriptor entry(::openat(at.folder.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (entry.get() < 0) {
            if (errno == ENOENT && last) {
                at.name = part;
                continue;
            }
            return system_error(errno);
        }
        struct stat st {};
        if (::fstat(entry.get(), &st) != 0) return system_error(errno);
        if (S_ISLNK(st.st_mode)) {
            int e = 0;
            if (!trusted_in(at.folder.get(), st.st_uid, e)) {
                if (e != 0) return system_error(e);
                refused = at.folder_shown + part;
                return file_replace_refusal::link_not_followed;
            }
            if (++links > most_links) return system_error(ELOOP);
            std::string text;
            if (std::error_code const read = read_link(entry.get(), static_cast<std::size_t>(st.st_size), text))
                return read;
            if (text.empty()) return system_error(ENOENT);
            struct statfs on {};
            if (::fstatfs(entry.get(), &on) == 0 && on.f_type == PROC_SUPER_MAGIC) {
                // Where the kernel goes: a link of /proc's own (self, mounts)
                // stays in /proc and is walked like any other.
                descriptor target(::openat(at.folder.get(), part.c_str(), O_PATH | O_CLOEXEC));
                struct stat to {};
                if (target.get() < 0 || ::fstat(target.get(), &to) != 0) return system_error(errno);
                if (to.st_dev != st.st_dev) {
                    // A deleted file or folder, or what has no name at all
                    // ("pipe:[...]", "socket:[...]", "anon_inode:...").
                    if (text.front() != '/' || to.st_nlink == 0) {
                        refused = at.folder_shown + part;
                        return file_replace_refusal::open_file_without_a_name;
                    }
                    jumps.push_back({parts.size(), to.st_dev, to.st_ino, at.folder_shown + part});
                }
            }
            // A link whose text ends with a slash names a folder.
            if (last && text.back() == '/') parts.push_front(".");
            auto const inside = parts_of(text);
            parts.insert(parts.begin(), inside.begin(), inside.end());
            if (text.front() == '/') {
                at.folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (at.folder.get() < 0) return system_error(errno);
                at.folder_shown.assign(1, '/');
            }
            if (parts.empty()) return system_error(EISDIR);
            continue;
        }
        if (!last) {
            if (!S_ISDIR(st.st_mode)) return system_error(ENOTDIR);
            at.folder.reset(entry.release());
            at.folder_shown.append(part).push_back('/');
            continue;
        }
        at.name = part;
        at.file.reset(entry.release());
        at.st = st;
    }
    return {};
}

// The access ACL that `get` reads (getxattr's way), as stored; empty when
// there is none or the file system has no ACLs.
template <typename Get>
std::error_code acl_from(Get const& get, std::string& acl) {
    for (;;) {
        ssize_t const n = get(nullptr, 0);
        if (n < 0) return errno == ENODATA || errno == ENOTSUP ? std::error_code() : system_error(errno);
        acl.assign(static_cast<std::size_t>(n), '\0');
        ssize_t const got = get(acl.data(), acl.size());
        if (got >= 0) {
            acl.resize(static_cast<std::size_t>(got));
            return {};
        }
        if (errno != ERANGE) return system_error(errno);  // ERANGE: it grew meanwhile
    }
}

// The access ACL of the file a walk found at `at` (its O_PATH descriptor
// can read no attribute). Read through a descriptor of its own, opened by
// its name in the folder, as long as the name still leads to that file; a
// file its owner may not read is read through /proc where there is one.
// Nothing needs /proc otherwise: a chroot or a container may have none.
std::error_code read_acl(place const& at, std::string& acl) {
    descriptor file(::openat(at.folder.get(), at.name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    int const unopened = errno;
    struct stat st {};
    if (file.get() >= 0 && ::fstat(file.get(), &st) == 0 && st.st_dev == at.st.st_dev && st.st_ino == at.st.st_ino)
        return acl_from([&](char* to, std::size_t size) { return ::fgetxattr(file.get(), acl_attribute, to, size); },
                        acl);
    std::string const path = "/proc/self/fd/" + std::to_string(at.file.get());
    std::error_code const e =
        acl_from([&](char* to, std::size_t size) { return ::getxattr(path.c_str(), acl_attribute, to, size); }, acl);
    // No /proc: the reason the file could not be opened says more.
    if (e == std::errc::no_such_file_or_directory && file.get() < 0) return system_error(unopened);
    return e;
}

// Whether put_in_place can name the unnamed temporary open at `fd`: through
// /proc, or where there is none by linking the descriptor itself, which a
// kernel before 6.10 lets only a process with CAP_DAC_READ_SEARCH do. The
// link is tried under the name ".", which none can take, so that nothing
// is made: EEXIST says the descriptor was accepted.
bool can_name(int fd, int folder) {
    struct stat through {}, own {};
    std::string const path = "/proc/self/fd/" + std::to_string(fd);
    if (::stat(path.c_str(), &through) == 0 && ::fstat(fd, &own) == 0 && through.st_dev == own.st_dev &&
        through.st_ino == own.st_ino)
        return true;
    return ::linkat(fd, "", folder, ".", AT_EMPTY_PATH) != 0 && errno == EEXIST;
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

class refusal_category : public std::error_category {
public:
    char const* name() const noexcept override { return "file replacement"; }
    std::string message(int value) const override {
        switch (static_cast<file_replace_refusal>(value)) {
        case file_replace_refusal::link_not_followed:
            return "a link in a folder that others may write, owned by neither you nor the folder's owner, is not "
                   "followed";
        case file_replace_refusal::file_of_another_user:
            return "a file of another user in a folder that others may write is not replaced";
        case file_replace_refusal::not_a_regular_file:
            return "not a regular file (a device, FIFO or socket is never replaced)";
        case file_replace_refusal::open_file_without_a_name:
            return "a link to an open file that no name in a folder leads to (a deleted file, a pipe, a socket): "
                   "there is no file to replace";
        }
        return "refused";
    }
};

}  // namespace

std::error_category const& file_replace_category() {
    static refusal_category const category;
    return category;
}

std::error_code make_error_code(file_replace_refusal r) { return {static_cast<int>(r), file_replace_category()}; }

staged_files::~staged_files() {
    for (file& f : files_) {
        discard(f);
        if (f.folder >= 0) ::close(f.folder);
    }
}

void staged_files::discard(file& f) {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    let_go_of_name(std::exchange(f.slot, -1));
    if (!f.temporary.empty()) ::unlinkat(f.folder, f.temporary.c_str(), 0);
    f.temporary.clear();
}

std::error_code staged_files::stage(std::string const& path) { return stage_named(path, nullptr); }

std::error_code staged_files::stage(std::string const& path, name_form form) { return stage_named(path, &form); }

std::error_code staged_files::stage_named(std::string const& path, name_form const* form) {
    file f;
    f.path = path;
    refused_.clear();
    // The temporary goes beside its target, nowhere else.
    if (form && (form->prefix.find('/') != std::string_view::npos || form->suffix.find('/') != std::string_view::npos))
        return system_error(EINVAL);
    if (form) {
        f.form = true;
        f.prefix = form->prefix;
        f.suffix = form->suffix;
    }
    place at;
    if (std::error_code const e = locate(path, at, refused_)) return e;
    f.replacing = at.file.get() >= 0;
    if (f.replacing) {
        if (S_ISDIR(at.st.st_mode)) return system_error(EISDIR);
        if (!S_ISREG(at.st.st_mode)) {
            refused_ = at.folder_shown + at.name;
            return file_replace_refusal::not_a_regular_file;
        }
        int e = 0;
        if (!trusted_in(at.folder.get(), at.st.st_uid, e)) {
            if (e != 0) return system_error(e);
            refused_ = at.folder_shown + at.name;
            return file_replace_refusal::file_of_another_user;
        }
        f.mode = at.st.st_mode & 0777;
        f.owner = at.st.st_uid;
        f.group = at.st.st_gid;
        if (std::error_code const acl = read_acl(at, f.acl)) return acl;
    }
    f.folder = at.folder.release();
    f.folder_shown = std::move(at.folder_shown);
    f.name = std::move(at.name);
    // Only the running user may open it until it is complete.
    mode_t const mode = f.replacing ? 0600 : 0666;
    if (unnamed_allowed.load()) f.fd = ::openat(f.folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    // One that could not be named when it is complete would be lost: a named
    // one is made instead, before anything is written.
    if (f.fd >= 0 && !can_name(f.fd, f.folder)) {
        ::close(f.fd);
        f.fd = -1;
    }
    int e = 0;
    for (int attempt = 0; attempt < temporary_attempts && f.fd < 0; ++attempt) {
        f.temporary = temporary_name(f.form, f.prefix, f.suffix);
        f.fd = ::openat(f.folder, f.temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        e = f.fd < 0 ? errno : 0;
        // Only a name this process made goes into the table that a signal
        // handler removes: what stood there before is never touched.
        if (f.fd >= 0)
            f.slot = hold_name(f.folder, f.temporary);
        else
            f.temporary.clear();  // not ours: something else stands there
        if (e != EEXIST) break;
    }
    if (f.fd < 0) {
        ::close(f.folder);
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
    if (f.error == 0 && f.fd < 0) f.error = EBADF;
    if (f.error == 0 && f.replacing) {
        // As cp -p: the owner where the process may give it, else at least
        // the group, else neither. Then the mode (which a change of owner
        // would have cleared of set-id bits) and the ACL, whose mask the
        // mode's group bits hold.
        if (::fchown(f.fd, f.owner, f.group) != 0 && errno == EPERM && ::fchown(f.fd, -1, f.group) != 0 &&
            errno != EPERM)
            f.error = errno;
        // A new inode takes the folder's default ACL: a file that had no ACL
        // would gain the users it names, and a group entry that the mode's
        // group bits no longer show. It has none again, as after sed -i; the
        // mode set next is then the whole of who may use it (the default ACL
        // masked the mode the temporary was made with).
        if (f.error == 0 && f.acl.empty() && ::fremovexattr(f.fd, acl_attribute) != 0 && errno != ENODATA &&
            errno != ENOTSUP)
            f.error = errno;
        if (f.error == 0 && ::fchmod(f.fd, f.mode) != 0) f.error = errno;
        if (f.error == 0 && !f.acl.empty() && ::fsetxattr(f.fd, acl_attribute, f.acl.data(), f.acl.size(), 0) != 0)
            f.error = errno;
    }
    if (f.error == 0 && ::fsync(f.fd) != 0) f.error = errno;
    f.finished = true;
    if (f.error != 0) discard(f);
    return system_error(f.error);
}

std::error_code staged_files::give_name(file& f) {
    if (f.temporary.empty()) {
        std::string const unnamed = "/proc/self/fd/" + std::to_string(f.fd);
        int e = EEXIST;
        for (int attempt = 0; attempt < temporary_attempts && e == EEXIST; ++attempt) {
            f.temporary = temporary_name(f.form, f.prefix, f.suffix);
            // Through /proc, since a kernel before 6.10 lets only a
            // privileged process link an open descriptor directly; where there
            // is no /proc, directly (stage() made sure that this may).
            e = ::linkat(AT_FDCWD, unnamed.c_str(), f.folder, f.temporary.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
            if (e == ENOENT)
                e = ::linkat(f.fd, "", f.folder, f.temporary.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
            if (e == 0)
                f.slot = hold_name(f.folder, f.temporary);
            else
                f.temporary.clear();
        }
        if (e != 0) return system_error(e);
    }
    int const fd = std::exchange(f.fd, -1);
    if (::close(fd) != 0) return system_error(errno);
    return {};
}

std::error_code staged_files::put_in_place() {
    for (file const& f : files_)
        if (f.error != 0 || !f.finished)
            return f.error != 0 ? system_error(f.error) : std::make_error_code(std::errc::operation_in_progress);
    auto const give_up = [this](std::size_t from, int error) {
        for (std::size_t i = from; i < files_.size(); ++i) {
            if (files_[i].error == 0) files_[i].error = ECANCELED;
            discard(files_[i]);
        }
        return system_error(error);
    };
    // Every temporary gets its name before the first rename, so that a
    // failure here replaces nothing.
    for (std::size_t i = replaced_; i < files_.size(); ++i)
        if (files_[i].fd >= 0) {
            if (std::error_code const e = give_name(files_[i])) {
                files_[i].error = e.value();
                return give_up(replaced_, e.value());
            }
        }
    for (; replaced_ < files_.size(); ++replaced_) {
        file& f = files_[replaced_];
        if (::renameat(f.folder, f.temporary.c_str(), f.folder, f.name.c_str()) != 0) {
            f.error = errno;
            return give_up(replaced_, f.error);
        }
        let_go_of_name(std::exchange(f.slot, -1));
        f.temporary.clear();  // it is the target now
    }
    // The new names reach the disk too. The files are in place whatever
    // happens here, so a failure is logged, not returned.
    for (file const& f : files_) {
        descriptor const folder(::openat(f.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() >= 0 && ::fsync(folder.get()) == 0) continue;
        log_line(fmt::format("Failed to flush the folder of {0}: {1}", f.path, std::strerror(errno)));
    }
    return {};
}

std::error_code staged_files::read_back(std::size_t i, std::vector<unsigned char>& content) const {
    file const& f = files_[i];
    content.clear();
    if (f.fd < 0) return system_error(EBADF);
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return system_error(errno);
    content.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < content.size()) {
        ssize_t const n = ::pread(f.fd, content.data() + got, content.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return system_error(errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    content.resize(got);
    return {};
}

std::string staged_files::temporary(std::size_t i) const {
    file const& f = files_[i];
    return f.temporary.empty() ? std::string() : f.folder_shown + f.temporary;
}

bool write_file_replacing(std::string const& path, void const* data, std::size_t size, std::string* error) {
    staged_files files;
    std::error_code e = files.stage(path);
    if (!e) e = files.write(data, size);
    if (!e) e = files.finish();
    if (!e) e = files.put_in_place();
    if (e && error) {
        *error = path + ": ";
        if (!files.refused().empty() && files.refused() != path) *error += files.refused() + ": ";
        *error += e.message();
    }
    return !e;
}

bool replace_one_file(std::string const& a, std::string const& b) {
    place at_a, at_b;
    std::string refused;
    if (locate(a, at_a, refused) || locate(b, at_b, refused)) return false;
    bool const has_a = at_a.file.get() >= 0, has_b = at_b.file.get() >= 0;
    if (has_a || has_b)
        return has_a && has_b && at_a.st.st_dev == at_b.st.st_dev && at_a.st.st_ino == at_b.st.st_ino;
    // Neither is there yet: one name in one folder.
    struct stat in_a {}, in_b {};
    return at_a.name == at_b.name && ::fstat(at_a.folder.get(), &in_a) == 0 && ::fstat(at_b.folder.get(), &in_b) == 0 &&
           in_a.st_dev == in_b.st_dev && in_a.st_ino == in_b.st_ino;
}

void use_unnamed_temporaries(bool allowed) { unnamed_allowed.store(allowed); }

void remove_temporaries_on_termination() {
    for (int const signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_termination;
        sigemptyset(&action.sa_mask);
        for (int const other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signal, &action, nullptr);
    }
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
