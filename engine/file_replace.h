// Writing a file so that its previous content survives any failure: the data
// goes to a temporary next to the target, is flushed to disk and only then
// renamed over the target.
#pragma once

#include <cstddef>
#include <string>

namespace ov1 {

// True when every byte reached the disk and the file now holds `data`. On
// failure the target is unchanged and the temporary removed; `error`, when
// given, then names the file and the system's reason.
bool write_file_replacing(std::string const& path, void const* data, std::size_t size,
                          std::string* error = nullptr);

// The temporaries are named path + ".tmp-" + 16 hex digits.
inline constexpr char file_replace_temporary_infix[] = ".tmp-";

}  // namespace ov1
