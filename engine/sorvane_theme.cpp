// The colour engine: angle search over a theme's wheel LUTs, the weighted
// blend into the target LUT, the HSL modifiers and the post-processing step.
#include "engine/sorvane_theme.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "platform/dispatch/dispatch.h"

namespace ov1 {

namespace {

// fmodf(x, 360) without the library call where the result is exact anyway:
// x itself for |x| < 360, and x - 360 or x - 720 up to 1080, subtractions
// that are exact (Sterbenz), so the bits equal those of fmodf.
inline float wrap360(float x) {
    if (x >= 0.0f && x < 360.0f) return x;
    if (x >= 360.0f && x < 720.0f) return x - 360.0f;
    if (x >= 720.0f && x < 1080.0f) return x - 720.0f;
    if (x > -360.0f && x < 0.0f) return x;
    return std::fmod(x, 360.0f);
}

// The signed turn from hue `from` to hue `h` the shorter way round, in
// (-180, 180]; a tie keeps +180. Taken from the one difference h - from: two
// separate "(a + 360) - b" sums may each round to just under 360 when the
// hues are equal, which would make an unchanged colour a full turn away and
// let the Hue factor rotate it.
inline float shortest_hue_step(float h, float from) {
    float d = h - from;
    if (d > 180.0f) d -= 360.0f;
    if (d <= -180.0f) d += 360.0f;
    return d;
}

inline float hue_channel(float p, float q, float t) {
    if (t < 0.0f) t += 1.0f;
    if (t > 1.0f) t -= 1.0f;
    if (t < 0.16666667f) return p + (q - p) * 6.0f * t;
    if (t < 0.5f) return q;
    if (t < 0.6666667f) return p + (0.6666667f - t) * (q - p) * 6.0f;
    return p;
}

// Near the grey axis a colour's own hue is little more than which channel
// happens to lead. Where a look gives such a colour saturation of its own (a
// tint of the greys, say), turning that saturation by the Hue factor from
// the colour's noisy hue made neighbouring grid points jump against each
// other, and grey ramps pulsed with the grid's period. So, close to grey,
// the Hue factor is withheld from the look's share of the output's
// saturation (`fade` of its effect, 1 up to one grid step of chroma, easing
// to 0 at the edge of a band); the picture's own share, which the Chroma
// factor keeps, still takes the factor as it is, so that Hue, Chroma and
// Luminance at 0 give back the picture. How wide the band is follows how
// far the look moves the point: the roughness a fade makes grows with the
// change it withholds, and a small change needs no wide band. A band of 1.5
// times the chroma of the look's change, between 2 and 6 steps, keeps
// near-grey ramps about as smooth as Hue 0 leaves colours far from grey;
// wider bands keep more of the look's turn on muted colours under Hue 0,
// narrower ones make near-greys rough.
constexpr float fade_full_steps = 1.0f;
constexpr float band_per_change = 1.5f;
constexpr float band_min_steps = 2.0f;
constexpr float band_max_steps = static_cast<float>(hue_full_chroma_steps);

// HSL of every point of the identity table, computed once, one array per
// component so that four points load at once, with the identity's channels
// and its chroma (max - min) in grid steps; `near_grey` marks the points
// whose chroma is within the widest band (grey itself excluded).
struct identity_hsl_table {
    std::vector<float> h, s, l, r, g, b, steps;
    std::vector<uint8_t> near_grey;
};

identity_hsl_table const& identity_hsl() {
    static identity_hsl_table const table = [] {
        lut32 const& id = identity_lut32();
        auto const column = [] { return std::vector<float>(lut32::size); };
        identity_hsl_table t{column(), column(), column(), column(),
                             column(), column(), column(), std::vector<uint8_t>(lut32::size)};
        for (std::size_t r = 0; r < 32; ++r)
            for (std::size_t g = 0; g < 32; ++g)
                for (std::size_t b = 0; b < 32; ++b) {
                    std::size_t const p = lut32::index(r, g, b);
                    hsl_float const c = rgb_to_hsl(id[p].r, id[p].g, id[p].b);
                    t.h[p] = c.h;
                    t.s[p] = c.s;
                    t.l[p] = c.l;
                    t.r[p] = id[p].r;
                    t.g[p] = id[p].g;
                    t.b[p] = id[p].b;
                    t.steps[p] = static_cast<float>(std::max({r, g, b}) - std::min({r, g, b}));
                    t.near_grey[p] = t.steps[p] > 0.0f && t.steps[p] < band_max_steps;
                }
        return t;
    }();
    return table;
}

// How much of the Hue factor's effect on the look's share is withheld at an
// identity point `steps` grid steps of chroma from grey, where the look
// changes the colour by `change_steps` of chroma.
inline float hue_fade(float steps, float change_steps) {
    float const band = std::min(band_max_steps, std::max(band_min_steps, change_steps * band_per_change));
    float const x = std::min(1.0f, std::max(0.0f, (steps - fade_full_steps) / (band - fade_full_steps)));
    return 1.0f - x * x * (3.0f - 2.0f * x);
}

#if defined(__SSE2__)
// Four points at a time with the very float operations of modify_entry: every
// branch of the scalar code becomes a select, and max/min keep the scalar
// operand order (std::max(a, b) is _mm_max_ps(b, a)), so the bits agree.

inline __m128 select(__m128 mask, __m128 yes, __m128 no) {
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

inline __m128 clamp01_4(__m128 v) { return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f)); }

inline __m128 wrap360_4(__m128 x) {
    __m128 const c360 = _mm_set1_ps(360.0f), c720 = _mm_set1_ps(720.0f);
    __m128 r = select(_mm_cmpge_ps(x, c720), _mm_sub_ps(x, c720),
                      select(_mm_cmpge_ps(x, c360), _mm_sub_ps(x, c360), x));
    // Beyond (-360, 1080), and for NaN, the library's fmod as in wrap360.
    __m128 const handled = _mm_and_ps(_mm_cmpgt_ps(x, _mm_set1_ps(-360.0f)), _mm_cmplt_ps(x, _mm_set1_ps(1080.0f)));
    int const mask = _mm_movemask_ps(handled);
    if (mask != 0xF) {
        alignas(16) float xs[4], rs[4];
        _mm_store_ps(xs, x);
        _mm_store_ps(rs, r);
        for (int i = 0; i < 4; ++i)
            if (!(mask & (1 << i))) rs[i] = std::fmod(xs[i], 360.0f);
        r = _mm_load_ps(rs);
    }
    return r;
}

inline __m128 shortest_hue_step_4(__m128 h, __m128 from) {
    __m128 const c180 = _mm_set1_ps(180.0f), c360 = _mm_set1_ps(360.0f);
    __m128 d = _mm_sub_ps(h, from);
    d = select(_mm_cmpgt_ps(d, c180), _mm_sub_ps(d, c360), d);
    return select(_mm_cmple_ps(d, _mm_set1_ps(-180.0f)), _mm_add_ps(d, c360), d);
}

inline __m128 hue_channel_4(__m128 p, __m128 q, __m128 t) {
    __m128 const one = _mm_set1_ps(1.0f);
    t = select(_mm_cmplt_ps(t, _mm_setzero_ps()), _mm_add_ps(t, one), t);
    t = select(_mm_cmpgt_ps(t, one), _mm_sub_ps(t, one), t);
    __m128 const six = _mm_set1_ps(6.0f);
    __m128 const rising = _mm_add_ps(p, _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(q, p), six), t));
    __m128 const falling =
        _mm_add_ps(p, _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(_mm_set1_ps(0.6666667f), t), _mm_sub_ps(q, p)), six));
    return select(_mm_cmplt_ps(t, _mm_set1_ps(0.16666667f)), rising,
                  select(_mm_cmplt_ps(t, _mm_set1_ps(0.5f)), q,
                         select(_mm_cmplt_ps(t, _mm_set1_ps(0.6666667f)), falling, p)));
}

