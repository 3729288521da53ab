// Reading ".cube" and ".3dl" files: an asymmetric colour mapping at several
// edge lengths, a table of format variations and damage, and paths, titles
// and host locales that must not matter.
#include "engine/lut_3dl.h"
#include "engine/lut_cube.h"
#include "engine/lut_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <locale>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "tests/support/allocation_probe.h"

namespace {

namespace fs = std::filesystem;
using ov1::argb_float;
using ov1::lut32;

// The mapping every fixture holds: red goes to blue, green to red, blue to
// green, so (r, g, b) becomes (g, b, r).
struct node {
    // Node indices along the red, green and blue input axes, each in 0 to edge - 1.
    std::size_t r, g, b;
};

// The node of value line k: red fastest, or blue fastest.
node node_at(std::size_t k, std::size_t edge, bool red_fastest) {
    // k splits into three base-edge digits, the lowest moving fastest. For edge 3 and k = 5 that
    // gives fast 2, mid 1 and slow 0, so node (2, 1, 0) when red is fastest or (0, 1, 2) when blue
    // is. The .cube fixtures pass red_fastest true and the .3dl fixtures pass false.
    std::size_t const fast = k % edge, mid = (k / edge) % edge, slow = k / (edge * edge);
    return red_fastest ? node{fast, mid, slow} : node{slow, mid, fast};
}

// Value lines for all edge^3 nodes of the mapping, each channel scaled.
std::string values_block(std::size_t edge, bool red_fastest, double scale, char const* separator = " ",
                         char const* eol = "\n", int decimals = 7, double offset = 0.0) {
    // Each line holds the node's green, blue and red positions in that order, each as index /
    // (edge - 1) times scale plus offset. For edge 2 with red fastest, k = 1 is node (1, 0, 0) and
    // prints "0.0000000 0.0000000 1.0000000". With scale 1023 and 0 decimals it prints "0 0 1023".
    // edge must be at least 2, or d is zero.
    std::string out;
    // 128 bytes hold three values at the widest scale, separator and line end used in this file.
    // snprintf would cut a longer line short rather than write past the buffer.
    char line[128];
    std::size_t const count = edge * edge * edge;
    for (std::size_t k = 0; k < count; ++k) {
        node const n = node_at(k, edge, red_fastest);
        double const d = static_cast<double>(edge - 1);
        std::snprintf(line, sizeof line, "%.*f%s%.*f%s%.*f%s", decimals, n.g / d * scale + offset, separator,
                      decimals, n.b / d * scale + offset, separator, decimals, n.r / d * scale + offset, eol);
        out += line;
    }
    return out;
}

// Builds the .3dl input ramp: edge whole numbers from 0 to top, each i * top / (edge - 1) rounded
// half away from zero. Edge 3 gives "0 512 1023", because 511.5 rounds to 512, and edge 2 gives "0
// 1023". edge must be at least 2.
std::string ramp(std::size_t edge, int top = 1023) {
    std::string out;
    for (std::size_t i = 0; i < edge; ++i) {
        if (i) out += ' ';
        out += std::to_string(static_cast<long>(std::lround(static_cast<double>(i) * top / (edge - 1))));
    }
    return out;
}

// A .cube file of the mapping: a title, a size line, then red-fastest value lines in [0, 1].
std::string cube_text(std::size_t edge) {
    return "TITLE \"asymmetric\"\nLUT_3D_SIZE " + std::to_string(edge) + "\n" + values_block(edge, true, 1.0);
}

// Floats under a Mesh header.
std::string threedl_text(std::size_t edge) {
    // The ramp line places the input nodes, and a blank line separates it from the blue-fastest
    // value lines.
    return "3DMESH\nMesh 4 10\n" + ramp(edge) + "\n\n" + values_block(edge, false, 1.0, " ", "\n", 7);
}

// Gives each test a fresh directory named after the running test, so tests share no files.
// Anything an earlier run left there is removed first.
fs::path temp_dir() {
    fs::path const d = fs::temp_directory_path() /
                       (std::string("lut_reader_test_") +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

void write_file(fs::path const& p, std::string const& text) {
    // Binary mode writes '\n' and '\r' exactly as given, so the line-end cases see the bytes they
    // build.
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Every node of the 32-point grid holds the mapping of its own position.
void expect_mapping_on_grid(lut32 const& lut, float tolerance, std::string const& what) {
    // Every mismatch is counted, but only the first three are reported, so a broken table does not
    // flood the log.
    int bad = 0;
    for (std::size_t r = 0; r < 32; ++r)
        for (std::size_t g = 0; g < 32; ++g)
            for (std::size_t b = 0; b < 32; ++b) {
                argb_float const& v = lut[lut32::index(r, g, b)];
                // The expected output at input (r, g, b): red holds the green input, green the
                // blue input and blue the red input, each at its grid value. Alpha must be exactly
                // 1.
                float const er = ov1::grid_value(g), eg = ov1::grid_value(b), eb = ov1::grid_value(r);
                bool const ok = std::fabs(v.r - er) <= tolerance && std::fabs(v.g - eg) <= tolerance &&
                                std::fabs(v.b - eb) <= tolerance && v.a == 1.0f;
                if (!ok && ++bad <= 3)
                    ADD_FAILURE() << what << " at " << r << ',' << g << ',' << b << ": " << v.r << ' ' << v.g << ' '
                                  << v.b;
            }
    EXPECT_EQ(bad, 0) << what;
}

// Each edge is written in both formats, read back through the folder-and-name loader and checked
// at every point of the 32-point grid. Only edge 32 has a node under every grid input; the other
// edges need interpolation between nodes.
TEST(LutFileReader, AsymmetricMappingAtSeveralEdges) {
    auto const dir = temp_dir();
    for (std::size_t edge : {2, 17, 32, 33, 65}) {
        std::string const n = std::to_string(edge);
        write_file(dir / ("m" + n + ".cube"), cube_text(edge));
        write_file(dir / ("m" + n + ".3dl"), threedl_text(edge));
        auto const cube = ov1::load_lut_from_file_or_resource(dir.string(), "m" + n + ".cube");
        auto const threedl = ov1::load_lut_from_file_or_resource(dir.string(), "m" + n + ".3dl");
        // ASSERT ends the test here, so a failed load leaves the directory behind until temp_dir
        // removes it on the next run.
        ASSERT_TRUE(cube && threedl) << edge;
        expect_mapping_on_grid(*cube, 2e-6f, "cube edge " + n);
        expect_mapping_on_grid(*threedl, 2e-6f, "3dl edge " + n);
    }
    fs::remove_all(dir);
}

// Writes nodes with %.9g, enough significant digits to give back each float exactly, on a 32-point
// table. A tolerance of 0 then demands that resampling return those floats bit for bit.
TEST(LutFileReader, EdgeThirtyTwoIsTakenExactly) {
    std::string text = "LUT_3D_SIZE 32\n";
    char line[96];
    // b is outermost and r innermost, so red varies fastest, as in .cube files.
    for (std::size_t b = 0; b < 32; ++b)
        for (std::size_t g = 0; g < 32; ++g)
            for (std::size_t r = 0; r < 32; ++r) {
                std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", ov1::grid_value(g), ov1::grid_value(b),
                              ov1::grid_value(r));
                text += line;
            }
    auto const lut = ov1::resample_lut_to_32(ov1::read_cube_lut(text));
    expect_mapping_on_grid(*lut, 0.0f, "exact");
}

// ok: the mapping below; nodes: the file's own nodes interpolated in double
// precision and clamped to [0, 1]; the rest: the exception thrown.
enum class outcome { ok, nodes, logic, range, argument };

// Piecewise-linear curve through (0, 0), (0.5, 0.25), (1, 1): the shaper of
// the shaper fixture.
float bent(float x) { return x <= 0.5f ? x * 0.5f : 0.25f + (x - 0.5f) * 1.5f; }
// Gain 2, clamped at 1: the expected reading of tables whose nodes reach 2.
float doubled_within_1(float x) { return std::min(1.0f, 2.0f * x); }

// One row of the format table: the file text, the format it is read as, and either the expected
// reading or the exception class and message.
struct reader_case {
    char const* what;
    // true reads the text as .cube with red fastest; false reads it as .3dl.
    bool cube;
    std::string text;
    // What reading text must produce. For error rows, only argument and logic rows have their
    // message checked.
    outcome expected;
    double scale = 1.0;             // ok: the mapping times this factor...
    float (*input)(float) = nullptr;  // ...of this function of each input
    char const* message = nullptr;  // error: text the message contains
};

// An edge-2 table of the mapping in each format: .cube floats with red fastest, and .3dl 10-bit
// codes 0 and 1023 with blue fastest. Both are defined above reader_cases, which in one file
// guarantees they are initialised before it.
std::string const cube_body = values_block(2, true, 1.0);
std::string const threedl_body = values_block(2, false, 1023.0, " ", "\n", 0);

// `text` inserted after the first `lines` lines of `body`.
std::string insert_after(std::string const& body, std::size_t lines, std::string const& text) {
    // pos moves to just past each line end in turn. lines must not exceed the number of '\n' in
    // body, because a missing one makes find return npos, and npos + 1 wraps to 0. With cube_body
    // and 2, text lands before the third value line.
    std::size_t pos = 0;
    for (std::size_t i = 0; i < lines; ++i) pos = body.find('\n', pos) + 1;
    return body.substr(0, pos) + text + body.substr(pos);
}

std::string without_last_line(std::string s) {
    // Dropping the final '\n' lets rfind find the end of the line before it, so "a\nb\n" becomes
    // "a\n". s must end with '\n'.
    s.pop_back();
    return s.substr(0, s.rfind('\n') + 1);
}

// "0.5" written as ".5", as some tools do.
std::string without_leading_zeros(std::string s) {
    // Only a '0' that starts a value, at the text's start or after a blank or a line end, is
    // removed; the '0' in "10." is kept. Tab-separated values are left as they are. After an
    // erase, p sits on the '.', and ++p moves past it.
    for (std::size_t p = 0; (p = s.find("0.", p)) != std::string::npos; ++p)
        if (p == 0 || s[p - 1] == ' ' || s[p - 1] == '\n') s.erase(p, 1);
    return s;
}

// The edge-2 ramp of 10-bit codes, used as the header for threedl_body.
std::string const threedl_ramp = "0 1023\n";

std::string replace_first(std::string s, std::string const& from, std::string const& to) {
    // from must occur in s. If find returns npos, replace throws std::out_of_range.
    return s.replace(s.find(from), from.size(), to);
}

// Whole numbers 0 and 1 written as "0" and "1E0".
std::string with_exponents(std::string const& s) {
    std::string out;
    // Meant for values written with 0 decimals at scale 1, where every number is "0" or "1". "0 1
    // 0\n" becomes "0 1E0 0\n".
    for (char c : s) out += c == '1' ? std::string("1E0") : std::string(1, c);
    return out;
}

std::string with_line_ends(std::string s, char eol) {
    // Turns each '\n' into eol, for example '\r' for files that end lines with a bare carriage
    // return.
    for (char& c : s)
        if (c == '\n') c = eol;
    return s;
}

// Nodes holding -0.1 + 1.3 x, interpolated and then clamped to 0..1.
float lifted_within_1(float x) { return std::clamp(-0.1f + 1.3f * x, 0.0f, 1.0f); }
// Gain 1.5, clamped at 1: the reading of .3dl floats whose nodes reach 1.5.
float gained_within_1(float x) { return std::min(1.0f, 1.5f * x); }
// 10-bit codes from a ramp that starts at 64 or at -64: the ramp describes
// the input, codes are over 1023 whatever it says.
float codes_from_64(float x) { return (64.0f + 959.0f * x) / 1023.0f; }
// The nodes hold -64 and 1023, which are 1087 apart. The result stays below 0 until x = 64 / 1087,
// and the max holds it at 0 there.
float codes_from_minus_64(float x) { return std::max(0.0f, (-64.0f + 1087.0f * x) / 1023.0f); }

// Cube value lines of the mapping over a domain of its own per input axis:
// the node at red index i lies at input lo[0] + i * (hi[0] - lo[0]) / (edge - 1)
// and so on, and holds the mapping of those inputs.
std::string cube_over_domain(std::size_t edge, double const (&lo)[3], double const (&hi)[3]) {
    std::string out;
    char line[128];
    // Input position of node i on an axis. Edge 3 over -0.25 to 1.25 gives -0.25, 0.5 and 1.25.
    auto const at = [&](int axis, std::size_t i) { return lo[axis] + i * (hi[axis] - lo[axis]) / (edge - 1); };
    for (std::size_t k = 0; k < edge * edge * edge; ++k) {
        // Red varies fastest, as in .cube files.
        std::size_t const r = k % edge, g = (k / edge) % edge, b = k / (edge * edge);
        // Green, blue, red order, as in the mapping. With the per-channel domain case, node (r 0,
        // g 2, b 1) prints "1.2500000 1.0000000 0.0000000".
        std::snprintf(line, sizeof line, "%.7f %.7f %.7f\n", at(1, g), at(2, b), at(0, r));
        out += line;
    }
    return out;
}

// Value lines of the identity at `edge` points, with some nodes replaced by
// the text given for them.
std::string identity_with(std::size_t edge, bool red_fastest, std::vector<std::pair<node, std::string>> const& changed) {
    std::string out;
    char line[128];
    std::size_t const count = edge * edge * edge;
    for (std::size_t k = 0; k < count; ++k) {
        node const n = node_at(k, edge, red_fastest);
        // A linear search of the changed list at every node; the first entry matching all three
        // indices wins.
        auto const it = std::find_if(changed.begin(), changed.end(), [&](auto const& c) {
            return c.first.r == n.r && c.first.g == n.g && c.first.b == n.b;
        });
        if (it != changed.end()) {
            // The replacement text must be a whole value line without its line end.
            out += it->second + "\n";
            continue;
        }
        double const d = static_cast<double>(edge - 1);
        // Unchanged nodes hold their own position as red, green, blue, written with %.9g so they
        // round-trip as floats.
        std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", n.r / d, n.g / d, n.b / d);
        out += line;
    }
    return out;
}

// The 32-point reading of a file computed from its nodes in double precision:
// every output point the weighted sum of its eight neighbours (of its two
// shaper neighbours first, when there is a shaper), clamped to [0, 1].
std::vector<argb_float> reading_from_nodes(std::string const& text, bool cube) {
    // Parses with the library's own readers, so only the resampling is computed independently
    // here. For .3dl only the table is filled, which leaves the shaper empty and the domains at
    // their defaults.
    ov1::cube_lut_contents c;
    if (cube)
        c = ov1::read_cube_lut(text);
    else
        c.table = ov1::read_3dl_lut(text);
    std::size_t const edge = static_cast<std::size_t>(c.table.edge);
    struct position {
        std::size_t base;
        double f;
    };
    // In long double, and a position within 1e-12 of a node taken as on it,
    // so that the rounding of i / 31 cannot move a grid input off its node.
    auto const locate = [](long double x, double lo, double hi, std::size_t n) {
        // t is the position in node units, clamped to the ends. With n = 3, x = 0.25 over 0 to 1
        // gives t = 0.5, base 0 and f 0.5. base is capped at n - 2 so that base + 1 is still a
        // node: at x = 1, t = 2, base 1 and f 1. n must be at least 2.
        long double t = std::clamp((x - lo) / (static_cast<long double>(hi) - lo), 0.0L, 1.0L) * (n - 1);
        if (std::fabs(t - std::round(t)) < 1e-12L) t = std::round(t);
        std::size_t const base = std::min(static_cast<std::size_t>(t), n - 2);
        return position{base, static_cast<double>(t - base)};
    };
    // Channel 0 is red, 1 green and 2 blue, the same numbering as the axes.
    auto const channel = [](argb_float const& e, int ch) { return ch == 0 ? e.r : ch == 1 ? e.g : e.b; };
    // Trilinear weights factor per axis, so the 32 positions on each axis are found once and
    // shared by every output point.
    position axes[3][32];
    for (int axis = 0; axis < 3; ++axis)
        for (std::size_t i = 0; i < 32; ++i) {
            long double x = static_cast<long double>(i) / 31.0L;
            // With a shaper, the input first runs through this axis's channel of the
            // piecewise-linear curve over [shaper_min, shaper_max]. Its result is then placed on
            // the table's domain.
            if (!c.shaper.empty()) {
                position const s = locate(x, c.shaper_min, c.shaper_max, c.shaper.size());
                x = (1.0 - s.f) * channel(c.shaper[s.base], axis) + s.f * channel(c.shaper[s.base + 1], axis);
            }
            axes[axis][i] = locate(x, c.domain_min[axis], c.domain_max[axis], edge);
        }
    std::vector<argb_float> out(lut32::size);
    for (std::size_t r = 0; r < 32; ++r)
        for (std::size_t g = 0; g < 32; ++g)
            for (std::size_t b = 0; b < 32; ++b) {
                position const pr = axes[0][r], pg = axes[1][g], pb = axes[2][b];
                // The sums are kept in double: eight terms near the float maximum, such as 3.4e38,
                // can exceed the float range but not the double one.
                double sum[3] = {0.0, 0.0, 0.0};
                for (int corner = 0; corner < 8; ++corner) {
                    // Bit 0 of corner picks the upper red neighbour, bit 1 the upper green and bit
                    // 2 the upper blue, and the eight weights sum to 1. When f is exactly 1 on an
                    // axis, the lower neighbours on that axis get weight 0 exactly, which the
                    // huge-node rows rely on.
                    int const dr = corner & 1, dg = (corner >> 1) & 1, db = corner >> 2;
                    double const w = (dr ? pr.f : 1.0 - pr.f) * (dg ? pg.f : 1.0 - pg.f) * (db ? pb.f : 1.0 - pb.f);
                    argb_float const& e =
                        c.table.entries[((pr.base + dr) * edge + pg.base + dg) * edge + pb.base + db];
                    for (int ch = 0; ch < 3; ++ch) sum[ch] += w * channel(e, ch);
                }
                // Values are clamped to [0, 1] before the conversion to float, and every output
                // gets alpha 1.
                auto const unit = [](double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); };
                out[lut32::index(r, g, b)] = argb_float{1.0f, unit(sum[0]), unit(sum[1]), unit(sum[2])};
            }
    return out;
}

// The identity at `edge` points whose node beside white, (edge - 2, edge - 1,
// edge - 1), holds `red` in red: input 1.0 must read white all the same.
std::string red_beside_white(std::size_t edge, bool cube, char const* red) {
    // The identity is red fastest for .cube and blue fastest for .3dl, matching each format. The
    // changed node's green and blue are 1, as at white. At grid input 31 the red axis sits on node
    // edge - 1 with f = 1, so the changed node's weight at white is 0.
    std::string const nodes = identity_with(edge, cube, {{{edge - 2, edge - 1, edge - 1}, std::string(red) + " 1 1"}});
    // The header is the size line for .cube, or an edge-value ramp from 0 to 1023 for .3dl.
    return (cube ? "LUT_3D_SIZE " + std::to_string(edge) : ramp(edge)) + "\n" + nodes;
}

std::vector<reader_case> const reader_cases = {
    {"capital keywords", true, "TITLE \"t\"\nLUT_3D_SIZE 2\n" + cube_body, outcome::ok},
    {"lower-case keywords", true, "title \"t\"\nlut_3d_size 2\n" + cube_body, outcome::ok},
    {"byte-order mark", true, "\xEF\xBB\xBFLUT_3D_SIZE 2\n" + cube_body, outcome::ok},
    {"CRLF", true, "TITLE \"t\"\r\nLUT_3D_SIZE 2\r\n" + values_block(2, true, 1.0, " ", "\r\n"), outcome::ok},
    {"CR", true, with_line_ends("TITLE \"t\"\nLUT_3D_SIZE 2\n" + cube_body, '\r'), outcome::ok},
    {"tabs and runs of blanks", true, "LUT_3D_SIZE\t \t2\n" + values_block(2, true, 1.0, " \t  "), outcome::ok},
    {"comments and empty lines", true,
     "# made by hand\nLUT_3D_SIZE 2\n\n# values follow\n" + insert_after(cube_body, 2, "# a comment of words\n\n"),
     outcome::ok},
    {"UTF-8 title", true, "TITLE \"Gr\xc3\xbc\xc3\x9f\x65 \xe2\x80\x93 \xe2\x9c\x93\"\nLUT_3D_SIZE 2\n" + cube_body,
     outcome::ok},
    {"values without a leading digit", true, "LUT_3D_SIZE 2\n" + without_leading_zeros(values_block(2, true, 0.5)),
     outcome::ok, 0.5},
    // The domain places the nodes on the input axis: nodes at -0.25 and 1.25
    // holding -0.25 and 1.25 are the mapping itself on 0..1.
    {"domain -0.25 to 1.25", true,
     "LUT_3D_SIZE 2\nDOMAIN_MIN -0.25 -0.25 -0.25\nDOMAIN_MAX 1.25 1.25 1.25\n" +
         values_block(2, true, 1.5, " ", "\n", 7, -0.25),
     outcome::ok},
    {"domain of its own per channel", true,
     "LUT_3D_SIZE 3\nDOMAIN_MIN 0 -0.25 0\nDOMAIN_MAX 1 1.25 2\n" +
         cube_over_domain(3, {0.0, -0.25, 0.0}, {1.0, 1.25, 2.0}),
     outcome::ok},
    {"domain up to 1023", true,
     "LUT_3D_SIZE 2\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1023 1023 1023\n" + values_block(2, true, 1023.0), outcome::ok},
    {"input range 0 to 2", true, "LUT_3D_INPUT_RANGE 0 2\nLUT_3D_SIZE 2\n" + values_block(2, true, 2.0),
     outcome::ok},
    {"results above 1 clamped", true, "LUT_3D_INPUT_RANGE 0 2\nLUT_3D_SIZE 2\n" + values_block(2, true, 4.0),
     outcome::ok, 1.0, doubled_within_1},
    // Nodes above 1 over the default domain are interpolated as written: a
    // gain of 2 reads 16/31 at 8/31, not the identity of clamped nodes.
    {"gain 2 over the default domain", true, "LUT_3D_SIZE 2\n" + values_block(2, true, 2.0), outcome::ok, 1.0,
     doubled_within_1},
    {"nodes from -0.1 to 1.2 over the default domain", true,
     "LUT_3D_SIZE 3\n" + values_block(3, true, 1.3, " ", "\n", 6, -0.1), outcome::ok, 1.0, lifted_within_1},
    {"shaper before the table", true,
     "LUT_1D_SIZE 3\nLUT_3D_SIZE 2\n0 0 0\n0.25 0.25 0.25\n1 1 1\n" + cube_body, outcome::ok, 1.0, bent},
    {"shaper over its own input range", true,
     "LUT_1D_SIZE 3\nLUT_1D_INPUT_RANGE 0 2\nLUT_3D_SIZE 2\nLUT_3D_INPUT_RANGE 0 2\n0 0 0\n0.5 0.5 0.5\n2 2 2\n" +
         values_block(2, true, 2.0),
     outcome::ok, 0.5},
    {"no size line, 17^3 values", true, values_block(17, true, 1.0), outcome::ok},
    {"words after the values are ignored", true, "LUT_3D_SIZE 2\n" + cube_body + "end\n", outcome::ok},
    {"last line without line end", true, "LUT_3D_SIZE 2\n" + cube_body.substr(0, cube_body.size() - 1),
     outcome::ok},
    {"1D only", true, "LUT_1D_SIZE 2\n" + cube_body, outcome::argument, 1.0, nullptr, ov1::cube_1d_only_message},
    {"too few values", true, "LUT_3D_SIZE 2\n" + without_last_line(cube_body), outcome::logic, 1.0, nullptr,
     ov1::cube_too_few_values_message},
    {"one value line too many", true, "LUT_3D_SIZE 2\n" + cube_body + "0.5 0.5 0.5\n", outcome::logic, 1.0,
     nullptr, "line 10: more values than dimension^3 (8)."},
    {"no size line, fewer than 17^3 values", true, cube_body, outcome::logic, 1.0, nullptr,
     ov1::cube_too_few_values_message},
    {"no size line, more than 17^3 values", true, values_block(17, true, 1.0) + cube_body, outcome::logic, 1.0,
     nullptr, "line 4914: more values than dimension^3 (4913); without a LUT_3D_SIZE line the dimension is 17."},
    {"no values", true, "LUT_3D_SIZE 2\n", outcome::logic, 1.0, nullptr, ov1::cube_too_few_values_message},
    {"size 256 without the values", true, "LUT_3D_SIZE 256\n" + cube_body, outcome::logic, 1.0, nullptr,
     ov1::cube_too_few_values_message},
    {"inf value", true, "LUT_3D_SIZE 2\n" + insert_after(cube_body, 3, "0 inf 0\n"), outcome::argument, 1.0,
     nullptr, "line 5: 'inf' is not a finite number."},
    {"nan value", true, "LUT_3D_SIZE 2\n" + insert_after(cube_body, 1, "nan 0 0\n"), outcome::argument, 1.0,
     nullptr, "line 3: 'nan' is not a finite number."},
    {"nan in DOMAIN_MIN", true, "DOMAIN_MIN 0 nan 0\nLUT_3D_SIZE 2\n" + cube_body, outcome::argument, 1.0, nullptr,
     "line 1: 'nan' is not a finite number."},
    {"infinite DOMAIN_MAX", true, "LUT_3D_SIZE 2\nDOMAIN_MAX 1 1 -inf\n" + cube_body, outcome::argument, 1.0,
     nullptr, "line 2: '-inf' is not a finite number."},
    {"infinite input range", true, "LUT_3D_INPUT_RANGE 0 INF\nLUT_3D_SIZE 2\n" + cube_body, outcome::argument, 1.0,
     nullptr, "line 1: 'INF' is not a finite number."},
    {"empty domain", true, "LUT_3D_SIZE 2\nDOMAIN_MIN 0 1 0\n" + cube_body, outcome::argument, 1.0, nullptr,
     "the input domain is empty"},
    {"size -1", true, "LUT_3D_SIZE -1\n" + cube_body, outcome::range},
    {"size 0", true, "LUT_3D_SIZE 0\n" + cube_body, outcome::range},
    {"size 1", true, "LUT_3D_SIZE 1\n" + cube_body, outcome::range},
    {"size 257", true, "LUT_3D_SIZE 257\n" + cube_body, outcome::range},
    {"size 4194304", true, "LUT_3D_SIZE 4194304\n" + cube_body, outcome::range},
    {"shaper size 65537", true, "LUT_1D_SIZE 65537\nLUT_3D_SIZE 2\n" + cube_body, outcome::range},
    {"size beyond 64 bits", true, "LUT_3D_SIZE 18446744073709551617\n" + cube_body, outcome::range},
    {"size not a number", true, "LUT_3D_SIZE abc\n" + cube_body, outcome::argument},
    {"size keyword without value", true, "LUT_3D_SIZE\n" + cube_body, outcome::range},
    {"domain with two values", true, "DOMAIN_MIN 0 0\n" + cube_body, outcome::range},
    {"input range with one value", true, "LUT_3D_INPUT_RANGE 0\n" + cube_body, outcome::range},
    {"value that is not a number", true, "LUT_3D_SIZE 2\n" + insert_after(cube_body, 2, "red green blue\n"),
     outcome::argument},
    // Nodes far outside 0..1 (half floats reach 65504 in HDR bakes) take part
    // in the interpolation with their weight only: where that weight is 0 the
    // neighbours read as written.
    {"node 1e4 beside the identity", true, "LUT_3D_SIZE 2\n" + identity_with(2, true, {{{1, 1, 0}, "10000 1 0"}}),
     outcome::nodes},
    {"node 65504 beside the identity", true, "LUT_3D_SIZE 2\n" + identity_with(2, true, {{{1, 1, 0}, "65504 1 0"}}),
     outcome::nodes},
    {"node 1e7 beside the identity", true, "LUT_3D_SIZE 2\n" + identity_with(2, true, {{{1, 1, 0}, "1e7 1 0"}}),
     outcome::nodes},
    {"node 1e8 beside the identity", true, "LUT_3D_SIZE 2\n" + identity_with(2, true, {{{1, 1, 0}, "1e8 1 0"}}),
     outcome::nodes},
    {"nodes 3.4e38 and -3.4e38 side by side", true,
     "LUT_3D_SIZE 2\n" + identity_with(2, true, {{{1, 1, 0}, "3.4e38 1 0"}, {{1, 1, 1}, "-3.4e38 1 1"}}),
     outcome::nodes},
    {"node 1e8 over the domain -1 to 1", true,
     "LUT_3D_SIZE 2\nDOMAIN_MIN -1 -1 -1\nDOMAIN_MAX 1 1 1\n" + identity_with(2, true, {{{1, 1, 0}, "1e8 1 0"}}),
     outcome::nodes},
    {"shaper entry 1e20 beside 1", true,
     "LUT_1D_SIZE 2\nLUT_3D_SIZE 2\n1e20 1e20 1e20\n1 1 1\n" + identity_with(2, true, {}), outcome::nodes},
    // At edges where (edge - 1) / 31 is not exact in float.
    {"8 points, red 65504 beside white", true, red_beside_white(8, true, "65504"), outcome::nodes},
    {"8 points, red 1e8 beside white", true, red_beside_white(8, true, "1e8"), outcome::nodes},
    {"15 points, red 3.4e38 beside white", true, red_beside_white(15, true, "3.4e38"), outcome::nodes},
    {"29 points, red 1e8 beside white", true, red_beside_white(29, true, "1e8"), outcome::nodes},
    {"30 points, red -65504 beside white", true, red_beside_white(30, true, "-65504"), outcome::nodes},
    {"52 points, red -3.4e38 beside white", true, red_beside_white(52, true, "-3.4e38"), outcome::nodes},
    {"57 points, red 1e8 beside white", true, red_beside_white(57, true, "1e8"), outcome::nodes},
    {"108 points, red 65504 beside white", true, red_beside_white(108, true, "65504"), outcome::nodes},

    // 3DL: integer codes over their depth's largest code, floats as they are.
    {"3dl with mesh header", false, "3DMESH\nMesh 4 10\n0 1023\n\n" + threedl_body, outcome::ok},
    {"3dl byte-order mark", false, "\xEF\xBB\xBF" + threedl_ramp + threedl_body, outcome::ok},
    {"3dl without header, CRLF and tabs", false,
     "#c\r\n0\t1023\r\n" + values_block(2, false, 1023.0, "\t", "\r\n", 0), outcome::ok},
    {"3dl comments between values", false, threedl_ramp + insert_after(threedl_body, 3, "# note\n"), outcome::ok},
    {"3dl last line without line end", false, threedl_ramp + threedl_body.substr(0, threedl_body.size() - 1),
     outcome::ok},
    {"3dl 12-bit values", false, threedl_ramp + values_block(2, false, 4095.0, " ", "\n", 0), outcome::ok},
    {"3dl 16-bit values", false, threedl_ramp + values_block(2, false, 65535.0, " ", "\n", 0), outcome::ok},
    {"3dl dark 12-bit values with Mesh", false, "3DMESH\nMesh 1 12\n" + threedl_ramp +
                                                    values_block(2, false, 2000.0, " ", "\n", 0),
     outcome::ok, 2000.0 / 4095.0},
    {"3dl dark values without Mesh", false, threedl_ramp + values_block(2, false, 2000.0, " ", "\n", 0),
     outcome::ok, 2000.0 / 4095.0},
    {"3dl 16-bit values with Mesh", false, "Mesh 1 16\n" + threedl_ramp + values_block(2, false, 30000.0, " ", "\n", 0),
     outcome::ok, 30000.0 / 65535.0},
    {"3dl values beyond the Mesh depth", false, "Mesh 4 10\n" + threedl_ramp + values_block(2, false, 4095.0, " ", "\n", 0),
     outcome::ok},
    {"3dl floats", false, threedl_ramp + values_block(2, false, 1.0, " ", "\n", 6), outcome::ok},
    {"3dl floats below 1", false, threedl_ramp + without_leading_zeros(values_block(2, false, 0.5, " ", "\n", 6)),
     outcome::ok, 0.5},
    {"3dl ramp starting above 0", false, "64 1023\n" + values_block(2, false, 959.0, " ", "\n", 0, 64.0),
     outcome::ok, 1.0, codes_from_64},
    {"3dl ramp starting below 0", false, "-64 1023\n" + values_block(2, false, 1087.0, " ", "\n", 0, -64.0),
     outcome::ok, 1.0, codes_from_minus_64},
    {"3dl codes written as decimals", false, "Mesh 4 10\n0 1023\n" + values_block(2, false, 1023.0, " ", "\n", 4),
     outcome::ok},
    {"3dl floats beyond 1", false, threedl_ramp + values_block(2, false, 1.5, " ", "\n", 6), outcome::ok, 1.0,
     gained_within_1},
    {"3dl floats from -0.1 to 1.2", false, ramp(3) + "\n" + values_block(3, false, 1.3, " ", "\n", 6, -0.1),
     outcome::ok, 1.0, lifted_within_1},
    {"3dl floats, one just above 1", false,
     threedl_ramp + replace_first(values_block(2, false, 1.0, " ", "\n", 6), "1.000000", "1.000001"), outcome::ok},
    {"3dl floats, one just below 0", false,
     threedl_ramp + replace_first(values_block(2, false, 1.0, " ", "\n", 6), "0.000000", "-0.000001"), outcome::ok},
    {"3dl floats with exponents", false, threedl_ramp + with_exponents(values_block(2, false, 1.0, " ", "\n", 0)), outcome::ok},
    // Codes that are whole numbers at every node.
    {"3dl without ramp", false, values_block(17, false, 960.0, " ", "\n", 0), outcome::ok, 960.0 / 1023.0},
    {"3dl without ramp, with Mesh", false, "3DMESH\nMesh 4 12\n" + values_block(17, false, 4080.0, " ", "\n", 0),
     outcome::ok, 4080.0 / 4095.0},
    {"3dl ramp of three values", false, ramp(3) + "\n" + values_block(3, false, 1022.0, " ", "\n", 0), outcome::ok,
     1022.0 / 1023.0},
    {"3dl dark 16-bit values", false, threedl_ramp + values_block(2, false, 30000.0, " ", "\n", 0), outcome::ok,
     30000.0 / 65535.0},
    {"3dl dark 10-bit values under a 12-bit ramp", false, "0 4095\n" + values_block(2, false, 500.0, " ", "\n", 0),
     outcome::ok, 500.0 / 1023.0},
    {"3dl CR line ends", false, with_line_ends(threedl_ramp + threedl_body, '\r'), outcome::ok},
    {"3dl values beyond 16 bits", false, threedl_ramp + values_block(2, false, 70000.0, " ", "\n", 0),
     outcome::range},
    {"3dl one value line too many", false, threedl_ramp + threedl_body + "0 0 0\n", outcome::logic, 1.0, nullptr,
     "line 10: more values than the input ramp's edge 2 needs (8)"},
    {"3dl one value line too many, CRLF", false,
     "0 1023\r\n" + values_block(2, false, 1023.0, " ", "\r\n", 0) + "0 0 0\r\n", outcome::logic, 1.0, nullptr,
     "line 10: more values"},
    {"3dl ramp of three values, one value line too many", false,
     ramp(3) + "\n" + values_block(3, false, 1022.0, " ", "\n", 0) + "0 0 0\n", outcome::logic, 1.0, nullptr,
     "line 29: more values"},
    {"3dl four values on a line", false, threedl_ramp + replace_first(threedl_body, "\n", " 0\n"), outcome::logic,
     1.0, nullptr, "line 2: more than three values"},
    {"3dl too few values", false, threedl_ramp + without_last_line(threedl_body), outcome::logic, 1.0, nullptr,
     ov1::threedl_too_few_values_message},
    {"3dl no ramp", false, "# nothing here\n", outcome::logic, 1.0, nullptr, ov1::threedl_too_few_values_message},
    {"3dl inf value", false, threedl_ramp + insert_after(threedl_body, 1, "0 0 inf\n"), outcome::argument, 1.0,
     nullptr, "line 3: 'inf' is not a finite number."},
    {"3dl ramp of one value", false, "1023\n" + threedl_body, outcome::range},
    {"3dl ramp of 257 values", false, ramp(257) + "\n" + threedl_body, outcome::range},
    {"3dl value that is not a number", false, "0 1023\nx y z\n" + threedl_body, outcome::argument},
    {"3dl floats, node 1e8 beside the identity", false,
     ramp(3) + "\n" + identity_with(3, false, {{{2, 2, 1}, "1e8 1 0.5"}}), outcome::nodes},
    {"3dl floats, nodes 3.4e38 and -3.4e38 side by side", false,
     ramp(3) + "\n" + identity_with(3, false, {{{2, 2, 0}, "3.4e38 1 0"}, {{2, 2, 1}, "-3.4e38 1 0.5"}}),
     outcome::nodes},
    {"3dl floats, 8 points, red 1e8 beside white", false, red_beside_white(8, false, "1e8"), outcome::nodes},
    {"3dl floats, 60 points, red 3.4e38 beside white", false, red_beside_white(60, false, "3.4e38"), outcome::nodes},
    {"3dl floats, 113 points, red 65504 beside white", false, red_beside_white(113, false, "65504"), outcome::nodes},
};

// Each row is read from memory and then checked against the scaled mapping, against the
// double-precision reading of its own nodes, or against the exception class and message it names.
TEST(LutFileReader, FormatVariationsAndDamage) {
    for (auto const& c : reader_cases) {
        // The name passed is the only thing that differs between the two formats here.
        auto const read = [&] { return ov1::read_lut_from_bytes(c.text, c.cube ? "t.cube" : "t.3dl"); };
        // The table read, or a failure told when reading threw.
        auto const read_table = [&](bool& threw) {
            try {
                return read();
            } catch (std::exception const& e) {
                ADD_FAILURE() << c.what << ": " << e.what();
                threw = true;
                return std::shared_ptr<lut32>{};
            }
        };
        // Resetting for each row makes the peak checked below cover only this row's reading.
        allocation_probe::reset();
        switch (c.expected) {
            case outcome::nodes: {
                bool threw = false;
                std::shared_ptr<lut32> const lut = read_table(threw);
                // The failure is already recorded; continue also skips the allocation check for
                // this row.
                if (threw) continue;
                ASSERT_TRUE(lut) << c.what;
                // The reference is computed from the same text. worst holds the largest difference
                // over r, g, b and alpha against 1 across all points.
                std::vector<argb_float> const want = reading_from_nodes(c.text, c.cube);
                float worst = 0.0f;
                std::size_t worst_at = 0;
                for (std::size_t p = 0; p < lut32::size; ++p) {
                    argb_float const& v = (*lut)[p];
                    float const d = std::max({std::fabs(v.r - want[p].r), std::fabs(v.g - want[p].g),
                                              std::fabs(v.b - want[p].b), std::fabs(v.a - 1.0f)});
                    // NaN counts as the worst.
                    if (!(d <= worst)) worst = d, worst_at = p;
                }
                // The message splits the position as r * 1024 + g * 32 + b.
                EXPECT_LE(worst, 1e-5f) << c.what << " at r" << worst_at / 1024 << " g" << worst_at / 32 % 32 << " b"
                                        << worst_at % 32;
                break;
            }
            case outcome::ok: {
                bool threw = false;
                std::shared_ptr<lut32> const lut = read_table(threw);
                if (threw) continue;
                ASSERT_TRUE(lut) << c.what;
                float worst = 0.0f;
                for (std::size_t r = 0; r < 32; ++r)
                    for (std::size_t g = 0; g < 32; ++g)
                        for (std::size_t b = 0; b < 32; ++b) {
                            // The expected value of an input index is its grid value, passed
                            // through input if one is set, times scale. "values without a leading
                            // digit" has scale 0.5 and no input, so it expects half the mapping.
                            auto const in = [&](std::size_t i) {
                                float const x = ov1::grid_value(i);
                                return static_cast<float>((c.input ? c.input(x) : x) * c.scale);
                            };
                            argb_float const& v = (*lut)[lut32::index(r, g, b)];
                            // Output red is compared with the green input, green with blue and
                            // blue with red.
                            worst = std::max({worst, std::fabs(v.r - in(g)), std::fabs(v.g - in(b)),
                                              std::fabs(v.b - in(r)), std::fabs(v.a - 1.0f)});
                        }
                EXPECT_LE(worst, 2e-6f) << c.what;
                break;
            }
            case outcome::logic:
            case outcome::argument:
            case outcome::range:
                // invalid_argument and out_of_range both derive from logic_error, so they must be
                // caught before it; the last handler then sees only other logic_error types. Any
                // other exception escapes the loop.
                try {
                    read();
                    // Reached only when read returned without throwing.
                    ADD_FAILURE() << c.what << ": no exception";
                } catch (std::invalid_argument const& e) {
                    EXPECT_EQ(c.expected, outcome::argument) << c.what << ": " << e.what();
                    if (c.message) {
                        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
                    }
                } catch (std::out_of_range const& e) {
                    // Messages are not checked for range rows.
                    EXPECT_EQ(c.expected, outcome::range) << c.what << ": " << e.what();
                } catch (std::logic_error const& e) {
                    EXPECT_EQ(c.expected, outcome::logic) << c.what << ": " << e.what();
                    if (c.message) {
                        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
                    }
                }
                break;
        }
        // Bad sizes are refused before any table is allocated.
        if (c.expected != outcome::ok && c.expected != outcome::nodes) {
            // The probe's peak since reset must stay below 1 << 20 = 1048576. A table of 256^3 =
            // 16,777,216 entries could not be allocated within that, so a size row must fail
            // before allocating.
            EXPECT_LT(allocation_probe::peak(), 1u << 20) << c.what;
        }
    }
}

// Every grid input i / 31 that lies on a node of a table with `edge` points,
// at i * (edge - 1) / 31, takes that node alone: its neighbours, here all
// nodes that no grid input lies on, may hold anything. Through the plain
// resampling (.3dl files and .cube files over 0..1) and through the shaper's
// path, which places its inputs on the table the same way, at every edge up
// to 64 and at larger ones whose inner nodes are reached too.
TEST(LutFileReader, GridInputsOnANodeTakeThatNodeAlone) {
    // Covers every edge from 2 to 64, plus five larger edges.
    std::vector<std::size_t> edges;
    for (std::size_t e = 2; e <= 64; ++e) edges.push_back(e);
    for (std::size_t e : {94, 108, 113, 125, 218}) edges.push_back(e);
    for (std::size_t edge : edges) {
        std::size_t const last = edge - 1;
        // The grid inputs on a node, with the node.
        std::vector<std::pair<std::size_t, std::size_t>> on_node;
        // 31 is prime, so i * last is a multiple of 31 only for i = 0 and i = 31, unless last
        // itself is a multiple. Edge 17 (last 16) has on-node inputs 0 and 31 only, while edge 94
        // (last 93) has all 32, with input i on node 3i.
        for (std::size_t i = 0; i < 32; ++i)
            if (i * last % 31 == 0) on_node.emplace_back(i, i * last / 31);
        ov1::cube_lut_contents c;
        c.table.edge = edge;
        c.table.entries.resize(edge * edge * edge);
        for (std::size_t p = 0; p < c.table.entries.size(); ++p) {
            // Every node starts at plus or minus 3.4e38, alternating by position, so any nonzero
            // weight on a node that no grid input lies on moves the result far from want.
            float const huge = p % 2 ? 3.4e38f : -3.4e38f;
            c.table.entries[p] = argb_float{1.0f, huge, -huge, huge};
        }
        // The mapping (g, b, r) on those nodes.
        auto const value = [&](std::size_t k) { return static_cast<float>(static_cast<double>(k) / last); };
        for (auto const& [ri, r] : on_node)
            for (auto const& [gi, g] : on_node)
                for (auto const& [bi, b] : on_node)
                    c.table.entries[(r * edge + g) * edge + b] = argb_float{1.0f, value(g), value(b), value(r)};
        // The same table with a two-point shaper from 0 to 1 in every channel, so inputs take the
        // shaper's path without changing value.
        ov1::cube_lut_contents shaped = c;
        shaped.shaper = {argb_float{1.0f, 0.0f, 0.0f, 0.0f}, argb_float{1.0f, 1.0f, 1.0f, 1.0f}};
        auto const plain = ov1::resample_lut_to_32(c.table);
        auto const through_shaper = ov1::resample_lut_to_32(shaped);
        for (auto const* lut : {plain.get(), through_shaper.get()}) {
            char const* const path = lut == plain.get() ? "plain" : "identity shaper";
            int bad = 0;
            for (auto const& [ri, r] : on_node)
                for (auto const& [gi, g] : on_node)
                    for (auto const& [bi, b] : on_node) {
                        argb_float const& v = (*lut)[lut32::index(ri, gi, bi)];
                        argb_float const want{1.0f, value(g), value(b), value(r)};
                        // An exact comparison: on-node inputs must return the node bit for bit.
                        // Only the first two mismatches on each path are reported.
                        if (v != want && ++bad <= 2)
                            ADD_FAILURE() << path << ", edge " << edge << ", input (" << ri << ", " << gi << ", "
                                          << bi << "): " << v.r << ' ' << v.g << ' ' << v.b;
                    }
            EXPECT_EQ(bad, 0) << path << ", edge " << edge;
        }
    }
}

// A 2-point 3DL table holding `node` at every node but the last, which holds
// `last`.
std::string threedl_of(char const* ramp_line, char const* node, char const* last) {
    // Eight value lines for a 2-point ramp; the eighth is node (1, 1, 1), the only one that can
    // differ.
    std::string out = std::string(ramp_line) + "\n";
    for (int k = 0; k < 7; ++k) out += std::string(node) + "\n";
    return out + last + "\n";
}

// The first two rows expect codes divided by 1023 whatever the ramp or decimals say. The last two
// expect the written floats unchanged, even with a last node of 17.0 or with only whole values.
TEST(LutFileReader, ThreeDlValuesReadAsTheFileMeansThem) {
    // Read at the black corner, away from the last node.
    struct {
        char const* what;
        std::string text;
        float r, g, b;
    } const cases[] = {
        {"10-bit codes under a ramp from 64", threedl_of("64 1023", "51 20 41", "51 20 41"), 51.0f / 1023, 20.0f / 1023,
         41.0f / 1023},
        {"dark codes written as decimals", threedl_of("0 1023", "12.0000 8.0000 4.0000", "12.0000 8.0000 4.0000"),
         12.0f / 1023, 8.0f / 1023, 4.0f / 1023},
        {"floats with one whole value far above 1", threedl_of("0 1023", "0.25 0.5 0.75", "17.0 0.5 0.75"), 0.25f,
         0.5f, 0.75f},
        {"whole floats, the largest 1", threedl_of("0 1023", "0.0 1.0 1.0", "1.0 1.0 1.0"), 0.0f, 1.0f, 1.0f},
    };
    for (auto const& c : cases) {
        std::shared_ptr<lut32> lut;
        // Entry 0 is read below, so a throw must stop the test before the null table is
        // dereferenced.
        ASSERT_NO_THROW(lut = ov1::read_lut_from_bytes(c.text, "t.3dl")) << c.what;
        argb_float const& v = (*lut)[0];
        EXPECT_NEAR(v.r, c.r, 1e-5f) << c.what;
        EXPECT_NEAR(v.g, c.g, 1e-5f) << c.what;
        EXPECT_NEAR(v.b, c.b, 1e-5f) << c.what;
    }
}

TEST(LutFileReader, FilesByExtensionAndPath) {
    auto const dir = temp_dir();
    // A folder whose name has non-ASCII UTF-8 bytes and a space, so opening must cope with such
    // paths.
    fs::path const sub = dir / "Ordner Gr\xc3\xbc\xc3\x9f\x65 \xe2\x9c\x93";
    fs::create_directories(sub);
    std::string const text = cube_text(5);
    // A file name made only of non-ASCII UTF-8 bytes, with a lower-case extension.
    write_file(sub / "\xe3\x83\xab\xe3\x83\x83\xe3\x82\xaf.cube", text);
    write_file(sub / "LOOK.CUBE", text);
    write_file(sub / "look.txt", text);
    // A name with no '.', which the loader takes as its own extension.
    write_file(sub / "cube", text);
    write_file(sub / "mesh.3DL", threedl_text(3));
    // A found file that cannot be read: one value line where a 2-point table needs eight.
    write_file(sub / "broken.cube", "LUT_3D_SIZE 2\n0 0 0\n");
    // Not regular files: nothing to read, and a FIFO must not wait for a writer.
    fs::create_directory(sub / "folder.cube");
    // A POSIX FIFO with owner read and write. Opening it for reading blocks until a writer
    // appears.
    ASSERT_EQ(::mkfifo((sub / "pipe.cube").c_str(), 0600), 0);
    // /dev/zero yields endless zero bytes, so reading it would never end.
    fs::create_symlink("/dev/zero", sub / "zero.cube");

    struct {
        std::string folder, name;
        bool found;
    } const cases[] = {
        {sub.string(), "\xe3\x83\xab\xe3\x83\x83\xe3\x82\xaf.cube", true},
        {sub.string(), "LOOK.CUBE", true},
        {sub.string(), "mesh.3DL", true},
        {"/nowhere", (sub / "LOOK.CUBE").string(), true},  // an absolute name replaces the folder
        {sub.string(), "look.txt", false},
        {sub.string(), "cube", true},  // a name without '.' is its own extension
        {sub.string(), "missing.cube", false},
        {sub.string(), "", false},
        {sub.string(), "folder.cube", false},
        {sub.string(), "pipe.cube", false},
        {sub.string(), "zero.cube", false},
    };
    for (auto const& c : cases) {
        auto const lut = ov1::load_lut_from_file_or_resource(c.folder, c.name);
        EXPECT_EQ(static_cast<bool>(lut), c.found) << c.name;
        // Every file found holds the mapping; mesh.3DL does so at edge 3 and the others at edge 5.
        if (lut) expect_mapping_on_grid(*lut, 2e-6f, c.name);
    }
    // A file that exists but does not parse throws instead of being reported as not found.
    EXPECT_THROW(ov1::load_lut_from_file_or_resource(sub.string(), "broken.cube"), std::logic_error);
    fs::remove_all(dir);
}

// A host locale with a comma as decimal separator must not change reading.
struct comma_numpunct : std::numpunct<char> {
    // A numpunct facet that swaps the roles of '.' and ',' for any stream using the global C++
    // locale.
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(LutFileReader, HostLocaleDoesNotMatter) {
    // Installs a global C++ locale with the comma facet and keeps the previous one. This locale
    // has no name, so the C locale is changed separately below.
    std::locale const previous = std::locale::global(std::locale(std::locale::classic(), new comma_numpunct));
    // The result is copied, because the string setlocale returns may be overwritten by the next
    // setlocale call.
    std::string const c_locale = std::setlocale(LC_ALL, nullptr);
    // The first of these C locales that is installed wins. If none is, the C locale stays as it
    // was and only the C++ facet is exercised.
    for (char const* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_ALL, name)) break;
    auto const lut = ov1::resample_lut_to_32(ov1::read_cube_lut(cube_text(3)));
    auto const threedl = ov1::resample_lut_to_32(ov1::read_3dl_lut(threedl_text(3)));
    // Both locales are restored before the checks, so later tests run under the previous settings.
    std::setlocale(LC_ALL, c_locale.c_str());
    std::locale::global(previous);
    expect_mapping_on_grid(*lut, 2e-6f, "cube");
    expect_mapping_on_grid(*threedl, 2e-6f, "3dl");
}

TEST(LutFileReader, ResampleRefusesInvalidRecords) {
    ov1::lut_argb_variable t;
    // An edge of 1 leaves no interval to interpolate in.
    t.edge = 1;
    t.entries.resize(1);
    EXPECT_THROW(ov1::resample_lut_to_32(t), std::out_of_range);
    t.edge = 3;
    // 26 entries is one short of the 27 that edge 3 needs.
    t.entries.resize(26);
    EXPECT_THROW(ov1::resample_lut_to_32(t), std::out_of_range);
}

}  // namespace
