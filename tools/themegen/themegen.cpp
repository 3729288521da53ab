// Generates the built-in theme "theme_00000001.svt": six looks placed around
// the colour wheel, each defined below as a colour function sampled into a
// 32-point LUT, and a wheel background drawn from the theme itself (every
// point of the wheel shows a neutral sample graded at that angle and
// strength).
//
//   sorvane-themegen OUT.svt [--png WHEEL.png]
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/lut.h"
#include "engine/sorvane_theme.h"
#include "engine/theme_file.h"

namespace {

using ov1::lut32;

struct rgb {
    float r, g, b;
};

// Uses Rec. 709 luma weights. They sum to 1, so a grey (v, v, v) has luma v.
float luma(rgb c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }

rgb mix(rgb a, rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

rgb saturate(rgb c, float amount) {
    float const y = luma(c);
    return {y + (c.r - y) * amount, y + (c.g - y) * amount, y + (c.b - y) * amount};
}

float contrast(float v, float amount, float pivot = 0.45f) { return pivot + (v - pivot) * amount; }

// Smoothstep: 0 at or below e0, 1 at or above e1, with an S-shaped ramp in between.
float smooth(float e0, float e1, float x) {
    float const t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

rgb clamp(rgb c) { return {std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f), std::clamp(c.b, 0.0f, 1.0f)}; }

// The looks. Each is gentle enough that neighbouring looks blend smoothly.
rgb warm_sun(rgb c) {
    // Channels may leave [0, 1] here and in the other looks. sample clamps them afterwards.
    rgb o{c.r * 1.06f + 0.02f, c.g * 1.01f + 0.005f, c.b * 0.86f};
    return saturate(o, 1.08f);
}

rgb teal_orange(rgb c) {
    float const y = luma(c);
    rgb const shadow{0.0f, 0.10f, 0.12f}, light{0.12f, 0.05f, -0.06f};
    // The shadow weight s fades out by luma 0.55, and the highlight weight h starts at 0.35.
    // Between those values both tints apply in part.
    float const s = 1.0f - smooth(0.0f, 0.55f, y), h = smooth(0.35f, 1.0f, y);
    rgb o{c.r + shadow.r * s + light.r * h, c.g + shadow.g * s + light.g * h, c.b + shadow.b * s + light.b * h};
    o = saturate(o, 1.15f);
    return {contrast(o.r, 1.08f), contrast(o.g, 1.08f), contrast(o.b, 1.08f)};
}

rgb cool_morning(rgb c) {
    rgb o{c.r * 0.9f, c.g * 0.98f + 0.01f, c.b * 1.08f + 0.03f};
    return saturate(o, 0.95f);
}

rgb faded_film(rgb c) {
    rgb o = saturate(c, 0.78f);
    // The tone curve maps 0 to 0.07 and 1 to 0.93, lifting blacks and lowering whites. The cubic
    // term is zero at 0, 0.5 and 1. For example, v = 0.25 gives 0.07 + 0.86 * 0.273 = 0.305.
    auto tone = [](float v) { return 0.07f + 0.86f * (v + 0.25f * v * (1.0f - v) * (1.0f - 2.0f * v)); };
    return {tone(o.r) + 0.01f, tone(o.g) + 0.015f, tone(o.b) - 0.01f};
}

rgb bleach_bypass(rgb c) {
    rgb o = saturate(c, 0.5f);
    return {contrast(o.r, 1.25f), contrast(o.g, 1.25f), contrast(o.b, 1.22f)};
}

rgb golden_vivid(rgb c) {
    float const y = luma(c);
    rgb o = saturate(c, 1.3f);
    float const h = smooth(0.4f, 1.0f, y);
    float const s = 1.0f - smooth(0.0f, 0.4f, y);
    return {o.r + 0.06f * h + 0.03f * s, o.g + 0.035f * h, o.b - 0.05f * h + 0.04f * s};
}

// Samples 32 * 32 * 32 = 32768 grid points at i / 31, so both 0 and 1 are hit exactly. Alpha is
// always 1.
std::shared_ptr<lut32 const> sample(rgb (*look)(rgb)) {
    auto lut = std::make_shared<lut32>();
    for (int r = 0; r < 32; ++r)
        for (int g = 0; g < 32; ++g)
            for (int b = 0; b < 32; ++b) {
                rgb const in{float(r) / 31.0f, float(g) / 31.0f, float(b) / 31.0f};
                rgb const out = clamp(look(in));
                (*lut)[lut32::index(r, g, b)] = ov1::argb_float{1.0f, out.r, out.g, out.b};
            }
    return lut;
}

ov1::sorvane_theme_v1 build_theme() {
    ov1::sorvane_theme_v1 theme;
    theme.uid = 0x00000001;
    theme.version = 1;
    theme.name = "Sorvane Classics";
    // Each entry pairs a sampled look with its angle in degrees. The six looks are spaced 60
    // degrees apart.
    theme.luts = {
        {sample(warm_sun), 0.0f},      {sample(teal_orange), 60.0f},  {sample(cool_morning), 120.0f},
        {sample(faded_film), 180.0f},  {sample(bleach_bypass), 240.0f}, {sample(golden_vivid), 300.0f},
    };
    return theme;
}

// A colour of the given hue (degrees), saturation and value.
rgb hsv(float h, float s, float v) {
    // Standard HSV-to-RGB conversion. For example, h = 30, s = 1, v = 1 gives hp = 0.5 and x =
    // 0.5, so the result is (1, 0.5, 0).
    float const c = v * s, hp = std::fmod(h, 360.0f) / 60.0f;
    float const x = c * (1.0f - std::fabs(std::fmod(hp, 2.0f) - 1.0f));
    rgb o{0, 0, 0};
    if (hp < 1) o = {c, x, 0};
    else if (hp < 2) o = {x, c, 0};
    else if (hp < 3) o = {0, c, x};
    else if (hp < 4) o = {0, x, c};
    else if (hp < 5) o = {x, 0, c};
    else o = {c, 0, x};
    float const m = v - c;
    return {o.r + m, o.g + m, o.b + m};
}

// The wheel: Angle runs counter-clockwise from straight up (90 on the left),
// Strength from the centre (0) to the rim (100 %), as on the editor's pad. Each point shows a
// colour wheel swatch (hue = angle, saturation growing outwards) graded by
// the theme at that angle and strength.
std::vector<uint8_t> draw_wheel(ov1::sorvane_theme_v1 const& theme, int size) {
    // The buffer starts as all zeros, so pixels outside the circle stay fully transparent.
    std::vector<uint8_t> rgba(std::size_t(size) * size * 4, 0);
    float const centre = (size - 1) * 0.5f, radius = size * 0.5f - 1.0f;
    // Graded samples on a polar grid of 5 degrees and 1/8 strength,
    // interpolated when painting: the wheel is smooth, and every sample is a
    // whole table rebuild.
    constexpr int angle_steps = 72, strength_steps = 8;
    constexpr float degrees_per_step = 360.0f / angle_steps;
    // There are strength_steps + 1 rows per angle so that both 0 and full strength are sampled, 72
    // * 9 = 648 samples in all.
    std::vector<rgb> grid(std::size_t(angle_steps) * (strength_steps + 1));
    for (int a = 0; a < angle_steps; ++a)
        for (int s = 0; s <= strength_steps; ++s) {
            lut32 lut;
            float const angle = float(a) * degrees_per_step;
            // The counter-clockwise wheel angle is mirrored before the theme sees it. For example,
            // a = 18 (90 degrees on the left) asks for 270.
            theme.apply_theme_luts(lut, 360.0f - angle, float(s) / strength_steps);
            // The swatch's saturation grows to 0.45 at the rim, and its value stays at 0.78.
            rgb const base = hsv(angle, 0.45f * float(s) / strength_steps, 0.78f);
            ov1::argb_float const px = ov1::lut_lookup(lut, base.r, base.g, base.b);
            grid[std::size_t(a) * (strength_steps + 1) + s] = {px.r, px.g, px.b};
        }
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // dy is flipped because image rows grow downward.
            float const dx = x - centre, dy = centre - y;
            float const d = std::sqrt(dx * dx + dy * dy) / radius;
            if (d > 1.0f) continue;
            // atan2(-dx, dy) is 0 straight up and 90 directly left, which matches the wheel's
            // counter-clockwise convention. The constant converts radians to degrees.
            float angle = std::atan2(-dx, dy) * 57.29578f;
            if (angle < 0) angle += 360.0f;
            float const af = angle / degrees_per_step, sf = d * strength_steps;
            // a1 wraps from 71 back to 0, so angles between 355 and 360 blend with the 0-degree
            // column.
            int const a0 = int(af) % angle_steps, a1 = (a0 + 1) % angle_steps;
            // At d = 1, sf is exactly 8. The cap then keeps s0 and s1 at 8 and ts at 0, so no
            // index reads past the grid.
            int const s0 = std::min(int(sf), strength_steps), s1 = std::min(s0 + 1, strength_steps);
            float const ta = af - std::floor(af), ts = sf - float(s0);
            auto at = [&](int a, int s) { return grid[std::size_t(a) * (strength_steps + 1) + s]; };
            // Bilinear blend: first along angle within each strength row, then across the two
            // rows.
            rgb const c = mix(mix(at(a0, s0), at(a1, s0), ta), mix(at(a0, s1), at(a1, s1), ta), ts);
            // Alpha ramps from 0 at the rim to 1 one pixel inside it. For example, a pixel half a
            // pixel inside the rim gets 128.
            float const edge = std::clamp((1.0f - d) * radius, 0.0f, 1.0f);  // soft rim
            uint8_t* p = &rgba[(std::size_t(y) * size + x) * 4];
            p[0] = uint8_t(std::lround(std::clamp(c.r, 0.0f, 1.0f) * 255.0f));
            p[1] = uint8_t(std::lround(std::clamp(c.g, 0.0f, 1.0f) * 255.0f));
            p[2] = uint8_t(std::lround(std::clamp(c.b, 0.0f, 1.0f) * 255.0f));
            p[3] = uint8_t(std::lround(edge * 255.0f));
        }
    return rgba;
}

std::vector<uint8_t> encode_png(std::vector<uint8_t> const& rgba, int size) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // If either struct fails to be created, or libpng jumps back here after an error in a later
    // call, both are destroyed and an empty vector is returned. main treats that empty vector as
    // failure.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // Each chunk libpng produces is appended to out through the io pointer. No flush callback is
    // given.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Each row is size * 4 bytes, and rows are written top first.
    for (int y = 0; y < size; ++y) png_write_row(png, rgba.data() + std::size_t(y) * size * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.svt [--png WHEEL.png]\n", argv[0]);
        return 2;
    }
    ov1::sorvane_theme_v1 theme = build_theme();
    // 600 pixels: the pad shows it at scale 2, as wide as the pad (300 units).
    theme.wheel_background = encode_png(draw_wheel(theme, 600), 600);
    if (theme.wheel_background.empty()) {
        std::fprintf(stderr, "could not encode the wheel image\n");
        return 1;
    }
    // --png is recognised only as the second argument and only when a path follows it. Otherwise
    // it is ignored.
    if (argc >= 4 && std::strcmp(argv[2], "--png") == 0) {
        FILE* f = std::fopen(argv[3], "wb");
        bool ok = f && std::fwrite(theme.wheel_background.data(), 1, theme.wheel_background.size(), f) ==
                           theme.wheel_background.size();
        // A failing fclose also counts as an error, because buffered data is flushed at that
        // point.
        if (f && std::fclose(f) != 0) ok = false;
        if (!ok) {
            std::fprintf(stderr, "could not write %s\n", argv[3]);
            return 1;
        }
    }
    // The theme file is written last. A failed PNG write returns before this step is reached.
    if (!ov1::sorvane_theme_file_serializer_v1::write_theme_to_file(theme, argv[1])) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