// HSL back to RGB, the hue in degrees.
inline void hsl_to_rgb_4(__m128 h, __m128 s, __m128 l, __m128& r, __m128& g, __m128& b) {
    __m128 const half = _mm_set1_ps(0.5f);
    __m128 const q = select(_mm_cmplt_ps(l, half), _mm_mul_ps(l, _mm_add_ps(_mm_set1_ps(1.0f), s)),
                            _mm_sub_ps(_mm_add_ps(l, s), _mm_mul_ps(l, s)));
    __m128 const pp = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(2.0f), l), q);
    __m128 const hh = _mm_div_ps(h, _mm_set1_ps(360.0f));
    __m128 const third = _mm_set1_ps(0.33333334f);
    __m128 const grey = _mm_cmpeq_ps(s, _mm_setzero_ps());
    r = select(grey, l, hue_channel_4(pp, q, _mm_add_ps(hh, third)));
    g = select(grey, l, hue_channel_4(pp, q, hh));
    b = select(grey, l, hue_channel_4(pp, q, _mm_sub_ps(hh, third)));
}

// The back conversion of points p .. p+3 when some lie near grey (`near`):
// there the look's share of the saturation turns with the faded factor, and
// the picture's own share (w of the whole) with the factor itself, whose
// hue is `picture_hue`. Kept out of line so that the common path keeps its
// values in registers.
[[gnu::noinline]] void near_grey_to_rgb_4(argb_float const* points, identity_hsl_table const& id, std::size_t p,
                                          __m128 hue, __m128 chroma, __m128 diff, __m128 picture_hue, __m128 s2,
                                          __m128 l2, __m128& r2, __m128& g2, __m128& b2) {
    __m128 const zero = _mm_setzero_ps();
    __m128 const one = _mm_set1_ps(1.0f);
    __m128 a = _mm_loadu_ps(&points[0].a);
    __m128 r = _mm_loadu_ps(&points[1].a);
    __m128 g = _mm_loadu_ps(&points[2].a);
    __m128 b = _mm_loadu_ps(&points[3].a);
    _MM_TRANSPOSE4_PS(a, r, g, b);
    __m128 const steps = _mm_loadu_ps(&id.steps[p]);
    __m128 const near = _mm_and_ps(_mm_cmpgt_ps(steps, zero), _mm_cmplt_ps(steps, _mm_set1_ps(band_max_steps)));
    __m128 const dr = _mm_sub_ps(r, _mm_loadu_ps(&id.r[p]));
    __m128 const dg = _mm_sub_ps(g, _mm_loadu_ps(&id.g[p]));
    __m128 const db = _mm_sub_ps(b, _mm_loadu_ps(&id.b[p]));
    __m128 const change = _mm_mul_ps(
        _mm_sub_ps(_mm_max_ps(_mm_max_ps(db, dg), dr), _mm_min_ps(_mm_min_ps(db, dg), dr)), _mm_set1_ps(31.0f));
    __m128 const band = _mm_min_ps(
        _mm_max_ps(_mm_mul_ps(change, _mm_set1_ps(band_per_change)), _mm_set1_ps(band_min_steps)),
        _mm_set1_ps(band_max_steps));
    __m128 const full = _mm_set1_ps(fade_full_steps);
    __m128 const x = _mm_min_ps(_mm_max_ps(_mm_div_ps(_mm_sub_ps(steps, full), _mm_sub_ps(band, full)), zero), one);
    __m128 const ease = _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_set1_ps(2.0f), x));
    __m128 const fade = _mm_sub_ps(one, _mm_mul_ps(_mm_mul_ps(x, x), ease));
    __m128 const faded = _mm_andnot_ps(_mm_cmpeq_ps(fade, zero), near);
    __m128 const look_hue = _mm_add_ps(hue, _mm_mul_ps(_mm_sub_ps(one, hue), fade));
    __m128 const ih360 = _mm_add_ps(_mm_loadu_ps(&id.h[p]), _mm_set1_ps(360.0f));
    __m128 const hue_out = select(faded, wrap360_4(_mm_add_ps(_mm_mul_ps(diff, look_hue), ih360)), picture_hue);
    hsl_to_rgb_4(hue_out, s2, l2, r2, g2, b2);

    __m128 const own = _mm_mul_ps(_mm_max_ps(_mm_sub_ps(one, chroma), zero), _mm_loadu_ps(&id.s[p]));
    __m128 const w = select(_mm_cmpgt_ps(s2, zero), _mm_min_ps(_mm_div_ps(own, s2), one), zero);
    __m128 const mixing = _mm_and_ps(faded, _mm_cmpgt_ps(w, zero));
    if (_mm_movemask_ps(mixing) == 0) return;
    __m128 pr, pg, pb;
    hsl_to_rgb_4(picture_hue, s2, l2, pr, pg, pb);
    __m128 const v = _mm_sub_ps(one, w);
    __m128 const whole = _mm_cmpge_ps(w, one);
    auto const share = [&](__m128 picture, __m128 look) {
        __m128 const mixed = _mm_add_ps(_mm_mul_ps(picture, w), _mm_mul_ps(look, v));
        return select(mixing, select(whole, picture, mixed), look);
    };
    r2 = share(pr, r2);
    g2 = share(pg, g2);
    b2 = share(pb, b2);
}

