// ".svt" theme files: exact bytes, the three format versions, round trips,
// and damaged or hostile files refused without large allocations.
#include "engine/theme_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/allocation_probe.h"

namespace {

namespace fs = std::filesystem;
using ov1::argb_float;
using ov1::lut32;
using ov1::sorvane_theme_v1;
using svt = ov1::sorvane_theme_file_serializer_v1;

// Size of one record as bytes_writer::record lays it out: a 4-byte angle, a 2-byte edge and 2 zero
// bytes, then 32768 colours of three 4-byte floats, so 8 + 32768 * 12 = 393224.
constexpr std::size_t record_bytes = 393224;

// A LUT whose every colour encodes its index and a seed.
std::shared_ptr<lut32> pattern_lut(float seed) {
    auto t = std::make_shared<lut32>();
    // The index p shows in the third component as p / 32768 and in the fourth through p % 7, so a
    // reader that shuffles or drops colours changes the compared values; the first component is
    // always 1.0.
    for (std::size_t p = 0; p < lut32::size; ++p)
        (*t)[p] = argb_float{1.0f, seed, static_cast<float>(p) / 32768.0f, seed * 0.5f + static_cast<float>(p % 7)};
    return t;
}

// Fixed theme behind the golden bytes: a two-byte name, a three-byte background and two wheel LUTs
// at angles 0 and 120.5 with different seeds. with_post adds a post-processing LUT with seed 0.75,
// which the writer puts in the first record.
sorvane_theme_v1 sample_theme(bool with_post) {
    sorvane_theme_v1 t;
    t.uid = 0x11223344;
    t.version = 7;
    t.name = "Ab";
    t.wheel_background = {0x89, 'P', 'N'};
    t.luts = {{pattern_lut(0.25f), 0.0f}, {pattern_lut(0.5f), 120.5f}};
    if (with_post) t.post_processing_lut = pattern_lut(0.75f);
    return t;
}

// Builder of file images field by field, little-endian.
struct bytes_writer {
    // Image built so far; every helper returns *this so fields chain in file order, low byte
    // first.
    std::vector<uint8_t> b;
    bytes_writer& u16(uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    bytes_writer& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // Floats are stored as their exact bit pattern, so NaN and infinity can be written for the
    // refusal tests.
    bytes_writer& f32(float v) { return u32(std::bit_cast<uint32_t>(v)); }
    // Appends bytes with no length prefix; callers write the length field themselves, which lets
    // tests declare lengths that the data does not back.
    bytes_writer& raw(std::string const& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // A record whose colours are all (value, value, value).
    bytes_writer& record(float angle, float value, uint16_t edge = 32) {
        // The edge follows the angle and a zero u16 completes the 8-byte record head; edge
        // defaults to the 32 seen in the golden image, and only the refusal test passes another.
        f32(angle).u16(edge).u16(0);
        // One value per channel for 32768 colours and no alpha, which is why readers are expected
        // to hand back alpha 1.0.
        for (std::size_t k = 0; k < 32768 * 3; ++k) f32(value);
        return *this;
    }
};

// Serializes through the vector writer and records a non-fatal test failure if the writer refuses.
std::vector<uint8_t> image_of(sorvane_theme_v1 const& t) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(svt::write_theme_to_vector(t, out));
    return out;
}

bool read_bytes(std::vector<uint8_t> const& b, sorvane_theme_v1& t) { return svt::read_theme_from_vector(t, b, 0); }

// The stream path gets the same bytes through an istringstream, so each image is checked on both
// readers.
bool read_stream(std::vector<uint8_t> const& b, sorvane_theme_v1& t) {
    std::istringstream in(std::string(b.begin(), b.end()));
    return svt::read_theme_from_stream(t, in);
}

// Per-test scratch directory named from the run's random seed and the current test's name;
// anything already at that path is removed first so each test starts empty.
fs::path temp_dir() {
    fs::path const d = fs::temp_directory_path() /
                       ("svt_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

TEST(ThemeFile, GoldenBytes) {
    auto const b = image_of(sample_theme(true));
    std::vector<uint8_t> const header = {
        '1', 'v', 't', 's',           // "stv1" as a little-endian u32
        3, 0, 0, 0,                   // format version
        7, 0, 0, 0,                   // theme version
        0x44, 0x33, 0x22, 0x11,       // uid
        3, 0, 0, 0, 0x89, 'P', 'N',   // background
        2, 0, 'A', 'b',               // name
        3, 0,                         // records: post-processing slot + 2
        0x00, 0x00, 0x80, 0x3f,       // record 0 angle 1.0
        32, 0, 0, 0,                  // edge, zero
        0x00, 0x00, 0x40, 0x3f,       // first red 0.75
    };
    // 29 header bytes for this theme: magic, format, theme version, uid and background length at 4
    // bytes each, 3 background bytes, a 2-byte name length, 2 name bytes and a 2-byte record
    // count, 20 + 3 + 2 + 2 + 2 = 29.
    ASSERT_EQ(b.size(), 29 + 3 * record_bytes);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + static_cast<long>(header.size())), header);
    std::size_t const second = 29 + 2 * record_bytes;  // wheel LUT at 120.5
    // The LUT at 120.5 is the third record because the post-processing slot comes first and wheel
    // LUTs keep their order; its angle bytes are checked together with edge 32 and the zero pad.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + static_cast<long>(second), b.begin() + static_cast<long>(second) + 8),
              (std::vector<uint8_t>{0x00, 0x00, 0xf1, 0x42, 32, 0, 0, 0}));

