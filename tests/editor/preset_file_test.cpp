// The preset reader and writer on their own: what the reader keeps of valid
// and damaged texts, the writer's escaping and number forms, and a run of
// randomly damaged texts through the reader.
#include "editor/preset_file.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

namespace ov1 {
namespace {

// Object prefix holding one continuous parameter with id 7 and value 1.5, left open after a
// trailing comma so each case appends its own state members and the closing brace.
std::string const one_param =
    R"({"plugin_name":"S","parameter_count":1,"parameters":[{"param_name":"A","param_id":7,)"
    R"("param_type":"continuous","param_value":1.5}],)";

// Expected outcome of reading one text; the fields follow the brace order of the cases below, and
// parameters_kept is compared with the size of the reader's parameters list.
struct reader_case {
    // Lets gtest name a failing case by its label instead of dumping the struct's bytes.
    friend void PrintTo(reader_case const& c, std::ostream* os) { *os << c.label; }
    char const* label;
    std::string text;
    bool parsed;
    bool parameters_valid;
    std::size_t parameters_kept;
    bool state_valid;
    std::vector<uint8_t> state;
};

class PresetReader : public ::testing::TestWithParam<reader_case> {};

// Reads on a thread with a small stack, as a host's worker thread may have:
// nesting must not cost stack.
preset_contents read_on_small_stack(std::string const& text) {
    // The thread function takes one void*, so the input pointer and the result slot travel
    // together in j, which lives on this stack and is read only after the join.
    struct job {
        std::string const* text;
        preset_contents result;
    } j{&text, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 256 KiB of stack: the deep(100000) and million-bracket cases would exhaust this if the
    // reader used stack for each nesting level.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    // A captureless lambda converts to the plain function pointer that pthread_create takes.
    auto run = [](void* p) -> void* {
        auto* jj = static_cast<job*>(p);
        jj->result = read_preset_text(*jj->text);
        return nullptr;
    };
    EXPECT_EQ(pthread_create(&thread, &attr, run, &j), 0);
    // Joining first makes the thread's write to j.result visible before it is copied out.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return j.result;
}

TEST_P(PresetReader, KeepsWhatTheLoadersLookAt) {
    auto const& c = GetParam();
    preset_contents const r = read_on_small_stack(c.text);
    EXPECT_EQ(r.parsed, c.parsed) << r.error;
    // A nonempty error text must go with exactly the failed parses.
    EXPECT_EQ(r.error.empty(), c.parsed);
    EXPECT_EQ(r.parameters_valid, c.parameters_valid);
    EXPECT_EQ(r.parameters.size(), c.parameters_kept);
    EXPECT_EQ(r.state_valid, c.state_valid);
    EXPECT_EQ(r.state, c.state);
}

// deep(n) gives n opening brackets followed by n closing ones, so the result is valid JSON nested
// n levels deep; for example, deep(2) is "[[]]".
std::string deep(std::size_t n) { return std::string(n, '[') + std::string(n, ']'); }

// The damaged-state cases keep the parameters but clear the state, while a wrong parameter_count
// clears all parameters. Duplicate state keys keep the first, elements that are not objects count
// toward parameter_count without being kept, and lines starting with // are accepted. Each test
// name is the case's label.
INSTANTIATE_TEST_SUITE_P(
    Texts, PresetReader,
    ::testing::Values(
        reader_case{"valid", one_param + R"("plugin_state_size":3,"plugin_state":[0,128,255]})", true, true, 1, true,
                    {0, 128, 255}},
        reader_case{"state_one_short", one_param + R"("plugin_state_size":3,"plugin_state":[0,128]})", true, true, 1,
                    false, {}},
        reader_case{"state_one_long", one_param + R"("plugin_state_size":1,"plugin_state":[0,128]})", true, true, 1,
                    false, {}},
        reader_case{"byte_256", one_param + R"("plugin_state_size":2,"plugin_state":[0,256]})", true, true, 1, false,
                    {}},
        reader_case{"byte_minus_1", one_param + R"("plugin_state_size":2,"plugin_state":[-1,0]})", true, true, 1,
                    false, {}},
        reader_case{"byte_fraction", one_param + R"("plugin_state_size":1,"plugin_state":[1.0]})", true, true, 1,
                    false, {}},
        reader_case{"byte_nested", one_param + R"("plugin_state_size":1,"plugin_state":[[1]]})", true, true, 1, false,
                    {}},
        reader_case{"size_zero", one_param + R"("plugin_state_size":0,"plugin_state":[]})", true, true, 1, false, {}},
        reader_case{"size_text", one_param + R"("plugin_state_size":"1","plugin_state":[1]})", true, true, 1, false,
                    {}},
        reader_case{"state_first_of_two", one_param + R"("plugin_state_size":1,"plugin_state":[4],"plugin_state":[5]})",
                    true, true, 1, true, {4}},
        reader_case{"count_too_high",
                    R"({"parameter_count":2,"parameters":[{"param_name":"A","param_id":7,"param_type":"x"}]})", true,
                    false, 0, false, {}},
        reader_case{"count_fraction",
                    R"({"parameter_count":1.0,"parameters":[{"param_name":"A","param_id":7,"param_type":"x"}]})",
                    true, false, 0, false, {}},
        reader_case{"element_not_object_counts",
                    R"({"parameter_count":2,"parameters":[5,{"param_name":"A","param_id":7,"param_type":"x"}]})",
                    true, true, 1, false, {}},
        reader_case{"element_without_id",
                    R"({"parameter_count":1,"parameters":[{"param_name":"A","param_type":"x"}]})", true, true, 0,
                    false, {}},
        reader_case{"id_above_32_bits",
                    R"({"parameter_count":1,"parameters":[{"param_name":"A","param_id":4294967296,"param_type":"x"}]})",
                    true, true, 0, false, {}},
        reader_case{"id_largest",
                    R"({"parameter_count":1,"parameters":[{"param_name":"A","param_id":4294967295,"param_type":"x"}]})",
                    true, true, 1, false, {}},
        reader_case{"name_not_string",
                    R"({"parameter_count":1,"parameters":[{"param_name":1,"param_id":1,"param_type":"x"}]})", true,
                    true, 0, false, {}},
        reader_case{"root_array", "[1,2,3]", true, false, 0, false, {}},
        reader_case{"deep_nesting_elsewhere",
                    one_param + R"("x":)" + deep(100000) + R"(,"plugin_state_size":1,"plugin_state":[9]})", true,
                    true, 1, true, {9}},
        reader_case{"comment_line", "{\n\t// NOTE\n\t\"plugin_state_size\":1,\"plugin_state\":[3]}", true, false, 0,
                    true, {3}},
        reader_case{"truncated", one_param + R"("plugin_state_size":3,"plugin_state":[0,1)", false, false, 0, false,
                    {}},
        reader_case{"unclosed_deep_nesting", std::string(1000000, '['), false, false, 0, false, {}},
        reader_case{"nan_literal", R"({"a":NaN})", false, false, 0, false, {}},
        reader_case{"zero_byte_after_root", std::string("{}\0{}", 5), false, false, 0, false, {}},
        reader_case{"empty", "", false, false, 0, false, {}}),
    [](auto const& info) { return std::string(info.param.label); });

struct form_case {
    char const* label;
    char const* value;  // the text after "param_value": (null: member absent)
    // The form the reader should assign to the value text, which decides which parameter type the
    // loader can fill from it.
    preset_parameter::form form;
    bool fits_int32;
    int32_t integer;
};

class PresetValueForms : public ::testing::TestWithParam<form_case> {};

// Builds a minimal one-parameter object and appends param_value only when the case gives one, so a
// null value tests the absent member.
TEST_P(PresetValueForms, TellTheLoaderWhichTypeFits) {
    auto const& c = GetParam();
    std::string text = R"({"parameter_count":1,"parameters":[{"param_name":"A","param_id":1,"param_type":"t")";
    if (c.value) text += std::string(R"(,"param_value":)") + c.value;
    text += "}]}";
    auto const r = read_preset_text(text);
    ASSERT_EQ(r.parameters.size(), 1u) << r.error;
    auto const& p = r.parameters[0];
    EXPECT_EQ(p.value_form, c.form);
    EXPECT_EQ(p.fits_int32, c.fits_int32);
    // The integer field is checked only when the value fits in 32 bits; otherwise this test does
    // not check it.
    if (c.fits_int32) {
        EXPECT_EQ(p.integer, c.integer);
    }
}

using F = preset_parameter::form;
// Any integer literal gets the integer form, but it fits only within the int32 range: 2147483648
// is one past INT32_MAX. Only an array of exactly four plain numbers counts as a colour; three,
// five, nested or mixed arrays fall to other.
INSTANTIATE_TEST_SUITE_P(Values, PresetValueForms,
                         ::testing::Values(form_case{"fraction", "1.5", F::number, false, 0},
                                           form_case{"integer", "7", F::integer, true, 7},
                                           form_case{"int_min", "-2147483648", F::integer, true, INT32_MIN},
                                           form_case{"above_int32", "2147483648", F::integer, false, 0},
                                           form_case{"above_int64", "18446744073709551615", F::integer, false, 0},
                                           form_case{"literal_true", "true", F::literal_true, false, 0},
                                           form_case{"literal_false", "false", F::literal_false, false, 0},
                                           form_case{"null", "null", F::other, false, 0},
                                           form_case{"text", "\"1\"", F::other, false, 0},
                                           form_case{"four_numbers", "[0.5, 1, 0, 0.25]", F::color, false, 0},
                                           form_case{"three_numbers", "[1,2,3]", F::other, false, 0},
                                           form_case{"five_numbers", "[1,2,3,4,5]", F::other, false, 0},
                                           form_case{"text_inside", "[1,\"2\",3,4]", F::other, false, 0},
                                           form_case{"array_inside", "[[1],2,3,4]", F::other, false, 0},
                                           form_case{"object", "{\"a\":[1,2,3,4]}", F::other, false, 0},
                                           form_case{"absent", nullptr, F::absent, false, 0}),
                         [](auto const& info) { return std::string(info.param.label); });

// The first array element goes to alpha and the remaining three to r, g and b, matching the argb
// field order.
TEST(PresetReader, ColourChannelsInFileOrder) {
    auto const r = read_preset_text(
        R"({"parameter_count":1,"parameters":[{"param_name":"C","param_id":1,"param_type":"color","param_value":[0.5, 1, 0, 0.25]}]})");
    ASSERT_EQ(r.parameters.size(), 1u);
    auto const c = r.parameters[0].color;
    EXPECT_EQ(c.a, 0.5f);
    EXPECT_EQ(c.r, 1.0f);
    EXPECT_EQ(c.g, 0.0f);
    EXPECT_EQ(c.b, 0.25f);
}

// Round trip through writer and reader. The names hold a quote, a backslash, tab and newline,
// control bytes, non-ASCII UTF-8 text and braces, so each must be escaped on writing and restored
// exactly on reading.
TEST(PresetWriter, NamesComeBackUnchangedThroughEscaping) {
    std::vector<uint8_t> const state{1, 2, 3};
    preset_description d;
    d.plugin_name = "Plug \"in\" \\ one";
    d.version = {1, 3, 0, 0};
    for (std::string name : {std::string("quote \" here"), std::string("back\\slash"), std::string("tab\tline\nfeed"),
                             std::string("ctl\x01\x1f", 5), std::string("Grün Größe"), std::string("{en:x}")}) {
        d.parameters.push_back({name, uid_from_name(name), param_type::boolean, {}});
    }
    // The description holds only a pointer to the bytes, so state must outlive the write call.
    d.state = &state;
    auto const r = read_preset_text(write_preset_text(d));
    ASSERT_TRUE(r.parsed) << r.error;
    EXPECT_EQ(r.plugin_name, d.plugin_name);
    ASSERT_EQ(r.parameters.size(), d.parameters.size());
    for (std::size_t i = 0; i < d.parameters.size(); ++i) EXPECT_EQ(r.parameters[i].name, d.parameters[i].name);
    EXPECT_EQ(r.state, state);
}

// append_fixed6 must match printf's "%f" output byte for byte. The list includes negative zero,
// values close to the rounding point of the sixth decimal, a denormal that rounds to 0.000000, and
// FLT_MAX, whose 39 integer digits need the large buffer.
TEST(PresetWriter, FloatsInTheFixedFormOfTheCLocale) {
    // The C library in the C locale is the reference for the %f form.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
    std::mt19937 rng(5);
    std::vector<float> values{0.0f, -0.0f, 100.0f, 0.1f, 1e-7f, 0.0000005f, 0.0000015f, 359.99997f, 1e30f,
                              std::numeric_limits<float>::max(), -123.456f, std::numeric_limits<float>::denorm_min()};
    std::uniform_real_distribution<float> any(-400.0f, 400.0f);
    // The fixed seed makes a failing random value repeat on every run, and the failure message
    // streams that value.
    for (int i = 0; i < 2000; ++i) values.push_back(any(rng));
    for (float v : values) {
        char expected[512];
        std::snprintf(expected, sizeof expected, "%f", double(v));
        std::string got;
        append_fixed6(got, v);
        ASSERT_EQ(got, expected) << v;
    }
    for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        std::string got;
        append_fixed6(got, v);
        // NaN and both infinities are written as 0.000000 rather than printf's nan or inf
        // spellings, keeping the text valid JSON.
        EXPECT_EQ(got, "0.000000");
    }
}

// Checks the exact text written for each type. An integral value is written as a plain integer, a
// colour as four fixed6 numbers, and the none type as "custom" with null under a comment line. The
// state and lut parts end the object.
TEST(PresetWriter, EveryTypeAndTheLutPart) {
    std::vector<uint8_t> const state{0, 255};
    // The single lut point is written as three numbers; its first component is left out, as the
    // expected 0.5, 0.25, 0 shows.
    std::vector<argb_float> const lut{{1, 0.5f, 0.25f, 0.0f}};
    preset_description d;
    d.plugin_name = "S";
    d.version = {1, 3, 0, 0};
    param_union i{}, c{};
    i.i = -42;
    c.c = {1.0f, 0.5f, 0.25f, 0.0f};
    d.parameters = {{"I", 1, param_type::integral, i}, {"C", 2, param_type::color, c}, {"N", 3, param_type::none, {}}};
    d.state = &state;
    d.lut_edge = 1;
    d.lut_points = &lut;
    std::string const text = write_preset_text(d);
    for (char const* piece :
         {"\t\t\"param_type\":\"integral\",\n\t\t\"param_value\":-42\n",
          "\t\t\"param_type\":\"color\",\n\t\t\"param_value\":[1.000000, 0.500000, 0.250000, 0.000000]\n",
          "\t\t// NOTE: Not yet supported\n\t\t\"param_type\":\"custom\",\n\t\t\"param_value\":null\n",
          "\t\"plugin_state_size\":2,\n\t\"plugin_state\":[0,255],\n\t\"lut_edge_length\":1,\n"
          "\t\"lut_points\":[0.500000,0.250000,0.000000]\n}"}) {
        EXPECT_NE(text.find(piece), std::string::npos) << piece;
    }
    // Reading the written text back must succeed despite the comment line, and it must keep all
    // three parameters, including the custom one.
    auto const r = read_preset_text(text);
    ASSERT_TRUE(r.parsed) << r.error;
    EXPECT_TRUE(r.parameters_valid);
    EXPECT_EQ(r.parameters.size(), 3u);
}

// Random damage of a valid text: the reader never crashes, and what it
// reports stays consistent.
TEST(PresetReader, SurvivesRandomDamage) {
    std::vector<uint8_t> state(64);
    // The uint8_t cast keeps i*37 modulo 256; for example, i = 7 gives 259, stored as 3.
    for (std::size_t i = 0; i < state.size(); ++i) state[i] = uint8_t(i * 37);
    preset_description d;
    d.plugin_name = "S";
    param_union f{}, c{};
    f.f = 1.5f;
    c.c = {1, 0, 0, 1};
    d.parameters = {{"A", 7, param_type::continuous, f}, {"C", 8, param_type::color, c}};
    d.state = &state;
    // The valid text is written once, and each round damages a fresh copy of it.
    std::string const valid = write_preset_text(d);
    // Damage characters come from JSON punctuation, digits, number signs, and the letters of the
    // true, false and null literals, so edits often produce text that is almost valid.
    std::string const alphabet = "{}[],:\"\\0123456789-.eE tnulfrase\x00\xff";
    std::mt19937 rng(20261213);
    for (int round = 0; round < 20000; ++round) {
        std::string text = valid;
        int const edits = 1 + int(rng() % 4);
        // Up to four edits run, stopping early once the text has been cut to nothing.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            std::size_t const at = rng() % text.size();
            // Replace one byte, erase one to eight bytes (erase stops at the end), insert one
            // byte, or truncate at the chosen position.
            switch (rng() % 4) {
            case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
            case 1: text.erase(at, 1 + rng() % 8); break;
            case 2: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
            default: text.resize(at); break;
            }
        }
        auto const r = read_preset_text(text);
        if (!r.parsed) {
            ASSERT_FALSE(r.error.empty());
            // A failed parse must report neither validity flag nor a plugin name.
            ASSERT_FALSE(r.parameters_valid || r.state_valid || r.plugin_name);
        }
        // These hold whether or not parsing succeeded: an invalid part is never returned
        // half-filled.
        if (!r.parameters_valid) {
            ASSERT_TRUE(r.parameters.empty());
        }
        if (!r.state_valid) {
            ASSERT_TRUE(r.state.empty());
        }
    }
}

}  // namespace
}  // namespace ov1