// Points p .. p+3 of lut.
inline void modify_points_4(argb_float* points, identity_hsl_table const& id, std::size_t p, __m128 hue,
                            __m128 chroma, __m128 luminance) {
    __m128 a = _mm_loadu_ps(&points[0].a);
    __m128 r = _mm_loadu_ps(&points[1].a);
    __m128 g = _mm_loadu_ps(&points[2].a);
    __m128 b = _mm_loadu_ps(&points[3].a);
    _MM_TRANSPOSE4_PS(a, r, g, b);

    __m128 const zero = _mm_setzero_ps();
    __m128 const half = _mm_set1_ps(0.5f);
    __m128 const c360 = _mm_set1_ps(360.0f);

    // HSL of the colours.
    __m128 const mx = _mm_max_ps(_mm_max_ps(b, g), r);
    __m128 const mn = _mm_min_ps(_mm_min_ps(b, g), r);
    __m128 const l = _mm_mul_ps(_mm_add_ps(mx, mn), half);
    __m128 const flat = _mm_cmpeq_ps(mx, mn);
    __m128 const d = _mm_sub_ps(mx, mn);
    // Each lane divides only by the denominator and numerator of its own
    // branch, so one division serves every case.
    __m128 const high = _mm_cmpgt_ps(l, half);
    __m128 const s_den = select(high, _mm_sub_ps(_mm_sub_ps(_mm_set1_ps(2.0f), mx), mn), _mm_add_ps(mx, mn));
    __m128 const s = select(flat, zero, _mm_div_ps(d, s_den));
    __m128 const is_r = _mm_cmpeq_ps(mx, r);
    __m128 const is_g = _mm_cmpeq_ps(mx, g);
    __m128 const h_num = select(is_r, _mm_sub_ps(g, b), select(is_g, _mm_sub_ps(b, r), _mm_sub_ps(r, g)));
    __m128 const h_add = select(is_r, _mm_and_ps(_mm_cmplt_ps(g, b), _mm_set1_ps(6.0f)),
                                select(is_g, _mm_set1_ps(2.0f), _mm_set1_ps(4.0f)));
    __m128 const h6 = _mm_add_ps(_mm_div_ps(h_num, d), h_add);
    __m128 const h = select(flat, zero, _mm_mul_ps(_mm_div_ps(h6, _mm_set1_ps(6.0f)), c360));

    // The change against the identity, scaled.
    __m128 const ih = _mm_loadu_ps(&id.h[p]);
    __m128 const is = _mm_loadu_ps(&id.s[p]);
    __m128 const il = _mm_loadu_ps(&id.l[p]);
    __m128 const l2 = clamp01_4(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(l, il), luminance), il));
    __m128 const s2 = clamp01_4(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(s, is), chroma), is));
    __m128 const ih360 = _mm_add_ps(ih, c360);
    __m128 const diff = shortest_hue_step_4(h, ih);
    __m128 const h2 = select(_mm_cmpeq_ps(is, zero), h, wrap360_4(_mm_add_ps(_mm_mul_ps(diff, hue), ih360)));

    // Back to RGB.
    __m128 r2, g2, b2;
    uint32_t near_grey;
    std::memcpy(&near_grey, &id.near_grey[p], sizeof near_grey);
    if (near_grey == 0)
        hsl_to_rgb_4(h2, s2, l2, r2, g2, b2);
    else
        near_grey_to_rgb_4(points, id, p, hue, chroma, diff, h2, s2, l2, r2, g2, b2);
    r = clamp01_4(r2);
    g = clamp01_4(g2);
    b = clamp01_4(b2);

    _MM_TRANSPOSE4_PS(a, r, g, b);
    _mm_storeu_ps(&points[0].a, a);
    _mm_storeu_ps(&points[1].a, r);
    _mm_storeu_ps(&points[2].a, g);
    _mm_storeu_ps(&points[3].a, b);
}
#endif

}  // namespace

