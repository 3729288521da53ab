// The desktop's modal dialogs: the backend that runs zenity or kdialog and
// reads its answer, the scripted backend of the tests, and the process-wide
// choice of backend and of the pump that keeps the editor drawing.
#include "platform/system/dialog.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/system/dialog_keeper.h"
#include "platform/system/launcher.h"
#include "platform/system/screens.h"
#include "platform/system/syslog.h"
#include "platform/system/x11_connection.h"

namespace ov1::platform {
namespace {

// A dialog answers with a path or two; anything longer is not read.
constexpr std::size_t max_output = 64 * 1024;

struct run_result {
    bool started = false;
    bool exited = false;  // normal exit; false after a signal
    int status = -1;
    std::string output;
};

// Runs the dialog program to its end, pumping the caller's window between
// short waits so that it keeps drawing while the dialog is open. The
// program's windows are kept above the window `over` (an X11 window id; 0:
// none).
run_result run_tool(std::string const& program, std::vector<std::string> const& arguments, dialog_pump const& pump,
                    void* over) {
    run_result r;
    int fd = -1;
    pid_t const pid = spawn_with_output(program, arguments, fd);
    if (pid < 0) return r;
    r.started = true;
    x11_dialog_keeper keeper(pid, over ? x11_from_handle(over) : 0);
    bool open = true;
    int status = 0;
    bool ended = false;
    while (!ended) {
        pollfd p{fd, POLLIN, 0};
        if (open) {
            ::poll(&p, 1, 15);
            char buf[4096];
            for (;;) {
                ssize_t const n = ::read(fd, buf, sizeof buf);
                if (n > 0) {
                    if (r.output.size() < max_output)
                        r.output.append(buf, std::size_t(std::min<ssize_t>(n, ssize_t(max_output - r.output.size()))));
                    continue;
                }
                if (n == 0) open = false;  // end of output
                else if (errno == EINTR) continue;
                break;
            }
        } else {
            ::poll(nullptr, 0, 15);
        }
        pid_t const w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR)) {
            ended = true;
            if (w == pid) {
                r.exited = WIFEXITED(status);
                r.status = r.exited ? WEXITSTATUS(status) : -1;
            }
        } else {
            keeper.step();
            if (pump) pump();
        }
    }
    // What the program wrote just before it ended; a child of its own that
    // still holds the pipe does not keep us here.
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && r.output.size() < max_output)
        r.output.append(buf, std::size_t(std::min<ssize_t>(n, ssize_t(max_output - r.output.size()))));
    ::close(fd);
    return r;
}

