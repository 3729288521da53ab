#include "editor/preset_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string_view>

#include "engine/effect_interfaces.h"
#include "engine/file_replace.h"
#include "engine/lut.h"
#include "engine/theme_state.h"
#include "framework/utils.h"

namespace ov1 {

// A preset holds the effect's state and its result LUT as text. The state is
// the parameter records (a few hundred bytes; 64 KiB allows for far more
// parameters) and the embedded theme's fixed region, every byte written as at
// most three digits and a comma. The LUT (32^3 points of three floats) is
// skipped by the readers but is in the file: a float in the %f form takes at
// most 48 characters and a comma. Twice the largest such file leaves room for
// a file reformatted by hand (spaces, line breaks); anything larger cannot be
// a preset this effect can load.
namespace {
constexpr std::size_t largest_state_text = 4 * (std::size_t(64) * 1024 + sorvane_theme_state_serializer_v1::region_size);
constexpr std::size_t largest_lut_text = lut32::size * 3 * 49;
}  // namespace
std::size_t const preset_manager::max_preset_file_size = 2 * (largest_state_text + largest_lut_text);

namespace {

std::string const preset_extension = ".json";

// Reads up to `size` bytes of an open file: a file that shrank meanwhile is
// read as far as it goes, one that grew only up to the size first seen.
std::string read_open_file(int fd, std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    bytes.resize(got);
    return bytes;
}

bool ends_with(std::string const& s, std::string const& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The value record of `p` changed by one "parameters" element; false when
// the element does not fit the parameter's type.
bool apply_entry(param_value& v, preset_parameter const& e) {
    using form = preset_parameter::form;
    switch (v.type) {
    case param_type::continuous:
        if (e.type != "continuous" || (e.value_form != form::integer && e.value_form != form::number)) return false;
        {
            constexpr double big = 3.4028234663852886e38;
            double const d = std::clamp(e.number, -big, big);
            v.value.f = static_cast<float>(d);
        }
        return true;
    case param_type::integral:
        if (e.type != "integral" || e.value_form != form::integer || !e.fits_int32) return false;
        v.value.i = e.integer;
        return true;
    case param_type::boolean:
        if (e.type != "boolean") return false;
        v.value.b = e.value_form == form::literal_true;
        return true;
    case param_type::color:
        if (e.type != "color" || e.value_form != form::color) return false;
        v.value.c = e.color;
        return true;
    default:
        return false;
    }
}

// The preset folder of the process, shared by every toolbar.
struct preset_folder_record {
    std::mutex mutex;
    std::string path;
};

preset_folder_record& preset_folder() {
    static preset_folder_record record;
    return record;
}

}  // namespace

preset_manager::preset_manager(std::weak_ptr<icomponent_v1> component) : component(std::move(component)) {}

std::string preset_manager::get_preset_folder() {
    auto& folder = preset_folder();
    std::lock_guard lock(folder.mutex);
    if (!folder.path.empty()) return folder.path;
    auto c = component.lock();
    if (!c) return {};
    iutils* utils = iutils::get_instance();
    std::string const common = utils->get_common_directory();
    if (common.empty()) return {};
    std::string const& sep = utils->get_path_separator();
    std::string const presets = common + sep + "Plugin Presets";
    utils->create_dir(presets);
    std::string const mine = presets + sep + c->get_name();
    utils->create_dir(mine);
    folder.path = mine;
    return folder.path;
}

std::string preset_manager::get_preset_path(std::string const& name) {
    std::string const folder = get_preset_folder();
    if (folder.empty()) return {};
    return folder + iutils::get_instance()->get_path_separator() + name + preset_extension;
}

bool preset_manager::is_valid_preset_name(std::string const& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::vector<std::string> preset_manager::preset_names_from_files(std::vector<std::string> const& files) {
    std::vector<std::string> names;
    for (auto const& f : files) {
        // ".json" alone would be a preset without a name.
        if (f.size() > preset_extension.size() && ends_with(f, preset_extension))
            names.push_back(f.substr(0, f.size() - preset_extension.size()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

int preset_manager::save_preset(std::string const& name, bool overwrite, std::string* reason) {
    auto not_written = [reason](std::string const& why) {
        if (reason) *reason = why;
        return preset_not_written;
    };
    if (!is_valid_preset_name(name)) return not_written("the name is no file name");
    auto c = component.lock();
    if (!c) return not_written("the effect is gone");
    std::string const path = get_preset_path(name);
    if (path.empty()) return not_written("there is no preset folder (no home folder)");
    struct stat st {};
    if (!overwrite && ::lstat(path.c_str(), &st) == 0) return preset_exists;

    preset_description d;
    d.plugin_name = c->get_name();
    d.version = c->get_version();
    int const count = c->get_parameter_count();
    for (int i = 0; i < count; ++i) {
        auto p = c->get_parameter(i);
        if (!p) continue;
        param_value const v = p->get_param_value();
        d.parameters.push_back({p->get_name(), p->get_uid(), p->get_type(), v.value});
    }
    std::vector<uint8_t> const state = c->get_state();
    d.state = &state;
    lut_argb_variable lut;  // edge 17; the effect puts in its own table
    iobject* exporter = nullptr;
    if (c->query_interface("lut_exporter", &exporter) && exporter != nullptr &&
        static_cast<lut_exporter*>(exporter)->get_lut(&lut) && lut.edge > 0 && lut.edge <= 256 &&
        lut.entries.size() == lut.edge * lut.edge * lut.edge) {
        d.lut_edge = static_cast<int>(lut.edge);
        d.lut_points = &lut.entries;
    }
    std::string const text = write_preset_text(d);
    std::string error;
    if (!write_file_replacing(path, text.data(), text.size(), &error)) return not_written(error);
    return preset_written;
}

std::shared_ptr<preset_contents const> preset_manager::read_preset(std::string const& path) {
    int const fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    // Not a regular file (never block on a pipe or device), or too large to
    // be a preset: refused by its size before anything is read.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        uint64_t(st.st_size) > max_preset_file_size) {
        if (fd >= 0) ::close(fd);
        forget_cached();
        return nullptr;
    }
    file_identity const identity{uint64_t(st.st_dev),      uint64_t(st.st_ino),       uint64_t(st.st_size),
                                 int64_t(st.st_ctim.tv_sec), int64_t(st.st_ctim.tv_nsec), int64_t(st.st_mtim.tv_sec),
                                 int64_t(st.st_mtim.tv_nsec)};
    if (cached_contents && path == cached_path && identity == cached_identity) {
        ::close(fd);
        return cached_contents;
    }
    forget_cached();
    std::shared_ptr<preset_contents const> contents;
    {
        std::string const bytes = read_open_file(fd, std::size_t(st.st_size));
        ::close(fd);
        contents = std::make_shared<preset_contents const>(read_preset_text(bytes));
    }
    // Only a file that may still be loaded is kept for the next step.
    if (contents->parsed && contents->parameters_valid && contents->state_valid) {
        cached_path = path;
        cached_identity = identity;
        cached_contents = contents;
    }
    return contents;
}

void preset_manager::forget_cached() {
    cached_path.clear();
    cached_identity = {};
    cached_contents.reset();
}

bool preset_manager::is_preset_state_rejected(std::string const& path, std::string& message) {
    auto c = component.lock();
    if (!c) return false;
    auto contents = read_preset(path);
    if (!contents || !contents->state_valid) return false;
    std::vector<uint8_t> state = contents->state;
    bool const rejected = c->is_state_rejected(state, false, message);
    if (rejected) forget_cached();
    return rejected;
}

bool preset_manager::accepts(icomponent_v1& c, preset_contents const& contents) {
    if (!contents.parsed) return false;
    if (contents.plugin_name && *contents.plugin_name != c.get_name()) return false;
    if (!contents.parameters_valid || !contents.state_valid) return false;
    std::vector<uint8_t> state = contents.state;
    std::string message;
    return !c.is_state_rejected(state, false, message);
}

bool preset_manager::is_preset_loadable(std::string const& path) {
    auto c = component.lock();
    if (!c) return false;
    auto contents = read_preset(path);
    return contents && accepts(*c, *contents);
}

bool preset_manager::load_preset(std::string const& path) {
    auto c = component.lock();
    if (!c) return false;
    auto contents = read_preset(path);
    forget_cached();
    if (!contents || !accepts(*c, *contents)) return false;

    // The state is the last word. accepts() asked the component what
    // set_state refuses; should it refuse all the same, the settings from
    // before come back.
    std::vector<uint8_t> before = c->get_state();
    int const count = c->get_parameter_count();
    for (int i = 0; i < count; ++i)
        if (auto p = c->get_parameter(i)) p->reset_to_default();
    for (auto const& e : contents->parameters) {
        auto p = c->get_parameter(e.id);
        if (!p || p->get_name() != e.name) continue;
        param_value v = p->get_param_value();
        apply_entry(v, e);
        p->set_param_value(v, false);
    }
    std::vector<uint8_t> state = contents->state;
    if (!c->set_state(state, false)) {
        c->set_state(before, false);
        return false;
    }
    return true;
}

bool preset_manager::delete_preset(std::string const& name, std::string* reason) {
    if (!is_valid_preset_name(name)) return true;
    std::string const path = get_preset_path(name);
    if (path.empty() || ::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    if (reason) *reason = path + ": " + std::strerror(errno);
    return false;
}

void preset_manager::remove_stale_preset_temporaries(std::string const& folder, std::chrono::seconds age) {
    // Only the temporaries that saves write presets through: the current
    // form (".tmp-" and 16 hex digits, whatever the target) and the older
    // one whose target is a preset file ("Warm.json.tmp-..."). Anything else
    // someone keeps here, "Holiday photo.jpg.tmp-2024121409300000" too, is
    // not ours to remove.
    remove_stale_temporaries(folder, age, [](std::string_view name) {
        std::optional<std::string_view> const target = file_replace_temporary_target(name);
        return target && (target->empty() || (target->size() > preset_extension.size() &&
                                              target->ends_with(std::string_view(preset_extension))));
    });
}

bool preset_manager::list_preset_names(std::vector<std::string>& names) {
    std::string const folder = get_preset_folder();
    // Marked before it is read: a change while it is read shows next time.
    listing = mark_preset_folder(folder);
    if (folder.empty()) return false;
    if (!temporaries_cleaned) {
        temporaries_cleaned = true;
        remove_stale_preset_temporaries(folder, stale_temporary_age);
    }
    std::vector<std::string> files;
    if (!iutils::get_instance()->list_dir(folder, nullptr, &files, false)) return false;
    names = preset_names_from_files(files);
    return true;
}

preset_manager::folder_mark preset_manager::mark_preset_folder(std::string const& folder) const {
    folder_mark mark;
    mark.listed = true;
    struct stat st {};
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0) return mark;
    mark.found = true;
    mark.modified_s = st.st_mtim.tv_sec;
    mark.modified_ns = st.st_mtim.tv_nsec;
    // Some file systems keep times in whole seconds (or two): a change in
    // the same tick after this listing would leave the time as it is. A
    // folder changed that recently is listed again whatever its time says.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    int64_t const age_ns = (int64_t(now.tv_sec) - mark.modified_s) * 1000000000 + (now.tv_nsec - mark.modified_ns);
    mark.racy = age_ns < 2 * int64_t(1000000000);
    return mark;
}

bool preset_manager::preset_folder_changed() {
    if (!listing.listed || listing.racy) return true;
    folder_mark const now = mark_preset_folder(get_preset_folder());
    if (now.found != listing.found) return true;
    return now.found && (now.modified_s != listing.modified_s || now.modified_ns != listing.modified_ns);
}

}  // namespace ov1
