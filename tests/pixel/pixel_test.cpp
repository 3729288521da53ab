// The pixel module: every SSE2 form against its scalar form bit for bit, over
// every code and the floats where clamping and rounding differ most (NaN,
// infinities, signed zeros, subnormals, values far outside [0, 1]); the
// scalar forms against values worked out by hand; and the box means against
// the mean written plainly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "pixel/convert.h"
#include "pixel/downscale.h"
#include "pixel/format.h"

namespace {

using namespace ov1;
using namespace ov1::pixel;

float const nan_f = std::numeric_limits<float>::quiet_NaN();
float const inf_f = std::numeric_limits<float>::infinity();
// This is the smallest positive subnormal.
float const tiny = std::numeric_limits<float>::denorm_min();

// NaN of both signs, both infinities, both zeros, the smallest subnormal of both signs, a value
// near the smallest normal, huge values, 1 and its neighbours, and values on or next to code steps
// and half steps of the 255 and 32768 scales.
float const specials[] = {nan_f,  -nan_f, inf_f,       -inf_f,          0.0f,        -0.0f,
                          tiny,   -tiny,  1.17549e-38f, 1e30f,          -1e30f,      1.0f,
                          0.5f,   0.99999994f, 1.0000001f, 0.0019607842f, 2.0f / 255.0f, 0.49999997f / 32768.0f};

// Comparing bytes makes a NaN equal to a NaN with the same bits and keeps -0 apart from +0,
// neither of which == does.
bool same_bits(argb_float const& x, argb_float const& y) { return std::memcmp(&x, &y, sizeof x) == 0; }

std::string show(argb_float const& v) {
    return std::to_string(v.a) + " " + std::to_string(v.r) + " " + std::to_string(v.g) + " " + std::to_string(v.b);
}

// Stores the four SSE2 lanes into a pixel, so lanes can be compared bit for bit with the scalar
// result.
argb_float from_lanes(__m128 v) {
    argb_float p;
    sse2::store(p, v);
    return p;
}

// Pixels of a format that cover every code of every channel (each channel
// runs through the codes at its own offset), or for floats the specials and
// a sweep over [-0.5, 1.5] in every channel position.
template <uint32_t Format>
std::vector<unsigned char> all_pixels() {
    constexpr std::size_t bpp = bytes_per_pixel(Format);
    std::vector<unsigned char> out;
    if constexpr (is_float_format<Format>) {
        std::vector<float> values(std::begin(specials), std::end(specials));
        // This adds 401 evenly spaced values from -0.5 to 1.5 in steps of 0.005, after the 18
        // specials.
        for (int i = 0; i <= 400; ++i) values.push_back(static_cast<float>(i) / 200.0f - 0.5f);
        std::size_t const n = values.size();
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; j += 7) {
                // The four channels draw on different indices, so each value turns up in each
                // channel position.
                float const p[4] = {values[i], values[j], values[(i + j) % n], values[(3 * i + j) % n]};
                unsigned char bytes[16];
                std::memcpy(bytes, p, 16);
                out.insert(out.end(), bytes, bytes + 16);
            }
    } else {
        constexpr uint32_t codes = layout_of(Format).kind == channel_kind::u8 ? 256 : 65536;
        out.resize(codes * bpp);
        for (uint32_t c = 0; c < codes; ++c) {
            channel_of<Format> ch[4];
            // Channel k is offset by 61·k, so every channel alone runs through all codes while the
            // four differ within a pixel. In an 8-bit format, c = 250 gives 250, 55, 116, 177.
            for (uint32_t k = 0; k < 4; ++k) ch[k] = static_cast<channel_of<Format>>((c + k * 61) % codes);
            std::memcpy(out.data() + c * bpp, ch, bpp);
        }
    }
    return out;
}

