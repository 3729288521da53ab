// The theme collection's lookups and changes: the theme table keyed by uid,
// the default theme, and the name and version tables kept beside them, under
// the shared lock for lookups and the exclusive one for changes.
#include "library/theme_collection.h"

#include <mutex>
#include <utility>

namespace ov1 {

theme_ptr sorvane_theme_collection_v1::get_theme_by_uid(uint32_t uid) const {
    std::shared_lock lock(mutex);
    if (auto it = themes.find(uid); it != themes.end()) return it->second;
    if (default_theme && default_theme->uid == uid) return default_theme;
    return {};
}

theme_ptr sorvane_theme_collection_v1::get_default_theme() const {
    // The default is normally set once before the collection is shared, but
    // the lock costs little and keeps a later replacement safe.
    std::shared_lock lock(mutex);
    return default_theme;
}

void sorvane_theme_collection_v1::add_or_replace_theme(theme_ptr theme) {
    if (!theme) return;
    uint32_t const uid = theme->uid;
    std::string name = theme->name;
    uint32_t const version = theme->version;
    theme_ptr replaced;  // released after the lock, a theme can be megabytes
    std::unique_lock lock(mutex);
    replaced = std::exchange(themes[uid], std::move(theme));
    names[uid] = std::move(name);
    versions[uid] = version;
}

void sorvane_theme_collection_v1::remove_theme(uint32_t uid) {
    theme_ptr removed;
    std::unique_lock lock(mutex);
    if (auto it = themes.find(uid); it != themes.end()) {
        removed = std::move(it->second);
        themes.erase(it);
    }
    names.erase(uid);
    versions.erase(uid);
}

void sorvane_theme_collection_v1::set_default_theme(theme_ptr theme) {
    if (!theme) return;
    uint32_t const uid = theme->uid;
    std::string name = theme->name;
    uint32_t const version = theme->version;
    std::unique_lock lock(mutex);
    default_theme = std::move(theme);
    names[uid] = std::move(name);
    versions[uid] = version;
}

std::unordered_map<uint32_t, std::string> sorvane_theme_collection_v1::get_theme_names() const {
    std::shared_lock lock(mutex);
    return names;
}

std::unordered_map<uint32_t, uint32_t> sorvane_theme_collection_v1::get_theme_versions() const {
    std::shared_lock lock(mutex);
    return versions;
}

}  // namespace ov1
