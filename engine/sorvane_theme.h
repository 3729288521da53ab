// A theme: colour LUTs placed at angles around the colour wheel plus an
// optional post-processing LUT, and the engine that turns a theme and the
// user's Angle, Strength, Hue, Chroma and Luminance into a result LUT.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/lut.h"

namespace ov1 {

using lut_ptr = std::shared_ptr<lut32 const>;
// A wheel LUT and its angle in degrees.
using theme_lut_entry = std::pair<lut_ptr, float>;
// Lower and upper neighbour of an angle.
using theme_lut_neighbours = std::pair<theme_lut_entry, theme_lut_entry>;

class sorvane_theme_v1 {
public:
    // Wheel LUTs in the order in which the source listed them (not sorted).
    std::vector<theme_lut_entry> luts;
    lut_ptr post_processing_lut;
    uint32_t uid = 0;
    uint32_t version = 1;
    std::string name;
    // PNG bytes shown behind the colour wheel; may be empty.
    std::vector<uint8_t> wheel_background;

    // When the theme is self-consistent: the LUTs at `angle` weighted by
    // `strength`, then the HSL modifiers, then the post-processing LUT.
    // Otherwise `lut` is left untouched.
    void apply_theme(lut32& lut, float angle, float strength, float hue, float chroma, float luminance) const;

    // Adds the theme's colour change at `angle` (degrees), weighted by
    // `strength` (0..1). An entry without a LUT contributes nothing.
    void apply_theme_luts(lut32& lut, float angle, float strength) const;

    // Scales per grid point how far `lut` moved away from the identity in
    // hue, saturation and lightness (factors 1 keep the change, 0 remove it).
    void apply_theme_modifiers(lut32& lut, float hue, float chroma, float luminance) const;

    // Maps `lut` through the post-processing LUT when the theme has one;
    // the results stay within [0, 1] whatever the post-processing LUT holds.
    void apply_post_processing(lut32& lut) const;

    // The nearest entries below and above `angle`, wrapping around the wheel.
    // A theme without entries yields two empty entries at angle -1.
    theme_lut_neighbours get_neighbor_luts_by_angle(float angle) const;

    // The first entry whose angle floatEquals `angle`, or (empty, -1).
    theme_lut_entry get_exact_fit_if_exists_by_angle(float angle) const;

    bool is_self_consistent() const;

    // |a - b| <= 1e-5, or relative to the larger magnitude within 1e-5.
    static bool floatEqual(float a, float b);
};

// Colour in HSL with hue in degrees, as the modifiers compute it.
struct hsl_float {
    float h;
    float s;
    float l;
};

hsl_float rgb_to_hsl(float r, float g, float b);
// Channels are not clamped here.
void hsl_to_rgb(hsl_float const& c, float& r, float& g, float& b);

// Per-point modifier step: the colour c moved from the identity colour id
// (whose HSL is id_hsl) with its HSL change scaled by the three factors. A
// grey identity point (saturation 0) has no hue: there c keeps its own hue.
argb_float modify_point(argb_float const& c, hsl_float const& id_hsl, float hue, float chroma, float luminance);

// Chroma (max - min) of an identity point, in grid steps, from which on the
// Hue factor acts in full whatever the look does; closer to grey it is
// partly withheld from the look's share of the saturation.
inline constexpr std::size_t hue_full_chroma_steps = 6;

// The modifier step at entry p of the table, whose colour is c: modify_point
// against the identity, except that near the grey axis the Hue factor is
// partly withheld from the look's share of the output's saturation, the
// more the closer to grey and the more the look changes the colour there.
argb_float modify_entry(std::size_t p, argb_float const& c, float hue, float chroma, float luminance);

// modify_entry on the entries [begin, end) of `lut`, four entries at a time
// where the CPU allows; the same bits as the scalar step.
void modify_lut_entries(lut32& lut, std::size_t begin, std::size_t end, float hue, float chroma, float luminance);

}  // namespace ov1
