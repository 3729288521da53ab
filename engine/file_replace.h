// Writing files so that their previous content survives any failure: the
// data goes to a temporary in the target's folder, is flushed to disk and
// only then renamed over the target.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace ov1 {

// Files that replace others together. Each is staged: written in full to a
// temporary in the folder of the file it replaces and flushed to disk. Once
// all are staged, put_in_place renames them over their targets in the order
// they were staged and flushes their folders. A temporary not put in place is
// removed, at the latest when the set goes, so that a failure before the
// renames leaves every old file as it was.
//
// Where the file system allows it a temporary has no name until it is put in
// place, so that nothing is left behind even by a process that is killed.
// It gets its name through /proc or, where there is none (a chroot, a
// container), by a link of its descriptor where the kernel lets this process
// make one; where neither can be had, it is named from the start. Nothing
// else needs /proc. A named temporary is created anew under a name nobody
// can predict: whatever stands at that name already (a link planted there,
// another writer's file) is neither followed nor truncated, another name is
// tried instead. Named temporaries of a program that installed
// remove_temporaries_on_termination() go when it is interrupted or
// terminated.
//
// Links on the way to a target are followed as the kernel follows them with
// its link protection on, whatever this machine's setting: in a sticky folder
// that others may write, only a link owned by the running user or by the
// folder's owner. A path whose last part is such a link names the file the
// link leads to: that file is replaced, its temporary goes beside it and the
// link stays. Every decision is taken on the folder as it was opened, and the
// rename happens within that folder, so a name that changes from a file to a
// link meanwhile is never followed. A link of /proc to a file that a process
// holds open (/dev/stdout, /dev/fd/N, /proc/self/cwd) leads, like any other,
// to the name in its text, as long as that name is the file's; one to a file
// that no name leads to (deleted, a pipe, a socket) is refused.
//
// Only a regular file is replaced, and in a sticky folder that others may
// write only one of the running user or the folder's owner (for root too). A
// replaced file keeps its permission bits (set-id bits go), its access ACL and,
// where the process may set them, its owner and group; one that had no access
// ACL has none, whatever the folder's default ACL gives a new file. Until it
// is complete, nobody but the running user may open its temporary. A new file
// gets 0666 less the umask, or the folder's default ACL where it has one.
//
// The errors are the system's (generic category) or a file_replace_refusal;
// the caller names the file, and refused() names what was refused.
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
    // the temporary cannot be made, `path` names a folder, or it is refused
    // (a file_replace_refusal).
    std::error_code stage(std::string const& path);
    // The same, a named temporary named in `form` instead of the usual way.
    std::error_code stage(std::string const& path, name_form form);
    // Appends to the file staged last. The first failure is kept: later
    // writes do nothing and return it, and so does finish().
    std::error_code write(void const* data, std::size_t size);
    // Gives the file staged last the old file's owner, group, mode and ACL,
    // and flushes it to disk: the first failure of its writes or of these. A
    // file that failed is removed.
    std::error_code finish();
    // Renames each staged file over its target, in the order staged; does
    // nothing while one is not finished or has failed. Stops at the first
    // rename that fails: the files before it are replaced (replaced() says
    // how many), it and the ones after it are left as they were, and their
    // temporaries are removed. A failure before the first rename replaces
    // nothing.
    std::error_code put_in_place();

    std::size_t size() const { return files_.size(); }
    // The path given for a staged file, in the order staged.
    std::string const& path(std::size_t i) const { return files_[i].path; }
    // What a staged file holds so far, read back from its temporary before
    // it replaces anything (while it is neither put in place nor removed).
    std::error_code read_back(std::size_t i, std::vector<unsigned char>& content) const;
    // The name of a staged file's temporary, as a path; empty while it has
    // none (an unnamed one gets it only as it is put in place) and once it was
    // put in place or removed.
    std::string temporary(std::size_t i) const;
    // How many files put_in_place replaced, counted from the first staged.
    std::size_t replaced() const { return replaced_; }
    // The link or file that the last stage() refused, as a path spelt from
    // the one given; empty when it refused none.
    std::string const& refused() const { return refused_; }

private:
    struct file {
        std::string path;
        std::string folder_shown;   // the target's folder as reached, with its slash
        std::string name;           // the target's name in `folder`
        std::string temporary;      // the temporary's name in `folder`; empty while it has none
        std::string prefix, suffix;  // the caller's name form
        bool form = false;
        int folder = -1;
        int fd = -1;
        int slot = -1;  // in the table of names removed on a termination signal
        int error = 0;  // the first failure while it was written
        bool finished = false;
        bool replacing = false;
        unsigned mode = 0;
        unsigned owner = 0, group = 0;
        std::string acl;  // the old file's access ACL, as stored
    };
    std::error_code stage_named(std::string const& path, name_form const* form);
    std::error_code give_name(file& f);
    void discard(file& f);
    std::vector<file> files_;
    std::size_t replaced_ = 0;
    std::string refused_;
};

// Why stage() turns a target down when the system alone would not.
enum class file_replace_refusal {
    // A link in a sticky folder that others may write, owned by neither the
    // running user nor the folder's owner.
    link_not_followed = 1,
    // An existing file in such a folder of neither of them.
    file_of_another_user,
    // A device, FIFO or socket.
    not_a_regular_file,
    // A link of /proc to a file a process holds open (/proc/PID/fd/N,
    // /dev/stdout) that no name in a folder leads to: a deleted file, a pipe,
    // a socket. A new file under the name in its text would stand beside it
    // (as "notes.txt (deleted)"), replacing nothing.
    open_file_without_a_name,
};
std::error_category const& file_replace_category();
std::error_code make_error_code(file_replace_refusal r);

// True when every byte reached the disk and the file now holds `data`. On
// failure the target is unchanged and the temporary removed; `error`, when
// given, then names the file and the system's reason. One file of a
// staged_files set.
bool write_file_replacing(std::string const& path, void const* data, std::size_t size,
                          std::string* error = nullptr);

// True when replacing `a` and replacing `b` would replace one file: the same
// name in the same folder once their links are followed as stage() follows
// them, however the paths are spelt, or one existing file under two names.
// False when either would be refused.
bool replace_one_file(std::string const& a, std::string const& b);

// Whether temporaries may be unnamed where the file system allows it (they
// may, unless a test turns it off to try the named ones), for the whole
// process.
void use_unnamed_temporaries(bool allowed);

// For a program, never a plug-in (a plug-in must not take its host's
// signals): on SIGINT, SIGTERM or SIGHUP, removes the named temporaries of
// every staged file still alive, then ends the process with that signal. A
// signal that is ignored stays ignored.
void remove_temporaries_on_termination();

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

template <>
struct std::is_error_code_enum<ov1::file_replace_refusal> : std::true_type {};