// Float A, R, G, B inputs for the encoders: the specials in every lane, and
// the value of every code of the format with a small step either side.
template <uint32_t Format>
std::vector<argb_float> encoder_inputs() {
    std::vector<float> values(std::begin(specials), std::end(specials));
    if constexpr (!is_float_format<Format>) {
        constexpr uint32_t codes = layout_of(Format).kind == channel_kind::u8 ? 256 : 65536;
        float const white = layout_of(Format).white;
        // 8-bit formats take every code; 16-bit ones every seventh, to keep the run short.
        for (uint32_t c = 0; c < codes; c += codes == 256 ? 1 : 7) {
            float const v = static_cast<float>(c) / white;
            // half is the midpoint between codes c and c + 1, where rounding flips. The nextafter
            // values test just either side of it. With white 255 and c = 1, half is 1.5/255.
            float const half = (static_cast<float>(c) + 0.5f) / white;
            values.insert(values.end(), {v, std::nextafter(v, 2.0f), std::nextafter(half, 0.0f), half,
                                         std::nextafter(half, 2.0f)});
        }
    }
    std::vector<argb_float> out;
    std::size_t const n = values.size();
    // The offsets i, i+1, i+5 and 3i move each value into every channel across the list.
    for (std::size_t i = 0; i < n; ++i) out.push_back({values[i], values[(i + 1) % n], values[(i + 5) % n], values[(i * 3) % n]});
    return out;
}

template <uint32_t Format>
void check_conversions() {
    SCOPED_TRACE("format " + std::to_string(Format));
    constexpr std::size_t bpp = bytes_per_pixel(Format);
    std::vector<unsigned char> const pixels = all_pixels<Format>();
    int wrong = 0;
    // Decoding stops after five failures to limit the output.
    for (std::size_t at = 0; at + bpp <= pixels.size() && wrong < 5; at += bpp) {
        unsigned char const* p = pixels.data() + at;
        argb_float const want = scalar::decode<Format>(p);
        argb_float const got = from_lanes(sse2::decode<Format>(p));
        if (!same_bits(got, want)) ADD_FAILURE() << ++wrong << ": decode " << show(got) << " want " << show(want);
        if constexpr (!is_float_format<Format>) {
            // The table is built once per format instantiation, and its decode must equal the
            // scalar decode bit for bit.
            static code_table<Format> const table;
            if (!same_bits(table.decode(p), want)) ADD_FAILURE() << ++wrong << ": table " << show(table.decode(p));
            // A pixel the effect leaves unchanged comes back with every code
            // up to white.
            channel_of<Format> codes[4];
            std::memcpy(codes, p, bpp);
            // Only pixels whose codes are all at most white must survive a round trip. Codes above
            // 32768 in the 32768-white format decode above 1, and encoding caps them at white.
            bool const in_range = *std::max_element(codes, codes + 4) <= layout_of(Format).white;
            unsigned char back[bpp];
            scalar::encode<Format>(back, want);
            if (in_range && std::memcmp(back, p, bpp) != 0) ADD_FAILURE() << ++wrong << ": code not kept at " << at / bpp;
        }
    }
    for (argb_float const& v : encoder_inputs<Format>()) {
        unsigned char want[bpp], got[bpp];
        scalar::encode<Format>(want, v);
        sse2::encode<Format>(got, sse2::load(v));
        // ++wrong runs only on a mismatch, so every mismatch is counted, but only the first few
        // are reported.
        if (std::memcmp(got, want, bpp) != 0 && ++wrong < 5) ADD_FAILURE() << "encode " << show(v);
        argb_float const unit = from_lanes(sse2::clamp_unit(sse2::load(v)));
        argb_float const passing = from_lanes(sse2::clamp_unit_passing_nan(sse2::load(v)));
        if (!same_bits(unit, scalar::clamp_unit(v)) && ++wrong < 5) ADD_FAILURE() << "clamp " << show(v);
        if (!same_bits(passing, scalar::clamp_unit_passing_nan(v)) && ++wrong < 5)
            ADD_FAILURE() << "clamp passing NaN " << show(v);
    }
    // The opaque 8-bit rows in every placement, over a width that leaves a
    // scalar tail after the four-pixel steps.
    std::size_t const width = pixels.size() / bpp;
    std::vector<uint8_t> want(width * 4), got(width * 4);
    // The lambda is templated on the placement, so each call below names it through .template
    // operator().
    auto rows = [&]<placement Out>() {
        scalar::opaque8_row<Format, Out>(pixels.data(), want.data(), width);
        sse2::opaque8_row<Format, Out>(pixels.data(), got.data(), width);
        EXPECT_EQ(got, want) << "placement " << Out.r << Out.g << Out.b << Out.a;
    };
    rows.template operator()<place_argb>();
    rows.template operator()<place_rgba>();
    rows.template operator()<place_abgr>();
    rows.template operator()<place_bgra>();
    EXPECT_EQ(wrong, 0);
}

