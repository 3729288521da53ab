// Starting helper programs with posix_spawn, detached or with their output on
// a pipe, and collecting the children that have ended.
#include "platform/system/launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

extern char** environ;

namespace ov1::platform {
namespace {

// A child followed by the watcher thread.
struct watched_child {
    pid_t pid;
    std::function<void(int)> ended;
};

// Children started and not yet collected. Never destroyed, so that exit
// handlers of other objects (the utilities object) can still collect.
struct child_list {
    std::mutex mutex;
    std::vector<pid_t> pids;
    // Followed by the watcher thread, which runs while this is not empty.
    std::vector<watched_child> watched;
    std::condition_variable wake;
    std::thread watcher;
    bool watcher_running = false;
    bool stopped = false;
};
child_list& children() {
    static auto* list = new child_list;
    return *list;
}

// Owns the attribute and file-action records of one spawn.
struct spawn_setup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    bool ok = false;

    spawn_setup() {
        if (posix_spawnattr_init(&attr) != 0) return;
        if (posix_spawn_file_actions_init(&actions) != 0) {
            posix_spawnattr_destroy(&attr);
            return;
        }
        ok = true;
    }
    ~spawn_setup() {
        if (!ok) return;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    spawn_setup(spawn_setup const&) = delete;
    spawn_setup& operator=(spawn_setup const&) = delete;

    // The host may block or ignore signals; the helper starts with defaults.
    bool default_signals(short more_flags = 0) {
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        return posix_spawnattr_setsigdefault(&attr, &all) == 0 && posix_spawnattr_setsigmask(&attr, &none) == 0 &&
               posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | more_flags) == 0;
    }
};

// The program's name then its arguments, as the null-ended array of
// writable strings that posix_spawnp takes.
struct argument_vector {
    std::vector<std::string> storage;
    std::vector<char*> argv;

    argument_vector(std::string const& program, std::vector<std::string> const& arguments) {
        storage.reserve(arguments.size() + 1);
        storage.push_back(program);
        storage.insert(storage.end(), arguments.begin(), arguments.end());
        argv.reserve(storage.size() + 1);
        for (auto& s : storage) argv.push_back(s.data());
        argv.push_back(nullptr);
    }
    // The pointers lead into storage, which must not move.
    argument_vector(argument_vector const&) = delete;
    argument_vector& operator=(argument_vector const&) = delete;
};

int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

void reap_spawned() {
    auto& c = children();
    std::lock_guard lock(c.mutex);
    c.pids.erase(std::remove_if(c.pids.begin(), c.pids.end(),
                                [](pid_t pid) {
                                    int status = 0;
                                    pid_t r = ::waitpid(pid, &status, WNOHANG);
                                    return r == pid || (r < 0 && errno == ECHILD);
                                }),
                 c.pids.end());
}

std::optional<int> wait_spawned(pid_t pid, int timeout_ms, std::function<void()> const& pump) {
    auto& c = children();
    {
        // Out of the list while we wait, so that no reap_spawned of another
        // thread takes its status.
        std::lock_guard lock(c.mutex);
        auto const it = std::find(c.pids.begin(), c.pids.end(), pid);
        if (it == c.pids.end()) return std::nullopt;
        c.pids.erase(it);
    }
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        pid_t const r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return exit_status(status);
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) break;
        if (pump) pump();
        ::poll(nullptr, 0, 10);
    }
    std::lock_guard lock(c.mutex);
    c.pids.push_back(pid);
    return std::nullopt;
}

namespace {

// How often the watcher looks at the children it follows.
constexpr auto watch_period = std::chrono::milliseconds(50);

// The watcher thread: collects the followed children that have ended and
// tells their `ended`, outside the lock; ends when none is left or it is
// stopped.
void watch_children() {
    auto& c = children();
    std::unique_lock lock(c.mutex);
    while (!c.stopped && !c.watched.empty()) {
        std::vector<std::pair<std::function<void(int)>, int>> done;
        for (std::size_t i = 0; i < c.watched.size();) {
            auto& w = c.watched[i];
            int status = 0;
            pid_t const r = ::waitpid(w.pid, &status, WNOHANG);
            // Collected by someone else (ECHILD): its status is unknown.
            if (r != w.pid && !(r < 0 && errno == ECHILD)) {
                ++i;
                continue;
            }
            if (r == w.pid && w.ended) done.emplace_back(std::move(w.ended), exit_status(status));
            c.watched.erase(c.watched.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (!done.empty()) {
            lock.unlock();
            for (auto& [ended, status] : done) ended(status);
            done.clear();
            lock.lock();
            continue;
        }
        if (c.watched.empty()) break;
        c.wake.wait_for(lock, watch_period, [&] { return c.stopped; });
    }
    c.watcher_running = false;
}

}  // namespace

bool watch_spawned(pid_t pid, std::function<void(int status)> ended) {
    auto& c = children();
    std::thread finished;
    {
        std::lock_guard lock(c.mutex);
        if (c.stopped) return false;
        auto const it = std::find(c.pids.begin(), c.pids.end(), pid);
        if (it == c.pids.end()) return false;
        c.pids.erase(it);
        c.watched.push_back({pid, std::move(ended)});
        if (c.watcher_running) return true;
        // The last watcher ended (or is about to): it is joined outside
        // the lock, which it may still need to leave.
        finished = std::move(c.watcher);
        c.watcher_running = true;
        c.watcher = std::thread(watch_children);
    }
    if (finished.joinable()) finished.join();
    return true;
}

void stop_watching_spawned() {
    auto& c = children();
    std::thread watcher;
    {
        std::lock_guard lock(c.mutex);
        c.stopped = true;
        watcher = std::move(c.watcher);
        c.wake.notify_all();
    }
    if (watcher.joinable()) watcher.join();
    std::lock_guard lock(c.mutex);
    for (auto& w : c.watched) c.pids.push_back(w.pid);
    c.watched.clear();
}

pid_t spawn_detached(std::string const& program, std::vector<std::string> const& arguments) {
    reap_spawned();
    if (program.empty()) return -1;

    spawn_setup setup;
    if (!setup.ok) return -1;

    short flags = 0;
#ifdef POSIX_SPAWN_SETSID
    flags |= POSIX_SPAWN_SETSID;
#endif
    if (!setup.default_signals(flags)) return -1;
    if (posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0) != 0) return -1;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // The host's open files (sockets, project files) stay with the host.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
#endif

    argument_vector args(program, arguments);

    pid_t pid = -1;
    if (::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, args.argv.data(), environ) != 0) return -1;
    auto& c = children();
    std::lock_guard lock(c.mutex);
    c.pids.push_back(pid);
    return pid;
}

pid_t spawn_with_output(std::string const& program, std::vector<std::string> const& arguments, int& output) {
    output = -1;
    if (program.empty()) return -1;
    spawn_setup setup;
    if (!setup.ok) return -1;
    if (!setup.default_signals()) return -1;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    bool ok = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
              posix_spawn_file_actions_adddup2(&setup.actions, fds[1], 1) == 0 &&
              posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0) == 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (ok) posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
#endif
    argument_vector args(program, arguments);

    pid_t pid = -1;
    if (ok && ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, args.argv.data(), environ) != 0)
        pid = -1;
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return -1;
    }
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    output = fds[0];
    return pid;
}

}  // namespace ov1::platform
