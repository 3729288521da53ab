// The platform-utilities object on Linux. Besides iutils it lets tests and
// tools point resource lookup at a folder, replace the alert presenter, the
// screens and the program that opens URLs.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/utils.h"
#include "platform/system/alert.h"
#include "platform/system/dialog.h"
#include "platform/system/screens.h"

namespace ov1 {

class cutils_linux : public iutils {
public:
    cutils_linux();
    ~cutils_linux() override;
    cutils_linux(cutils_linux const&) = delete;
    cutils_linux& operator=(cutils_linux const&) = delete;

    bool alert_box(void* window, std::string const& title, std::string const& text,
                   std::string const& button) const override;
    bool alert_box(void* window, std::string const& title, std::string const& text, std::string const& default_button,
                   std::string const& alternate_button) const override;
    bool get_resource(std::string const& name, std::vector<unsigned char>& data) override;
    using iutils::open_url;
    bool open_url(std::string const& url, std::function<void()> failed_later) override;
    bool is_main_thread() const override;
    bool create_dir(std::string const& path) override;
    std::string const& get_path_separator() const override;
    void get_screen_dimensions(void* window, int& width, int& height) const override;
    std::string get_common_directory() override;
    bool list_dir(std::string const& path, std::vector<std::string>* dirs, std::vector<std::string>* files,
                  bool full_path) override;
    double get_dpi_scale() const override;

    // The plug-in bundle found from the loaded binary; empty when the binary
    // does not sit in one (test programs, tools).
    std::string get_bundle_directory() const;
    // get_resource reads from this folder; an empty folder goes back to the
    // bundle's "Contents/Resources".
    void set_resource_directory(std::string directory);
    std::string get_resource_directory() const;
    // Null goes back to the presenter that shows alerts through the dialog
    // backend (and without one logs them and answers "default").
    void set_alert_presenter(std::shared_ptr<platform::alert_presenter> presenter);
    // The backend of alerts and file dialogs (platform/system/dialog.h);
    // null goes back to the desktop's dialog program (none without a display
    // or a program).
    void set_dialog_backend(std::shared_ptr<platform::dialog_backend> backend);
    std::shared_ptr<platform::dialog_backend> get_dialog_backend() const;
    // Keeps the editor window drawing while a dialog opened on the calling
    // thread waits; an empty pump removes it. Dialogs opened on other threads
    // wait without it.
    void set_dialog_pump(platform::dialog_pump pump);
    platform::dialog_pump get_dialog_pump() const;
    // Null goes back to the X11 screens, or one 1920 x 1080 screen when no
    // display can be opened.
    void set_screen_source(std::shared_ptr<platform::screen_source> source);
    // The program open_url starts with the URL as its one argument;
    // "xdg-open" by default. `wait_ms` is how long open_url waits for it
    // before it follows it in the background.
    void set_url_opener(std::string program, int wait_ms = default_url_opener_wait_ms);
    static constexpr int default_url_opener_wait_ms = 2000;

private:
    std::shared_ptr<platform::alert_presenter> current_presenter() const;
    static std::shared_ptr<platform::alert_presenter> default_presenter();

    mutable std::mutex mutex;
    std::string bundle;
    std::string resource_override;
    std::shared_ptr<platform::alert_presenter> presenter;
    std::shared_ptr<platform::screen_source> screens;
    std::string opener = "xdg-open";
    int opener_wait_ms = default_url_opener_wait_ms;
};

}  // namespace ov1
