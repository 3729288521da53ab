// The options dialog's preview images: their sizes, the box averages of 8-bit,
// 16-bit and float sources in either row order, the sources that give no
// preview, and preview rows through the effect.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "hosts/aex/adapter.h"
#include "hosts/aex/preview.h"
#include "pixel/downscale.h"
#include "tests/hosts/aex/adapter_env.h"

namespace aex_test {
namespace {

using ov1::image;
using ov1::aex::build_preview_image;
using ov1::aex::preview_size;

// A source size and the preview size the test expects for it.
struct size_case {
    std::uint64_t width, height;
    std::int32_t preview_width, preview_height;
};

// The longer side is capped at 1600 and the shorter one scaled by the same factor: 3840 x 2160
// shrinks by 2.4 to 1600 x 900, while 1280 x 720 fits and stays as it is. A zero side gives 0 x 0,
// and so does 5000 x 1, whose short side would scale to 0.32.
TEST(PreviewImage, SizeCapsTheLongerSideAndFollowsTheAspect) {
    size_case const cases[] = {
        {3840, 2160, 1600, 900}, {1920, 1080, 1600, 900}, {1080, 1920, 900, 1600}, {1280, 720, 1280, 720},
        {1600, 1600, 1600, 1600}, {0, 0, 0, 0},          {0, 7, 0, 0},           {7, 0, 0, 0},
        {5000, 1, 0, 0},         {1, 5000, 0, 0},
    };
    for (auto const& c : cases) {
        ov1::rect const r = preview_size(c.width, c.height);
        // The source size is streamed with each failure so the failing case can be told apart.
        EXPECT_EQ(r.width, c.preview_width) << c.width << " x " << c.height;
        EXPECT_EQ(r.height, c.preview_height) << c.width << " x " << c.height;
    }
}

// A source image of the given format whose picture pixel (x, y) channel k
// (A, R, G, B) is value(x, y, k), stored in the format's own channel order
// and in memory rows after the bottom-up flag.
struct source_image {
    std::vector<std::uint8_t> bytes;
    image img;
};

// The returned value is truncated into 8-bit and 16-bit codes, so for those formats it must give
// whole numbers within the format's range. s.img points into s.bytes, so s must outlive every use
// of the image, and the bytes must not be reassigned after this call.
template <class F>
void make_source(source_image& s, std::uint32_t format, std::uint64_t w, std::uint64_t h, bool bottom_up, F value) {
    std::size_t const bpp = ov1::bytes_per_pixel(format);
    // The 12 extra bytes per row make row_bytes differ from width times pixel size. Code that
    // assumes packed rows then reads the wrong pixels or the 0xEE filler.
    std::size_t const row_bytes = w * bpp + 12;  // padded rows
    s.bytes.assign(row_bytes * h, 0xEE);
    for (std::uint64_t y = 0; y < h; ++y) {
        // Bottom-up images store picture row 0 as the last memory row.
        std::uint8_t* row = s.bytes.data() + (bottom_up ? h - 1 - y : y) * row_bytes;
        for (std::uint64_t x = 0; x < w; ++x) {
            double v[4];
            for (int k = 0; k < 4; ++k) v[k] = value(x, y, k);
            std::uint8_t* p = row + x * bpp;
            if (format == ov1::format_argb8) {
                for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v[k]);
            } else if (format == ov1::format_argb16_ae) {
                for (int k = 0; k < 4; ++k) {
                    auto const c = static_cast<std::uint16_t>(v[k]);
                    std::memcpy(p + 2 * k, &c, 2);
                }
            } else if (format == ov1::format_argb_float) {
                float const f[4] = {float(v[0]), float(v[1]), float(v[2]), float(v[3])};
                std::memcpy(p, f, 16);
            } else {  // RGBA float
                // RGBA float keeps alpha last, so the A value moves to the fourth slot.
                float const f[4] = {float(v[1]), float(v[2]), float(v[3]), float(v[0])};
                std::memcpy(p, f, 16);
            }
        }
    }
    s.img.data = s.bytes.data();
    s.img.width = w;
    s.img.height = h;
    s.img.row_bytes = row_bytes;
    s.img.format = format;
    s.img.bottom_up = bottom_up ? 1 : 0;
}

// Reads the pixel as ARGB float whatever img.format says, so it is only used on ARGB float images.
// memcpy avoids assuming the bytes are aligned for the struct.
ov1::argb_float picture_pixel(image const& img, std::uint64_t x, std::uint64_t y) {
    std::uint64_t const row = img.bottom_up ? img.height - 1 - y : y;
    ov1::argb_float p;
    std::memcpy(&p, img.data + row * img.row_bytes + x * sizeof p, sizeof p);
    return p;
}

struct average_case {
    char const* name;
    std::uint32_t format;
    bool bottom_up;
    // 255 for 8-bit and 32768 for the 16-bit host format.
    double white;  // the code of 1.0; 1 for float sources
};

// Lets the test framework print the case name in failure messages.
void PrintTo(average_case const& c, std::ostream* out) { *out << c.name; }

class PreviewAverageTest : public ::testing::TestWithParam<average_case> {};

// The box mean of the pixel module's scalar form, sums in float.
ov1::argb_float reference_mean(image const& src, ov1::pixel::box rows, ov1::pixel::box columns) {
    using ov1::pixel::scalar::box_mean;
    // The row stride is signed, and the bottom-up flag lets the box mean walk rows in picture
    // order.
    ov1::pixel::source_rows const from{src.data, src.height, static_cast<std::ptrdiff_t>(src.row_bytes),
                                       src.bottom_up != 0};
    switch (src.format) {
    case ov1::format_argb8: return box_mean<ov1::format_argb8, float>(from, rows, columns);
    case ov1::format_argb16_ae: return box_mean<ov1::format_argb16_ae, float>(from, rows, columns);
    case ov1::format_argb_float: return box_mean<ov1::format_argb_float, float>(from, rows, columns);
    default: return box_mean<ov1::format_rgba_float, float>(from, rows, columns);
    }
}

// 3840 x 8 becomes 1600 x 3: columns in boxes of 2 or 3 (factor 2.4), rows in
// boxes of 2 or 3 (factor 8/3). Each pixel is the clamped mean of its box,
// summed in float, bit for bit.
TEST_P(PreviewAverageTest, EachPixelIsTheClampedAverageOfItsBox) {
    average_case const ac = GetParam();
    // Float cases are told apart by a white of exactly 1.0.
    bool const floats = ac.white == 1.0;
    auto value = [&](std::uint64_t x, std::uint64_t y, int k) -> double {
        if (floats) {
            // A single NaN in the red channel of the first pixel checks how a box mean handles
            // NaN.
            if (x == 0 && y == 0 && k == 1) return std::numeric_limits<double>::quiet_NaN();
            // (n % 140) / 100 - 0.2 spans -0.2 to 1.19, so some boxes average values outside [0,
            // 1] and test the clamping.
            return static_cast<double>((x * 13 + y * 101 + static_cast<std::uint64_t>(k) * 37) % 140) / 100.0 - 0.2;
        }
        // codes is white + 1, so the remainder covers every code from 0 to white inclusive, for
        // example 0 to 255 for 8-bit.
        auto const codes = static_cast<std::uint64_t>(ac.white) + 1;
        return static_cast<double>((x * 97 + y * 1013 + static_cast<std::uint64_t>(k) * 5003) % codes);
    };
    source_image src;
    make_source(src, ac.format, 3840, 8, ac.bottom_up, value);
    image preview;
    ASSERT_TRUE(build_preview_image(preview, src.img));
    ASSERT_EQ(preview.width, 1600u);
    ASSERT_EQ(preview.height, 3u);
    // The preview is always packed ARGB float that owns its buffer, whatever the source format. It
    // keeps the source's row order.
    EXPECT_EQ(preview.format, ov1::format_argb_float);
    EXPECT_EQ(preview.row_bytes, 1600u * 16);
    EXPECT_EQ(preview.bottom_up, ac.bottom_up ? 1u : 0u);
    EXPECT_TRUE(preview.owns_data);

    // Box bounds are truncated float products. Columns are [0,2), [2,4), [4,7) because 2.4 * 2 =
    // 4.8 and 2.4 * 3 = 7.2 truncate to 4 and 7. Rows are [0,2), [2,5), [5,8).
    float const sx = 3840.0f / 1600.0f, sy = 8.0f / 3.0f;
    int wrong = 0;
    // Stops after five mismatches so a systematic error does not flood the output.
    for (std::uint64_t y = 0; y < 3 && wrong < 5; ++y)
        for (std::uint64_t x = 0; x < 1600 && wrong < 5; ++x) {
            auto const x0 = static_cast<std::uint64_t>(sx * static_cast<float>(x));
            auto const x1 = static_cast<std::uint64_t>(sx * static_cast<float>(x + 1));
            auto const y0 = static_cast<std::uint64_t>(sy * static_cast<float>(y));
            auto const y1 = static_cast<std::uint64_t>(sy * static_cast<float>(y + 1));
            ov1::argb_float const got = picture_pixel(preview, x, y);
            ov1::argb_float const want = reference_mean(
                src.img, {static_cast<std::int64_t>(y0), static_cast<std::int64_t>(y1)},
                {static_cast<std::int64_t>(x0), static_cast<std::int64_t>(x1)});
            // A byte comparison also accepts identical NaNs and tells -0 from +0, which == would
            // not.
            if (std::memcmp(&got, &want, sizeof got) != 0) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << got.a << " " << got.r << " " << got.g << " "
                              << got.b << " instead of " << want.a << " " << want.r << " " << want.g << " " << want.b;
                ++wrong;
            }
        }
}

