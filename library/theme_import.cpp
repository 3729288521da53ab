// Theme folder import: checks "theme.json" step by step and refuses the
// folder with the first problem found, in English and German.
#include "library/theme_import.h"

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "engine/lut_file.h"
#include "engine/theme_file.h"
#include "framework/log.h"
#include "framework/value_types.h"

namespace ov1 {

namespace {

namespace fs = std::filesystem;

struct refusal {
    std::string en;
    std::string de;
};

std::shared_ptr<sorvane_theme_v1> refuse(refusal const& r, std::string& error_en, std::string& error_de,
                                         std::string const& log_extra = {}) {
    error_en = r.en;
    error_de = r.de;
    // A message that ends a line keeps its cause on the same log line.
    std::string const line = !log_extra.empty() && !r.en.empty() && r.en.back() == '\n'
                                 ? r.en.substr(0, r.en.size() - 1) + " " + log_extra
                                 : r.en + log_extra;
    log_line(line);
    return nullptr;
}

refusal outside_folder(std::string const& name) {
    return {fmt::format("The file '{0}' named in theme.json is not inside the theme folder.", name),
            fmt::format("Die in theme.json genannte Datei '{0}' liegt nicht im Ordner der Theme.", name)};
}

refusal lut_not_loaded(std::string const& name) {
    return {fmt::format("Failed to load LUT from file or resource '{0}'.", name),
            fmt::format("Fehler beim Laden einer LUT aus der Datei oder Ressource'{0}'.", name)};
}

refusal wheel_not_read(std::string const& shown) {
    return {fmt::format("Failed to open or read file '{0}'.", shown),
            fmt::format("Die Datei '{0}' konnte nicht gefunden, nicht geöffnet oder nicht gelesen werden.", shown)};
}

refusal bad_rotation(std::string const& name) {
    return {fmt::format("The \"rotation\" of LUT '{0}' in theme.json must be a finite number of degrees that fits a "
                        "32-bit float.",
                        name),
            fmt::format("Die \"rotation\" der LUT '{0}' in der Datei theme.json muss eine endliche Gradzahl sein, "
                        "die in eine 32-Bit-Gleitkommazahl passt.",
                        name)};
}

refusal const wheel_missing{
    "Need to specify the wheel image (\"wheel\": {\"background\": \"wheel.png\"}) in theme.json root.",
    "Das Bild des Farbrads muss als \"wheel\": {\"background\": \"wheel.png\"} in der Datei theme.json in der "
    "obersten JSON-Ebene stehen."};

refusal const luts_missing{
    "Need to specify the LUTs (\"luts\": [{\"name\": \"a.cube\", \"rotation\": N}, ...]) in theme.json root.",
    "Die LUTs müssen als \"luts\": [{\"name\": \"a.cube\", \"rotation\": N}, ...] in der Datei theme.json in der "
    "obersten JSON-Ebene stehen."};

refusal const post_processing_malformed{
    "\"post_processing\" in theme.json must be {\"enabled\": true, \"lut\": \"post.cube\"} or {\"enabled\": false}.",
    "\"post_processing\" in der Datei theme.json muss {\"enabled\": true, \"lut\": \"post.cube\"} oder "
    "{\"enabled\": false} sein."};

// Whether `name` names a path inside `folder`: not absolute, no "..", and
// not leading out through a symbolic link. A file that does not exist yet
// is judged by the part of its path that does.
bool names_file_inside(fs::path const& folder, std::string const& name) {
    fs::path const p(name);
    if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
    for (auto const& part : p)
        if (part == "..") return false;
    std::error_code ec;
    fs::path const base = fs::canonical(folder, ec);
    if (ec) return false;
    fs::path const full = fs::weakly_canonical(base / p, ec);
    if (ec) return false;
    auto const [b, f] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
    (void)f;
    return b == base.end();
}

// "theme.json" is a short text; anything larger is not a theme description.
constexpr uint64_t max_description_bytes = uint64_t{1} << 20;
// What a parse-error log line shows of the file.
constexpr std::size_t log_excerpt_bytes = 200;

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// File names are shown as theme.json writes them: an embedded NUL as \u0000.
std::string shown_name(std::string const& name) {
    std::string s;
    for (char c : name) {
        if (c == '\0')
            s += "\\u0000";
        else
            s += c;
    }
    return s;
}

enum class read_result { ok, cannot_open, empty, refused };

// Reads `path` whole into `bytes` when it is a regular file of at most `cap`
// bytes; otherwise `reason` says why not. The file is opened without
// blocking (a FIFO would wait for a writer) and judged by fstat on the open
// descriptor, so what is checked is what is read. Nothing is allocated for
// a file over the cap.
template <typename Bytes>
read_result read_regular_file(fs::path const& path, uint64_t cap, Bytes& bytes, std::string& reason) {
    int const fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason = errno_text(errno);
        return read_result::cannot_open;
    }
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } const close_on_return{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        reason = errno_text(errno);
        return read_result::refused;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
        return read_result::refused;
    }
    uint64_t const size = static_cast<uint64_t>(st.st_size);
    if (size == 0) {
        reason = "the file is empty";
        return read_result::empty;
    }
    if (size > cap) {
        reason = fmt::format("the file has {0} bytes, more than the {1} allowed", size, cap);
        return read_result::refused;
    }
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t const n = ::read(fd, reinterpret_cast<char*>(bytes.data()) + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            reason = errno_text(errno);
            return read_result::refused;
        }
        if (n == 0) break;  // the file shrank while it was read
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    if (done == 0) {
        reason = "the file is empty";
        return read_result::empty;
    }
    return read_result::ok;
}

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A ".cube" or ".3dl" file of the folder resampled to 32 points, or null
// with the reason. Format errors of the LUT reader pass as its exceptions.
std::shared_ptr<lut32> load_folder_lut(fs::path const& dir, std::string const& name, std::string& reason) {
    std::size_t const dot = name.rfind('.');
    std::string const extension = ascii_lower(dot == std::string::npos ? name : name.substr(dot + 1));
    bool const cube = extension == "cube";
    if (!cube && extension != "3dl") {
        reason = "only .cube and .3dl files are LUTs";
        return nullptr;
    }
    std::string text;
    if (read_regular_file(dir / name, lut_file_max_bytes, text, reason) != read_result::ok) return nullptr;
    auto lut = read_lut_from_bytes(text, name);
    text = std::string();  // the text can be large; the resampled table is not
    if (lut && !lut_is_finite(*lut)) {
        reason = "it holds a value that is not a finite number";
        return nullptr;
    }
    if (!lut) reason = "the table could not be resampled";
    return lut;
}

