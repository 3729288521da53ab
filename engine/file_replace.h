// Writing files so that their previous content survives any failure: the
// data goes to a temporary next to the target, is flushed to disk and only
// then renamed over the target.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ov1 {

// Files that replace others together. Each is staged: written in full under
// a temporary name beside the file it replaces, flushed to disk and closed.
// Once all are staged, put_in_place renames them over their targets in the
// order they were staged. A temporary not put in place is removed, at the
// latest when the set goes, so that a failure before the renames leaves
// every old file as it was.
//
// A temporary is created anew under a name nobody can predict: whatever
// stands at that name already (a link planted there, another writer's file)
// is neither followed nor truncated, another name is tried instead. A path
// whose last part is a symbolic link names the file the link leads to: that
// file is replaced, its temporary goes beside it (the rename stays on one
// file system) and the link stays. A replaced file keeps its permission bits;
// a new one gets 0666 less the umask.
//
// The errors are the system's (generic category); the caller names the file.
class staged_files {
public:
    // A name of the caller's choosing for a temporary: `prefix`, then six
    // letters and digits nobody can predict, then `suffix`, in the folder of
    // the file it replaces. Neither part may hold a slash.
    struct name_form {
        std::string_view prefix, suffix;
    };

    staged_files() = default;
    staged_files(staged_files const&) = delete;
    staged_files& operator=(staged_files const&) = delete;
    ~staged_files();

    // Starts the file that replaces `path`: makes its temporary. Fails when
    // the temporary cannot be made, or `path` names a folder.
    std::error_code stage(std::string const& path);
    // The same, the temporary named in `form` instead of the usual way.
    std::error_code stage(std::string const& path, name_form form);
    // Appends to the file staged last. The first failure is kept: later
    // writes do nothing and return it, and so does finish().
    std::error_code write(void const* data, std::size_t size);
    // Flushes the file staged last to disk and closes it: the first failure
    // of its writes, the flush or the close. A file that failed is removed.
    std::error_code finish();
    // Renames each staged file over its target, in the order staged; does
    // nothing while one is not finished or has failed. Stops at the first
    // rename that fails: the files before it are replaced (replaced() says
    // how many), it and the ones after it are left as they were, and their
    // temporaries are removed.
    std::error_code put_in_place();

    std::size_t size() const { return files_.size(); }
    // The path given for a staged file, in the order staged.
    std::string const& path(std::size_t i) const { return files_[i].path; }
    // The temporary of a staged file, for reading what was written back
    // before it replaces anything; empty once it was put in place or removed.
    std::string const& temporary(std::size_t i) const { return files_[i].temporary; }
    // How many files put_in_place replaced, counted from the first staged.
    std::size_t replaced() const { return replaced_; }

private:
    struct file {
        std::string path, target, temporary;
        int fd = -1;
        int error = 0;  // the first failure while it was written
        bool finished = false;
    };
    std::error_code stage_named(std::string const& path, name_form const* form);
    void discard(file& f);
    std::vector<file> files_;
    std::size_t replaced_ = 0;
};

// True when every byte reached the disk and the file now holds `data`. On
// failure the target is unchanged and the temporary removed; `error`, when
// given, then names the file and the system's reason. One file of a
// staged_files set.
bool write_file_replacing(std::string const& path, void const* data, std::size_t size,
                          std::string* error = nullptr);

// True when replacing `a` and replacing `b` would replace one file: the same
// name in the same folder once the links at their ends are followed, however
// the paths are spelt, or one existing file under two names.
bool replace_one_file(std::string const& a, std::string const& b);

// Where the numbers in the temporaries' names come from, on the calling
// thread: unpredictable random numbers, unless a test puts a source of its
// own here to make a name collide on purpose. Null restores them.
void set_temporary_name_source(std::uint64_t (*source)());

// Unless the caller chooses a name form, the temporaries are named ".tmp-" +
// 16 lower-case hex digits in the target's folder: short whatever the
// target's name, so that every target whose own name fits the file system
// can be written. Earlier versions
// appended ".tmp-" + 16 hex digits to the target's whole name.
inline constexpr char file_replace_temporary_infix[] = ".tmp-";

// For a temporary of write_file_replacing: the target's name in the older
// form ("Warm.json" of "Warm.json.tmp-0123456789abcdef"), empty in the
// current form. No value for any other name.
std::optional<std::string_view> file_replace_temporary_target(std::string_view name);

// Removes the regular files of `folder` (links are not followed, folders not
// entered) whose name `ours` accepts and that nobody has written for `age`:
// what a killed process left. A fresh one may be written right now by another
// process. Failures are logged, never thrown.
void remove_stale_temporaries(std::string const& folder, std::chrono::seconds age,
                              std::function<bool(std::string_view name)> const& ours);

}  // namespace ov1
