/*
 * Reads a whole file into a string and writes a string over a file, both binary, so bytes pass
 * through unchanged.
 */
#include "tests/editor/editor_env.h"

#include <fstream>
#include <sstream>

namespace ov1::testing {

std::string read_text(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool write_text(std::string const& path, std::string const& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // False when the file could not be opened or a write failed.
    return bool(out);
}

}  // namespace ov1::testing