hsl_float rgb_to_hsl(float r, float g, float b) {
    float const mx = std::max(r, std::max(g, b));
    float const mn = std::min(r, std::min(g, b));
    float const l = (mx + mn) * 0.5f;
    if (mx == mn) return {0.0f, 0.0f, l};
    float const d = mx - mn;
    float const s = l > 0.5f ? d / (2.0f - mx - mn) : d / (mx + mn);
    float h6;
    if (mx == r)
        h6 = (g - b) / d + (g < b ? 6.0f : 0.0f);
    else if (mx == g)
        h6 = (b - r) / d + 2.0f;
    else
        h6 = (r - g) / d + 4.0f;
    return {h6 / 6.0f * 360.0f, s, l};
}

void hsl_to_rgb(hsl_float const& c, float& r, float& g, float& b) {
    if (c.s == 0.0f) {
        r = g = b = c.l;
        return;
    }
    float const q = c.l < 0.5f ? c.l * (1.0f + c.s) : c.l + c.s - c.l * c.s;
    float const p = 2.0f * c.l - q;
    float const h = c.h / 360.0f;
    r = hue_channel(p, q, h + 0.33333334f);
    g = hue_channel(p, q, h);
    b = hue_channel(p, q, h - 0.33333334f);
}

argb_float modify_point(argb_float const& c, hsl_float const& id, float hue, float chroma, float luminance) {
    hsl_float const ch = rgb_to_hsl(c.r, c.g, c.b);
    float const l = clamp01((ch.l - id.l) * luminance + id.l);
    float const s = clamp01((ch.s - id.s) * chroma + id.s);
    // A grey identity point has no hue to keep or to turn away from (its
    // HSL says red): there the colour keeps the theme's own hue whatever the
    // Hue factor, else a grey's tint would turn red under Hue 0.
    float const h = id.s == 0.0f ? ch.h : wrap360(shortest_hue_step(ch.h, id.h) * hue + (id.h + 360.0f));
    float r, g, b;
    hsl_to_rgb({h, s, l}, r, g, b);
    return {c.a, clamp01(r), clamp01(g), clamp01(b)};
}

