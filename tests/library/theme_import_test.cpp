// Theme folder import: what a good folder gives, and every refusal with its
// exact English and German text, path escapes among them.
#include "library/theme_import.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/lut_file.h"
#include "framework/value_types.h"
#include "library/theme_store.h"
#include "library_fixtures.h"
#include "platform/system/syslog.h"
#include "tests/support/temp_dir.h"

namespace ov1::testing {
namespace {

namespace fs = std::filesystem;

// LUT_3D_SIZE 2 requires 2³ = 8 RGB rows, one for each corner of the unit cube. The same text
// serves every LUT file inside and outside the folder.
std::string const identity_cube =
    "TITLE \"two\"\nLUT_3D_SIZE 2\n"
    "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

// Builds raw JSON text. Doubled braces are fmt's escape for a literal brace, and the comma
// separator is left out only for i = 0. For example, {{"a.cube", 0}, {"b.cube", 180}} gives
// [{"name": "a.cube", "rotation": 0}, {"name": "b.cube", "rotation": 180}].
std::string luts_json(std::vector<std::pair<std::string, double>> const& luts) {
    std::string s = "[";
    for (std::size_t i = 0; i < luts.size(); ++i)
        s += fmt::format("{}{{\"name\": \"{}\", \"rotation\": {}}}", i ? ", " : "", luts[i].first, luts[i].second);
    return s + "]";
}

// A theme folder with a wheel image, three LUT files and a "theme.json"
// built from the parts below; a folder beside it holds files that a theme
// must not reach.
struct theme_folder {
    // The body runs after all members are initialised, so dir and outside already hold paths under
    // root. root must stay declared before them, because their initialisers read it.
    theme_folder() {
        fs::create_directories(dir);
        fs::create_directories(outside);
        // The bytes need not be a valid image here. The tests compare them back byte for byte, and
        // an empty or unreadable file is refused.
        write_text(dir + "/w.png", "\x89PNG wheel");
        write_text(dir + "/a.cube", identity_cube);
        write_text(dir + "/b.cube", identity_cube);
        write_text(dir + "/post.cube", identity_cube);
        write_text(outside + "/secret.cube", identity_cube);
        write_text(outside + "/secret.png", "secret");
    }

    // Each member is spliced in as raw JSON, so name carries its own quotes ("\"A\"") and a row
    // can put a wrong type or broken syntax in any slot. uid, wheel, luts and post are left out
    // when empty, but name and version are always written.
    std::string json() const {
        std::string s = "{\"name\": " + name + ", \"version\": " + version;
        if (!uid.empty()) s += ", \"uid\": " + uid;
        if (!wheel.empty()) s += ", \"wheel\": " + wheel;
        if (!luts.empty()) s += ", \"luts\": " + luts;
        if (!post.empty()) s += ", \"post_processing\": " + post;
        return s + "}";
    }

    std::shared_ptr<sorvane_theme_v1> import() {
        // theme.json is written only at import time, after a row's change has edited the members.
        // skip_json lets a row supply its own file, or none. The bom bytes go before the JSON
        // text.
        if (!skip_json) write_text(dir + "/theme.json", bom + json());
        // en and de are output parameters for the refusal texts. While they still read
        // "untouched", the import wrote nothing to them.
        return sorvane_vault::import_theme_from_folder(dir, en, de);
    }

