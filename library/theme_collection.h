// The in-memory set of known themes keyed by uid, with the name and version
// tables that the editor's theme menu and the download logic read. Shared by
// render threads, the editor's main thread and the download thread: lookups
// take the shared lock, changes the exclusive one.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "engine/sorvane_theme.h"

namespace ov1 {

using theme_ptr = std::shared_ptr<sorvane_theme_v1 const>;

class sorvane_theme_collection_v1 {
public:
    // The stored theme of `uid`; else the default theme when it has this uid;
    // else empty.
    theme_ptr get_theme_by_uid(uint32_t uid) const;
    theme_ptr get_default_theme() const;
    // Inserts or replaces the theme and its name and version entries.
    void add_or_replace_theme(theme_ptr theme);
    // Erases the uid from the three tables; the default theme itself stays.
    void remove_theme(uint32_t uid);
    // The default theme is found by its uid without being in the uid map;
    // its name and version are entered in the tables.
    void set_default_theme(theme_ptr theme);

    // Copies of the uid-to-name and uid-to-version tables, taken under the
    // shared lock (the download thread may change them at any time).
    std::unordered_map<uint32_t, std::string> get_theme_names() const;
    std::unordered_map<uint32_t, uint32_t> get_theme_versions() const;

private:
    std::unordered_map<uint32_t, theme_ptr> themes;
    std::unordered_map<uint32_t, std::string> names;
    std::unordered_map<uint32_t, uint32_t> versions;
    theme_ptr default_theme;
    mutable std::shared_mutex mutex;
};

}  // namespace ov1