argb_float modify_entry(std::size_t p, argb_float const& c, float hue, float chroma, float luminance) {
    auto const& id = identity_hsl();
    hsl_float const ih{id.h[p], id.s[p], id.l[p]};
    float const steps = id.steps[p];
    // Greys follow the look's hue anyway, and points beyond every band take
    // the factor as it is.
    if (steps == 0.0f || !(steps < band_max_steps)) return modify_point(c, ih, hue, chroma, luminance);
    float const dr = c.r - id.r[p], dg = c.g - id.g[p], db = c.b - id.b[p];
    float const change = (std::max(dr, std::max(dg, db)) - std::min(dr, std::min(dg, db))) * 31.0f;
    float const fade = hue_fade(steps, change);
    if (fade == 0.0f) return modify_point(c, ih, hue, chroma, luminance);

    hsl_float const ch = rgb_to_hsl(c.r, c.g, c.b);
    float const l = clamp01((ch.l - ih.l) * luminance + ih.l);
    float const s = clamp01((ch.s - ih.s) * chroma + ih.s);
    float const step = shortest_hue_step(ch.h, ih.h);
    float const h0 = ih.h + 360.0f;
    // The look's share of the saturation turns with the faded factor, ...
    float r, g, b;
    hsl_to_rgb({wrap360(step * (hue + (1.0f - hue) * fade) + h0), s, l}, r, g, b);
    // ... the picture's own share, (1 - Chroma) of its saturation, with the
    // factor itself: the two results weighted by the shares add up to the
    // output's saturation in its two directions.
    float const own = std::max(0.0f, 1.0f - chroma) * ih.s;
    float const w = s > 0.0f ? std::min(1.0f, own / s) : 0.0f;
    if (w > 0.0f) {
        float pr, pg, pb;
        hsl_to_rgb({wrap360(step * hue + h0), s, l}, pr, pg, pb);
        if (w >= 1.0f) {
            r = pr, g = pg, b = pb;
        } else {
            float const v = 1.0f - w;
            r = pr * w + r * v;
            g = pg * w + g * v;
            b = pb * w + b * v;
        }
    }
    return {c.a, clamp01(r), clamp01(g), clamp01(b)};
}

bool sorvane_theme_v1::floatEqual(float a, float b) {
    float const d = std::fabs(a - b);
    if (d <= 1e-5f) return true;
    return d <= std::max(std::fabs(a), std::fabs(b)) * 1e-5f;
}

bool sorvane_theme_v1::is_self_consistent() const {
    if (luts.size() < 2) return false;
    float const d = luts[1].second - luts[0].second;
    if (d >= 2.0f || std::isnan(d)) return true;
    return luts.size() == 2;
}

theme_lut_entry sorvane_theme_v1::get_exact_fit_if_exists_by_angle(float angle) const {
    for (auto const& e : luts)
        if (floatEqual(e.second, angle)) return e;
    return {lut_ptr{}, -1.0f};
}