// Each source format appears once, and the bottom-up row order is tried for 8-bit and RGBA float.
INSTANTIATE_TEST_SUITE_P(
    Sources, PreviewAverageTest,
    ::testing::Values(average_case{"Argb8", ov1::format_argb8, false, 255.0},
                      average_case{"Argb8BottomUp", ov1::format_argb8, true, 255.0},
                      average_case{"Argb16", ov1::format_argb16_ae, false, 32768.0},
                      average_case{"ArgbFloat", ov1::format_argb_float, false, 1.0},
                      average_case{"RgbaFloatBottomUp", ov1::format_rgba_float, true, 1.0}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(PreviewImage, HostWhiteIsOne) {
    source_image src;
    // 2000 columns are more than 1600, so the preview is averaged rather than copied. Every code
    // is the 16-bit white of 32768.
    make_source(src, ov1::format_argb16_ae, 2000, 3, false, [](auto, auto, int) { return 32768.0; });
    image preview;
    ASSERT_TRUE(build_preview_image(preview, src.img));
    for (std::uint64_t x = 0; x < preview.width; ++x) {
        ov1::argb_float const p = picture_pixel(preview, x, 0);
        // Every box of white must average to exactly 1.0 in each channel.
        ASSERT_TRUE(p.a == 1.0f && p.r == 1.0f && p.g == 1.0f && p.b == 1.0f) << x;
    }
}

TEST(PreviewImage, SourcesWithoutAPreviewLeaveTheDestinationEmpty) {
    source_image ok;
    make_source(ok, ov1::format_argb8, 4, 4, false, [](auto, auto, int) { return 9.0; });
    image preview;
    // The destination holds a built image first, so each failing call below must also empty an
    // image that was already filled.
    ASSERT_TRUE(build_preview_image(preview, ok.img));  // owned now; replaced below

    image none;  // no data
    none.width = none.height = 4;
    none.format = ov1::format_argb8;
    image other_format;
    other_format.data = ok.bytes.data();
    other_format.width = other_format.height = 4;
    other_format.row_bytes = ok.img.row_bytes;
    // The plain 16-bit format, unlike the _ae one the other tests use.
    other_format.format = ov1::format_argb16;
    image empty_size;
    empty_size.data = ok.bytes.data();
    empty_size.format = ov1::format_argb8;
    image short_rows;
    short_rows.data = ok.bytes.data();
    short_rows.width = 4;
    short_rows.height = 1;
    // 8 bytes per row is less than the 16 that four 8-bit pixels need.
    short_rows.row_bytes = 8;
    short_rows.format = ov1::format_argb8;
    for (image const* bad : {&none, &other_format, &empty_size, &short_rows}) {
        // Every rejected source must return false and leave the destination with null data and
        // format_none.
        EXPECT_FALSE(build_preview_image(preview, *bad));
        EXPECT_EQ(preview.data, nullptr);
        EXPECT_EQ(preview.format, ov1::format_none);
    }
}

TEST(PreviewImage, RowsGoThroughTheEffectInEachImagesRowOrder) {
    auto c = ov1::aex::make_component();
    // Nonzero Angle and Strength make the effect change the pixels, and the render-setup event
    // after them lets the component take these values.
    param_of<ov1::cparameter_continuous_v1>(*c, "Angle")->set_value(200.0f, true);
    param_of<ov1::cparameter_continuous_v1>(*c, "Strength")->set_value(90.0f, true);
    c->get_host()->notify(ov1::make_event(ov1::event_render_setup, ov1::invalid_uid));

    source_image src;
    // The source is bottom-up and the result top-down. If a row were taken in the wrong memory
    // order, the effect's output would not match.
    make_source(src, ov1::format_argb_float, 7, 3, true,
                [](std::uint64_t x, std::uint64_t y, int k) { return 0.1 * static_cast<double>(x + k) + 0.2 * y; });
    image result;
    result.width = 7;
    result.height = 3;
    result.row_bytes = 7 * 16;
    result.format = ov1::format_argb_float;
    result.data = new std::uint8_t[result.row_bytes * 3]();
    result.owns_data = true;
    // Each call renders one picture row, y, from source to result.
    for (std::size_t y = 0; y < 3; ++y) ov1::aex::RenderPreviewRows(*c, src.img, result, y);
    for (std::uint64_t y = 0; y < 3; ++y)
        for (std::uint64_t x = 0; x < 7; ++x) {
            ov1::argb_float const in = picture_pixel(src.img, x, y);
            ov1::argb_float want{};
            // The expected pixel is the component's own transform of the same picture pixel, at
            // the same coordinates.
            c->process_pixel(static_cast<std::int64_t>(x), static_cast<std::int64_t>(y), &in, &want);
            EXPECT_EQ(picture_pixel(result, x, y), want) << x << ", " << y;
        }
    c->terminate();
}

}  // namespace
}  // namespace aex_test
