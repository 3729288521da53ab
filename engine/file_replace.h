// Writing a file so that its previous content survives any failure: the data
// goes to a temporary next to the target, is flushed to disk and only then
// renamed over the target.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ov1 {

// True when every byte reached the disk and the file now holds `data`. On
// failure the target is unchanged and the temporary removed; `error`, when
// given, then names the file and the system's reason.
bool write_file_replacing(std::string const& path, void const* data, std::size_t size,
                          std::string* error = nullptr);

// The temporaries are named ".tmp-" + 16 lower-case hex digits in the
// target's folder: short whatever the target's name, so that every target
// whose own name fits the file system can be written. Earlier versions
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