    // Without a post-processing LUT the writer still emits a record at the first record offset,
    // marked unused by angle -1.0.
    auto const no_post = image_of(sample_theme(false));
    std::size_t const slot = 29;
    EXPECT_EQ(std::vector<uint8_t>(no_post.begin() + slot, no_post.begin() + slot + 4),
              (std::vector<uint8_t>{0x00, 0x00, 0x80, 0xbf}));  // -1.0
    // Its colour data, from 8 bytes in to the end of the record, is all zero; the edge and pad
    // bytes between are not checked.
    EXPECT_TRUE(std::all_of(no_post.begin() + slot + 8, no_post.begin() + slot + record_bytes,
                            [](uint8_t v) { return v == 0; }));
}

TEST(ThemeFile, ReadsFormatVersionsOneTwoThree) {
    // One hand-built image per case with what the reader should produce. Format 1 has no
    // theme-version word after the format and version 1 is expected; formats 1 and 2 give every
    // record to the wheel, while from format 3 on the first record is the post-processing slot,
    // kept only when its angle is above 0 (1 kept, 0 and -1 dropped).
    struct {
        char const* what;
        std::vector<uint8_t> bytes;
        uint32_t version;
        std::size_t wheel_luts;
        bool post;
    } const cases[] = {
        {"v1: no theme version, every record a wheel LUT",
         bytes_writer{}.u32(svt::magic).u32(1).u32(0xabcd).u32(0).u16(1).raw("X").u16(2).record(0, 0.1f).record(
             180, 0.2f).b,
         1, 2, false},
        {"v2: theme version, every record a wheel LUT",
         bytes_writer{}.u32(svt::magic).u32(2).u32(5).u32(0xabcd).u32(0).u16(1).raw("X").u16(4).record(0, 0.1f)
             .record(90, 0.2f).record(180, 0.3f).record(270, 0.4f).b,
         5, 4, false},
        {"v3: record 0 is the post-processing LUT",
         bytes_writer{}.u32(svt::magic).u32(3).u32(6).u32(0xabcd).u32(0).u16(1).raw("X").u16(3).record(1, 0.9f)
             .record(0, 0.1f).record(180, 0.2f).b,
         6, 2, true},
        {"v3: slot at angle 0 is dropped",
         bytes_writer{}.u32(svt::magic).u32(3).u32(6).u32(0xabcd).u32(0).u16(1).raw("X").u16(3).record(0, 0.9f)
             .record(0, 0.1f).record(180, 0.2f).b,
         6, 2, false},
        {"v4 reads like v3",
         bytes_writer{}.u32(svt::magic).u32(4).u32(6).u32(0xabcd).u32(0).u16(1).raw("X").u16(2).record(-1, 0)
             .record(10, 0.1f).b,
         6, 1, false},
    };
    for (auto const& c : cases) {
        sorvane_theme_v1 t;
        ASSERT_TRUE(read_bytes(c.bytes, t)) << c.what;
        EXPECT_EQ(t.uid, 0xabcdu) << c.what;
        EXPECT_EQ(t.version, c.version) << c.what;
        EXPECT_EQ(t.name, "X") << c.what;
        ASSERT_EQ(t.luts.size(), c.wheel_luts) << c.what;
        EXPECT_EQ(static_cast<bool>(t.post_processing_lut), c.post) << c.what;
        // Every record carries one value on all channels, so green of the first wheel LUT must be
        // 0.1 in each case, and alpha, absent from the file, must come back as 1.0.
        EXPECT_EQ((*t.luts[0].first)[123].g, 0.1f) << c.what;
        EXPECT_EQ((*t.luts[0].first)[123].a, 1.0f) << c.what;
        if (c.post) {
            // The post-processing slot was written with 0.9, so any of its colours, here index 5,
            // reads 0.9.
            EXPECT_EQ((*t.post_processing_lut)[5].b, 0.9f) << c.what;
        }
    }
}

// Compares field by field; LUT colours are compared on r, g and b only, and the second theme's
// alpha must be 1.0 because files carry no alpha, so pass the read-back theme second.
void expect_same_theme(sorvane_theme_v1 const& a, sorvane_theme_v1 const& b) {
    EXPECT_EQ(a.uid, b.uid);
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.wheel_background, b.wheel_background);
    ASSERT_EQ(a.luts.size(), b.luts.size());
    ASSERT_EQ(static_cast<bool>(a.post_processing_lut), static_cast<bool>(b.post_processing_lut));
    auto same_lut = [](lut32 const& x, lut32 const& y) {
        for (std::size_t p = 0; p < lut32::size; ++p)
            if (x[p].r != y[p].r || x[p].g != y[p].g || x[p].b != y[p].b || y[p].a != 1.0f) return false;
        return true;
    };
    for (std::size_t i = 0; i < a.luts.size(); ++i) {
        EXPECT_EQ(a.luts[i].second, b.luts[i].second);
        EXPECT_TRUE(same_lut(*a.luts[i].first, *b.luts[i].first)) << i;
    }
    if (a.post_processing_lut) {
        EXPECT_TRUE(same_lut(*a.post_processing_lut, *b.post_processing_lut));
    }
}

