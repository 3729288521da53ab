// Modal dialogs of the desktop: alerts with one or two buttons, the save
// dialog with file types, and the folder chooser. The real backend runs a
// dialog program (zenity, else kdialog) as a child process with an argument
// vector, never through a shell, and waits for it while a pump callback
// keeps the caller's window drawing; the answer comes from the program's
// exit status and standard output. Without a display or without either
// program there is no backend: alerts are then logged and answered with the
// default button, file dialogs answer "cancelled". Tests put in a scripted
// backend.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/alert.h"

namespace ov1::platform {

// Called again and again while a dialog is open, on the thread that waits.
using dialog_pump = std::function<void()>;

struct file_type {
    std::string description;  // "Cube LUT"
    std::string extension;    // "cube", without the dot
};

struct file_request {
    enum class kind { open_file, save_file, choose_folder };
    kind mode = kind::save_file;
    void* parent = nullptr;  // the editor window's native handle, or null
    std::string title;
    std::string initial_folder;  // empty: the program's own choice
    std::string initial_name;    // save dialog: the proposed file name
    std::vector<file_type> types;
    int default_type = -1;  // index into types; -1: none
};

struct file_answer {
    bool chosen = false;  // false: cancelled, or no dialog could be shown
    std::vector<std::string> paths;
    // The file type the user had selected, as "description (*.extension)";
    // empty when the program does not tell.
    std::string filter;
};

class dialog_backend {
public:
    virtual ~dialog_backend() = default;
    // True when the default button was taken.
    virtual bool alert(alert_request const& request, dialog_pump const& pump) = 0;
    virtual file_answer choose_file(file_request const& request, dialog_pump const& pump) = 0;
};

// The dialog programs this backend can drive.
enum class dialog_tool { zenity, kdialog };

// Drives one dialog program at `program` (a path, or a name looked up in
// PATH). A program that cannot be started or fails (cannot open the
// display) counts as no dialog: alerts are logged and give the default
// button, file dialogs give "cancelled".
class tool_dialog_backend final : public dialog_backend {
public:
    tool_dialog_backend(dialog_tool tool, std::string program);
    bool alert(alert_request const& request, dialog_pump const& pump) override;
    file_answer choose_file(file_request const& request, dialog_pump const& pump) override;

    // The argument vectors (without the program itself), for tests.
    std::vector<std::string> alert_arguments(alert_request const& request) const;
    std::vector<std::string> file_arguments(file_request const& request) const;

private:
    dialog_tool tool;
    std::string program;
};

// Answers from a script and records every request, for tests.
class scripted_dialog_backend final : public dialog_backend {
public:
    bool alert(alert_request const& request, dialog_pump const& pump) override;
    file_answer choose_file(file_request const& request, dialog_pump const& pump) override;

    // Answers used in order; when they run out, alerts take the default
    // button and file dialogs are cancelled.
    std::vector<bool> alert_answers;
    std::vector<file_answer> file_answers;
    // Runs inside each dialog, as a user acting while it is open would.
    std::function<void()> during_dialog;

    std::vector<alert_request> alerts;
    std::vector<file_request> file_requests;
};

// The backend of this session: zenity or kdialog when a display is named
// ($DISPLAY or $WAYLAND_DISPLAY) and the program is found in PATH; null
// otherwise, or when $SORVANE_DIALOGS is "log" (test runs).
std::shared_ptr<dialog_backend> open_system_dialog_backend();

// The process's dialogs, shared by alert boxes and the toolkit's file
// selector: the backend set here (tests), else the desktop's, looked up at
// each dialog. Null goes back to the desktop's.
void set_dialog_backend(std::shared_ptr<dialog_backend> backend);
std::shared_ptr<dialog_backend> current_dialog_backend();
// Keeps the editor window drawing while a dialog opened on the calling
// thread waits; an empty pump removes it. Each thread has its own pump:
// dialogs opened on other threads wait with theirs, or without one.
void set_dialog_pump(dialog_pump pump);
dialog_pump current_dialog_pump();

// An alert presenter over the dialog backend that `backend_source` gives at
// each alert; with none it logs and answers the default button.
class dialog_alert_presenter final : public alert_presenter {
public:
    dialog_alert_presenter(std::function<std::shared_ptr<dialog_backend>()> backend_source,
                           std::function<dialog_pump()> pump_source);
    bool present(alert_request const& request) override;

private:
    std::function<std::shared_ptr<dialog_backend>()> backend_source;
    std::function<dialog_pump()> pump_source;
};

}  // namespace ov1::platform
