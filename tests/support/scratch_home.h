// A scratch HOME for a test program: the theme store keeps its data folder
// under HOME, so tests never touch the real one. Made once per program.
#pragma once

#include <stdlib.h>

#include <string>

namespace sorvane_testing {

// A new folder /tmp/<prefix>-XXXXXX, made on the first call.
inline std::string const& scratch_home(char const* prefix) {
    static std::string const home = [prefix] {
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        char* dir = mkdtemp(pattern.data());
        return std::string(dir ? dir : "/tmp");
    }();
    return home;
}

// Points HOME at the scratch folder and leaves no theme server configured.
inline void use_scratch_home(char const* prefix) {
    setenv("HOME", scratch_home(prefix).c_str(), 1);
    unsetenv("SORVANE_THEME_SERVER_URL");
}

}  // namespace sorvane_testing
