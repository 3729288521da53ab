// Starting helper programs and the system log.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/system/launcher.h"
#include "platform/system/syslog.h"

namespace ov1::platform {
namespace {

TEST(launcher, starts_programs_and_collects_them) {
    EXPECT_EQ(spawn_detached("", {}), -1);
    EXPECT_EQ(spawn_detached("/nonexistent/xdg-open", {"https://x"}), -1);
    EXPECT_EQ(spawn_detached("sorvane-no-such-program", {"x"}), -1);

    // The program "true" ignores its arguments, so a positive pid only shows that an argument
    // holding shell punctuation does not stop the start.
    pid_t pid = spawn_detached("true", {"ignored; rm -rf /"});
    ASSERT_GT(pid, 0);
    // Wait for it to end without collecting it, then let the launcher collect it.
    siginfo_t info{};
    // WNOWAIT waits for the child to end but leaves it uncollected. reap_spawned then has an ended
    // child to collect, rather than one that may still be running.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    reap_spawned();
    // waitpid gives -1 with ECHILD only once the child has been collected, so this shows that
    // reap_spawned collected it.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(system_log, lines_reach_the_observer_verbatim) {
    std::mutex m;
    std::vector<std::string> lines;
    set_log_observer([&](std::string const& s) {
        std::lock_guard lock(m);
        lines.push_back(s);
    });
    write_system_log("Cannot open GUI window.");
    // Text that looks like printf or format placeholders must arrive unchanged, so the line is not
    // used as a format string.
    write_system_log("100% %s %n {0}");
    // An empty function removes the observer, so the next line is not recorded.
    set_log_observer({});
    write_system_log("not observed");
    EXPECT_EQ(lines, (std::vector<std::string>{"Cannot open GUI window.", "100% %s %n {0}"}));

    ::testing::internal::CaptureStderr();
    // The second argument also copies the line to stderr, with a newline added.
    write_system_log("to stderr too", true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "to stderr too\n");
    EXPECT_TRUE(system_log_enabled());
}

}  // namespace
}  // namespace ov1::platform