TEST(ThemeFile, RoundTripThroughFileStreamAndVector) {
    auto const dir = temp_dir();
    for (bool post : {false, true}) {
        auto original = sample_theme(post);
        // Multi-byte UTF-8 in the name makes its stored length a byte count that differs from the
        // character count.
        original.name = "Grüße \xe2\x9c\x93";
        std::string const path = (dir / "theme_11223344.svt").string();
        ASSERT_TRUE(svt::write_theme_to_file(original, path));
        sorvane_theme_v1 from_file;
        ASSERT_TRUE(svt::read_theme_from_file(from_file, path));
        expect_same_theme(original, from_file);

        // One stringstream serves both directions: reading starts at the beginning whatever
        // position the write left.
        std::stringstream s;
        ASSERT_TRUE(svt::write_theme_to_stream(original, s));
        sorvane_theme_v1 from_stream;
        ASSERT_TRUE(svt::read_theme_from_stream(from_stream, s));
        expect_same_theme(original, from_stream);

        // Three junk bytes ahead of the image check that the vector reader starts at the given
        // offset rather than at 0.
        std::vector<uint8_t> prefixed = {1, 2, 3};
        auto const image = image_of(original);
        prefixed.insert(prefixed.end(), image.begin(), image.end());
        sorvane_theme_v1 from_vector;
        ASSERT_TRUE(svt::read_theme_from_vector(from_vector, prefixed, 3));
        expect_same_theme(original, from_vector);
    }
    // A theme with only a uid, and no name, background or LUTs, must round-trip as well.
    sorvane_theme_v1 empty;
    empty.uid = 9;
    sorvane_theme_v1 back;
    ASSERT_TRUE(read_bytes(image_of(empty), back));
    EXPECT_TRUE(back.name.empty());
    EXPECT_TRUE(back.wheel_background.empty());
    EXPECT_TRUE(back.luts.empty());
    fs::remove_all(dir);
}