// The value as theme.json writes it. Only flat values are written out: a
// nested one could be deep enough to exhaust the stack of a recursive writer.
std::string json_text(rapidjson::Value const& v) {
    if (v.IsString()) return std::string(v.GetString(), v.GetStringLength());
    if (v.IsArray()) return "[...]";
    if (v.IsObject()) return "{...}";
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    v.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The hexadecimal number at the start of `text` as formatted stream input in
// hexadecimal base reads it: blanks skipped, an optional sign (a minus
// negates modulo 2^32), an optional 0x, then digits up to the first
// non-digit. False when no digit can be read or the value needs more than
// 32 bits.
bool read_hex_uid(std::string const& text, uint32_t& uid) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    uint32_t value = 0;
    in >> std::hex >> value;
    if (in.fail()) return false;
    uid = value;
    return true;
}

}  // namespace

std::string current_timestamp_text() {
    std::time_t const now = std::time(nullptr);
    char buffer[64] = {};
    if (::ctime_r(&now, buffer) == nullptr) return {};
    std::string text = buffer;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::shared_ptr<sorvane_theme_v1> import_theme_folder(std::string const& folder, std::string& error_en,
                                                      std::string& error_de) {
    fs::path const dir(folder);
    fs::path const json_path = dir / "theme.json";

    // 1-2. Read "theme.json": a regular file inside the folder, of at most
    // 1 MiB.
    // A folder that is not there has no "theme.json" to open (step 1).
    std::error_code exists_ec;
    if (fs::exists(dir, exists_ec) && !names_file_inside(dir, "theme.json"))
        return refuse(outside_folder("theme.json"), error_en, error_de);
    std::string text;
    std::string reason;
    switch (read_regular_file(json_path, max_description_bytes, text, reason)) {
        case read_result::ok:
            break;
        case read_result::cannot_open:
        case read_result::empty:
            return refuse({fmt::format("Failed to open or read file '{0}'", json_path.string()),
                           fmt::format("Fehler beim Öffnen oder beim Lesen der Datei '{0}'", json_path.string())},
                          error_en, error_de, fmt::format(" ({0})", reason));
        case read_result::refused:
            return refuse({fmt::format("Failed to open or read file '{0}'\n", folder),
                           fmt::format("Die Datei '{0}' konnte nicht gefunden, nicht geöffnet oder nicht gelesen "
                                       "werden.\n",
                                       folder)},
                          error_en, error_de, fmt::format("({0}: {1})", json_path.string(), reason));
    }

    // 3. Parse, after a UTF-8 byte-order mark. The iterative parser keeps
    // strict JSON and needs no stack for deep nesting.
    std::size_t const start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseIterativeFlag>(text.data() + start, text.size() - start);
    if (doc.HasParseError()) {
        int const code = static_cast<int>(doc.GetParseError());
        std::string excerpt = text.substr(0, log_excerpt_bytes);
        if (text.size() > log_excerpt_bytes) excerpt += "...";
        return refuse(
            {fmt::format("The file 'theme.json' file may have formatting errors (code {0}).", code),
             fmt::format("Die Datei 'theme.json' ist eventuell nicht korrekt formatiert (Fehlercode {0}).", code)},
            error_en, error_de, excerpt);
    }

    // 4. Name; it must fit the theme file.
    if (!doc.IsObject() || !doc.HasMember("name") || !doc["name"].IsString()) {
        return refuse({"Need to specify theme name (\"name\": \"myname\") in theme.json root.",
                       "Der Name der Theme muss als \"name\": \"myname\" in der Datei theme.json in der obersten "
                       "JSON-Ebene stehen."},
                      error_en, error_de);
    }
    std::string const name(doc["name"].GetString(), doc["name"].GetStringLength());
    std::size_t const max_name = sorvane_theme_file_serializer_v1::max_name_bytes;
    if (name.size() > max_name) {
        return refuse(
            {fmt::format("The theme name is too long ({0} bytes; at most {1} bytes).", name.size(), max_name),
             fmt::format("Der Name der Theme ist zu lang ({0} Bytes; höchstens {1} Bytes).", name.size(), max_name)},
            error_en, error_de);
    }

    // 5-7. Version.
    if (!doc.HasMember("version") || !doc["version"].IsInt()) {
        return refuse({"Need to specify theme version (\"version\": N) in theme.json root.",
                       "Die Version der Theme muss als \"version\": N (ganze Zah) in der Datei theme.json in der "
                       "obersten JSON-Ebene stehen."},
                      error_en, error_de);
    }
    int const version = doc["version"].GetInt();
    if (version < 1) {
        return refuse(
            {"Theme version must be greater equal 1.", "Die Version der Theme muss größer oder gleich 1 sein."},
            error_en, error_de);
    }
    bool const has_uid = doc.HasMember("uid");
    if (version != 1 && !has_uid) {
        return refuse(
            {"If theme version is greater then 1, need to specify the \"uid\" of an existing theme that is to "
             "be modified.",
             "Wenn die Version der Theme größer als 1 sein soll, muss auch die \"uid\" einer vorhandenen "
             "Theme angegeben sein."},
            error_en, error_de);
    }

    // 8. Uid: given as hex text, or derived from the name and the time.
    uint32_t uid = 0;
    if (has_uid) {
        rapidjson::Value const& u = doc["uid"];
        if (!u.IsString() || !read_hex_uid(std::string(u.GetString(), u.GetStringLength()), uid)) {
            std::string const shown = json_text(u);
            return refuse({fmt::format("Cannot understand specified \"uid\" ('{0}') as hexidecimal.", shown),
                           fmt::format("Die \"uid\" muss hexidezimal sein (es wurde {0} angegeben).", shown)},
                          error_en, error_de);
        }
    } else {
        uid = uid_from_name(name + current_timestamp_text());
    }

    // 9. Wheel image.
    if (!doc.HasMember("wheel") || !doc["wheel"].IsObject() || !doc["wheel"].HasMember("background") ||
        !doc["wheel"]["background"].IsString()) {
        return refuse(wheel_missing, error_en, error_de);
    }
    rapidjson::Value const& bg = doc["wheel"]["background"];
    std::string const background(bg.GetString(), bg.GetStringLength());
    if (background.find('\0') != std::string::npos) {
        return refuse(wheel_not_read((dir / shown_name(background)).string()), error_en, error_de,
                      " (the name holds a NUL character)");
    }
    if (!names_file_inside(dir, background)) return refuse(outside_folder(background), error_en, error_de);
    std::vector<uint8_t> wheel;
    if (read_regular_file(dir / background, sorvane_theme_file_serializer_v1::max_background_bytes, wheel, reason) !=
        read_result::ok) {
        return refuse(wheel_not_read((dir / background).string()), error_en, error_de,
                      fmt::format(" ({0})", reason));
    }
    auto theme = std::make_shared<sorvane_theme_v1>();
    theme->name = name;
    theme->version = static_cast<uint32_t>(version);
    theme->uid = uid;
    theme->wheel_background = std::move(wheel);

    // 10. Wheel LUTs; the whole list is checked before any file is read.
    if (!doc.HasMember("luts") || !doc["luts"].IsArray()) return refuse(luts_missing, error_en, error_de);
    auto const luts = doc["luts"].GetArray();
    if (luts.Size() > theme_import_max_luts) {
        return refuse({fmt::format("A theme can have at most {1} LUTs; theme.json lists {0}.", luts.Size(),
                                   theme_import_max_luts),
                       fmt::format("Eine Theme kann höchstens {1} LUTs haben; theme.json nennt {0}.", luts.Size(),
                                   theme_import_max_luts)},
                      error_en, error_de);
    }
    for (auto const& e : luts) {
        if (!e.IsObject() || !e.HasMember("name") || !e["name"].IsString() || !e.HasMember("rotation") ||
            !e["rotation"].IsNumber()) {
            return refuse(luts_missing, error_en, error_de);
        }
        std::string const file(e["name"].GetString(), e["name"].GetStringLength());
        if (file.find('\0') != std::string::npos) {
            return refuse(lut_not_loaded(shown_name(file)), error_en, error_de,
                          " (the name holds a NUL character)");
        }
        if (!names_file_inside(dir, file)) return refuse(outside_folder(file), error_en, error_de);
        double const rotation = e["rotation"].GetDouble();
        if (!std::isfinite(rotation) || std::fabs(rotation) > FLT_MAX)
            return refuse(bad_rotation(file), error_en, error_de);
    }
    for (auto const& e : luts) {
        std::string const file(e["name"].GetString(), e["name"].GetStringLength());
        auto lut = load_folder_lut(dir, file, reason);
        if (!lut) return refuse(lut_not_loaded(file), error_en, error_de, fmt::format(" ({0})", reason));
        theme->luts.emplace_back(std::move(lut), static_cast<float>(e["rotation"].GetDouble()));
    }

    // 11. Post-processing LUT.
    if (doc.HasMember("post_processing")) {
        rapidjson::Value const& pp = doc["post_processing"];
        if (!pp.IsObject() || !pp.HasMember("enabled") || !pp["enabled"].IsBool())
            return refuse(post_processing_malformed, error_en, error_de);
        if (pp["enabled"].GetBool()) {
            if (!pp.HasMember("lut") || !pp["lut"].IsString())
                return refuse(post_processing_malformed, error_en, error_de);
            std::string const file(pp["lut"].GetString(), pp["lut"].GetStringLength());
            if (file.find('\0') != std::string::npos) {
                return refuse(lut_not_loaded(shown_name(file)), error_en, error_de,
                              " (the name holds a NUL character)");
            }
            if (!names_file_inside(dir, file)) return refuse(outside_folder(file), error_en, error_de);
            auto lut = load_folder_lut(dir, file, reason);
            if (!lut) return refuse(lut_not_loaded(file), error_en, error_de, fmt::format(" ({0})", reason));
            theme->post_processing_lut = std::move(lut);
        }
    }

    // 12. The angles must make a usable wheel.
    if (!theme->is_self_consistent()) {
        return refuse({"Theme is not self-consistent. Please check the angle values.",
                       "Die Theme ist nicht schlüssig. Überprüfen Sie bitte die Winkelzahlen."},
                      error_en, error_de);
    }
    return theme;
}

}  // namespace ov1