TEST(pixel_conversions, Sse2MatchesTheScalarFormsInEveryFormat) {
    check_conversions<format_argb8>();
    check_conversions<format_argb16>();
    check_conversions<format_argb16_ae>();
    check_conversions<format_argb_float>();
    check_conversions<format_rgba8>();
    check_conversions<format_rgba16>();
    check_conversions<format_rgba_float>();
}

// Bytes of one pixel given as channel values in memory order.
template <uint32_t Format>
std::vector<unsigned char> pixel_of(double c0, double c1, double c2, double c3) {
    channel_of<Format> c[4] = {static_cast<channel_of<Format>>(c0), static_cast<channel_of<Format>>(c1),
                               static_cast<channel_of<Format>>(c2), static_cast<channel_of<Format>>(c3)};
    std::vector<unsigned char> out(sizeof c);
    std::memcpy(out.data(), c, sizeof c);
    return out;
}

TEST(pixel_conversions, ScalarFormsGiveTheHostsValues) {
    struct decode_case {
        char const* what;
        std::vector<unsigned char> bytes;
        argb_float (*decode)(unsigned char const*);
        argb_float want;
    };
    // Each expected value is written in the arithmetic its decoder uses: a multiply by the
    // reciprocal for the ARGB 8- and 16-bit forms, a division for the RGBA ones. The float case
    // keeps -1 and 2 unclamped, with alpha taken from the last memory slot.
    decode_case const decodes[] = {
        {"ARGB 8-bit, alpha first", pixel_of<format_argb8>(255, 0, 51, 3), scalar::decode<format_argb8>,
         {1.0f, 0.0f, 51 * (1.0f / 255.0f), 3 * (1.0f / 255.0f)}},
        // The two 8-bit families differ in the last bit of 126 codes, 3 among them.
        {"RGBA 8-bit, alpha last", pixel_of<format_rgba8>(3, 0, 51, 255), scalar::decode<format_rgba8>,
         {1.0f, 3.0f / 255.0f, 0.0f, 0.2f}},
        {"ARGB 16-bit, 32768 white", pixel_of<format_argb16_ae>(32768, 16384, 65535, 1),
         scalar::decode<format_argb16_ae>, {1.0f, 0.5f, 65535.0f / 32768.0f, 1.0f / 32768.0f}},
        {"ARGB 16-bit, 65535 white", pixel_of<format_argb16>(65535, 0, 1, 2), scalar::decode<format_argb16>,
         {1.0f, 0.0f, 1 * (1.0f / 65535.0f), 2 * (1.0f / 65535.0f)}},
        {"RGBA 16-bit", pixel_of<format_rgba16>(1, 2, 3, 65535), scalar::decode<format_rgba16>,
         {1.0f, 1.0f / 65535.0f, 2.0f / 65535.0f, 3.0f / 65535.0f}},
        {"RGBA float, unclamped", pixel_of<format_rgba_float>(-1, 2, 0.5, 0.25), scalar::decode<format_rgba_float>,
         {0.25f, -1.0f, 2.0f, 0.5f}},
    };
    for (auto const& c : decodes) EXPECT_TRUE(same_bits(c.decode(c.bytes.data()), c.want)) << c.what;
    EXPECT_NE(code_value<format_argb8>(3), code_value<format_rgba8>(3));

    struct encode_case {
        char const* what;
        argb_float value;
        void (*encode)(unsigned char*, argb_float const&);
        std::vector<unsigned char> want;
    };
    // The first case: NaN and -1 go to 0, 2 goes to 255, and 0.5 × 255 = 127.5 rounds half up to
    // 128. In the second, 0.5/255 gives 1, 0.4999/255 gives 0 and 1.5/255 gives 2.
    encode_case const encodes[] = {
        {"8-bit ARGB, clamped, NaN as 0", {nan_f, -1.0f, 2.0f, 0.5f}, scalar::encode<format_argb8>,
         pixel_of<format_argb8>(0, 0, 255, 128)},
        {"8-bit RGBA, half up", {1.0f, 0.5f / 255.0f, 0.4999f / 255.0f, 1.5f / 255.0f}, scalar::encode<format_rgba8>,
         pixel_of<format_rgba8>(1, 0, 2, 255)},
        // t = 0.49999997: adding one half rounds up in float, the exact
        // fraction does not.
        {"8-bit ARGB, one half added", {0.0019607842f, 0, 0, 0}, scalar::encode<format_argb8>,
         pixel_of<format_argb8>(1, 0, 0, 0)},
        {"8-bit RGBA, exact fraction", {0.0019607842f, 0, 0, 0}, scalar::encode<format_rgba8>,
         pixel_of<format_rgba8>(0, 0, 0, 0)},
        {"16-bit, 32768 white", {1.0f, 0.5f, 1e30f, -0.0f}, scalar::encode<format_argb16_ae>,
         pixel_of<format_argb16_ae>(32768, 16384, 32768, 0)},
        {"16-bit RGBA", {1.0f, 1.0f, 0.5f, inf_f}, scalar::encode<format_rgba16>,
         pixel_of<format_rgba16>(65535, 32768, 65535, 65535)},
        {"float RGBA as it is", {nan_f, -0.0f, 2.0f, -inf_f}, scalar::encode<format_rgba_float>,
         pixel_of<format_rgba_float>(-0.0, 2.0, -inf_f, nan_f)},
    };
    // Byte vectors are compared, so the float case must keep NaN bits and the sign of zero
    // exactly.
    for (auto const& c : encodes) {
        std::vector<unsigned char> got(c.want.size());
        c.encode(got.data(), c.value);
        EXPECT_EQ(got, c.want) << c.what;
    }

    struct clamp_case {
        float in, unit, passing;
    };
    // clamp_unit sends NaN and -0 to +0. The passing form keeps NaN and -0. Both send -tiny to 0,
    // keep +tiny, and map -inf to 0 and inf to 1.
    clamp_case const clamps[] = {{nan_f, 0.0f, nan_f}, {-0.0f, 0.0f, -0.0f}, {-inf_f, 0.0f, 0.0f},
                                 {inf_f, 1.0f, 1.0f},  {tiny, tiny, tiny},   {-tiny, 0.0f, 0.0f},
                                 {0.5f, 0.5f, 0.5f}};
    for (auto const& c : clamps) {
        float const unit = clamp_unit(c.in), passing = clamp_unit_passing_nan(c.in);
        // memcmp is used, so the sign of zero counts.
        EXPECT_EQ(std::memcmp(&unit, &c.unit, 4), 0) << c.in;
        // For the passing form, any NaN payload is accepted.
        EXPECT_TRUE(std::memcmp(&passing, &c.passing, 4) == 0 || (std::isnan(passing) && std::isnan(c.passing)))
            << c.in;
    }

    // Display codes: 16-bit truncated, 32768-white ones capped at white.
    EXPECT_EQ(display_code<format_argb16>(65535), 255);
    // 511 would round to 2 but truncates to 1. In the same way, 16384 of 32768 white is 127.5 and
    // gives 127, and 0.999 × 255 = 254.745 gives 254.
    EXPECT_EQ(display_code<format_rgba16>(511), 1);
    EXPECT_EQ(display_code<format_argb16_ae>(65535), 255);
    EXPECT_EQ(display_code<format_argb16_ae>(16384), 127);
    EXPECT_EQ(display_code<format_argb_float>(nan_f), 0);
    EXPECT_EQ(display_code<format_rgba_float>(0.999f), 254);
}