    temp_dir root;
    std::string dir = root / "My Theme";
    std::string outside = root / "outside";
    std::string name = "\"A\"";
    std::string version = "1";
    std::string uid;
    std::string wheel = "{\"background\": \"w.png\"}";
    std::string luts = luts_json({{"a.cube", 0}, {"b.cube", 180}});
    std::string post;
    std::string bom;
    bool skip_json = false;
    // Sentinel values: any other content was written by the import.
    std::string en = "untouched";
    std::string de = "untouched";
};

struct refusal_row {
    char const* what;
    std::function<void(theme_folder&)> change;
    // English and German text, with the placeholders of placed().
    std::string en;
    std::string de;
};

// "<dir>" stands for the theme folder, "<out>" for the folder beside it.
std::string placed(std::string text, theme_folder const& t) {
    // Each loop runs find again from the start until no placeholder is left. The length 5 passed
    // to replace is the length of both "<dir>" and "<out>".
    for (std::size_t p; (p = text.find("<dir>")) != std::string::npos;) text.replace(p, 5, t.dir);
    for (std::size_t p; (p = text.find("<out>")) != std::string::npos;) text.replace(p, 5, t.outside);
    return text;
}

// '{}' receives the file name exactly as theme.json gives it, not the resolved path. One exception
// is the absolute wheel row, where the written path already contains the outside folder.
std::string const outside_en = "The file '{}' named in theme.json is not inside the theme folder.";
std::string const outside_de = "Die in theme.json genannte Datei '{}' liegt nicht im Ordner der Theme.";

// Each row starts from a fresh, valid folder and applies one change. The import must then return
// null and write the exact English and German text.
TEST(theme_import, refusals_carry_their_english_and_german_text) {
    std::string const lut_en = "Failed to load LUT from file or resource '{}'.";
    std::string const lut_de = "Fehler beim Laden einer LUT aus der Datei oder Ressource'{}'.";
    std::string const name_en = "Need to specify theme name (\"name\": \"myname\") in theme.json root.";
    std::string const name_de =
        "Der Name der Theme muss als \"name\": \"myname\" in der Datei theme.json in der obersten JSON-Ebene stehen.";
    std::string const version_en = "Need to specify theme version (\"version\": N) in theme.json root.";
    std::string const version_de =
        "Die Version der Theme muss als \"version\": N (ganze Zah) in der Datei theme.json in der obersten "
        "JSON-Ebene stehen.";
    std::string const uid_en = "Cannot understand specified \"uid\" ('{}') as hexidecimal.";
    std::string const uid_de = "Die \"uid\" muss hexidezimal sein (es wurde {} angegeben).";
    std::string const wheel_file_en = "Failed to open or read file '<dir>/w.png'.";
    std::string const wheel_file_de =
        "Die Datei '<dir>/w.png' konnte nicht gefunden, nicht geöffnet oder nicht gelesen werden.";
    std::string const wheel_en =
        "Need to specify the wheel image (\"wheel\": {\"background\": \"wheel.png\"}) in theme.json root.";
    std::string const wheel_de =
        "Das Bild des Farbrads muss als \"wheel\": {\"background\": \"wheel.png\"} in der Datei theme.json in der "
        "obersten JSON-Ebene stehen.";
    std::string const luts_en =
        "Need to specify the LUTs (\"luts\": [{\"name\": \"a.cube\", \"rotation\": N}, ...]) in theme.json root.";
    std::string const luts_de =
        "Die LUTs müssen als \"luts\": [{\"name\": \"a.cube\", \"rotation\": N}, ...] in der Datei theme.json in der "
        "obersten JSON-Ebene stehen.";
    std::string const post_en =
        "\"post_processing\" in theme.json must be {\"enabled\": true, \"lut\": \"post.cube\"} or {\"enabled\": "
        "false}.";
    std::string const post_de =
        "\"post_processing\" in der Datei theme.json muss {\"enabled\": true, \"lut\": \"post.cube\"} oder "
        "{\"enabled\": false} sein.";
    // A "theme.json" that cannot be read as a file names the folder.
    std::string const dir_en = "Failed to open or read file '<dir>'\n";
    std::string const dir_de = "Die Datei '<dir>' konnte nicht gefunden, nicht geöffnet oder nicht gelesen werden.\n";
    std::string const rotation_en =
        "The \"rotation\" of LUT '{}' in theme.json must be a finite number of degrees that fits a 32-bit float.";
    std::string const rotation_de =
        "Die \"rotation\" der LUT '{}' in der Datei theme.json muss eine endliche Gradzahl sein, die in eine "
        "32-Bit-Gleitkommazahl passt.";
    // fmt::runtime is required because the pattern is an ordinary string, not a compile-time
    // format literal.
    auto f = [](std::string const& pattern, std::string const& value) {
        return fmt::format(fmt::runtime(pattern), value);
    };

    std::vector<refusal_row> const rows = {
        {"no theme.json", [](theme_folder& t) { t.skip_json = true; }, "Failed to open or read file '<dir>/theme.json'",
         "Fehler beim Öffnen oder beim Lesen der Datei '<dir>/theme.json'"},
        {"no folder",
         [](theme_folder& t) {
             t.skip_json = true;
             // A missing folder produces the same text as a missing theme.json inside an existing
             // folder.
             fs::remove_all(t.dir);
         },
         "Failed to open or read file '<dir>/theme.json'",
         "Fehler beim Öffnen oder beim Lesen der Datei '<dir>/theme.json'"},
        {"empty theme.json",
         [](theme_folder& t) {
             t.skip_json = true;
             // An empty theme.json is reported as unreadable, not as a formatting error with a
             // code.
             write_text(t.dir + "/theme.json", "");
         },
         "Failed to open or read file '<dir>/theme.json'",
         "Fehler beim Öffnen oder beim Lesen der Datei '<dir>/theme.json'"},
        {"member without a name", [](theme_folder& t) { t.post = "{\"enabled\": false, }"; },
         "The file 'theme.json' file may have formatting errors (code 4).",
         "Die Datei 'theme.json' ist eventuell nicht korrekt formatiert (Fehlercode 4)."},
        {"root is an array",
         [](theme_folder& t) {
             t.skip_json = true;
             // "[1]" is valid JSON, but its root is not an object. The refusal is the name
             // message, not a syntax error.
             write_text(t.dir + "/theme.json", "[1]");
         },
         name_en, name_de},
        {"name is a number", [](theme_folder& t) { t.name = "7"; }, name_en, name_de},
        {"version missing",
         [](theme_folder& t) {
             t.skip_json = true;
             // Written by hand because json() always emits version.
             write_text(t.dir + "/theme.json", "{\"name\": \"A\"}");
         },
         version_en, version_de},
        {"version as text", [](theme_folder& t) { t.version = "\"2\""; }, version_en, version_de},
        {"version as fraction", [](theme_folder& t) { t.version = "1.5"; }, version_en, version_de},
        {"version beyond 32 bits", [](theme_folder& t) { t.version = "4294967297"; }, version_en, version_de},
        {"version 0", [](theme_folder& t) { t.version = "0"; }, "Theme version must be greater equal 1.",
         "Die Version der Theme muss größer oder gleich 1 sein."},
        {"version 2 without uid", [](theme_folder& t) { t.version = "2"; },
         "If theme version is greater then 1, need to specify the \"uid\" of an existing theme that is to be modified.",
         "Wenn die Version der Theme größer als 1 sein soll, muss auch die \"uid\" einer vorhandenen Theme angegeben "
         "sein."},
        {"uid zz", [](theme_folder& t) { t.uid = "\"zz\""; }, f(uid_en, "zz"), f(uid_de, "zz")},
        {"uid empty", [](theme_folder& t) { t.uid = "\"\""; }, f(uid_en, ""), f(uid_de, "")},
        {"uid of nine digits", [](theme_folder& t) { t.uid = "\"123456789\""; }, f(uid_en, "123456789"),
         f(uid_de, "123456789")},
        {"uid as number", [](theme_folder& t) { t.uid = "123"; }, f(uid_en, "123"), f(uid_de, "123")},
        {"wheel member missing", [](theme_folder& t) { t.wheel.clear(); }, wheel_en, wheel_de},
        {"wheel without background", [](theme_folder& t) { t.wheel = "{\"image\": \"w.png\"}"; }, wheel_en, wheel_de},
        {"wheel image missing", [](theme_folder& t) { fs::remove(t.dir + "/w.png"); }, wheel_file_en, wheel_file_de},
        {"wheel image empty", [](theme_folder& t) { write_text(t.dir + "/w.png", ""); }, wheel_file_en, wheel_file_de},
        {"luts missing", [](theme_folder& t) { t.luts.clear(); }, luts_en, luts_de},
        {"luts not an array", [](theme_folder& t) { t.luts = "{}"; }, luts_en, luts_de},
        {"lut without rotation",
         [](theme_folder& t) { t.luts = "[{\"name\": \"a.cube\"}, {\"name\": \"b.cube\", \"rotation\": 1}]"; }, luts_en,
         luts_de},
        {"lut rotation as text", [](theme_folder& t) { t.luts = "[{\"name\": \"a.cube\", \"rotation\": \"0\"}]"; },
         luts_en, luts_de},
        {"lut file missing",
         [](theme_folder& t) {
             // The message names the missing second entry as written in theme.json, while a.cube
             // before it exists.
             t.luts = luts_json({{"a.cube", 0}, {"missing.cube", 180}});
         },
         f(lut_en, "missing.cube"), f(lut_de, "missing.cube")},
        {"lut of another format",
         [](theme_folder& t) {
             // This file has the same content as a.cube but ends in .txt, and it is refused. So
             // the name, not only the content, decides whether a LUT loads.
             write_text(t.dir + "/c.txt", identity_cube);
             t.luts = luts_json({{"a.cube", 0}, {"c.txt", 180}});
         },
         f(lut_en, "c.txt"), f(lut_de, "c.txt")},
        {"post-processing lut missing", [](theme_folder& t) { t.post = "{\"enabled\": true, \"lut\": \"gone.3dl\"}"; },
         f(lut_en, "gone.3dl"), f(lut_de, "gone.3dl")},
        {"post-processing enabled as text", [](theme_folder& t) { t.post = "{\"enabled\": \"yes\"}"; }, post_en,
         post_de},
        {"post-processing without lut", [](theme_folder& t) { t.post = "{\"enabled\": true}"; }, post_en, post_de},
        {"angles out of order",
         [](theme_folder& t) {
             // The angles 240, 0, 120 are refused here. Both 0, 120, 240 and the two-LUT 180, 0
             // are accepted in good_folders_give_their_theme.
             t.luts = luts_json({{"a.cube", 240}, {"b.cube", 0}, {"a.cube", 120}});
         },
         "Theme is not self-consistent. Please check the angle values.",
         "Die Theme ist nicht schlüssig. Überprüfen Sie bitte die Winkelzahlen."},
        {"one lut only",
         [](theme_folder& t) {
             // A single LUT fails with the same self-consistency text as misordered angles.
             t.luts = luts_json({{"a.cube", 0}});
         },
         "Theme is not self-consistent. Please check the angle values.",
         "Die Theme ist nicht schlüssig. Überprüfen Sie bitte die Winkelzahlen."},
        {"more luts than a saved effect can hold",
         [](theme_folder& t) {
             std::vector<std::pair<std::string, double>> many;
             // Eleven LUTs at 0, 30, …, 300 degrees. The angles ascend, so only the count, one
             // over 10, is at fault.
             for (int i = 0; i < 11; ++i) many.emplace_back("a.cube", i * 30);
             t.luts = luts_json(many);
         },
         "A theme can have at most 10 LUTs; theme.json lists 11.",
         "Eine Theme kann höchstens 10 LUTs haben; theme.json nennt 11."},
        {"name longer than a theme file holds", [](theme_folder& t) { t.name = "\"" + std::string(65536, 'n') + "\""; },
         "The theme name is too long (65536 bytes; at most 65535 bytes).",
         "Der Name der Theme ist zu lang (65536 Bytes; höchstens 65535 Bytes)."},
        // Path escapes: nothing outside the theme folder may enter a theme.
        {"absolute wheel image",
         [](theme_folder& t) { t.wheel = "{\"background\": \"" + t.outside + "/secret.png\"}"; },
         f(outside_en, "<out>/secret.png"), f(outside_de, "<out>/secret.png")},
        {"wheel image through a link",
         [](theme_folder& t) {
             // Here w.png is a link to a file outside the folder. The message names "w.png" as
             // written, not the link's target.
             fs::remove(t.dir + "/w.png");
             fs::create_symlink(t.outside + "/secret.png", t.dir + "/w.png");
         },
         f(outside_en, "w.png"), f(outside_de, "w.png")},
        {"lut above the folder",
         [](theme_folder& t) {
             // The ".." leads to the sibling folder, where the file does exist. So only its
             // location causes the refusal.
             t.luts = luts_json({{"a.cube", 0}, {"../outside/secret.cube", 180}});
         },
         f(outside_en, "../outside/secret.cube"), f(outside_de, "../outside/secret.cube")},
        {"lut with .. that comes back in",
         [](theme_folder& t) {
             // Resolving "x/../b.cube" lexically would land on b.cube inside the folder, and x
             // does not even exist. It is still refused as outside.
             t.luts = luts_json({{"a.cube", 0}, {"x/../b.cube", 180}});
         },
         f(outside_en, "x/../b.cube"), f(outside_de, "x/../b.cube")},
        {"lut linked out",
         [](theme_folder& t) {
             // The name link.cube lies inside the folder but points to a file outside, and that is
             // refused.
             fs::create_symlink(t.outside + "/secret.cube", t.dir + "/link.cube");
             t.luts = luts_json({{"a.cube", 0}, {"link.cube", 180}});
         },
         f(outside_en, "link.cube"), f(outside_de, "link.cube")},
        {"lut in a folder linked out",
         [](theme_folder& t) {
             // The path has no ".." at all. The escape comes through a linked folder partway along
             // it.
             fs::create_directory_symlink(t.outside, t.dir + "/more");
             t.luts = luts_json({{"a.cube", 0}, {"more/secret.cube", 180}});
         },
         f(outside_en, "more/secret.cube"), f(outside_de, "more/secret.cube")},
        {"absolute post-processing lut",
         [](theme_folder& t) { t.post = "{\"enabled\": true, \"lut\": \"/etc/passwd.cube\"}"; },
         f(outside_en, "/etc/passwd.cube"), f(outside_de, "/etc/passwd.cube")},
        {"theme.json linked out",
         [](theme_folder& t) {
             // json() writes the ordinary valid text outside the folder. theme.json itself is then
             // a link to it, so the content is fine and only the location is refused.
             t.skip_json = true;
             write_text(t.outside + "/theme.json", t.json());
             fs::create_symlink(t.outside + "/theme.json", t.dir + "/theme.json");
         },
         f(outside_en, "theme.json"), f(outside_de, "theme.json")},
        // Hostile files: nothing hangs, nothing large is allocated, and the
        // refusal is the ordinary one for that file.
        {"theme.json nested 120000 deep and unclosed",
         [](theme_folder& t) {
             t.skip_json = true;
             // An unclosed nesting 120000 deep must end with format code 3, without deep recursion
             // or a hang.
             write_text(t.dir + "/theme.json", std::string(120000, '['));
         },
         "The file 'theme.json' file may have formatting errors (code 3).",
         "Die Datei 'theme.json' ist eventuell nicht korrekt formatiert (Fehlercode 3)."},
        {"theme.json nested 120000 deep and closed",
         [](theme_folder& t) {
             t.skip_json = true;
             // Balanced brackets parse as a root array, so the refusal is the ordinary name
             // message, as for "[1]".
             write_text(t.dir + "/theme.json", std::string(120000, '[') + std::string(120000, ']'));
         },
         name_en, name_de},
        {"uid nested 100000 deep",
         [](theme_folder& t) { t.uid = std::string(100000, '[') + std::string(100000, ']'); }, f(uid_en, "[...]"),
         f(uid_de, "[...]")},
        {"theme.json over 1 MiB",
         [](theme_folder& t) { t.name = "\"" + std::string(1 << 20, 'n') + "\""; }, dir_en, dir_de},
        {"theme.json is a folder",
         [](theme_folder& t) {
             t.skip_json = true;
             // The message takes the dir_en form, naming the folder with a trailing newline, not
             // the theme.json path.
             fs::create_directory(t.dir + "/theme.json");
         },
         dir_en, dir_de},
        {"theme.json is a FIFO",
         [](theme_folder& t) {
             t.skip_json = true;
             // Nothing ever opens this FIFO for writing. Under POSIX, a plain open for reading
             // would block until a writer appears, so a hang here would show the FIFO had been
             // opened. ASSERT_EQ inside the lambda only returns from the lambda, but it still
             // records the failure.
             ASSERT_EQ(::mkfifo((t.dir + "/theme.json").c_str(), 0600), 0);
         },
         dir_en, dir_de},
        {"wheel image is a FIFO",
         [](theme_folder& t) {
             fs::remove(t.dir + "/w.png");
             // The wheel image is replaced by a FIFO that nothing writes to. The expected refusal
             // is the same one given for a missing image.
             ASSERT_EQ(::mkfifo((t.dir + "/w.png").c_str(), 0600), 0);
         },
         wheel_file_en, wheel_file_de},
        {"wheel image over what a theme file holds",
         [](theme_folder& t) {
             // resize_file pads with zero bytes. One byte over max_background_bytes is enough to
             // get the unreadable-file refusal.
             fs::resize_file(t.dir + "/w.png", sorvane_theme_file_serializer_v1::max_background_bytes + 1);
         },
         wheel_file_en, wheel_file_de},
        {"wheel name with a NUL",
         [](theme_folder& t) { t.wheel = "{\"background\": \"w.png\\u0000.txt\"}"; },
         "Failed to open or read file '<dir>/w.png\\u0000.txt'.",
         "Die Datei '<dir>/w.png\\u0000.txt' konnte nicht gefunden, nicht geöffnet oder nicht gelesen werden."},
        {"lut is a FIFO",
         [](theme_folder& t) {
             // A LUT that is a FIFO must give the ordinary LUT message without blocking on the
             // read.
             ASSERT_EQ(::mkfifo((t.dir + "/f.cube").c_str(), 0600), 0);
             t.luts = luts_json({{"a.cube", 0}, {"f.cube", 180}});
         },
         f(lut_en, "f.cube"), f(lut_de, "f.cube")},
        {"lut is a folder",
         [](theme_folder& t) {
             fs::create_directory(t.dir + "/x.cube");
             // A folder with a LUT name is refused with the LUT message, not the folder message
             // used for theme.json.
             t.luts = luts_json({{"a.cube", 0}, {"x.cube", 180}});
         },
         f(lut_en, "x.cube"), f(lut_de, "x.cube")},
        {"lut over 1 GiB (sparse)",
         [](theme_folder& t) {
             write_text(t.dir + "/big.cube", identity_cube);
             // The resize makes the file sparse, so this 2^30 + 1 byte LUT takes almost no disk
             // space. The refusal has to come before the file is read.
             fs::resize_file(t.dir + "/big.cube", (uint64_t{1} << 30) + 1);
             t.luts = luts_json({{"a.cube", 0}, {"big.cube", 180}});
         },
         f(lut_en, "big.cube"), f(lut_de, "big.cube")},
        {"lut name with a NUL",
         [](theme_folder& t) { t.luts = "[{\"name\": \"a.cube\", \"rotation\": 0}, "
                                        "{\"name\": \"a.cube\\u0000.3dl\", \"rotation\": 180}]"; },
         f(lut_en, "a.cube\\u0000.3dl"), f(lut_de, "a.cube\\u0000.3dl")},
        {"post-processing name with a NUL",
         [](theme_folder& t) { t.post = "{\"enabled\": true, \"lut\": \"post.cube\\u0000x\"}"; },
         f(lut_en, "post.cube\\u0000x"), f(lut_de, "post.cube\\u0000x")},
        {"rotation beyond float range",
         [](theme_folder& t) {
             // 1e39 is a finite double but above the largest float, about 3.4e38. The message
             // names b.cube, the offending entry.
             t.luts = luts_json({{"a.cube", 0}, {"b.cube", 1e39}});
         },
         f(rotation_en, "b.cube"), f(rotation_de, "b.cube")},
        {"rotation below float range",
         [](theme_folder& t) {
             // The same check on the negative side. a.cube is named because its -1e39 lies below
             // the lowest float.
             t.luts = luts_json({{"a.cube", -1e39}, {"b.cube", 0}});
         },
         f(rotation_en, "a.cube"), f(rotation_de, "a.cube")},
    };

    // Each row builds its own theme_folder and temp_dir, so no change carries over into the next
    // row.
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        theme_folder t;
        r.change(t);
        EXPECT_EQ(t.import(), nullptr);
        // placed() substitutes this folder's real paths, which differ from row to row.
        EXPECT_EQ(t.en, placed(r.en, t));
        EXPECT_EQ(t.de, placed(r.de, t));
    }
}

TEST(theme_import, good_folders_give_their_theme) {
    struct row {
        char const* what;
        std::function<void(theme_folder&)> change;
        std::vector<float> angles;
        bool post;
        uint32_t uid;  // 0: derived from name and time
    };
    std::vector<row> const rows = {
        {"two luts", [](theme_folder&) {}, {0, 180}, false, 0},
        {"byte-order mark", [](theme_folder& t) { t.bom = "\xEF\xBB\xBF"; }, {0, 180}, false, 0},
        {"two luts in any order",
         [](theme_folder& t) {
             // The LUTs keep the order given in theme.json. Here the two angles come out as 180,
             // 0.
             t.luts = luts_json({{"a.cube", 180}, {"b.cube", 0}});
         },
         {180, 0},
         false,
         0},
        {"three ascending",
         [](theme_folder& t) {
             t.luts = luts_json({{"a.cube", 0}, {"b.cube", 120}, {"a.cube", 240}});
         },
         {0, 120, 240},
         false,
         0},
        {"ten luts",
         [](theme_folder& t) {
             std::vector<std::pair<std::string, double>> many;
             // Ten LUTs at 36-degree steps is the largest count accepted.
             for (int i = 0; i < 10; ++i) many.emplace_back("a.cube", i * 36);
             t.luts = luts_json(many);
         },
         {0, 36, 72, 108, 144, 180, 216, 252, 288, 324},
         false,
         0},
        {"fractional rotation",
         [](theme_folder& t) {
             // 0.5 and 180.25 are exact in binary, so comparing the stored float values for exact
             // equality is reliable.
             t.luts = luts_json({{"a.cube", 0.5}, {"b.cube", 180.25}});
         },
         {0.5f, 180.25f},
         false,
         0},
        {"post-processing",
         [](theme_folder& t) { t.post = "{\"enabled\": true, \"lut\": \"post.cube\"}"; },
         {0, 180},
         true,
         0},
        {"disabled post-processing is not looked for",
         [](theme_folder& t) { t.post = "{\"enabled\": false, \"lut\": \"missing.cube\"}"; },
         {0, 180},
         false,
         0},
        {"files in a subfolder and a link inside",
         [](theme_folder& t) {
             fs::create_directories(t.dir + "/luts");
             // A .3dl LUT in a subfolder, named through a relative path that contains a slash.
             write_text(t.dir + "/luts/x.3dl",
                        "0 1023\n0 0 0\n0 0 1023\n0 1023 0\n0 1023 1023\n"
                        "1023 0 0\n1023 0 1023\n1023 1023 0\n1023 1023 1023\n");
             // A link that stays inside the folder, pointing to a.cube beside it, is accepted,
             // unlike links that lead out.
             fs::create_symlink("a.cube", t.dir + "/alias.cube");
             t.luts = luts_json({{"luts/x.3dl", 0}, {"alias.cube", 180}});
         },
         {0, 180},
         false,
         0},
        {"uid with mixed case",
         [](theme_folder& t) {
             // Hex digits in mixed case with leading zeros are read as 0x1fab. Version 2 is
             // allowed here because a uid is given.
             t.uid = "\"00001fAB\"";
             t.version = "2";
         },
         {0, 180},
         false,
         0x1fab},
        {"uid with prefix",
         [](theme_folder& t) {
             // A "0x" prefix is accepted, so "0x1f" gives 0x1f.
             t.uid = "\"0x1f\"";
             t.version = "3";
         },
         {0, 180},
         false,
         0x1f},
        {"uid followed by text", [](theme_folder& t) { t.uid = "\"1f-blue\""; }, {0, 180}, false, 0x1f},
        {"negative uid wraps", [](theme_folder& t) { t.uid = "\"-1\""; }, {0, 180}, false, 0xffffffff},
        {"nine digits with a leading zero",
         [](theme_folder& t) { t.uid = "\"0abcdef12\""; },
         {0, 180},
         false,
         0xabcdef12},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        theme_folder t;
        r.change(t);
        // The timestamp can change during the import, so a derived uid must match the name
        // followed by either the timestamp taken before or the one taken after.
        std::string const before = sorvane_vault::get_current_timestamp();
        auto const theme = t.import();
        std::string const after = sorvane_vault::get_current_timestamp();
        // On failure, the refusal text is printed to explain why no theme came back.
        ASSERT_NE(theme, nullptr) << t.en;
        EXPECT_EQ(t.en, "untouched");
        EXPECT_EQ(t.de, "untouched");
        EXPECT_EQ(theme->name, "A");
        // The stored background must be exactly the bytes of the image file.
        EXPECT_EQ(theme->wheel_background, read_bytes(t.dir + "/w.png"));
        ASSERT_EQ(theme->luts.size(), r.angles.size());
        for (std::size_t i = 0; i < r.angles.size(); ++i) {
            EXPECT_NE(theme->luts[i].first, nullptr);
            // Each LUT keeps its position, and its rotation is compared to the expected float.
            EXPECT_EQ(theme->luts[i].second, r.angles[i]);
        }
        EXPECT_EQ(theme->post_processing_lut != nullptr, r.post);
        if (r.uid)
            EXPECT_EQ(theme->uid, r.uid);
        else
            EXPECT_TRUE(theme->uid == uid_from_name("A" + before) || theme->uid == uid_from_name("A" + after));
    }
}

TEST(theme_import, version_and_timestamp) {
    theme_folder t;
    t.version = "7";
    t.uid = "\"beef\"";
    auto const theme = t.import();
    ASSERT_NE(theme, nullptr);
    EXPECT_EQ(theme->version, 7u);
    // Version 7 is accepted because an explicit uid is given, and "beef" reads as hex 0xbeef.
    EXPECT_EQ(theme->uid, 0xbeefu);
    // ctime's form: "Wed Jun 30 21:49:08 1993", no newline.
    std::string const now = sorvane_vault::get_current_timestamp();
    // In the 24-character form, index 3 is the space after the weekday and index 13 is the colon
    // after the hour.
    ASSERT_EQ(now.size(), 24u);
    EXPECT_EQ(now[3], ' ');
    EXPECT_EQ(now[13], ':');
}

// The log line of a refusal names the file and the system's reason; a file
// that does not parse is shown only as a short excerpt.
TEST(theme_import, log_lines_give_the_cause_and_only_an_excerpt) {
    std::vector<std::string> lines;
    // Every log line is captured here. The observer is cleared at the end, because it refers to
    // this local vector.
    platform::set_log_observer([&](std::string const& line) { lines.push_back(line); });
    struct row {
        char const* what;
        std::function<void(theme_folder&)> change;
        std::vector<std::string> expected_parts;  // with the placeholders of placed()
        std::size_t max_size;
    };
    std::vector<row> const rows = {
        {"lut is a folder",
         [](theme_folder& t) {
             fs::create_directory(t.dir + "/x.cube");
             t.luts = luts_json({{"a.cube", 0}, {"x.cube", 180}});
         },
         {"'x.cube'", "it is a folder"}, 1000},
        {"wheel image unreadable",
         [](theme_folder& t) { fs::permissions(t.dir + "/w.png", fs::perms::none); },
         {"<dir>/w.png", "Permission denied"}, 1000},
        {"theme.json is a folder",
         [](theme_folder& t) {
             t.skip_json = true;
             fs::create_directory(t.dir + "/theme.json");
         },
         {"<dir>/theme.json", "it is a folder"}, 1000},
        {"long file with a syntax error",
         [](theme_folder& t) { t.name = "\"" + std::string(100000, 'n') + "\", }"; },
         {"formatting errors", "{\"name\": \"nnn"}, 500},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        theme_folder t;
        r.change(t);
        if (r.what == std::string("wheel image unreadable") && ::geteuid() == 0) continue;  // root reads anything
        // Cleared before each import, so the one expected line comes from this row's refusal
        // alone.
        lines.clear();
        EXPECT_EQ(t.import(), nullptr);
        ASSERT_EQ(lines.size(), 1u);
        // Each expected part must appear in the single line, with this row's paths substituted in.
        for (auto const& part : r.expected_parts) EXPECT_NE(lines[0].find(placed(part, t)), std::string::npos) << lines[0];
        // The syntax-error row holds over 100000 bytes of name, but its line must stay within 500
        // characters, so only an excerpt of the file is logged.
        EXPECT_LE(lines[0].size(), r.max_size);
    }
    platform::set_log_observer({});
}

// A LUT whose values come out non-finite never enters a theme, whether the
// LUT reader refuses it itself or the import finds the values afterwards.
TEST(theme_import, luts_with_non_finite_values_are_not_imported) {
    // Each domain line is placed before an otherwise valid cube in b.cube. This gives non-finite
    // values either in the header itself or in the values computed from it.
    for (char const* domain : {"DOMAIN_MAX nan nan nan\n", "DOMAIN_MIN -inf 0 0\n"}) {
        SCOPED_TRACE(domain);
        theme_folder t;
        write_text(t.dir + "/b.cube", std::string(domain) + identity_cube);
        std::shared_ptr<sorvane_theme_v1> theme;
        try {
            // The import may return null with the LUT message, or the reader may throw. The test
            // accepts either outcome, as long as no theme is produced.
            theme = t.import();
            EXPECT_EQ(t.en, "Failed to load LUT from file or resource 'b.cube'.");
        } catch (std::exception const&) {
            // When the reader throws, the import writes no refusal text.
            EXPECT_EQ(t.en, "untouched");
        }
        EXPECT_EQ(theme, nullptr);
    }
}

TEST(theme_import, lut_reader_errors_pass_with_messages_untouched) {
    theme_folder t;
    // LUT_3D_SIZE 2 needs eight rows, but only two are given. The reader's logic_error passes out
    // of the import unchanged, and no message is written.
    write_text(t.dir + "/b.cube", "LUT_3D_SIZE 2\n0 0 0\n1 1 1\n");
    EXPECT_THROW(t.import(), std::logic_error);
    EXPECT_EQ(t.en, "untouched");
    EXPECT_EQ(t.de, "untouched");
}

// Bytes this process has read through read() and its kind so far.
uint64_t bytes_read_so_far() {
    // Reads the Linux per-process counter "rchar:". It returns 0 when the file or key is absent,
    // and the ASSERT_GT below then reports that.
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// A LUT file far larger than any grading tool writes (1 GiB, sparse) is
// refused by its size before any of it is read, through the import and
// through the reader alike, with the file's name in the log.
TEST(theme_import, a_lut_larger_than_any_real_one_is_refused_unread) {
    std::vector<std::string> lines;
    platform::set_log_observer([&](std::string const& line) { lines.push_back(line); });
    theme_folder t;
    // a.cube becomes a sparse file of 2^30 = 1073741824 bytes, the size each log line must quote.
    fs::resize_file(t.dir + "/a.cube", uint64_t{1} << 30);
    uint64_t const before = bytes_read_so_far();
    ASSERT_GT(before, 0u) << "no read counter";

    EXPECT_EQ(t.import(), nullptr);
    EXPECT_EQ(t.en, "Failed to load LUT from file or resource 'a.cube'.");
    EXPECT_EQ(t.de, "Fehler beim Laden einer LUT aus der Datei oder Ressource'a.cube'.");
    std::shared_ptr<lut32> direct;
    // The reader called directly also returns null for this size, without throwing.
    EXPECT_NO_THROW(direct = load_lut_from_file_or_resource(t.dir, "a.cube"));
    EXPECT_EQ(direct, nullptr);
    // theme.json and the wheel image are a few hundred bytes.
    EXPECT_LT(bytes_read_so_far() - before, uint64_t{64} << 10);

    platform::set_log_observer({});
    // Two lines are expected, one from the import and one from the direct load, each naming a.cube
    // and its size.
    ASSERT_EQ(lines.size(), 2u);
    for (auto const& line : lines) {
        EXPECT_NE(line.find("a.cube"), std::string::npos) << line;
        EXPECT_NE(line.find("1073741824"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace ov1::testing
