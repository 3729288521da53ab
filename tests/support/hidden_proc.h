// A process without /proc, as in a chroot or a container that has none.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ov1::testing {

// The calling process, in a mount namespace of its own, sees an empty folder
// at /proc from here on. Only a child process may call it: the caller's own
// namespace, and so the test program's /proc, stays as it was. Needs root;
// false when it did not work.
inline bool hide_proc() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0 && ::access("/proc/self", F_OK) != 0;
}

// Whether hide_proc() works here, tried in a child process: not where the
// process is no root or mount namespaces are not allowed (some containers).
inline bool proc_can_be_hidden() {
    pid_t const child = ::fork();
    if (child == 0) ::_exit(hide_proc() ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace ov1::testing