// A top-down row y lies at base + y·row_bytes; bottom-up flips it to (h−1−y). With h = 4 and step
// 10, bottom-up y = 0 gives 30. From memory + 30 with step −10, y = 2 gives 30 + 1·(−10) = 20.
TEST(pixel_rows, PictureRowsFollowTheRowOrderAndTheStep) {
    unsigned char memory[4 * 10];
    struct row_case {
        unsigned char* base;
        std::ptrdiff_t row_bytes;
        bool bottom_up;
        uint64_t y;
        std::ptrdiff_t want;  // offset in memory
    };
    row_case const cases[] = {
        {memory, 10, false, 0, 0},      {memory, 10, false, 3, 30},  {memory, 10, true, 0, 30},
        {memory, 10, true, 3, 0},       {memory + 30, -10, true, 0, 0}, {memory + 30, -10, true, 2, 20},
    };
    for (auto const& c : cases)
        EXPECT_EQ(picture_row(c.base, 4, c.row_bytes, c.bottom_up, c.y) - memory, c.want)
            << c.row_bytes << " " << c.bottom_up << " " << c.y;
    struct {
        unsigned char* data;
        uint64_t height, row_bytes;
        uint32_t bottom_up;
    } const img{memory, 4, 10, 1};
    // With height 4 and bottom-up, row 1 is memory row 4−1−1 = 2, which is offset 20.
    EXPECT_EQ(picture_row(img, 1), memory + 20);
    EXPECT_EQ(bytes_per_pixel(format_argb16_ae), 8u);
    EXPECT_EQ(bytes_per_pixel(format_rgba_float), 16u);
    EXPECT_EQ(bytes_per_pixel(format_none), 0u);
    // format_none and an unknown format value both give 0 bytes per pixel.
    EXPECT_EQ(bytes_per_pixel(7), 0u);
}

