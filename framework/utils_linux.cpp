// The platform-utilities object on Linux and the one instance of it, created
// during static initialisation.
#include "framework/utils_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system/launcher.h"
#include "platform/system/paths.h"
#include "platform/toolkit/cbitmap.h"

namespace ov1 {
namespace {

constexpr platform::screen_rect fallback_screen{0, 0, 1920, 1080};

// Reads a whole regular file; false when it cannot be opened or read.
bool read_file(std::string const& path, std::vector<unsigned char>& data) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::vector<unsigned char> bytes;
    if (ok) {
        bytes.reserve(static_cast<std::size_t>(st.st_size));
        unsigned char chunk[65536];
        for (;;) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
    }
    ::close(fd);
    if (ok) data = std::move(bytes);
    return ok;
}

// A resource is a plain file name in the resources folder.
bool is_plain_file_name(std::string const& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

cutils_linux::cutils_linux()
    : bundle(
          platform::bundle_of_binary(platform::binary_path_of(reinterpret_cast<void const*>(&iutils::get_instance)))),
      presenter(default_presenter()) {
    // The editor's bitmaps come from this bundle's resources.
    VSTGUI::setResourceReader(
        [this](std::string const& name, std::vector<unsigned char>& data) { return get_resource(name, data); });
}

std::shared_ptr<platform::alert_presenter> cutils_linux::default_presenter() {
    return std::make_shared<platform::dialog_alert_presenter>(platform::current_dialog_backend,
                                                              platform::current_dialog_pump);
}

cutils_linux::~cutils_linux() {
    VSTGUI::setResourceReader({});
    // The watcher runs code of this binary, which may be unloaded next.
    platform::stop_watching_spawned();
    platform::reap_spawned();
}

std::shared_ptr<platform::alert_presenter> cutils_linux::current_presenter() const {
    std::lock_guard lock(mutex);
    return presenter;
}

bool cutils_linux::alert_box(void* window, std::string const& title, std::string const& text,
                             std::string const& button) const {
    return alert_box(window, title, text, std::string(), button);
}

bool cutils_linux::alert_box(void* window, std::string const& title, std::string const& text,
                             std::string const& default_button, std::string const& alternate_button) const {
    platform::alert_request request;
    request.parent = window;
    request.title = title;
    request.text = text;
    request.default_button = default_button.empty() ? "OK" : default_button;
    request.alternate_button = alternate_button;
    return current_presenter()->present(request);
}

bool cutils_linux::get_resource(std::string const& name, std::vector<unsigned char>& data) {
    data.clear();
    std::string folder = get_resource_directory();
    if (folder.empty() || !is_plain_file_name(name)) return false;
    return read_file(folder + "/" + name, data);
}

bool cutils_linux::open_url(std::string const& url, std::function<void()> failed_later) {
    if (url.empty()) return false;
    std::string program;
    int wait_ms = 0;
    {
        std::lock_guard lock(mutex);
        program = opener;
        wait_ms = opener_wait_ms;
    }
    // A leading dash would reach the opener as an option; as a path it is
    // the same file.
    std::string argument = url.front() == '-' ? "./" + url : url;
    pid_t const pid = platform::spawn_detached(program, {argument});
    if (pid < 0) return false;
    // An opener that finds nothing to open the address with mostly says so
    // at once. The window keeps drawing meanwhile.
    std::optional<int> const status = platform::wait_spawned(pid, wait_ms, platform::current_dialog_pump());
    if (status) return *status == 0;
    // Still running: it may be waiting for the browser it started, or still
    // looking for one (xdg-open without a browser gives up after about 3 s).
    // The watcher collects it when it ends and tells a failure then.
    platform::watch_spawned(pid, [failed_later = std::move(failed_later)](int exit_status) {
        if (exit_status != 0 && failed_later) failed_later();
    });
    return true;
}

bool cutils_linux::is_main_thread() const {
    return ::gettid() == ::getpid();
}

bool cutils_linux::create_dir(std::string const& path) {
    if (path.empty()) return false;
    // The process's own umask applies; it is never changed here, because
    // other threads of the host create files at the same time.
    return ::mkdir(path.c_str(), 0777) == 0;
}

std::string const& cutils_linux::get_path_separator() const {
    static std::string const separator = "/";
    return separator;
}

void cutils_linux::get_screen_dimensions(void* window, int& width, int& height) const {
    std::shared_ptr<platform::screen_source> source;
    {
        std::lock_guard lock(mutex);
        source = screens;
    }
    if (!source) source = platform::open_x11_screen_source();
    std::vector<platform::screen_rect> list;
    if (source) list = source->get_screens();
    if (list.empty()) list.push_back(fallback_screen);

    std::optional<platform::screen_rect> frame;
    if (window != nullptr && source) frame = source->get_window_frame(window);
    auto const& chosen = list[platform::screen_showing(list, frame, platform::overlap_tie::earlier_screen)];
    width = chosen.width;
    height = chosen.height;
}

std::string cutils_linux::get_common_directory() {
    std::string home = platform::home_directory();
    if (home.empty()) return {};
    std::string dir = (home == "/" ? std::string() : home) + get_path_separator() + "Orvanta";
    create_dir(dir);
    return dir;
}

bool cutils_linux::list_dir(std::string const& path, std::vector<std::string>* dirs, std::vector<std::string>* files,
                            bool full_path) {
    if (path.empty() || (dirs == nullptr && files == nullptr)) return false;
    if (dirs) dirs->clear();
    if (files) files->clear();
    std::string folder = path + "/";
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return false;
    while (dirent* entry = ::readdir(d)) {
        std::string name = entry->d_name;
        bool is_dir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            // Some file systems do not report types in the listing.
            struct stat st {};
            is_dir = ::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        std::string item = full_path ? folder + name : name;
        if (is_dir) {
            if (dirs) dirs->push_back(std::move(item));
        } else if (files) {
            files->push_back(std::move(item));
        }
    }
    ::closedir(d);
    return true;
}

double cutils_linux::get_dpi_scale() const {
    return 1.0;
}

std::string cutils_linux::get_bundle_directory() const {
    std::lock_guard lock(mutex);
    return bundle;
}

void cutils_linux::set_resource_directory(std::string directory) {
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    std::lock_guard lock(mutex);
    resource_override = std::move(directory);
}

std::string cutils_linux::get_resource_directory() const {
    std::lock_guard lock(mutex);
    return resource_override.empty() ? platform::resources_of_bundle(bundle) : resource_override;
}

void cutils_linux::set_alert_presenter(std::shared_ptr<platform::alert_presenter> p) {
    std::lock_guard lock(mutex);
    presenter = p ? std::move(p) : default_presenter();
}

void cutils_linux::set_dialog_backend(std::shared_ptr<platform::dialog_backend> backend) {
    platform::set_dialog_backend(std::move(backend));
}

std::shared_ptr<platform::dialog_backend> cutils_linux::get_dialog_backend() const {
    return platform::current_dialog_backend();
}

void cutils_linux::set_dialog_pump(platform::dialog_pump p) {
    platform::set_dialog_pump(std::move(p));
}

platform::dialog_pump cutils_linux::get_dialog_pump() const {
    return platform::current_dialog_pump();
}

void cutils_linux::set_screen_source(std::shared_ptr<platform::screen_source> source) {
    std::lock_guard lock(mutex);
    screens = std::move(source);
}

void cutils_linux::set_url_opener(std::string program, int wait_ms) {
    std::lock_guard lock(mutex);
    opener = program.empty() ? "xdg-open" : std::move(program);
    opener_wait_ms = wait_ms;
}

iutils* iutils::get_instance() {
    // Built on first use, so other static initialisers may already ask for
    // it; destroyed at exit.
    static cutils_linux instance;
    return &instance;
}

namespace {
// The one utilities object exists before any entry point runs.
[[maybe_unused]] iutils* const created_at_load = iutils::get_instance();
}  // namespace

}  // namespace ov1
