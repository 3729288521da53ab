// Presets of the effect on disk: the text written, overwriting, loading into
// another component, the files refused (and that they change nothing), the
// menu's names, refused names, a failed write, and a German locale.
#include "editor/preset_manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "effect/sorvane.h"
#include "engine/theme_state.h"
#include "framework/utils.h"
#include "tests/editor/editor_env.h"
#include "tests/framework/fixtures.h"

namespace ov1::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets its own effect and preset_manager, but the preset folder is shared by every
// instance, so SetUp empties it first; the tests then create, damage and inspect files there
// directly.
class PresetFiles : public ::testing::Test {
protected:
    // The manager is built on the effect and the folder is asked of the manager, so these steps
    // keep this order; the assertion stops the test before the cleanup loop could run on an empty
    // path.
    void SetUp() override {
        fx = make_effect();
        presets = std::make_unique<preset_manager>(fx.effect);
        folder = presets->get_preset_folder();
        ASSERT_FALSE(folder.empty());
        // Removes every entry, subfolders included (some tests create a folder named like a
        // preset), but keeps the folder itself, which FolderIsSharedAndUnderTheCommonDirectory
        // expects to exist.
        for (auto const& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
    }

    // Looks the parameter up by name and casts it; the assertion fails the test when the name is
    // unknown or the parameter is not continuous, though as a void helper it only returns from
    // here, not from the test.
    void set(std::string const& name, float v) {
        auto p = std::dynamic_pointer_cast<cparameter_continuous_v1>(fx.effect->get_parameter(name));
        ASSERT_TRUE(p);
        p->set_value(v, false);
    }
    // Unlike set, it checks nothing, so it is used only with names of the effect's continuous
    // parameters.
    float get(std::string const& name) {
        return std::dynamic_pointer_cast<cparameter_continuous_v1>(fx.effect->get_parameter(name))->get_value();
    }
    // Sorted so that comparisons with expected vectors do not depend on the order in which the
    // directory yields its entries.
    std::vector<std::string> listing() {
        std::vector<std::string> names;
        for (auto const& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    effect_instance fx;
    std::unique_ptr<preset_manager> presets;
    std::string folder;
};

TEST_F(PresetFiles, FolderIsSharedAndUnderTheCommonDirectory) {
    // The folder is fixed relative to temp_home(), so every effect in the same environment finds
    // the same presets.
    EXPECT_EQ(folder, temp_home() + "/Orvanta/Plugin Presets/Sorvane");
    EXPECT_TRUE(fs::is_directory(folder));
    // A second effect's manager reports the same folder: presets saved by one instance are visible
    // to the other.
    auto other = make_effect();
    EXPECT_EQ(preset_manager(other.effect).get_preset_folder(), folder);
    // A preset's file is the folder, a slash, the name and ".json"; the name itself is used as
    // given.
    EXPECT_EQ(presets->get_preset_path("Warm"), folder + "/Warm.json");
}

TEST_F(PresetFiles, SavedTextStartsWithNameVersionAndParametersInOrder) {
    ASSERT_EQ(presets->save_preset("Warm", false), preset_manager::preset_written);
    std::string const text = read_text(folder + "/Warm.json");
    std::vector<std::string> lines;
    // Collects exactly the first sixteen text lines; the assertion fails if the saved text has
    // fewer line breaks than that.
    for (std::size_t at = 0; lines.size() < 16;) {
        std::size_t const nl = text.find('\n', at);
        ASSERT_NE(nl, std::string::npos);
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    // Entries are 0-based indexes of text lines; the text lines at index 5 and 11 are left
    // unchecked, and a failure reports the 1-based number.
    struct {
        std::size_t line;
        std::string text;
    } const expected[] = {
        {0, "{"},
        {1, "\t\"plugin_name\":\"Sorvane\","},
        {2, "\t\"plugin_version\":\"1.3.0\","},
        {3, "\t\"parameter_count\":6,"},
        {4, "\t\"parameters\":["},
        {6, "\t\t\"param_name\":\"Global Bypass\","},
        {7, "\t\t\"param_id\":" + std::to_string(uid_from_name("Global Bypass")) + ","},
        {8, "\t\t\"param_type\":\"boolean\","},
        {9, "\t\t\"param_value\":false"},
        {10, "\t},"},
        {12, "\t\t\"param_name\":\"Angle\","},
        {13, "\t\t\"param_id\":" + std::to_string(uid_from_name("Angle")) + ","},
        {14, "\t\t\"param_type\":\"continuous\","},
        {15, "\t\t\"param_value\":0.000000"},
    };
    for (auto const& e : expected) EXPECT_EQ(lines[e.line], e.text) << "line " << e.line + 1;
    // The size entry must come directly before the state array, which starts with the same four
    // header values that later cases edit.
    std::string const size = "\t\"plugin_state_size\":" + std::to_string(fx.effect->get_state_size()) + ",\n";
    EXPECT_NE(text.find(size + "\t\"plugin_state\":[115,49,118,99,"), std::string::npos);
    // After the state's closing bracket come the LUT fields: an edge length of 32 and a point list
    // whose first three values are zero.
    EXPECT_NE(text.find("],\n\t\"lut_edge_length\":32,\n\t\"lut_points\":[0.000000,0.000000,0.000000,"),
              std::string::npos);
    // The text ends with a newline and the closing brace, with no line break after it.
    EXPECT_EQ(text.substr(text.size() - 2), "\n}");
}

TEST_F(PresetFiles, ExistingFileIsKeptUntilOverwriteIsConfirmed) {
    set("Angle", 10);
    ASSERT_EQ(presets->save_preset("Warm", false), preset_manager::preset_written);
    std::string const first = read_text(folder + "/Warm.json");
    set("Angle", 20);
    // Without overwrite an existing file is reported as preset_exists and left byte for byte as it
    // was, although Angle has changed from 10 to 20.
    EXPECT_EQ(presets->save_preset("Warm", false), preset_manager::preset_exists);
    EXPECT_EQ(read_text(folder + "/Warm.json"), first);
    // With overwrite the file is replaced, and the new Angle makes its text differ from the first
    // save.
    EXPECT_EQ(presets->save_preset("Warm", true), preset_manager::preset_written);
    EXPECT_NE(read_text(folder + "/Warm.json"), first);
    EXPECT_EQ(listing(), std::vector<std::string>{"Warm.json"});  // no temporary left
}

TEST_F(PresetFiles, PresetSavedByOneComponentLoadsIntoAnother) {
    struct {
        char const* name;
        float value;
    } const values[] = {{"Angle", 123.5f}, {"Strength", 42.25f}, {"Hue", 150}, {"Chroma", 12.5f}, {"Luminance", 199}};
    for (auto const& v : values) set(v.name, v.value);
    // Bypass is set on its own, outside the continuous parameters, and checked after loading.
    fx.effect->set_bypass(true);
    ASSERT_EQ(presets->save_preset("Look", false), preset_manager::preset_written);

    auto other = make_effect();
    preset_manager other_presets(other.effect);
    std::string const path = other_presets.get_preset_path("Look");
    std::string reason;
    // A state the second component would refuse is reported here, and its reason is printed on
    // failure.
    EXPECT_FALSE(other_presets.is_preset_state_rejected(path, reason)) << reason;
    ASSERT_TRUE(other_presets.load_preset(path));
    for (auto const& v : values) {
        EXPECT_EQ(std::dynamic_pointer_cast<cparameter_continuous_v1>(other.effect->get_parameter(v.name))->get_value(),
                  v.value)
            << v.name;
    }
    EXPECT_TRUE(other.effect->get_bypass());
    // Beyond the chosen parameters, the second effect's whole state must equal the first one's.
    EXPECT_EQ(other.effect->get_state(), fx.effect->get_state());
}

// A component of every parameter type, with names that need escaping.
void mixed_parameters(test_component& c) {
    // The quote and the backslash in these names must be escaped in the JSON text for the file to
    // read back; the order of the calls gives the indexes 0 to 3 used below.
    c.add<cparameter_boolean_v1>("On \"now\"", false);
    c.add<cparameter_integral_v1>("Steps \\ count", -10, 10, 0);
    c.add<cparameter_continuous_v1>("Gain", 0.0f, 2.0f, 1.0f);
    // The colour's four values are given in the order a, r, g, b, as the checks of tint after
    // loading show.
    c.add<cparameter_color_v1>("Tint", param_argb{1, 0, 0, 0});
}

TEST_F(PresetFiles, EveryParameterTypeIsSetFromTheListBeforeTheState) {
    auto a = make_attached(mixed_parameters);
    auto b = make_attached(mixed_parameters);
    // Each value differs from its default (false, 0, 1.0 and the initial colour), so a value that
    // was not restored shows up below.
    std::dynamic_pointer_cast<cparameter_boolean_v1>(a.component->get_parameter(0))->set_value(true, false);
    std::dynamic_pointer_cast<cparameter_integral_v1>(a.component->get_parameter(1))->set_value(-7, false);
    std::dynamic_pointer_cast<cparameter_continuous_v1>(a.component->get_parameter(2))->set_value(0.125f, false);
    std::dynamic_pointer_cast<cparameter_color_v1>(a.component->get_parameter(3))
        ->set_value(param_argb{0.5f, 0.25f, 0.75f, 1.0f}, false);
    // Both components are built by the same function, so their parameter lists match index for
    // index.
    preset_manager pa(a.component), pb(b.component);
    ASSERT_EQ(pa.save_preset("Mixed", false), preset_manager::preset_written);
    std::string const path = pa.get_preset_path("Mixed");

    // Without its state the file would be refused; with the state's bytes
    // damaged to a neutral record count the list alone decides the values.
    std::string text = read_text(path);
    // 16 is the length of "\"plugin_state\":[", so from points at the first state value.
    auto const from = text.find("\"plugin_state\":[") + 16;
    // "s1vc", record count 0 and one spare byte: a state that sets nothing.
    std::string const empty_state = "115,49,118,99,0,0,0,0,0";
    // Replaces everything between the opening and the closing bracket with the nine values.
    text.replace(from, text.find(']', from) - from, empty_state);
    // 20 is the length of "\"plugin_state_size\":"; the size is set to 9 to match the nine values
    // written above.
    auto const size_at = text.find("\"plugin_state_size\":") + 20;
    text.replace(size_at, text.find(',', size_at) - size_at, "9");
    ASSERT_TRUE(write_text(path, text));

    // The load succeeds and, since the state sets nothing, every value checked below can only have
    // come from the parameter list.
    ASSERT_TRUE(pb.load_preset(path));
    EXPECT_TRUE(std::dynamic_pointer_cast<cparameter_boolean_v1>(b.component->get_parameter(0))->get_value());
    EXPECT_EQ(std::dynamic_pointer_cast<cparameter_integral_v1>(b.component->get_parameter(1))->get_value(), -7);
    EXPECT_EQ(std::dynamic_pointer_cast<cparameter_continuous_v1>(b.component->get_parameter(2))->get_value(), 0.125f);
    auto const tint = std::dynamic_pointer_cast<cparameter_color_v1>(b.component->get_parameter(3))->get_value();
    EXPECT_EQ(tint.a, 0.5f);
    EXPECT_EQ(tint.r, 0.25f);
    EXPECT_EQ(tint.g, 0.75f);
    EXPECT_EQ(tint.b, 1.0f);
}

TEST_F(PresetFiles, FileWrittenWithoutEscapingStillLoads) {
    // The layout older versions wrote, with plain names.
    auto c = make_attached([](test_component& t) { t.add<cparameter_continuous_v1>("Gain", 0.0f, 2.0f, 1.0f); });
    // The old layout: one parameter, no escaping, and no LUT fields after the state, which the
    // loader must still accept.
    std::string const text = "{\n\t\"plugin_name\":\"Sorvane\",\n\t\"plugin_version\":\"1.3.0\",\n"
                             "\t\"parameter_count\":1,\n\t\"parameters\":[\n\t{\n\t\t\"param_name\":\"Gain\",\n"
                             "\t\t\"param_id\":" +
                             std::to_string(uid_from_name("Gain")) +
                             ",\n\t\t\"param_type\":\"continuous\",\n\t\t\"param_value\":1.750000\n\t}\n\t],\n"
                             "\t\"plugin_state_size\":9,\n\t\"plugin_state\":[115,49,118,99,0,0,0,0,0]\n}";
    std::string const path = folder + "/Old.json";
    ASSERT_TRUE(write_text(path, text));
    preset_manager p(c.component);
    ASSERT_TRUE(p.load_preset(path));
    // The text's 1.750000 must arrive as exactly 1.75f.
    EXPECT_EQ(std::dynamic_pointer_cast<cparameter_continuous_v1>(c.component->get_parameter(0))->get_value(), 1.75f);
}

// One damage of a saved preset per case. None of them is applied, and none
// changes anything (parameters, theme, state).
struct refusal_case {
    // Lets gtest print a case by its label in failure messages instead of dumping its bytes.
    friend void PrintTo(refusal_case const& c, std::ostream* os) { *os << c.label; }
    char const* label;
    std::function<void(std::string&)> damage;
    bool rejected;  // what is_preset_state_rejected answers
};

// Runs the PresetFiles fixture once per refusal_case, which each test reads with GetParam().
class PresetRefusal : public PresetFiles, public ::testing::WithParamInterface<refusal_case> {};

// Cuts out the text between "plugin_state":[ and the next closing bracket, lets edit change that
// comma list, and puts the result back in the same place; the text is expected to contain the key.
void replace_state_bytes(std::string& text, std::function<void(std::string& bytes)> edit) {
    auto const from = text.find("\"plugin_state\":[") + 16;
    std::string bytes = text.substr(from, text.find(']', from) - from);
    edit(bytes);
    text.replace(from, text.find(']', from) - from, bytes);
}

// Rewrites the four byte values from element `offset` of a comma list.
std::string with_theme_uid(std::string bytes, std::size_t offset, uint32_t id) {
    std::size_t at = 0;
    // Steps past offset commas to reach element offset: for offset 2 in "a,b,c,d,e,f,g" at points
    // at c.
    for (std::size_t i = 0; i < offset; ++i) at = bytes.find(',', at) + 1;
    std::size_t end = at;
    // The end lies just after the fourth comma from there, so the four replaced values must be
    // followed by at least one more element.
    for (int i = 0; i < 4; ++i) end = bytes.find(',', end) + 1;
    std::string values;
    // Writes the id low byte first: 0x01020304 becomes "4,3,2,1,".
    for (int i = 0; i < 4; ++i) values += std::to_string((id >> (8 * i)) & 0xff) + ",";
    bytes.replace(at, end - at, values);
    return bytes;
}

TEST_P(PresetRefusal, ChangesNothing) {
    set("Angle", 90);
    set("Hue", 50);
    // Angle 90 and Hue 50 are saved, then set to 270 and 180, so any part of the damaged preset
    // that got applied would show below.
    ASSERT_EQ(presets->save_preset("P", false), preset_manager::preset_written);
    std::string const path = folder + "/P.json";
    std::string text = read_text(path);
    // Each case damages the saved text in its own way before it is written back.
    GetParam().damage(text);
    ASSERT_TRUE(write_text(path, text));

    set("Angle", 270);
    set("Hue", 180);
    // The state is copied before the attempt, so the final comparison sees any change the load
    // made.
    auto const before = fx.effect->get_state();
    std::string reason;
    EXPECT_EQ(presets->is_preset_state_rejected(path, reason), GetParam().rejected) << reason;
    // The reason is filled exactly when the state is rejected and left empty for the damages
    // refused elsewhere.
    EXPECT_EQ(!reason.empty(), GetParam().rejected);
    EXPECT_FALSE(presets->is_preset_loadable(path));  // found before anything is applied
    // The load must fail and leave the values set after saving.
    EXPECT_FALSE(presets->load_preset(path));
    EXPECT_EQ(get("Angle"), 270.0f);
    EXPECT_EQ(get("Hue"), 180.0f);
    EXPECT_TRUE(fx.effect->get_state() == before);
}

// The rejected flag is true only for the damages the component's own state check refuses (header,
// record count, theme); the other damages are refused while the preset manager reads the file, and
// is_preset_state_rejected answers false for them.
INSTANTIATE_TEST_SUITE_P(
    Damage, PresetRefusal,
    ::testing::Values(
        refusal_case{"state_one_short",
                     [](std::string& t) { replace_state_bytes(t, [](std::string& b) { b.erase(b.rfind(',')); }); },
                     false},
        refusal_case{"state_value_256",
                     [](std::string& t) { replace_state_bytes(t, [](std::string& b) { b.replace(0, 3, "256"); }); },
                     false},
        refusal_case{"state_value_minus_1",
                     [](std::string& t) { replace_state_bytes(t, [](std::string& b) { b.replace(0, 3, "-1"); }); },
                     false},
        refusal_case{"other_plugin_name",
                     [](std::string& t) { t.replace(t.find("Sorvane"), 7, "Other"); }, false},
        refusal_case{"parameter_count_one_high",
                     [](std::string& t) { t.replace(t.find("\"parameter_count\":6"), 19, "\"parameter_count\":7"); },
                     false},
        refusal_case{"parameters_missing",
                     [](std::string& t) { t.replace(t.find("\"parameters\""), 12, "\"parameterz\""); }, false},
        refusal_case{"not_json", [](std::string& t) { t.resize(t.size() / 2); }, false},
        refusal_case{"state_header_damaged",
                     // "s1vc" -> "t1vc": set_state would refuse it, so the
                     // check before anything is applied refuses it too.
                     [](std::string& t) { replace_state_bytes(t, [](std::string& b) { b.replace(0, 3, "116"); }); },
                     true},
        refusal_case{"state_record_count_negative",
                     [](std::string& t) {
                         // Walks past seven commas to the eighth value; 128 there sets the top bit
                         // of the count, which the case treats as a negative record count.
                         replace_state_bytes(t, [](std::string& b) {
                             std::size_t at = 0;
                             for (int i = 0; i < 7; ++i) at = b.find(',', at) + 1;
                             b.replace(at, b.find(',', at) - at, "128");  // count's top byte
                         });
                     },
                     true},
        refusal_case{"theme_not_available",
                     [](std::string& t) {
                         replace_state_bytes(t, [](std::string& b) {
                             // A separate effect supplies the offset, as the damage function has
                             // no access to the fixture; the uid goes to element offset + 9.
                             auto probe = make_effect();
                             b = with_theme_uid(b, probe.effect->theme_flag_offset() + 1 + 8, 0x7e57beefu);
                         });
                     },
                     true}),
    [](auto const& info) { return std::string(info.param.label); });

TEST_F(PresetFiles, ThemeNotAvailableGivesTheComponentsReason) {
    ASSERT_EQ(presets->save_preset("T", false), preset_manager::preset_written);
    std::string const path = folder + "/T.json";
    std::string text = read_text(path);
    // The same damage as the theme_not_available case, with the fixture's own effect supplying the
    // offset.
    replace_state_bytes(text, [this](std::string& b) {
        b = with_theme_uid(b, fx.effect->theme_flag_offset() + 1 + 8, 0x7e57beefu);
    });
    ASSERT_TRUE(write_text(path, text));
    std::string reason;
    ASSERT_TRUE(presets->is_preset_state_rejected(path, reason));
    // The reason is the component's own text, recognised by this phrase.
    EXPECT_NE(reason.find("which is not available"), std::string::npos) << reason;
}

// Only names ending in lowercase ".json" with something before it count, sorted by bytes: "A" and
// "B" come before "a", "1" before "Grün"; ".json" alone, "x.JSON", "a.json.bak" and "b.jsonx" give
// nothing, and an empty list gives an empty list.
TEST(PresetMenuNames, OnlyFilesEndingInJsonSortedByBytes) {
    struct {
        std::vector<std::string> files;
        std::vector<std::string> names;
    } const cases[] = {
        {{"B.json", "a.json", "A.json", "notes.txt"}, {"A", "B", "a"}},
        {{"a.json.bak", "a.json", "x.JSON", ".json", "b.jsonx", "Warm.json"}, {"Warm", "a"}},
        {{"Grün.json", "Z z.json", "1.json"}, {"1", "Grün", "Z z"}},
        {{}, {}},
    };
    for (auto const& c : cases) EXPECT_EQ(preset_manager::preset_names_from_files(c.files), c.names);
}

TEST_F(PresetFiles, NamesThatAreNoFileNameAreRefusedAndWriteNothing) {
    // The last name is built with its length so the NUL byte stays inside the string instead of
    // ending it.
    for (std::string name : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                             std::string("../escape"), std::string("/"), std::string("nul\0byte", 8)}) {
        EXPECT_FALSE(preset_manager::is_valid_preset_name(name)) << name;
        // Even with overwrite allowed, a refused name writes nothing.
        EXPECT_EQ(presets->save_preset(name, true), preset_manager::preset_not_written) << name;
    }
    EXPECT_TRUE(listing().empty());
    // "../escape" created no file beside the folder, and "a/b" created no subfolder.
    EXPECT_FALSE(fs::exists(fs::path(folder).parent_path() / "escape.json"));
    EXPECT_FALSE(fs::exists(fs::path(folder) / "a"));
    // Accepted names may hold spaces, quotes, backslashes and leading dots; "x.json" gets ".json"
    // appended and is saved as x.json.json.
    for (std::string name : {"with space", "Grün & \"quoted\"", "back\\slash", "...", ".hidden", "x.json"}) {
        EXPECT_TRUE(preset_manager::is_valid_preset_name(name)) << name;
        EXPECT_EQ(presets->save_preset(name, false), preset_manager::preset_written) << name;
        // Each accepted name must also load back through its own path.
        EXPECT_TRUE(presets->load_preset(presets->get_preset_path(name))) << name;
    }
}

TEST_F(PresetFiles, DeleteRemovesOnlyThatPreset) {
    ASSERT_EQ(presets->save_preset("a", false), preset_manager::preset_written);
    ASSERT_EQ(presets->save_preset("b", false), preset_manager::preset_written);
    // The missing name and ".." remove nothing; only a.json goes.
    presets->delete_preset("a");
    presets->delete_preset("missing");
    presets->delete_preset("..");
    EXPECT_EQ(listing(), std::vector<std::string>{"b.json"});
}

// A write that fails half-way (file size limit, as on a full disk) keeps the
// old preset byte for byte and leaves no temporary behind.
TEST_F(PresetFiles, FailedWriteKeepsTheOldFile) {
    ASSERT_EQ(presets->save_preset("Keep", false), preset_manager::preset_written);
    std::string const path = folder + "/Keep.json";
    std::string const old = read_text(path);
    set("Angle", 45);

    // The current file size limit is kept to be restored right after the save.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    auto const old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // A soft limit of 1 MiB: the save is expected to fail once its new file passes that size,
    // while the old file stays.
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int const result = presets->save_preset("Keep", true);
    // Limit and handler are restored before any check, so a failing assertion cannot leave them in
    // place for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);

    EXPECT_EQ(result, preset_manager::preset_not_written);
    // Byte for byte the old text, although Angle changed to 45 before the attempt.
    EXPECT_TRUE(read_text(path) == old);
    EXPECT_EQ(listing(), std::vector<std::string>{"Keep.json"});
}

// The temporary of a save has a short name of its own: every name whose file
// fits the file system (255 bytes) can be saved; longer ones are refused with
// the system's reason and leave the folder as it was.
TEST_F(PresetFiles, LongNamesSaveWhenTheirFileFits) {
    // 250 characters plus ".json" make 255 bytes, which still fits; 251 make 256 and are refused,
    // as are 300.
    struct {
        std::size_t length;
        bool written;
    } const cases[] = {{250, true}, {251, false}, {300, false}};
    for (auto const& c : cases) {
        std::string const name(c.length, 'n');
        // Taken per case so each case is compared with the folder as it was before it.
        auto const before = listing();
        std::string reason;
        // The optional third argument receives the system's reason when the write fails.
        EXPECT_EQ(presets->save_preset(name, false, &reason) == preset_manager::preset_written, c.written)
            << c.length;
        if (c.written) {
            EXPECT_TRUE(presets->load_preset(presets->get_preset_path(name))) << c.length;
            // Removed so the folder matches its state before this case.
            fs::remove(presets->get_preset_path(name));
        } else {
            EXPECT_NE(reason.find("File name too long"), std::string::npos) << c.length << ": " << reason;
        }
        EXPECT_EQ(listing(), before) << c.length;
    }
}

TEST_F(PresetFiles, DeleteThatFailsSaysWhy) {
    // A folder with something inside takes the preset's file name, so deleting it fails.
    fs::create_directories(folder + "/D.json/inside");  // unlink refuses a folder
    std::string reason;
    EXPECT_FALSE(presets->delete_preset("D", &reason));
    // The reason names the file that could not be removed.
    EXPECT_NE(reason.find("D.json"), std::string::npos) << reason;
    EXPECT_TRUE(presets->delete_preset("missing", &reason));  // gone already
}

// Saves killed half-way leave temporaries: those that presets are written
// through (either form) and that nobody wrote for a day go at the first
// listing; fresh ones, links, and other files with a temporary's ending
// stay.
TEST_F(PresetFiles, StaleTemporariesGoAtTheFirstListing) {
    // Only old files named ".tmp-" or "<name>.json.tmp-" followed by sixteen lowercase hex digits
    // are removed; uppercase digits, ".JSON", an empty name before ".json", another ending or a
    // fresh time keep a file.
    struct {
        char const* name;
        bool old;
        bool removed;
    } const rows[] = {
        {".tmp-0123456789abcdef", true, true},
        {"Warm.json.tmp-0123456789abcdef", true, true},
        {".tmp-fedcba9876543210", false, false},
        {"Cool.json.tmp-fedcba9876543210", false, false},
        {"Warm.json", true, false},
        {"notes.tmp-0123", true, false},
        {".tmp-0123456789ABCDEF", true, false},
        {"Warm.json.tmp-0123456789ABCDEF", true, false},
        {"Holiday photo.jpg.tmp-2024121409300000", true, false},
        {"Warm.JSON.tmp-0123456789abcdef", true, false},
        {".json.tmp-0123456789abcdef", true, false},
        {"Warm.json.bak.tmp-0123456789abcdef", true, false},
    };
    // 48 hours back is past the one day after which a temporary counts as stale.
    auto const two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (auto const& r : rows) {
        ASSERT_TRUE(write_text(folder + "/" + r.name, "{}"));
        if (r.old) fs::last_write_time(folder + "/" + r.name, two_days_ago);
    }
    // A file outside the folder, also made old, is linked in under a temporary's name; the link
    // must stay and its target keep its text.
    std::string const outside = temp_home() + "/outside";
    ASSERT_TRUE(write_text(outside, "kept"));
    fs::last_write_time(outside, two_days_ago);
    fs::create_symlink(outside, folder + "/.tmp-00000000000000aa");

    std::vector<std::string> names;
    // The listing is what runs the cleanup, and only Warm.json counts as a preset.
    ASSERT_TRUE(presets->list_preset_names(names));
    EXPECT_EQ(names, std::vector<std::string>{"Warm"});
    for (auto const& r : rows) EXPECT_EQ(fs::exists(folder + "/" + r.name), !r.removed) << r.name;
    EXPECT_TRUE(fs::is_symlink(folder + "/.tmp-00000000000000aa"));
    EXPECT_EQ(read_text(outside), "kept");
}

// A file larger than any preset is refused by its size before it is read:
// a sparse 500 MB file costs no memory. Up to the limit a preset (padded by
// hand) still loads.
TEST_F(PresetFiles, OversizedFileIsRefusedUnread) {
    ASSERT_EQ(presets->save_preset("Pad", false), preset_manager::preset_written);
    std::string const path = folder + "/Pad.json";
    std::string const text = read_text(path);
    // The limit must leave room for a real preset more than twice over, so the padding below is
    // mostly spaces.
    ASSERT_LT(text.size() * 2, preset_manager::max_preset_file_size);
    for (std::size_t size : {preset_manager::max_preset_file_size, preset_manager::max_preset_file_size + 1}) {
        std::string padded = text;
        // Spaces after the closing brace keep the JSON valid; at exactly max_preset_file_size
        // bytes the file loads, at one byte more it does not.
        padded.resize(size, ' ');
        ASSERT_TRUE(write_text(path, padded));
        bool const fits = size <= preset_manager::max_preset_file_size;
        EXPECT_EQ(presets->is_preset_loadable(path), fits) << size;
        EXPECT_EQ(presets->load_preset(path), fits) << size;
    }

    // An empty file grown by resize_file to 500 MiB (500 << 20 = 524288000 bytes) holds no written
    // data.
    std::string const huge = folder + "/Huge.json";
    {
        std::ofstream f(huge);
    }
    fs::resize_file(huge, std::size_t(500) << 20);
    struct rusage before {}, after {};
    getrusage(RUSAGE_SELF, &before);
    std::string reason;
    // The oversized file is no rejected state: it is refused by its size, so this check answers
    // false.
    EXPECT_FALSE(presets->is_preset_state_rejected(huge, reason));
    EXPECT_FALSE(presets->is_preset_loadable(huge));
    EXPECT_FALSE(presets->load_preset(huge));
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss counts kilobytes on Linux, so the peak may grow by less than 100 MiB; reading the
    // whole 500 MiB file would exceed that.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024) << "peak grew by " << after.ru_maxrss - before.ru_maxrss
                                                              << " KiB";
}

// The parameter list and the state of a preset disagree: the state is
// applied last and decides.
TEST_F(PresetFiles, StateDecidesOverTheParameterList) {
    set("Angle", 90);
    ASSERT_EQ(presets->save_preset("Both", false), preset_manager::preset_written);
    std::string const path = folder + "/Both.json";
    std::string text = read_text(path);
    // The state still holds Angle 90; only the value in the list is changed to 10.
    auto const at = text.find("\"param_value\":90.000000");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 24, "\"param_value\":10.000000");
    ASSERT_TRUE(write_text(path, text));
    set("Angle", 200);
    ASSERT_TRUE(presets->load_preset(path));
    // 90, not 10: the state is applied after the list and wins.
    EXPECT_EQ(get("Angle"), 90.0f);
}

// A German numeric locale: the C library would write "100,000000".
TEST_F(PresetFiles, GermanLocaleWritesTheSameText) {
    set("Hue", 150.5f);
    // The text saved in the default locale, used as the reference.
    ASSERT_EQ(presets->save_preset("C", false), preset_manager::preset_written);
    std::string const c_text = read_text(folder + "/C.json");

    // The locale's name is copied because the pointer setlocale returns may be overwritten by the
    // next call.
    std::string const saved = std::setlocale(LC_ALL, nullptr);
    char const* german = std::setlocale(LC_ALL, "de_DE.UTF-8");
    std::string locales;
    if (!german) {
        // No German locale installed: build one for this test.
        locales = temp_home() + "/locales";
        fs::create_directories(locales);
        // localedef compiles the German locale into the test's own folder; its output is
        // discarded.
        std::string const command = "localedef -i de_DE -f UTF-8 '" + locales + "/de_DE.UTF-8' >/dev/null 2>&1";
        // A non-zero exit still counts when the compiled locale exists; LOCPATH then makes the C
        // library look in that folder.
        if (std::system(command.c_str()) == 0 || fs::exists(locales + "/de_DE.UTF-8")) {
            setenv("LOCPATH", locales.c_str(), 1);
            german = std::setlocale(LC_ALL, "de_DE.UTF-8");
        }
    }
    // Without any German locale the test is skipped rather than failed.
    if (!german) GTEST_SKIP() << "no German locale can be had";
    char probe[32];
    std::snprintf(probe, sizeof probe, "%f", 100.0);
    EXPECT_STREQ(probe, "100,000000");  // the locale is really in force

    // Save and load run while the German locale is in force; their results are checked only after
    // it is restored.
    int const result = presets->save_preset("D", false);
    bool const loaded = presets->load_preset(folder + "/D.json");
    // Restored before any assertion so that a failure cannot leave the locale or LOCPATH set for
    // later tests.
    std::setlocale(LC_ALL, saved.c_str());
    if (!locales.empty()) unsetenv("LOCPATH");

    ASSERT_EQ(result, preset_manager::preset_written);
    // Identical to the text saved in the C locale, so numbers are written with a point, and Hue
    // 150.5 reads back exactly.
    EXPECT_TRUE(read_text(folder + "/D.json") == c_text);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(get("Hue"), 150.5f);
}

}  // namespace
}  // namespace ov1::testing