// A picture of w x h pixels of a format, rows padded, in either row order,
// filled from `next`: random codes, or floats that mix the specials in.
struct picture {
    std::vector<unsigned char> bytes;
    // rows points into bytes, so a copy of a picture would still point into the original's buffer.
    source_rows rows;
};

template <uint32_t Format, class Next>
picture make_picture(uint64_t w, uint64_t h, int order, Next& next) {
    constexpr std::size_t bpp = bytes_per_pixel(Format);
    // Each row has 8 bytes of padding, so the row step differs from the packed width.
    std::ptrdiff_t const row_bytes = static_cast<std::ptrdiff_t>(w * bpp + 8);
    picture p;
    p.bytes.resize(static_cast<std::size_t>(row_bytes) * h);
    // Every byte is random first. For float formats the buffer, padding included, is then
    // overwritten 4 bytes at a time; rows stay aligned to 4 since 16·w + 8 is a multiple of 4.
    for (auto& b : p.bytes) b = static_cast<unsigned char>(next());
    if constexpr (is_float_format<Format>) {
        for (std::size_t at = 0; at + 4 <= p.bytes.size(); at += 4) {
            // Shifting drops the low bits of this power-of-two-modulus generator, which cycle
            // quickly.
            uint32_t const r = next() >> 8;
            // One float in four is a special; the rest fall in [-0.5, 1.5).
            float const v = r % 4 == 0 ? specials[(r >> 2) % std::size(specials)]
                                       : static_cast<float>(r % 20000) / 10000.0f - 0.5f;
            std::memcpy(p.bytes.data() + at, &v, 4);
        }
    }
    // 0: top-down; 1: bottom-up; 2: bottom-up seen from its last memory row,
    // the rows stepping backwards.
    if (order == 2)
        p.rows = {p.bytes.data() + (h - 1) * row_bytes, h, -row_bytes, false};
    else
        p.rows = {p.bytes.data(), h, row_bytes, order == 1};
    return p;
}

