// The After Effects adapter's host object.
#include "hosts/aex/aex_host_interface.h"

#include <unistd.h>

#include <cstring>

#include "framework/component.h"
#include "framework/localized_text.h"
#include "hosts/aex/scoped_globals.h"

namespace ov1 {

// Holds the unknown marker until GlobalSetup stores a host; get_type loads it on each call, so
// host objects made before GlobalSetup report the later value.
std::atomic<uint32_t> aex_host_interface::host_type{aex_host_interface::unknown_host};

namespace {

// The host application's identity is adapter-wide and read again by every new
// host object, while other threads may read it: one lock over all three.
std::mutex identity_mutex;
// Defaults kept until a constructor reads a non-empty executable name; the version is only read,
// never written, in this file.
std::string identity_name = "Host";
version_info identity_version{1, 0, 0, 0};
// Null means no window is known, so get_cached_host_window answers false until
// set_cached_host_window stores a non-null pointer.
void* cached_window = nullptr;

// The application's name: the file name of the running executable. Linux
// applications carry no version record, so the version stays as it is.
std::string application_name() {
    // One byte is held back because readlink does not write a terminating zero; a longer path is
    // cut to the buffer.
    char path[4096];
    ssize_t const n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // A failed read gives an empty name, which the constructor ignores, keeping the name an
    // earlier object found.
    if (n <= 0) return {};
    path[n] = '\0';
    // Only the part after the last slash is kept: "/usr/bin/editor" gives "editor"; a path with no
    // slash is returned whole.
    char const* slash = std::strrchr(path, '/');
    return slash ? std::string(slash + 1) : std::string(path);
}

}  // namespace

aex_host_interface::aex_host_interface(std::weak_ptr<icomponent_v1> component_) : chost_v1(std::move(component_)) {
    // The executable's name is read before the lock is taken, so the system call does not run
    // under identity_mutex.
    std::string name = application_name();
    std::lock_guard lock(identity_mutex);
    if (!name.empty()) identity_name = std::move(name);
}

bool aex_host_interface::query_interface(std::string const& name, iobject** out) {
    // Only this interface is answered here and only when out is non-null; every other case,
    // including a null out, goes to the base class.
    if (out && uid_from_name(name) == ihost_param_notice_v1::ifc_id) {
        *out = static_cast<ihost_param_notice_v1*>(this);
        return true;
    }
    return chost_v1::query_interface(name, out);
}

uint32_t aex_host_interface::get_type() const { return host_type.load(); }
std::string aex_host_interface::get_vendor() const { return "Adobe"; }
std::string aex_host_interface::get_name() const { return host_name(); }
version_info aex_host_interface::get_version() const { return host_version(); }

std::string aex_host_interface::host_name() {
    std::lock_guard lock(identity_mutex);
    return identity_name;
}

version_info aex_host_interface::host_version() {
    std::lock_guard lock(identity_mutex);
    return identity_version;
}

void aex_host_interface::set_cached_host_window(void* window) {
    std::lock_guard lock(identity_mutex);
    cached_window = window;
}

language_id aex_host_interface::get_language() const { return language_of_locale_name(current_locale_name()); }

bool aex_host_interface::get_cached_host_window(void** window) {
    std::lock_guard lock(identity_mutex);
    // Both a missing window and a null out pointer give false, and *window is then left untouched.
    if (!cached_window || !window) return false;
    *window = cached_window;
    return true;
}

bool aex_host_interface::get_host_window(void** window) { return get_cached_host_window(window); }

bool aex_host_interface::has_working_color_profile() const {
    // globals is null outside the options dialog, so this and both conversions below report false
    // there.
    scoped_globals const* g = globals.load();
    return g && g->getHasProfile();
}

bool aex_host_interface::convert_to_working_color_profile(param_argb& color) {
    scoped_globals const* g = globals.load();
    return g && g->convert_to_working(color);
}

bool aex_host_interface::convert_to_monitor_color_profile(image& img) {
    scoped_globals* g = globals.load();
    return g && g->convert_to_monitor(img);
}

void aex_host_interface::notify(event e) {
    if (auto c = component.lock()) {
        switch (e.type) {
        // Rebuilds the bits from scratch: a negative count gives an empty vector, and a null
        // parameter leaves its bit false.
        case event_initialized: {
            int const n = c->get_parameter_count();
            std::lock_guard lock(mutex);
            enabled_bits.assign(static_cast<std::size_t>(n > 0 ? n : 0), false);
            for (int i = 0; i < n; ++i)
                if (auto p = c->get_parameter(i)) enabled_bits[static_cast<std::size_t>(i)] = p->get_enabled();
            break;
        }
        case event_param_enabled_changed: {
            int const i = index_of(e.uid);
            if (i < 0) break;
            bool const on = c->get_parameter(i)->get_enabled();
            std::lock_guard lock(mutex);
            // The index can lie past the bits when the parameter count grew after
            // event_initialized; such a change is then not recorded.
            if (static_cast<std::size_t>(i) < enabled_bits.size()) enabled_bits[static_cast<std::size_t>(i)] = on;
            break;
        }
        default: break;
        }
    }
    // Every event, handled or not and even when the component is gone, still reaches the base
    // class.
    chost_v1::notify(std::move(e));
}

// A linear scan over the component's parameters; -1 when the component is gone, a parameter is
// null, or no uid matches.
int aex_host_interface::index_of(uid id) const {
    auto c = component.lock();
    if (!c) return -1;
    int const n = c->get_parameter_count();
    for (int i = 0; i < n; ++i) {
        auto p = c->get_parameter(i);
        if (p && p->get_uid() == id) return i;
    }
    return -1;
}

void aex_host_interface::before_param_change(uid id, param_value const& replaced) {
    int const i = index_of(id);
    if (i < 0) return;
    std::lock_guard lock(mutex);
    // try_emplace leaves an existing wait alone, so a second edit does not overwrite the value the
    // first one replaced.
    waiting.try_emplace(i, wait{replaced});
}

int aex_host_interface::pop_dirty_param() {
    std::lock_guard lock(mutex);
    if (waiting.empty()) return -1;
    // The map is ordered by index, so begin() is the smallest waiting parameter.
    int const i = waiting.begin()->first;
    waiting.erase(waiting.begin());
    return i;
}

bool aex_host_interface::keeps_edit(uid id, param_value const& host_value) {
    int const i = index_of(id);
    std::lock_guard lock(mutex);
    auto const w = waiting.find(i);
    if (w == waiting.end()) return false;
    param_value const& replaced = w->second.replaced;
    // With a waiting edit that replaced 0.5, a host value of 0.5 keeps the wait (true); a host
    // value of 0.7 erases it and gives false.
    if (replaced.type == host_value.type && param_values_equal(replaced.type, replaced.value, host_value.value))
        return true;
    waiting.erase(w);
    return false;
}

void aex_host_interface::end_wait(int index) {
    std::lock_guard lock(mutex);
    waiting.erase(index);
}

void aex_host_interface::end_wait_of(uid id) {
    int const i = index_of(id);
    if (i >= 0) end_wait(i);
}

std::vector<aex_host_interface::waiting_edit> aex_host_interface::waiting_edits() const {
    std::lock_guard lock(mutex);
    std::vector<waiting_edit> edits;
    for (auto const& [i, w] : waiting) edits.push_back({i, w.replaced});
    return edits;
}

void aex_host_interface::add_wait(int index, param_value const& replaced) {
    std::lock_guard lock(mutex);
    // Marked carried so end_carried_waits can tell it from the component's own edits; an existing
    // wait keeps both its value and its flag.
    waiting.try_emplace(index, wait{replaced, true});
}

std::vector<int> aex_host_interface::end_carried_waits() {
    std::lock_guard lock(mutex);
    std::vector<int> ended;
    // Erasing through the returned iterator keeps the walk valid; map order yields the indices
    // ascending.
    for (auto it = waiting.begin(); it != waiting.end();) {
        if (it->second.carried) {
            ended.push_back(it->first);
            it = waiting.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

void aex_host_interface::copy_waits(aex_host_interface const& other) {
    // Copying from itself would lock the same mutex twice.
    if (&other == this) return;
    std::map<int, wait> copied;
    {
        // The two mutexes are never held together: the copy is taken under other's lock, then
        // assigned under this one's.
        std::lock_guard lock(other.mutex);
        copied = other.waiting;
    }
    std::lock_guard lock(mutex);
    waiting = std::move(copied);
}

void aex_host_interface::set_globals(scoped_globals* g) { globals.store(g); }

std::vector<bool> aex_host_interface::get_enabled_bits() const {
    std::lock_guard lock(mutex);
    return enabled_bits;
}

void aex_host_interface::clear_legacy_parameters() { legacy.store(false); }

}  // namespace ov1
