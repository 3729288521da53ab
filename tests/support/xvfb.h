// A display for tests that need a real X server: $DISPLAY when it opens,
// else a private Xvfb started here (it picks a free display number itself)
// and stopped at exit, with the screen size scripts/test.sh gives its own
// (the editor then shows all its controls). Tests skip when neither works.
// One connection stays open for the test program's life: an X server that
// resets when its last client leaves would otherwise refuse the next
// connection for a moment. Tests that need a server of their own (another
// depth, or one they take away) start an xvfb_server.
#pragma once

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace ov1::testing {

// Starts `args` (the program first, looked up in PATH) with its output and
// errors on /dev/null, in the environment `envp` (null: ours). The child's
// id, or -1.
inline pid_t spawn_quietly(std::vector<std::string> args, char* const* envp = nullptr) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp ? envp : environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A private Xvfb of the test's own, on a display number it picks itself
// (the first free one), with the screen given as "WIDTHxHEIGHTxDEPTH".
// kill() takes it away at once, as a closed X server would.
class xvfb_server {
public:
    explicit xvfb_server(std::string const& screen = "1920x1080x24") {
        int fds[2];
        if (::pipe(fds) != 0) return;
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        pid = spawn_quietly(
            {"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset", "-screen", "0", screen});
        ::close(fds[1]);
        if (pid <= 0) {
            pid = -1;
            ::close(fds[0]);
            return;
        }
        // Xvfb writes its display number once it accepts clients.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, 10000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number.push_back(c);
        }
        ::close(fds[0]);
        if (!number.empty()) name = ":" + number;
    }
    ~xvfb_server() { kill(); }
    xvfb_server(xvfb_server const&) = delete;
    xvfb_server& operator=(xvfb_server const&) = delete;

    // The display name, or empty when the server did not start.
    std::string const& get_name() const { return name; }
    pid_t get_pid() const { return pid; }

    void kill() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }

private:
    pid_t pid = -1;
    std::string name;
};

// A window manager (openbox) on a display of the tests, started with its
// default settings and stopped with the object. running() once it has
// taken the display (or false after half a minute).
class window_manager {
public:
    explicit window_manager(std::string const& display) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.push_back(*e);
        env.push_back("DISPLAY=" + display);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // Its stock settings, not the user's.
        std::vector<std::string> args = {"openbox"};
        if (::access("/etc/xdg/openbox/rc.xml", R_OK) == 0)
            args.insert(args.end(), {"--config-file", "/etc/xdg/openbox/rc.xml"});
        pid = spawn_quietly(args, envp.data());
        if (pid <= 0) return;
        Display* d = XOpenDisplay(display.c_str());
        if (d == nullptr) return;
        Atom const check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
        for (int i = 0; i < 1500 && !up; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            up = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format,
                                    &count, &after, &data) == Success &&
                 data && count == 1;
            if (data) XFree(data);
            if (!up) ::usleep(20000);
        }
        XCloseDisplay(d);
    }
    ~window_manager() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    window_manager(window_manager const&) = delete;
    window_manager& operator=(window_manager const&) = delete;

    bool running() const { return up; }

private:
    pid_t pid = -1;
    bool up = false;
};

class xvfb_display {
public:
    // The display name to use, or empty when no X server can be had.
    static std::string const& get() {
        static xvfb_display instance;
        return instance.name;
    }

    ~xvfb_display() {
        if (keep != nullptr) XCloseDisplay(keep);
        server.reset();
    }

private:
    xvfb_display() {
        if ((keep = XOpenDisplay(nullptr)) != nullptr) {
            if (char const* d = std::getenv("DISPLAY")) name = d;
            return;
        }
        start();
    }

    void start() {
        server = std::make_unique<xvfb_server>();
        if (server->get_name().empty()) return;
        std::string const& display = server->get_name();
        if ((keep = XOpenDisplay(display.c_str())) == nullptr) return;
        ::setenv("DISPLAY", display.c_str(), 1);
        name = display;
    }

    std::unique_ptr<xvfb_server> server;
    Display* keep = nullptr;
    std::string name;
};

}  // namespace ov1::testing
