// Our LUT files against OpenColorIO's: LUTs baked by its command-line tool
// ociobakelut in several formats and sizes must read as OpenColorIO reads
// them, and our exported files must read back as the table they came from,
// both with our reader and with OpenColorIO.
//
// OpenColorIO's reading of a file is taken from the tool itself: it bakes the
// file, read with trilinear interpolation, once more into a 32-point Cube
// file, whose values at the grid points are then compared with ours.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/lut_3dl.h"
#include "engine/lut_cube.h"
#include "engine/lut_file.h"

namespace {

namespace fs = std::filesystem;
using ov1::argb_float;
using ov1::lut32;
using ov1::lut_argb_variable;

std::string find_in_path(std::string const& name) {
    char const* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        fs::path const candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

// Largest difference of red, green and blue between a 32-point table and a
// record of the same edge.
float worst_difference(lut32 const& ours, lut_argb_variable const& reference) {
    float worst = 0.0f;
    for (std::size_t p = 0; p < lut32::size; ++p) {
        argb_float const& a = ours[p];
        argb_float const& b = reference.entries[p];
        worst = std::max({worst, std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)});
    }
    return worst;
}

class LutInterop : public ::testing::Test {
protected:
    void SetUp() override {
        tool_ = find_in_path("ociobakelut");
        if (tool_.empty())
            GTEST_SKIP() << "ociobakelut not found on PATH (Debian package opencolorio-tools): "
                            "the comparison with OpenColorIO is skipped.";
        std::string pattern = (fs::temp_directory_path() / "lut_interop-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Runs ociobakelut with `args` (plain words, no shell quoting needed).
    void bake(std::string const& args, fs::path const& out) {
        std::string const log = (dir_ / "ociobakelut.log").string();
        std::string const cmd = "'" + tool_ + "' " + args + " '" + out.string() + "' >'" + log + "' 2>&1";
        int const status = std::system(cmd.c_str());
        std::ifstream in(log);
        std::string const text((std::istreambuf_iterator<char>(in)), {});
        ASSERT_EQ(status, 0) << cmd << "\n" << text;
        ASSERT_TRUE(fs::exists(out)) << cmd << "\n" << text;
    }

    // OpenColorIO's reading of `file` sampled at `edge` points per axis. The
    // file is named in a small configuration rather than given with --lut:
    // only there can its interpolation be chosen, and ours is trilinear.
    lut_argb_variable ocio_reading(fs::path const& file, std::size_t edge) {
        fs::path const config = dir_ / "reading.ocio";
        {
            std::ofstream out(config);
            out << "ocio_profile_version: 2\n"
                   "roles:\n  default: raw\n  scene_linear: raw\n"
                   "displays:\n  d:\n    - !<View> {name: v, colorspace: raw}\n"
                   "colorspaces:\n"
                   "  - !<ColorSpace>\n    name: raw\n"
                   "  - !<ColorSpace>\n    name: file\n"
                   "    from_scene_reference: !<FileTransform> {src: \""
                << file.string() << "\", interpolation: linear}\n";
        }
        fs::path const out = dir_ / ("reference_" + file.filename().string() + ".cube");
        bake("--iconfig " + config.string() + " --inputspace raw --outputspace file --format iridas_cube --cubesize " +
                 std::to_string(edge),
             out);
        return parse_reference(out, edge);
    }

    // A plain reading of the tool's own Cube output (size line, then value
    // lines with red running fastest), independent of the reader under test.
    static lut_argb_variable parse_reference(fs::path const& file, std::size_t edge) {
        lut_argb_variable t;
        t.edge = edge;
        t.entries.assign(edge * edge * edge, argb_float{1.0f, 0.0f, 0.0f, 0.0f});
        std::ifstream in(file);
        std::size_t k = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || !(std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '-')) continue;
            std::istringstream values(line);
            values.imbue(std::locale::classic());
            float r, g, b;
            if (!(values >> r >> g >> b)) continue;
            if (k >= t.entries.size()) break;
            std::size_t const ri = k % edge, gi = (k / edge) % edge, bi = k / (edge * edge);
            t.entries[(ri * edge + gi) * edge + bi] = argb_float{1.0f, r, g, b};
            ++k;
        }
        EXPECT_EQ(k, edge * edge * edge) << file;
        return t;
    }

    // Our reading of the file `name` in the test folder against OpenColorIO's
    // clamped to [0, 1], at the 32 grid points.
    void expect_read_as_opencolorio_reads(std::string const& name) {
        lut_argb_variable reference = ocio_reading(dir_ / name, 32);
        if (HasFatalFailure()) return;
        for (argb_float& e : reference.entries)
            e = argb_float{e.a, std::clamp(e.r, 0.0f, 1.0f), std::clamp(e.g, 0.0f, 1.0f), std::clamp(e.b, 0.0f, 1.0f)};
        std::shared_ptr<lut32> ours;
        ASSERT_NO_THROW(ours = ov1::load_lut_from_file_or_resource(dir_.string(), name));
        ASSERT_TRUE(ours);
        EXPECT_LE(worst_difference(*ours, reference), 1e-5f);
    }