// The box mean written plainly, one channel at a time, clamped with fmin and
// fmax.
template <uint32_t Format, class Sum>
argb_float plain_mean(source_rows const& src, box rows, box columns) {
    // Sums run in row-then-column order in the chosen type. An empty box gives all zeros. fmax
    // returns its non-NaN argument, so a NaN mean comes out as 0.
    Sum sum[4] = {0, 0, 0, 0};
    int64_t count = 0;
    for (int64_t y = rows.first; y < rows.last; ++y)
        for (int64_t x = columns.first; x < columns.last; ++x, ++count) {
            argb_float const p = scalar::decode<Format>(src.row(static_cast<uint64_t>(y)) + x * bytes_per_pixel(Format));
            float const c[4] = {p.a, p.r, p.g, p.b};
            for (int k = 0; k < 4; ++k) sum[k] += c[k];
        }
    float out[4] = {0, 0, 0, 0};
    if (count > 0)
        for (int k = 0; k < 4; ++k)
            out[k] = std::fmin(1.0f, std::fmax(0.0f, static_cast<float>(sum[k] / static_cast<Sum>(count))));
    return {out[0], out[1], out[2], out[3]};
}

template <uint32_t Format, class Sum>
void check_downscale() {
    struct size_case {
        uint64_t w, h, longest;
    };
    // One pixel per preview pixel, whole boxes of 2 and 4, and boxes of
    // uneven sizes both ways.
    size_case const sizes[] = {{16, 9, 16}, {32, 18, 16}, {40, 24, 10}, {37, 23, 10}, {23, 37, 7}};
    uint32_t seed = 12345;
    // A fixed seed makes failures reproducible. The generator state carries across cases, so each
    // picture differs.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (size_case const& c : sizes)
        for (int order : {0, 1, 2}) {
            SCOPED_TRACE("format " + std::to_string(Format) + (sizeof(Sum) == 8 ? " double " : " float ") +
                         std::to_string(c.w) + " x " + std::to_string(c.h) + " order " + std::to_string(order));
            picture const pic = make_picture<Format>(c.w, c.h, order, next);
            // The sizes cover one source pixel per preview pixel (16×9), whole boxes of 2 (32×18)
            // and 4 (40×24), and uneven boxes in both orientations.
            preview_extent const size = downscaled_size(c.w, c.h, c.longest);
            ASSERT_GT(size.width, 0u);
            std::vector<box> const columns = boxes(size.width, box_scale(c.w, size.width), c.w);
            std::vector<box> const rows = boxes(size.height, box_scale(c.h, size.height), c.h);
            std::vector<argb_float> want(size.width), got(size.width), second(size.width);
            int wrong = 0;
            for (uint64_t y = 0; y < size.height; ++y) {
                // The SSE2 call fills two destination arrays, and both must equal the plain mean
                // bit for bit.
                scalar::box_mean_row<Format, Sum, 1>(pic.rows, rows[y], columns.data(), size.width, {{want.data()}});
                sse2::box_mean_row<Format, Sum, 2>(pic.rows, rows[y], columns.data(), size.width,
                                                   {{got.data(), second.data()}});
                for (uint64_t x = 0; x < size.width && wrong < 3; ++x) {
                    argb_float const plain = plain_mean<Format, Sum>(pic.rows, rows[y], columns[x]);
                    if (!same_bits(want[x], plain) || !same_bits(got[x], plain) || !same_bits(second[x], plain))
                        ADD_FAILURE() << ++wrong << ": pixel " << x << ", " << y << ": scalar " << show(want[x])
                                      << " SSE2 " << show(got[x]) << " plain " << show(plain);
                }
                // When the preview equals the source, each box holds one pixel. got is reused as
                // the destination, and 16 bytes per pixel are compared.
                if (size.width == c.w && size.height == c.h) {
                    // One pixel per box: the clamped row gives the same bits.
                    scalar::clamped_row<Format, 1>(pic.rows.row(y), size.width, {{got.data()}});
                    EXPECT_EQ(std::memcmp(got.data(), want.data(), size.width * 16), 0) << "scalar row " << y;
                    sse2::clamped_row<Format, 1>(pic.rows.row(y), size.width, {{got.data()}});
                    EXPECT_EQ(std::memcmp(got.data(), want.data(), size.width * 16), 0) << "SSE2 row " << y;
                }
            }
        }
}

