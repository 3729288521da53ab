// Presets on disk: one JSON file per preset (editor/preset_file.h) in the
// folder "Plugin Presets/<effect name>" of the common directory, which every
// instance and both plug-ins share. Saving writes a temporary file and
// renames it over the preset; loading checks the whole file and the state
// it holds before it changes anything.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "editor/preset_file.h"
#include "framework/component.h"

namespace ov1 {

class preset_manager {
public:
    // Results of save_preset.
    enum : int { preset_written = 0, preset_not_written = 1, preset_exists = 2 };

    // Files larger than this are not read as presets: refused by their size
    // before a byte is read. Derived from what the effect can write
    // (preset_manager.cpp); a real preset is about 13 MB.
    static std::size_t const max_preset_file_size;
    // Preset temporaries older than this are left over from a killed save.
    static constexpr std::chrono::seconds stale_temporary_age{24 * 60 * 60};

    explicit preset_manager(std::weak_ptr<icomponent_v1> component);

    // The preset folder, made (with "Plugin Presets") on the first call of
    // the process and the same for the rest of it. Empty while it cannot be
    // named (no home folder, no component yet).
    std::string get_preset_folder();
    // The preset folder + "/" + name + ".json".
    std::string get_preset_path(std::string const& name);

    // 0 written, 1 not written (a refused name, no folder, a failed write:
    // an existing file then stays byte for byte; `reason`, when given, then
    // says why), 2 exists (only when `overwrite` is false; the file is left
    // alone).
    int save_preset(std::string const& name, bool overwrite, std::string* reason = nullptr);
    // True when the component would refuse the state stored in the file;
    // `message` then holds its reason. A file without a usable state is not
    // rejected here (load_preset refuses it).
    bool is_preset_state_rejected(std::string const& path, std::string& message);
    // True when load_preset would apply the file: it parses, names this
    // effect (or no effect), lists its parameters, holds a complete state,
    // and the component accepts that state. Changes nothing.
    bool is_preset_loadable(std::string const& path);
    // Applies the preset: parameters to their defaults, then the listed
    // values, then the stored state. A refused file changes nothing.
    bool load_preset(std::string const& path);
    // Removes the preset file. True when it is gone (also when it was
    // missing or the name is refused); otherwise `reason`, when given, says
    // why it could not be removed.
    bool delete_preset(std::string const& name, std::string* reason = nullptr);
    // The names of the presets in the folder (preset_names_from_files of its
    // files); false when it cannot be listed. The first listing of each
    // manager first removes the stale temporaries of killed saves.
    bool list_preset_names(std::vector<std::string>& names);
    // Whether the preset folder may list other names than at this manager's
    // last list_preset_names: its modification time moved, or the listing
    // was taken so soon after a change that a file system with coarse times
    // could record a later change with the same time. True also before the
    // first listing and when the folder appeared or went since.
    bool preset_folder_changed();
    // Removes from `folder` the temporaries of preset saves that are regular
    // files not written for `age`: write_file_replacing's current names, and
    // its older ones where the target is a preset file ("Warm.json.tmp-" and
    // 16 lower-case hex digits).
    static void remove_stale_preset_temporaries(std::string const& folder, std::chrono::seconds age);

    // A name usable as a file name in the preset folder: not empty, not "."
    // or "..", without "/" and without a zero byte. Anything else (spaces,
    // quotes, umlauts) is allowed.
    static bool is_valid_preset_name(std::string const& name);
    // The preset names of a folder listing: the files whose name ends with
    // ".json" (case-sensitive), without that ending, sorted by bytes.
    static std::vector<std::string> preset_names_from_files(std::vector<std::string> const& files);

protected:
    std::weak_ptr<icomponent_v1> component;

private:
    // The parsed file. The checks and the following load_preset of the same
    // unchanged file (same inode, size and change time) share one read and
    // one parse; a file that cannot be loaded is not kept.
    std::shared_ptr<preset_contents const> read_preset(std::string const& path);
    bool accepts(icomponent_v1& c, preset_contents const& contents);
    void forget_cached();

    struct file_identity {
        uint64_t device = 0, inode = 0, size = 0;
        int64_t changed_s = 0, changed_ns = 0, modified_s = 0, modified_ns = 0;
        bool operator==(file_identity const&) const = default;
    };
    std::string cached_path;
    file_identity cached_identity;
    std::shared_ptr<preset_contents const> cached_contents;
    bool temporaries_cleaned = false;

    // The preset folder as the last listing saw it.
    struct folder_mark {
        bool listed = false;  // a listing was taken
        bool found = false;   // and the folder could be looked at then
        int64_t modified_s = 0, modified_ns = 0;
        bool racy = false;  // changed too shortly before the listing to tell
    };
    folder_mark listing;
    folder_mark mark_preset_folder(std::string const& folder) const;
};

}  // namespace ov1