// Both programs print the chosen path followed by one line end. A path may
// hold line breaks of its own, so only that last one is taken off: the
// path is read whole, never cut at its first line.
std::string chosen_path(std::string s) {
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// Zenity splits a filter at '|', kdialog at '|' and line ends.
std::string filter_text(std::string s) {
    for (char& c : s)
        if (c == '|' || c == '\n' || c == '\r') c = '/';
    return s;
}

// The types in the order shown, the default one first: neither program
// takes a default type, both start with the first.
std::vector<file_type> ordered_types(file_request const& r) {
    std::vector<file_type> types = r.types;
    if (r.default_type > 0 && std::size_t(r.default_type) < types.size()) {
        file_type const d = types[std::size_t(r.default_type)];
        types.erase(types.begin() + r.default_type);
        types.insert(types.begin(), d);
    }
    return types;
}

std::string start_path(file_request const& r) {
    std::string folder = r.initial_folder;
    if (folder.empty()) {
        char const* home = std::getenv("HOME");
        folder = home && *home ? home : "/";
    }
    if (folder.back() != '/') folder += '/';
    return r.mode == file_request::kind::save_file ? folder + r.initial_name : folder;
}

void log_unshown(std::string const& what) { write_system_log("Dialog not shown: " + what, true); }

bool program_in_path(std::string const& name) {
    char const* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= list.size()) {
        std::size_t const end = std::min(list.find(':', at), list.size());
        std::string dir = list.substr(at, end - at);
        if (dir.empty()) dir = ".";
        if (::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

bool display_available() {
    char const* x = std::getenv("DISPLAY");
    if (x && *x && x11_connection::open()) return true;
    char const* wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland && *wayland;
}

}  // namespace

tool_dialog_backend::tool_dialog_backend(dialog_tool tool, std::string program)
    : tool(tool), program(std::move(program)) {}

std::vector<std::string> tool_dialog_backend::alert_arguments(alert_request const& r) const {
    bool const two = !r.alternate_button.empty();
    std::vector<std::string> a;
    // Every value is joined to its option: a text that starts with a dash
    // never reads as an option.
    if (tool == dialog_tool::zenity) {
        a.push_back(two ? "--question" : "--info");
        a.push_back("--title=" + r.title);
        a.push_back("--text=" + r.text);
        a.push_back("--no-markup");
        a.push_back("--ok-label=" + r.default_button);
        if (two) a.push_back("--cancel-label=" + r.alternate_button);
        a.push_back("--modal");
    } else {
        a.push_back("--title=" + r.title);
        if (two) {
            a.push_back("--yes-label=" + r.default_button);
            a.push_back("--no-label=" + r.alternate_button);
            a.push_back("--yesno=" + r.text);
        } else {
            a.push_back("--msgbox=" + r.text);
        }
    }
    if (r.parent) a.push_back("--attach=" + std::to_string(x11_from_handle(r.parent)));
    return a;
}

std::vector<std::string> tool_dialog_backend::file_arguments(file_request const& r) const {
    std::vector<std::string> a;
    auto const types = ordered_types(r);
    if (tool == dialog_tool::zenity) {
        a.push_back("--file-selection");
        if (r.mode == file_request::kind::save_file) {
            a.push_back("--save");
            a.push_back("--confirm-overwrite");
        } else if (r.mode == file_request::kind::choose_folder) {
            a.push_back("--directory");
        }
        a.push_back("--title=" + r.title);
        a.push_back("--filename=" + start_path(r));
        if (r.mode != file_request::kind::choose_folder)
            for (auto const& t : types) a.push_back("--file-filter=" + filter_text(t.description) + " | *." + t.extension);
        a.push_back("--modal");
        if (r.parent) a.push_back("--attach=" + std::to_string(x11_from_handle(r.parent)));
    } else {
        a.push_back("--title=" + r.title);
        if (r.parent) a.push_back("--attach=" + std::to_string(x11_from_handle(r.parent)));
        switch (r.mode) {
        case file_request::kind::save_file: a.push_back("--getsavefilename"); break;
        case file_request::kind::open_file: a.push_back("--getopenfilename"); break;
        case file_request::kind::choose_folder: a.push_back("--getexistingdirectory"); break;
        }
        a.push_back(start_path(r));
        if (r.mode != file_request::kind::choose_folder && !types.empty()) {
            std::string filter;
            for (auto const& t : types) {
                if (!filter.empty()) filter += '\n';
                filter += "*." + t.extension + "|" + filter_text(t.description);
            }
            a.push_back(filter);
        }
    }
    return a;
}

bool tool_dialog_backend::alert(alert_request const& request, dialog_pump const& pump) {
    run_result const r = run_tool(program, alert_arguments(request), pump, request.parent);
    bool const two = !request.alternate_button.empty();
    // zenity: 0 OK, 1 Cancel or closed, 5 timeout; kdialog: 0 yes, 1 no,
    // 2 cancel. Anything else means the program failed.
    if (r.exited && (r.status == 0 || r.status == 1 || r.status == 2 || r.status == 5)) {
        return !two || r.status == 0;
    }
    log_unshown(request.title + ": " + request.text);
    return log_alert_presenter().present(request);
}

file_answer tool_dialog_backend::choose_file(file_request const& request, dialog_pump const& pump) {
    file_answer answer;
    run_result const r = run_tool(program, file_arguments(request), pump, request.parent);
    if (!r.started || !r.exited || (r.status != 0 && r.status != 1)) {
        log_unshown(request.title);
        return answer;
    }
    // An answer cut at the read limit names no file that could be meant.
    if (r.status == 0 && r.output.size() >= max_output) {
        write_system_log("Dialog answer too long to be a path: " + request.title, true);
        return answer;
    }
    std::string const path = chosen_path(r.output);
    if (r.status == 0 && !path.empty()) {
        answer.chosen = true;
        answer.paths.push_back(path);
    }
    return answer;
}

bool scripted_dialog_backend::alert(alert_request const& request, dialog_pump const& pump) {
    alerts.push_back(request);
    if (during_dialog) during_dialog();
    if (pump) pump();
    if (alert_answers.empty()) return true;
    bool const a = alert_answers.front();
    alert_answers.erase(alert_answers.begin());
    return a;
}

file_answer scripted_dialog_backend::choose_file(file_request const& request, dialog_pump const& pump) {
    file_requests.push_back(request);
    if (during_dialog) during_dialog();
    if (pump) pump();
    if (file_answers.empty()) return {};
    file_answer a = file_answers.front();
    file_answers.erase(file_answers.begin());
    return a;
}

std::shared_ptr<dialog_backend> open_system_dialog_backend() {
    char const* mode = std::getenv("SORVANE_DIALOGS");
    if (mode && std::string(mode) == "log") return nullptr;
    if (!display_available()) return nullptr;
    if (program_in_path("zenity")) return std::make_shared<tool_dialog_backend>(dialog_tool::zenity, "zenity");
    if (program_in_path("kdialog")) return std::make_shared<tool_dialog_backend>(dialog_tool::kdialog, "kdialog");
    return nullptr;
}

namespace {

struct dialog_settings {
    std::mutex mutex;
    std::shared_ptr<dialog_backend> backend;
};

// Each thread that runs an editor has its own pump: two editors may be open
// on two threads at once.
dialog_pump& this_threads_pump() {
    thread_local dialog_pump pump;
    return pump;
}

// Never destroyed: alerts may still come from exit handlers.
dialog_settings& settings() {
    static auto* s = new dialog_settings;
    return *s;
}

}  // namespace

void set_dialog_backend(std::shared_ptr<dialog_backend> backend) {
    std::lock_guard lock(settings().mutex);
    settings().backend = std::move(backend);
}

std::shared_ptr<dialog_backend> current_dialog_backend() {
    {
        std::lock_guard lock(settings().mutex);
        if (settings().backend) return settings().backend;
    }
    return open_system_dialog_backend();
}

void set_dialog_pump(dialog_pump pump) {
    this_threads_pump() = std::move(pump);
}

dialog_pump current_dialog_pump() {
    return this_threads_pump();
}

dialog_alert_presenter::dialog_alert_presenter(std::function<std::shared_ptr<dialog_backend>()> backend_source,
                                               std::function<dialog_pump()> pump_source)
    : backend_source(std::move(backend_source)), pump_source(std::move(pump_source)) {}

bool dialog_alert_presenter::present(alert_request const& request) {
    auto b = backend_source ? backend_source() : current_dialog_backend();
    if (!b) return log_alert_presenter().present(request);
    return b->alert(request, pump_source ? pump_source() : current_dialog_pump());
}

}  // namespace ov1::platform
