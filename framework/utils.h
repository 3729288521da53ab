// The one platform-utilities object: alert boxes, bundle resources, opening
// web pages, directories and their listings, screen sizes, display scale.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ov1 {

class iutils {
public:
    virtual bool alert_box(void* window, std::string const& title, std::string const& text,
                           std::string const& button) const = 0;
    virtual bool alert_box(void* window, std::string const& title, std::string const& text,
                           std::string const& default_button, std::string const& alternate_button) const = 0;
    virtual bool get_resource(std::string const& name, std::vector<unsigned char>& data) = 0;
    // Hands the address to the desktop's opener; false when none took it
    // (none found, it could not start, or it failed at once). An opener that
    // still runs after a short wait is followed further, without blocking:
    // when it fails later, `failed_later` (when given) is called on another
    // thread, so it should only raise a flag for the caller's own thread.
    virtual bool open_url(std::string const& url, std::function<void()> failed_later) = 0;
    bool open_url(std::string const& url) { return open_url(url, {}); }
    virtual bool is_main_thread() const = 0;
    virtual bool create_dir(std::string const& path) = 0;
    virtual std::string const& get_path_separator() const = 0;
    virtual void get_screen_dimensions(void* window, int& width, int& height) const = 0;
    virtual std::string get_common_directory() = 0;
    virtual bool list_dir(std::string const& path, std::vector<std::string>* dirs, std::vector<std::string>* files,
                          bool full_path) = 0;
    virtual double get_dpi_scale() const = 0;
    virtual ~iutils() = default;

    static iutils* get_instance();
};

}  // namespace ov1
