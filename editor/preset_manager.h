// Presets on disk: one JSON file per preset (editor/preset_file.h) in the
// folder "Plugin Presets/<effect name>" of the common directory, which every
// instance and both plug-ins share. Saving writes a temporary file and
// renames it over the preset; loading checks the whole file and the state
// it holds before it changes anything.
#pragma once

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

    // Files larger than this are not read as presets.
    static constexpr std::size_t max_preset_file_size = std::size_t(512) << 20;

    explicit preset_manager(std::weak_ptr<icomponent_v1> component);

    // The preset folder, made (with "Plugin Presets") on the first call of
    // the process and the same for the rest of it. Empty while it cannot be
    // named (no home folder, no component yet).
    std::string get_preset_folder();
    // The preset folder + "/" + name + ".json".
    std::string get_preset_path(std::string const& name);

    // 0 written, 1 not written (a refused name, no folder, a failed write:
    // an existing file then stays byte for byte), 2 exists (only when
    // `overwrite` is false; the file is left alone).
    int save_preset(std::string const& name, bool overwrite);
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
    // Removes the preset file; a missing file or a refused name is silent.
    void delete_preset(std::string const& name);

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
    // The parsed file. is_preset_state_rejected and the following
    // load_preset of the same unchanged file share one parse.
    std::shared_ptr<preset_contents const> read_preset(std::string const& path);
    bool accepts(icomponent_v1& c, preset_contents const& contents);
    void forget_cached();

    std::string cached_path;
    std::string cached_bytes;
    std::shared_ptr<preset_contents const> cached_contents;
};

}  // namespace ov1
