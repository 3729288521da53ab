/*
 * Unit tests for the framework's value types: name hashing into uids and the interface ids built
 * on it, exact per-channel float comparison of argb_float, the copy assignment of image, and
 * query_interface on a parameter. Each image test wraps a local byte vector in a non-owning image,
 * assigns it into a second image, and checks what the copy owns, how its rows are packed and when
 * its buffer is reused. Each image test clears its borrowed source pointer before it ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "framework/component.h"
#include "framework/host.h"
#include "framework/parameter.h"
#include "framework/value_types.h"

namespace ov1 {
namespace {

TEST(Uid, HashesOfKnownNames) {
    // Each case pairs a name with its expected 32-bit uid. Streaming the name into the expectation
    // shows which case failed.
    struct {
        char const* name;
        uid expected;
    } const cases[] = {
        {"", 0x811c9dc5u},          {"abc", 0x1a47e90bu},          {"invalid_id", 0x6f12b008u},
        {"chost_v1", 0x87ffadc4u},  {"cparameter_v1", 0x123bd69bu}, {"ccomponent_v1", 0xfe1eea9fu},
        {"cview_v1", 0x8f2545cdu},  {"lut_exporter", 0xaabc8f0eu},
    };
    for (auto const& c : cases) EXPECT_EQ(uid_from_name(c.name), c.expected) << c.name;
    // Ties the named constants to uid_from_name: invalid_uid and the three ifc_id values equal the
    // hashes of the names listed above.
    EXPECT_EQ(invalid_uid, 0x6f12b008u);
    EXPECT_EQ(chost_v1::ifc_id, 0x87ffadc4u);
    EXPECT_EQ(cparameter_v1::ifc_id, 0x123bd69bu);
    EXPECT_EQ(ccomponent_v1::ifc_id, 0xfe1eea9fu);
}

TEST(ArgbFloat, ArithmeticAndExactComparison) {
    // Adding or subtracting 0.5 and doubling small integers are exact in float, so EXPECT_EQ can
    // compare results bit for bit.
    argb_float const x{1, 2, 3, 4}, y{0.5f, 0.5f, 0.5f, 0.5f};
    EXPECT_EQ(x + y, (argb_float{1.5f, 2.5f, 3.5f, 4.5f}));
    EXPECT_EQ(x - y, (argb_float{0.5f, 1.5f, 2.5f, 3.5f}));
    EXPECT_EQ(x * 2.0f, (argb_float{2, 4, 6, 8}));
    float const nan = std::numeric_limits<float>::quiet_NaN();
    argb_float const n{nan, 0, 0, 0};
    // A single NaN channel makes n == n false. The comparison is therefore per channel under IEEE
    // rules, not a byte compare of the four floats.
    EXPECT_FALSE(n == n);
    EXPECT_TRUE(n != n);
}

// Byte i is (i * 7 + 1) mod 256, for example 0→1, 1→8 and 37→4. Neighbouring bytes differ, so a
// row copied from the wrong offset fails the memcmp.
std::vector<uint8_t> pattern(std::size_t n) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
    return v;
}

TEST(ImageCopy, PacksRowsAndReusesBuffer) {
    // src_row_bytes may exceed width × bytes_per_pixel. For argb8 with width 4, only 16 of the 20
    // bytes in each row are pixels.
    struct Case {
        uint32_t format;
        uint64_t width, height, src_row_bytes;
        uint32_t bottom_up;
    } const cases[] = {
        {format_argb_float, 3, 2, 48, 0},  // packed float
        {format_argb8, 4, 3, 20, 0},       // host memory with padded rows
        {format_argb16, 5, 2, 48, 1},      // bottom-up source with padding
        {format_rgba8, 1, 1, 4, 0},
    };
    for (auto const& c : cases) {
        std::size_t const bpp = bytes_per_pixel(c.format);
        auto mem = pattern(c.src_row_bytes * c.height);
        image src;
        src.data = mem.data();
        src.width = c.width;
        src.height = c.height;
        src.row_bytes = c.src_row_bytes;
        src.format = c.format;
        src.bottom_up = c.bottom_up;

        image dst;
        // Assigning from a non-owning image makes dst allocate its own buffer with packed rows
        // (row_bytes = width × bpp), so source padding is dropped.
        dst = src;
        ASSERT_TRUE(dst.owns_data);
        EXPECT_EQ(dst.row_bytes, c.width * bpp);
        EXPECT_EQ(dst.bottom_up, c.bottom_up);
        // Memory row i is compared with source memory row i, including for the bottom-up case. The
        // copy keeps the stored row order and only carries the bottom_up flag across.
        for (uint64_t row = 0; row < c.height; ++row)
            EXPECT_EQ(0, std::memcmp(dst.data + row * dst.row_bytes, mem.data() + row * c.src_row_bytes,
                                     c.width * bpp))
                << "format " << c.format << " row " << row;
        uint8_t* const first = dst.data;
        // A second assignment with the same size and format reuses the existing allocation instead
        // of replacing it.
        dst = src;
        EXPECT_EQ(dst.data, first) << "same size and format keeps the buffer";
        src.data = nullptr;
    }
}

TEST(ImageCopy, SourceWithoutFormatEmptiesDestination) {
    std::vector<uint8_t> mem(64);
    image src;
    src.data = mem.data();
    src.width = 2;
    src.height = 2;
    src.row_bytes = 32;
    src.format = format_argb_float;
    image dst;
    dst = src;
    ASSERT_TRUE(dst.owns_data);

    image none;  // no format, no pixels
    dst = none;
    EXPECT_EQ(dst.data, nullptr);
    EXPECT_FALSE(dst.owns_data);
    EXPECT_EQ(dst.format, format_none);
    EXPECT_EQ(dst.width, 0u);

    // An unknown format code is treated like no format. The destination ends up empty, and nothing
    // is copied from the pointer or the 1000×1000 size.
    image bogus;  // a format code outside the table, with a pointer
    bogus.data = reinterpret_cast<uint8_t*>(0x10);
    bogus.format = 42;
    bogus.width = bogus.height = 1000;
    dst = bogus;
    EXPECT_EQ(dst.data, nullptr);
    src.data = nullptr;
}

TEST(ImageCopy, SelfAndSharedBufferAreSafe) {
    std::vector<uint8_t> mem = pattern(32);
    image src;
    src.data = mem.data();
    src.width = 2;
    src.height = 2;
    src.row_bytes = 16;
    src.format = format_argb16;
    image a;
    a = src;
    // Assigns a to itself through a reference. The contents must still match the pattern
    // afterwards.
    image& self = a;
    a = self;
    EXPECT_EQ(0, std::memcmp(a.data, mem.data(), 32));

    // b wraps a's buffer without owning it: copying b into a reads the old
    // buffer while a fresh one is filled.
    image b;
    b.data = a.data;
    b.width = 2;
    b.height = 2;
    b.row_bytes = 16;
    b.format = format_argb16;
    a = b;
    // Size and format match, yet a gets a new address. When the source aliases the destination's
    // buffer, the reuse rule seen in PacksRowsAndReusesBuffer does not apply.
    EXPECT_NE(a.data, b.data);
    EXPECT_EQ(0, std::memcmp(a.data, mem.data(), 32));
    src.data = nullptr;
    b.data = nullptr;
}

TEST(ImageCopy, RowBytesShorterThanPixelsIsRefused) {
    std::vector<uint8_t> mem(64);
    image src;
    src.data = mem.data();
    src.width = 4;
    src.height = 2;
    src.row_bytes = 8;  // 4 pixels of 4 bytes need 16
    src.format = format_argb8;
    image dst;
    EXPECT_THROW(dst = src, std::invalid_argument);
    // The throw leaves dst without a buffer; no partial allocation remains.
    EXPECT_EQ(dst.data, nullptr);
    src.data = nullptr;
}

TEST(QueryInterface, AnswersOnlyOwnClassName) {
    auto p = std::make_shared<cparameter_boolean_v1>(std::weak_ptr<icomponent_v1>{}, "x", false);
    // out starts as a non-null dummy so the test can see that a failed query overwrites it with
    // nullptr.
    iobject* out = reinterpret_cast<iobject*>(0x1);
    EXPECT_TRUE(p->query_interface("cparameter_v1", &out));
    EXPECT_EQ(out, static_cast<iobject*>(p.get()));
    EXPECT_FALSE(p->query_interface("ccomponent_v1", &out));
    EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace ov1