    std::string tool_;
    fs::path dir_;
};

TEST_F(LutInterop, BakedFilesReadAsOpenColorIOReadsThem) {
    // A grade that mixes the channels, and curves that interpolation does
    // not reproduce exactly between nodes (both stay within 0..1).
    char const* const transforms[] = {
        "--slope 0.8 0.9 0.7 --offset 0.05 0.02 0.1 --sat 0.5",
        "--power 2.2 1.6 0.6 --sat 0.8",
    };
    struct {
        char const* format;
        char const* extension;
        int edge;
    } const bakes[] = {
        {"iridas_cube", "cube", 2},  {"iridas_cube", "cube", 17}, {"iridas_cube", "cube", 33},
        {"iridas_cube", "cube", 65}, {"resolve_cube", "cube", 17}, {"resolve_cube", "cube", 33},
        {"flame", "3dl", 17},        {"flame", "3dl", 33},         {"lustre", "3dl", 17},
        {"lustre", "3dl", 33},
    };
    for (std::size_t t = 0; t < std::size(transforms); ++t)
        for (auto const& b : bakes) {
            std::string const name = "t" + std::to_string(t) + "_" + b.format + "_" + std::to_string(b.edge) + "." +
                                     b.extension;
            SCOPED_TRACE(name);
            bake(std::string(transforms[t]) + " --format " + b.format + " --cubesize " + std::to_string(b.edge),
                 dir_ / name);
            if (HasFatalFailure()) return;
            expect_read_as_opencolorio_reads(name);
            if (HasFatalFailure()) return;
        }
}

TEST_F(LutInterop, NodesAboveOneReadAsOpenColorIOReadsThem) {
    // A grade whose bake holds nodes above 1: the colours between the nodes
    // below the top one come out below 1, as the file's interpolation makes
    // them.
    // (The tool writes a grade without channel mixing as a 1D-only file
    // in the Resolve flavour, which is not read here.)
    for (int edge : {17, 33}) {
        std::string const name = "gain_" + std::to_string(edge) + ".cube";
        SCOPED_TRACE(name);
        bake("--slope 1.1 1.1 1.1 --offset 0.02 0.02 0.02 --format iridas_cube --cubesize " + std::to_string(edge),
             dir_ / name);
        if (HasFatalFailure()) return;
        expect_read_as_opencolorio_reads(name);
        if (HasFatalFailure()) return;
    }
}

TEST_F(LutInterop, FilesWithoutRampReadAsOpenColorIOReadsThem) {
    // Baked 3DL files with their input ramp line taken out, with ("lustre")
    // and without ("flame") a Mesh line. (OpenColorIO 2.1 reads no .3dl file
    // of float values, so those have no comparison here.)
    for (char const* format : {"flame", "lustre"})
        for (int edge : {17, 33}) {
            std::string const name = std::string("noramp_") + format + "_" + std::to_string(edge) + ".3dl";
            SCOPED_TRACE(name);
            fs::path const baked = dir_ / ("baked_" + name);
            bake("--power 2.2 1.6 0.6 --sat 0.8 --format " + std::string(format) + " --cubesize " +
                     std::to_string(edge),
                 baked);
            if (HasFatalFailure()) return;
            std::ifstream in(baked);
            std::ofstream out(dir_ / name);
            bool ramp_seen = false;
            for (std::string line; std::getline(in, line);) {
                bool const numbers = !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]));
                if (numbers && !ramp_seen) {
                    ramp_seen = true;
                    continue;
                }
                out << line << '\n';
            }
            out.close();
            ASSERT_TRUE(ramp_seen);
            expect_read_as_opencolorio_reads(name);
            if (HasFatalFailure()) return;
        }
}

// A 17-point table whose values are whole 10-bit codes, so that neither
// export format has to round it further than its own precision: a curve that
// mixes the channels.
lut_argb_variable coded_table() {
    lut_argb_variable t;
    t.edge = 17;
    t.entries.resize(17 * 17 * 17);
    auto const code = [](double v) { return static_cast<float>(std::lround(std::clamp(v, 0.0, 1.0) * 1023.0) / 1023.0); };
    for (std::size_t r = 0; r < 17; ++r)
        for (std::size_t g = 0; g < 17; ++g)
            for (std::size_t b = 0; b < 17; ++b) {
                double const x = r / 16.0, y = g / 16.0, z = b / 16.0;
                t.entries[(r * 17 + g) * 17 + b] =
                    argb_float{1.0f, code(0.1 + 0.8 * y * y), code(std::sqrt(z) * 0.9 + 0.05 * x), code(0.6 * x + 0.3 * z)};
            }
    return t;
}

TEST_F(LutInterop, ExportedFilesReadBackAsTheirTable) {
    lut_argb_variable const table = coded_table();
    std::shared_ptr<lut32> const expected = ov1::resample_lut_to_32(table);
    for (char const* name : {"export.cube", "export.3dl"}) {
        SCOPED_TRACE(name);
        fs::path const file = dir_ / name;
        bool const cube = std::string(name).ends_with(".cube");
        ASSERT_TRUE(cube ? ov1::write_lut_to_cube_file(table, file.string(), "", "")
                         : ov1::write_lut_to_3dl_file(table, file.string(), "", ""));

        std::shared_ptr<lut32> const ours = ov1::load_lut_from_file_or_resource(dir_.string(), name);
        ASSERT_TRUE(ours);
        EXPECT_LE(worst_difference(*ours, ov1::lut_argb_variable{32, expected->entries(), {}}), 1e-4f);

        // OpenColorIO sampled on the table's own grid.
        lut_argb_variable const theirs = ocio_reading(file, 17);
        if (HasFatalFailure()) return;
        float worst = 0.0f;
        for (std::size_t p = 0; p < table.entries.size(); ++p) {
            argb_float const& a = table.entries[p];
            argb_float const& b = theirs.entries[p];
            worst = std::max({worst, std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)});
        }
        EXPECT_LE(worst, 1e-4f);
    }
}

}  // namespace