TEST(pixel_downscale, BoxMeansMatchThePlainMeanBitForBit) {
    check_downscale<format_argb8, float>();
    check_downscale<format_argb16_ae, float>();
    check_downscale<format_argb_float, float>();
    check_downscale<format_rgba_float, float>();
    check_downscale<format_rgba8, double>();
    check_downscale<format_rgba16, double>();
    check_downscale<format_rgba_float, double>();
    check_downscale<format_argb_float, double>();
}

TEST(pixel_downscale, FloatAndDoubleSumsEachKeepTheirBits) {
    // 0.1 + 0.1 + 0.7 summed in float and in double, divided by 3, differ in
    // the last bit; a caller that swapped the sums would change its images.
    float const values[3] = {0.1f, 0.1f, 0.7f};
    // Each of the three pixels holds its value in all four channels.
    std::vector<unsigned char> row(3 * 16);
    for (int x = 0; x < 3; ++x) {
        float const p[4] = {values[x], values[x], values[x], values[x]};
        std::memcpy(row.data() + x * 16, p, 16);
    }
    // One row, a step of 48 bytes (three float pixels), top-down.
    source_rows const src{row.data(), 1, 48, false};
    argb_float const in_float = scalar::box_mean<format_argb_float, float>(src, {0, 1}, {0, 3});
    argb_float const in_double = scalar::box_mean<format_argb_float, double>(src, {0, 1}, {0, 3});
    // float gives 0.299999982, double gives 0.300000012.
    EXPECT_EQ(in_float.r, 0.299999982f);
    EXPECT_EQ(in_double.r, 0.300000012f);
    EXPECT_NE(in_float.r, in_double.r);
    // A box past the source's edge has no pixels and gives 0.
    EXPECT_TRUE(same_bits(scalar::box_mean<format_argb_float, float>(src, {0, 1}, {3, 3}), {0, 0, 0, 0}));
}

TEST(pixel_downscale, SizesAndBoxes) {
    struct size_case {
        uint64_t w, h, longest, want_w, want_h;
    };
    // The longest side is scaled to the limit, with the other side truncated: 200·100/300 = 66.67
    // gives 66. A picture that already fits keeps its size. 5000×1 and any zero side give 0×0.
    size_case const sizes[] = {{3840, 2160, 1600, 1600, 900}, {1080, 1920, 1600, 900, 1600}, {300, 200, 100, 100, 66},
                               {100, 200, 384, 100, 200},     {5000, 1, 1600, 0, 0},         {0, 7, 1600, 0, 0},
                               {7, 0, 1600, 0, 0}};
    for (auto const& c : sizes) {
        preview_extent const e = downscaled_size(c.w, c.h, c.longest);
        EXPECT_EQ(e.width, c.want_w) << c.w << " x " << c.h;
        EXPECT_EQ(e.height, c.want_h) << c.w << " x " << c.h;
    }
    // 8 rows into 3: boxes of 2, 3 and 3 rows (scale 8/3 in float).
    std::vector<box> const rows = boxes(3, box_scale(8, 3), 8);
    // With a scale of 8/3 ≈ 2.667, the edges truncate to 0, 2, 5 (from 5.33) and 8.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].first, 0);
    EXPECT_EQ(rows[0].last, 2);
    EXPECT_EQ(rows[1].last, 5);
    EXPECT_EQ(rows[2].last, 8);
    EXPECT_EQ(box_scale(2, 4), 1.0f);  // never below one source cell
    // Box 5 at scale 2 would span 10 to 12, but its end is capped at the source size of 11.
    box const cut = box_at(5, 2.0f, 11);
    EXPECT_EQ(cut.first, 10);
    EXPECT_EQ(cut.last, 11);
}

}  // namespace