theme_lut_neighbours sorvane_theme_v1::get_neighbor_luts_by_angle(float angle) const {
    if (luts.empty()) return {{lut_ptr{}, -1.0f}, {lut_ptr{}, -1.0f}};
    std::size_t const none = luts.size();
    std::size_t lower = none, upper = none;
    float best_upper = 361.0f, best_lower = -1.0f;
    for (std::size_t i = 0; i < luts.size(); ++i) {
        float const a = luts[i].second;
        if (a > angle && a < best_upper) {
            upper = i;
            best_upper = a;
        }
        if (a < angle && a > best_lower) {
            lower = i;
            best_lower = a;
        }
    }
    // Wrap around the wheel: below the smallest angle the lower neighbour is
    // the largest angle, above the largest the upper one is the smallest.
    if (lower == none) {
        lower = 0;
        for (std::size_t i = 1; i < luts.size(); ++i)
            if (luts[i].second > luts[lower].second) lower = i;
    }
    if (upper == none) {
        upper = 0;
        for (std::size_t i = 1; i < luts.size(); ++i)
            if (luts[i].second < luts[upper].second) upper = i;
    }
    return {luts[lower], luts[upper]};
}

namespace {

// Which LUTs apply_theme_luts blends, and with which weights.
struct blend_plan {
    lut32 const* first = nullptr;
    float first_weight = 0.0f;
    lut32 const* second = nullptr;
    float second_weight = 0.0f;
};

blend_plan plan_blend(sorvane_theme_v1 const& theme, float angle, float strength) {
    auto const exact = theme.get_exact_fit_if_exists_by_angle(angle);
    if (exact.first) return {exact.first.get(), strength};
    auto const [lo, up] = theme.get_neighbor_luts_by_angle(angle);
    float const span = std::fmod(up.second + 360.0f - lo.second, 360.0f);
    float const da = std::fmod(angle + 360.0f - lo.second, 360.0f);
    float const db = std::fmod(up.second + 360.0f - angle, 360.0f);
    float const w_lo = (span - da) / span * strength;
    float const w_up = (span - db) / span * strength;
    // Both neighbours at one angle modulo 360 (or an angle that is not a
    // number): there is nothing to interpolate, the lower neighbour fits
    // exactly.
    if (!(span > 0.0f) || !std::isfinite(w_lo) || !std::isfinite(w_up)) return {lo.first.get(), strength};
    return {lo.first.get(), w_lo, up.first.get(), w_up};
}

}  // namespace

void sorvane_theme_v1::apply_theme_luts(lut32& lut, float angle, float strength) const {
    blend_plan const plan = plan_blend(*this, angle, strength);
    blend_lut_pair(lut, plan.first, plan.first_weight, plan.second, plan.second_weight);
}

void modify_lut_entries(lut32& lut, std::size_t begin, std::size_t end, float hue, float chroma, float luminance) {
    auto const& id = identity_hsl();
    std::size_t p = begin;
#if defined(__SSE2__)
    __m128 const h = _mm_set1_ps(hue), c = _mm_set1_ps(chroma), l = _mm_set1_ps(luminance);
    for (; p + 4 <= end; p += 4) modify_points_4(&lut[p], id, p, h, c, l);
#endif
    for (; p < end; ++p) lut[p] = modify_entry(p, lut[p], hue, chroma, luminance);
}

void sorvane_theme_v1::apply_theme_modifiers(lut32& lut, float hue, float chroma, float luminance) const {
    platform::dispatch_apply(32, [&](std::size_t r) {
        modify_lut_entries(lut, r * 1024, r * 1024 + 1024, hue, chroma, luminance);
    });
}

void sorvane_theme_v1::apply_post_processing(lut32& lut) const {
    if (post_processing_lut) compose_lut(lut, *post_processing_lut);
}

void sorvane_theme_v1::apply_theme(lut32& lut, float angle, float strength, float hue, float chroma,
                                   float luminance) const {
    if (!is_self_consistent()) return;
    // The blend and the modifiers work entry by entry, so one pass over the
    // red slices does both; the post-processing lookups need the whole table
    // and follow.
    blend_plan const plan = plan_blend(*this, angle, strength);
    platform::dispatch_apply(32, [&](std::size_t r) {
        blend_lut_pair_slice(lut, plan.first, plan.first_weight, plan.second, plan.second_weight, r);
        modify_lut_entries(lut, r * 1024, r * 1024 + 1024, hue, chroma, luminance);
    });
    apply_post_processing(lut);
}

}  // namespace ov1
