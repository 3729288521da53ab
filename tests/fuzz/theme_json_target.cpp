// "theme.json" of a theme folder. The input becomes the description of a
// folder that holds a wheel image and a few LUT files; whatever the import
// accepts must be a theme that the theme file writer takes (and so the
// reader reads back at the next start).
#include <fcntl.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "engine/theme_file.h"
#include "library/theme_import.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

namespace fs = std::filesystem;

void write_file(fs::path const& path, std::string const& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// One folder for the whole process, removed at exit.
fs::path const& theme_folder() {
    static fs::path const folder = [] {
        // Refusals are logged at notice level; a fuzzing run would flood the
        // system log.
        ::setlogmask(LOG_UPTO(LOG_WARNING));
        std::string pattern = (fs::temp_directory_path() / "sorvane-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ov1::fuzz::property_failed("no temporary folder");
        fs::path const dir = pattern;
        std::string const cube = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
        write_file(dir / "w.png", "\x89PNG wheel");
        write_file(dir / "a.cube", cube);
        write_file(dir / "b.cube", "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 2 2 2\n" + cube);
        fs::create_directories(dir / "sub");
        write_file(dir / "sub" / "c.3dl", "0 1023\n0 0 0\n0 0 1023\n0 1023 0\n0 1023 1023\n1023 0 0\n1023 0 1023\n"
                                          "1023 1023 0\n1023 1023 1023\n");
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(theme_folder(), ec);
        });
        return dir;
    }();
    return folder;
}

// Written in place and cut to length afterwards: truncating to zero first
// makes some file systems flush on close, which would slow every run down.
void write_description(fs::path const& path, uint8_t const* data, std::size_t size) {
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) ov1::fuzz::property_failed("theme.json cannot be written");
    bool ok = size == 0 || ::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size);
    ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0 && ok;
    ::close(fd);
    if (!ok) ov1::fuzz::property_failed("theme.json cannot be written");
}

}  // namespace

SORVANE_FUZZ_TARGET(theme_json) {
    fs::path const& dir = theme_folder();
    write_description(dir / "theme.json", data, size);
    std::string en = "untouched";
    std::string de = "untouched";
    std::shared_ptr<ov1::sorvane_theme_v1> theme;
    try {
        theme = ov1::import_theme_folder(dir.string(), en, de);
    } catch (std::logic_error const&) {
        return;  // format errors of the LUT reader
    }
    if (!theme) {
        if (en == "untouched" || de == "untouched") ov1::fuzz::property_failed("a refusal without its messages");
        return;
    }
    if (en != "untouched" || de != "untouched") ov1::fuzz::property_failed("messages set on success");
    if (!theme->is_self_consistent()) ov1::fuzz::property_failed("an imported theme is not self-consistent");
    if (!ov1::sorvane_theme_file_serializer_v1::serialize(*theme))
        ov1::fuzz::property_failed("an imported theme cannot be stored");
}