TEST(ThemeFile, RefusesEveryTruncation) {
    auto const b = image_of(sample_theme(true));
    // Field boundaries of the header and inside and between the records.
    std::vector<std::size_t> cuts = {0, 1, 4, 8, 12, 16, 20, 21, 23, 24, 25, 27, 28};
    // Each record is cut at its start, inside the angle, after the angle, after the edge, inside
    // the colours and one byte before its end; the last cut is one byte short of the whole image.
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t off : {0ul, 4ul, 6ul, 8ul, 20ul, record_bytes - 1})
            cuts.push_back(29 + r * record_bytes + off);
    // Both the vector and the stream reader must refuse each prefix, so neither may accept a file
    // that ends early at any field.
    for (std::size_t cut : cuts) {
        ASSERT_LT(cut, b.size());
        std::vector<uint8_t> const part(b.begin(), b.begin() + static_cast<long>(cut));
        sorvane_theme_v1 t1, t2;
        EXPECT_FALSE(read_bytes(part, t1)) << cut;
        EXPECT_FALSE(read_stream(part, t2)) << cut;
    }
}

TEST(ThemeFile, RefusesDamagedAndHostileFilesWithoutLargeAllocations) {
    // Magic, format 3, theme version, uid and the background size.
    auto head = [](uint32_t background) { return bytes_writer{}.u32(svt::magic).u32(3).u32(1).u32(1).u32(background); };
    // Each case breaks the header or declares far more data than it carries, such as 65535 records
    // of 393224 bytes with only one present; a reader that sized buffers from declared lengths
    // would blow past the allocation bounds below.
    struct {
        char const* what;
        std::vector<uint8_t> bytes;
    } const cases[] = {
        {"wrong magic", bytes_writer{}.u32(0x31767473).u32(3).u32(1).u32(1).u32(0).u16(0).u16(0).b},
        {"format version 0", bytes_writer{}.u32(svt::magic).u32(0).u32(1).u32(1).u32(0).u16(0).u16(0).b},
        {"background of 4 GiB", head(0xFFFFFFFFu).raw("abc").b},
        {"background of 200 MiB", head(200u << 20).raw("abc").b},
        {"name of 65535 bytes", head(0).u16(0xFFFF).raw("abc").b},
        {"65535 records", head(0).u16(0).u16(0xFFFF).record(1, 0).b},
        {"record edge 17", head(0).u16(0).u16(1).record(1, 0, 17).b},
        {"empty", {}},
    };
    for (auto const& c : cases) {
        sorvane_theme_v1 t1, t2;
        allocation_probe::reset();
        EXPECT_FALSE(read_bytes(c.bytes, t1)) << c.what;
        EXPECT_LT(allocation_probe::peak(), c.bytes.size() + (1u << 20)) << c.what;
        allocation_probe::reset();
        EXPECT_FALSE(read_stream(c.bytes, t2)) << c.what;
        // The stream bound is about twice the input because read_stream's temporary std::string
        // and the istringstream built from it each hold a copy of the bytes inside the measured
        // window.
        EXPECT_LT(allocation_probe::peak(), 2 * c.bytes.size() + (256u << 10)) << c.what;
        // A refused read leaves the fresh target with no LUTs and no name.
        EXPECT_TRUE(t1.luts.empty() && t1.name.empty()) << c.what;
    }
    std::vector<uint8_t> const b = image_of(sample_theme(false));
    sorvane_theme_v1 t;
    // An offset equal to the size leaves no bytes and one beyond it lies past the end; both must
    // be refused.
    EXPECT_FALSE(svt::read_theme_from_vector(t, b, b.size()));
    EXPECT_FALSE(svt::read_theme_from_vector(t, b, b.size() + 1000));
    EXPECT_FALSE(svt::read_theme_from_file(t, "/nonexistent/theme.svt"));

    // Only regular files are read: a FIFO does not block, a folder is no theme.
    auto const dir = temp_dir();
    ASSERT_EQ(::mkfifo((dir / "fifo.svt").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.svt");
    EXPECT_FALSE(svt::read_theme_from_file(t, (dir / "fifo.svt").string()));
    EXPECT_FALSE(svt::read_theme_from_file(t, (dir / "folder.svt").string()));
    fs::remove_all(dir);
}

// A NaN or infinity in a used angle or colour would reach every pixel; the
// unused post-processing slot (angle not above 0) is not looked at.
TEST(ThemeFile, RefusesNonFiniteValuesOfUsedRecords) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    // Format 3 header with empty background and name and the given record count, so record 0 is
    // the post-processing slot.
    auto head = [](uint16_t records) {
        return bytes_writer{}.u32(svt::magic).u32(3).u32(1).u32(1).u32(0).u16(0).u16(records);
    };
    struct {
        char const* what;
        std::vector<uint8_t> bytes;
        bool readable;
    } const cases[] = {
        {"nan colour in a wheel lut", head(2).record(-1, 0).record(0, nan).b, false},
        {"infinite colour in the post-processing lut", head(2).record(1, -inf).record(0, 0.5f).b, false},
        {"nan angle of a wheel lut", head(2).record(-1, 0).record(nan, 0.5f).b, false},
        {"infinite angle of a wheel lut", head(2).record(-1, 0).record(inf, 0.5f).b, false},
        {"nan in the unused post-processing slot", head(2).record(-1, nan).record(0, 0.5f).b, true},
        {"nan angle marks the post-processing slot unused", head(2).record(nan, 0).record(0, 0.5f).b, true},
    };
    for (auto const& c : cases) {
        sorvane_theme_v1 t1, t2;
        // Both readers must agree; the readable cases show the slot is skipped when its angle is
        // -1 or NaN, since NaN never compares above 0.
        EXPECT_EQ(read_bytes(c.bytes, t1), c.readable) << c.what;
        EXPECT_EQ(read_stream(c.bytes, t2), c.readable) << c.what;
        if (!c.readable) {
            // Refusal leaves neither wheel LUTs nor a post-processing LUT behind.
            EXPECT_TRUE(t1.luts.empty() && !t1.post_processing_lut) << c.what;
        }
    }
}

TEST(ThemeFile, WriterRefusesWhatTheReaderWouldRefuse) {
    auto nan_colour = sample_theme(false);
    // The sample LUT is copied before the NaN is planted, so only this theme's LUT changes.
    auto lut = std::make_shared<lut32>(*nan_colour.luts[1].first);
    (*lut)[100].g = std::numeric_limits<float>::quiet_NaN();
    nan_colour.luts[1].first = lut;
    auto inf_post = sample_theme(true);
    auto post = std::make_shared<lut32>(*inf_post.post_processing_lut);
    (*post)[0].b = -std::numeric_limits<float>::infinity();
    inf_post.post_processing_lut = post;
    auto nan_angle = sample_theme(false);
    nan_angle.luts[0].second = std::numeric_limits<float>::quiet_NaN();
    auto big_wheel = sample_theme(false);
    // One byte over max_background_bytes, the writer's limit for the background.
    big_wheel.wheel_background.assign(svt::max_background_bytes + 1, 0);
    for (auto const* t : {&nan_colour, &inf_post, &nan_angle, &big_wheel}) {
        std::vector<uint8_t> out;
        EXPECT_FALSE(svt::write_theme_to_vector(*t, out));
        // Each theme must be refused by the vector writer and by serialize, which signals refusal
        // with nullptr.
        EXPECT_EQ(svt::serialize(*t), nullptr);
    }
}

TEST(ThemeFile, WriterRefusesWhatDoesNotFitAndKeepsThePreviousFile) {
    auto const dir = temp_dir();
    std::string const path = (dir / "theme.svt").string();
    auto const good = sample_theme(true);
    ASSERT_TRUE(svt::write_theme_to_file(good, path));

    auto too_long = sample_theme(false);
    // 65536 bytes do not fit the 2-byte name length; the file write must fail and leave the good
    // theme.svt in place, and the stream write must emit nothing.
    too_long.name.assign(65536, 'n');
    EXPECT_FALSE(svt::write_theme_to_file(too_long, path));
    std::stringstream s;
    EXPECT_FALSE(svt::write_theme_to_stream(too_long, s));
    EXPECT_TRUE(s.str().empty());

    auto longest = sample_theme(false);
    // 65535, the largest u16, is accepted and read back at full length.
    longest.name.assign(65535, 'n');
    std::vector<uint8_t> image;
    ASSERT_TRUE(svt::write_theme_to_vector(longest, image));
    sorvane_theme_v1 back;
    ASSERT_TRUE(read_bytes(image, back));
    EXPECT_EQ(back.name.size(), 65535u);

    // A target that cannot be replaced (a directory) fails and leaves no
    // temporary behind; a missing folder fails too.
    fs::create_directory(dir / "taken.svt");
    EXPECT_FALSE(svt::write_theme_to_file(good, (dir / "taken.svt").string()));
    EXPECT_FALSE(svt::write_theme_to_file(good, (dir / "missing" / "theme.svt").string()));

    // Only theme.svt and taken.svt must remain after the failed writes, so no temporary file
    // survives any of them.
    std::size_t files = 0;
    for ([[maybe_unused]] auto const& e : fs::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 2u);  // theme.svt and the directory

    sorvane_theme_v1 still;
    // The theme written first is still readable and unchanged after every failed write into the
    // same folder.
    ASSERT_TRUE(svt::read_theme_from_file(still, path));
    expect_same_theme(good, still);

    // A default-constructed ofstream has no file open, so writing to it must fail.
    std::ofstream closed;
    EXPECT_FALSE(svt::write_theme_to_stream(good, closed));
    fs::remove_all(dir);
}

TEST(ThemeFile, HexHelpers) {
    // Names are 8 lowercase hex digits, zero-padded, between prefix and suffix; a null prefix or
    // suffix adds nothing.
    EXPECT_EQ(svt::unsignedIntToHexWithPrefixAndSuffix(1, "theme_", ".svt"), "theme_00000001.svt");
    EXPECT_EQ(svt::unsignedIntToHexWithPrefixAndSuffix(0xABCDEF12u, nullptr, nullptr), "abcdef12");
    EXPECT_EQ(svt::unsignedIntToHexWithPrefixAndSuffix(0xbeef, nullptr, ".svt~"), "0000beef.svt~");
    struct {
        char const* text;
        uint32_t value;
    } const cases[] = {{"0000abcd", 0xabcd}, {"  1fAB.svt", 0x1fab}, {"ffffffff", 0xffffffffu},
                       {"zz", 0},           {"", 0},               {"123456789", 0}};
    // The parser skips leading spaces, accepts either case and stops at the first non-hex
    // character; text without digits and a 9-digit number both give 0.
    for (auto const& c : cases) EXPECT_EQ(svt::hexToUnsignedInt(c.text), c.value) << c.text;
}

}  // namespace
