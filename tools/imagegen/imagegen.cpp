// Draws the editor's images into a folder as PNG files, at build time: panel
// and menu backgrounds, button faces (normal face above the pressed face),
// icon sheets of four frames (left normal, right hovered; top row off,
// bottom row on), the slider handle, the logo and the wheel's "theme not
// available" pictures in English and German. One flat dark look; images
// marked scale 2 hold twice the pixels of their size in frame units.
//
//   sorvane-imagegen OUTDIR [--list]
//
// --list prints "name width height" in pixels for every image and writes
// nothing.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// A colour with each channel in 0..1, the range cairo takes; alpha defaults to 1, fully opaque, so
// a brace list of three values gives a solid colour.
struct colour {
    double r, g, b, a = 1.0;
};

// Converts 0..255 channels to cairo's 0..1 range at compile time, so the palette below can be
// written in byte values; for example, 26 becomes about 0.102 and the default alpha 255 becomes
// 1.0.
constexpr colour rgb(int r, int g, int b, int a = 255) { return {r / 255.0, g / 255.0, b / 255.0, a / 255.0}; }

// The editor's palette.
constexpr colour panel = rgb(47, 47, 47);
constexpr colour panel_dark = rgb(40, 40, 40);
constexpr colour field = rgb(28, 28, 28);
constexpr colour field_pressed = rgb(20, 20, 20);
constexpr colour line = rgb(87, 87, 87);
constexpr colour line_light = rgb(130, 130, 130);
constexpr colour face = rgb(62, 62, 62);
constexpr colour face_pressed = rgb(36, 36, 36);
constexpr colour text_grey = rgb(150, 150, 150);
constexpr colour text_light = rgb(200, 200, 200);
constexpr colour icon_normal = rgb(175, 175, 175);
constexpr colour icon_hovered = rgb(240, 240, 240);
constexpr colour icon_disabled = rgb(80, 80, 80);
constexpr colour accent = rgb(26, 186, 0);
constexpr colour accent_hovered = rgb(90, 230, 60);

// Every fill and stroke below takes its colour from the context's source, so this must be called
// before each cairo_fill or cairo_stroke whose colour differs from the last one.
void set(cairo_t* cr, colour c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// Builds a closed rounded rectangle from four quarter arcs, clockwise from the top-right corner.
// The new sub-path keeps cairo from drawing a line from any earlier current point to the first
// arc. The corners only meet cleanly while r is at most half of w and of h.
void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Text centred on (cx, cy) in frame units, wrapped to `width` when given.
void text(cairo_t* cr, std::string const& s, char const* family, bool bold, double size, colour c, double cx,
          double cy, double width = -1) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, family);
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    if (width > 0) {
        pango_layout_set_width(layout, int(width * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    }
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    pango_layout_set_text(layout, s.c_str(), -1);
    PangoRectangle ink, logical;
    // The logical rectangle, not the ink, is used for centring, so a glyph sits the same way
    // whatever its own shape.
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    set(cr, c);
    // Subtracting logical.x and logical.y removes the layout's own offset from its origin. For
    // example, a layout 20 units wide and 12 high centred on (8, 8) starts at (-2, 2), less that
    // offset.
    cairo_move_to(cr, cx - logical.x - logical.width / 2.0, cy - logical.y - logical.height / 2.0);
    pango_cairo_show_layout(cr, layout);
    // The font description and layout are freed only after drawing, because
    // pango_cairo_show_layout still needs the layout.
    pango_font_description_free(font);
    g_object_unref(layout);
}

// --- icons, drawn in a 16 x 16 frame (wider frames pass their width) -----

using icon_art = std::function<void(cairo_t*, colour, double w)>;

// Icon strokes are 1.5 units wide, which is 3 pixels at scale 2. Round caps and joins keep line
// ends and corners soft.
void stroke_style(cairo_t* cr, colour c) {
    set(cr, c);
    cairo_set_line_width(cr, 1.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
}

void art_help(cairo_t* cr, colour c, double) {
    stroke_style(cr, c);
    // A radius of 6.25 plus half the 1.5 stroke reaches 7 units from the centre, leaving a
    // one-unit margin inside the 16-unit frame.
    cairo_arc(cr, 8, 8, 6.25, 0, 2 * M_PI);
    cairo_stroke(cr);
    text(cr, "?", "Liberation Sans", true, 10, c, 8, 8.2);
}

void art_save(cairo_t* cr, colour c, double) {
    stroke_style(cr, c);
    cairo_move_to(cr, 8, 2.5);
    cairo_line_to(cr, 8, 10);
    cairo_move_to(cr, 4.75, 6.75);
    cairo_line_to(cr, 8, 10);
    cairo_line_to(cr, 11.25, 6.75);
    cairo_move_to(cr, 2.75, 10.5);
    cairo_line_to(cr, 2.75, 13.25);
    cairo_line_to(cr, 13.25, 13.25);
    cairo_line_to(cr, 13.25, 10.5);
    cairo_stroke(cr);
}

void art_delete(cairo_t* cr, colour c, double) {
    stroke_style(cr, c);
    cairo_move_to(cr, 2.75, 4.25);
    cairo_line_to(cr, 13.25, 4.25);
    cairo_move_to(cr, 6.25, 4.25);
    cairo_line_to(cr, 6.25, 2.5);
    cairo_line_to(cr, 9.75, 2.5);
    cairo_line_to(cr, 9.75, 4.25);
    cairo_move_to(cr, 4.25, 4.25);
    cairo_line_to(cr, 5.0, 13.5);
    cairo_line_to(cr, 11.0, 13.5);
    cairo_line_to(cr, 11.75, 4.25);
    cairo_move_to(cr, 8, 6.5);
    cairo_line_to(cr, 8, 11.25);
    cairo_stroke(cr);
}

void art_close(cairo_t* cr, colour c, double) {
    stroke_style(cr, c);
    cairo_move_to(cr, 4, 4);
    cairo_line_to(cr, 12, 12);
    cairo_move_to(cr, 12, 4);
    cairo_line_to(cr, 4, 12);
    cairo_stroke(cr);
}

void art_reset(cairo_t* cr, colour c, double) {
    stroke_style(cr, c);
    // The arc sweeps 1.8π, leaving a gap of 0.2π near the top right where the arrow head goes.
    double const a0 = -M_PI * 0.35, a1 = M_PI * 1.45;
    cairo_arc(cr, 8, 8.5, 5.25, a0, a1);
    cairo_stroke(cr);
    // Arrow head at the start of the arc, pointing along it backwards.
    double const x = 8 + 5.25 * std::cos(a0), y = 8.5 + 5.25 * std::sin(a0);
    cairo_move_to(cr, x - 3.2, y - 1.0);
    cairo_line_to(cr, x, y);
    cairo_line_to(cr, x - 0.6, y + 3.2);
    cairo_stroke(cr);
}

void art_bypass(cairo_t* cr, colour c, double) {
    stroke_style(cr, c);
    // The arc is open by 0.4π at the top, and the vertical stroke drops through that gap to the
    // centre.
    cairo_arc(cr, 8, 8.75, 5.25, -M_PI * 0.30, M_PI * 1.30);
    cairo_move_to(cr, 8, 2.25);
    cairo_line_to(cr, 8, 8);
    cairo_stroke(cr);
}

void art_undo(cairo_t* cr, colour c, double) {
    stroke_style(cr, c);
    cairo_move_to(cr, 3.5, 6.5);
    cairo_line_to(cr, 10, 6.5);
    cairo_curve_to(cr, 13.75, 6.5, 13.75, 12.75, 10, 12.75);
    cairo_line_to(cr, 6.5, 12.75);
    cairo_move_to(cr, 6.5, 3.5);
    cairo_line_to(cr, 3.5, 6.5);
    cairo_line_to(cr, 6.5, 9.5);
    cairo_stroke(cr);
}

// Mirrors the undo art about x = 8 by translating by 16 and flipping x. This places it right only
// in a frame that is 16 units wide. save/restore keeps the flip from reaching the frames drawn
// after it.
void art_redo(cairo_t* cr, colour c, double w) {
    cairo_save(cr);
    cairo_translate(cr, 16, 0);
    cairo_scale(cr, -1, 1);
    art_undo(cr, c, w);
    cairo_restore(cr);
}

void art_load(cairo_t* cr, colour c, double) {
    stroke_style(cr, c);
    cairo_move_to(cr, 2.25, 4);
    cairo_line_to(cr, 6.25, 4);
    cairo_line_to(cr, 7.75, 5.75);
    cairo_line_to(cr, 13.75, 5.75);
    cairo_line_to(cr, 13.75, 13.25);
    cairo_line_to(cr, 2.25, 13.25);
    cairo_close_path(cr);
    cairo_move_to(cr, 8, 12);
    cairo_line_to(cr, 8, 8);
    cairo_move_to(cr, 6.25, 9.75);
    cairo_line_to(cr, 8, 8);
    cairo_line_to(cr, 9.75, 9.75);
    cairo_stroke(cr);
}

void art_lut_export(cairo_t* cr, colour c, double w) {
    // The text is centred 4 units left of the frame's middle and the arrow starts 9 units right of
    // it. For the 36-unit frame this puts the text's centre at 14 and the arrow from x = 27 to 33.
    text(cr, "LUT", "Liberation Sans", true, 10, c, w / 2 - 4, 8.3);
    stroke_style(cr, c);
    double const x = w / 2 + 9;
    cairo_move_to(cr, x, 8);
    cairo_line_to(cr, x + 6, 8);
    cairo_move_to(cr, x + 3.5, 5.5);
    cairo_line_to(cr, x + 6, 8);
    cairo_line_to(cr, x + 3.5, 10.5);
    cairo_stroke(cr);
}

// --- images ----------------------------------------------------------

struct image {
    std::string name;
    // Multiplies every frame-unit coordinate when the image is drawn, and rounds the pixel size in
    // pixels().
    double scale;   // pixels per frame unit
    double width;   // frame units
    double height;  // frame units
    // Draws in frame units on a context already scaled by `scale`; the surface starts transparent.
    std::function<void(cairo_t*)> draw;
};

// Four frames of `frame_w` x 16 units: normal and hovered, off row above
// the on row.
image icon_sheet(std::string name, double scale, double frame_w, icon_art art, colour on, colour on_hovered,
                 colour off = icon_normal, colour off_hovered = icon_hovered) {
    // The sheet is two frames wide and two 16-unit rows high. The lambda copies art and the
    // colours, so the image outlives this call.
    return {std::move(name), scale, frame_w * 2, 32, [=](cairo_t* cr) {
                colour const frames[4] = {off, off_hovered, on, on_hovered};
                for (int i = 0; i < 4; ++i) {
                    cairo_save(cr);
                    // Frame i goes to column i % 2 and row i / 2. So 0 is off and normal at (0,
                    // 0), 1 is off and hovered at (frame_w, 0), 2 is on at (0, 16), and 3 is on
                    // and hovered at (frame_w, 16).
                    cairo_translate(cr, (i % 2) * frame_w, (i / 2) * 16);
                    cairo_rectangle(cr, 0, 0, frame_w, 16);
                    // The clip keeps art that overruns its frame from painting into the
                    // neighbouring frame.
                    cairo_clip(cr);
                    art(cr, frames[i], frame_w);
                    cairo_restore(cr);
                }
            }};
}

// A button face of w x h units: normal above pressed.
image button_face(std::string name, double w, double h) {
    // Scale 1 and twice the height, so the normal and the pressed faces each take h pixel rows.
    return {std::move(name), 1, w, h * 2, [=](cairo_t* cr) {
                cairo_set_line_width(cr, 1);
                // The half-unit inset puts the one-unit outline on pixel centres, so it stays one
                // pixel wide and sharp instead of smearing over two.
                rounded(cr, 0.5, 0.5, w - 1, h - 1, 3);
                set(cr, face);
                cairo_fill_preserve(cr);
                set(cr, line);
                cairo_stroke(cr);
                // Same shape moved down by h, into the lower half for the pressed state.
                rounded(cr, 0.5, h + 0.5, w - 1, h - 1, 3);
                set(cr, face_pressed);
                cairo_fill_preserve(cr);
                set(cr, line_light);
                cairo_stroke(cr);
            }};
}

// The menu field; its arrow part lies in the right-most 17 units, the part
// that opens the menu in the toolbar.
image menu_field(std::string name, bool clicked) {
    double const w = 180, h = 22;
    // At scale 2 the 180 × 22 field is 360 × 44 pixels.
    return {std::move(name), 2, w, h, [=](cairo_t* cr) {
                cairo_set_line_width(cr, 1);
                rounded(cr, 0.5, 0.5, w - 1, h - 1, 3);
                set(cr, clicked ? field_pressed : field);
                cairo_fill_preserve(cr);
                set(cr, clicked ? line_light : line);
                cairo_stroke(cr);
                // A separator 17.5 units from the right edge marks off the arrow part. It is
                // stroked in the outline colour still set from above.
                cairo_move_to(cr, w - 17.5, 4);
                cairo_line_to(cr, w - 17.5, h - 4);
                cairo_stroke(cr);
                // The downward triangle centred at (171.5, 11) is 8 units wide, reaching from
                // 167.5 to 175.5.
                double const cx = w - 8.5, cy = h / 2;
                cairo_move_to(cr, cx - 4, cy - 2);
                cairo_line_to(cr, cx + 4, cy - 2);
                cairo_line_to(cr, cx, cy + 2.5);
                cairo_close_path(cr);
                set(cr, clicked ? rgb(255, 255, 255) : text_light);
                cairo_fill(cr);
            }};
}

// A nine-part panel background: 3-unit borders around a flat centre.
image panel_background(std::string name, colour fill, colour edge, bool edge_at_top) {
    return {std::move(name), 1, 12, 12, [=](cairo_t* cr) {
                set(cr, fill);
                // Paints the whole 12 × 12 image in the fill colour, then a single one-unit edge
                // row over it.
                cairo_paint(cr);
                set(cr, edge);
                // The edge row is row 0 when edge_at_top is set, otherwise row 11, the bottom.
                cairo_rectangle(cr, 0, edge_at_top ? 0 : 11, 12, 1);
                cairo_fill(cr);
            }};
}

image not_available(std::string name, std::string message) {
    double const size = 300;
    // At scale 2 the 300-unit square is 600 × 600 pixels.
    return {std::move(name), 2, size, size, [=](cairo_t* cr) {
                rounded(cr, 0, 0, size, size, 12);
                set(cr, rgb(35, 35, 35));
                cairo_fill(cr);
                double const dash[] = {6, 6};
                // Dashes of 6 units on and 6 off for the circle only.
                cairo_set_dash(cr, dash, 2, 0);
                cairo_set_line_width(cr, 2);
                // A circle of radius 130, 20 units inside the edge of the square.
                cairo_arc(cr, size / 2, size / 2, size / 2 - 20, 0, 2 * M_PI);
                set(cr, rgb(70, 70, 70));
                cairo_stroke(cr);
                // Turning the dash off means nothing drawn after the circle is dashed.
                cairo_set_dash(cr, nullptr, 0, 0);
                // Wrapping the message to 240 units leaves 30 units each side.
                text(cr, message, "Liberation Sans", false, 18, text_grey, size / 2, size / 2, size - 60);
            }};
}

image logo() {
    return {"logo_small.png", 2, 110, 22, [](cairo_t* cr) {
                // A small colour wheel: hue around, white towards the centre.
                double const cx = 11, cy = 11, r = 8.5;
                // 72 wedges, each covering 5°.
                int const wedges = 72;
                for (int i = 0; i < wedges; ++i) {
                    // h runs over 0..6, one step per hue sextant, and x ramps the changing channel
                    // within the sextant. For example, i = 18 gives h = 1.5 and x = 0.5, and case
                    // 1 then gives red 0.5 and green 1.
                    double const h = double(i) / wedges * 6.0;
                    double const x = 1 - std::fabs(std::fmod(h, 2.0) - 1);
                    double rr = 0, gg = 0, bb = 0;
                    switch (int(h)) {
                    case 0: rr = 1, gg = x; break;
                    case 1: rr = x, gg = 1; break;
                    case 2: gg = 1, bb = x; break;
                    case 3: gg = x, bb = 1; break;
                    case 4: rr = x, bb = 1; break;
                    default: rr = 1, bb = x; break;
                    }
                    // -π/2 starts the first wedge at the top. Each wedge reaches 1.2 wedge widths,
                    // overlapping the next one so no seams show between neighbours.
                    double const a0 = 2 * M_PI * i / wedges - M_PI / 2, a1 = 2 * M_PI * (i + 1.2) / wedges - M_PI / 2;
                    cairo_move_to(cr, cx, cy);
                    cairo_arc(cr, cx, cy, r, a0, a1);
                    cairo_close_path(cr);
                    // Compresses each channel into 0.25..0.85, giving muted hues that suit the
                    // dark panels.
                    cairo_set_source_rgb(cr, 0.25 + 0.6 * rr, 0.25 + 0.6 * gg, 0.25 + 0.6 * bb);
                    cairo_fill(cr);
                }
                // A radial gradient from opaque light grey at the centre to transparent at the rim
                // whitens the wheel towards its middle.
                cairo_pattern_t* centre = cairo_pattern_create_radial(cx, cy, 0, cx, cy, r);
                cairo_pattern_add_color_stop_rgba(centre, 0, 0.85, 0.85, 0.85, 1);
                cairo_pattern_add_color_stop_rgba(centre, 1, 0.85, 0.85, 0.85, 0);
                cairo_set_source(cr, centre);
                cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
                cairo_fill(cr);
                cairo_pattern_destroy(centre);
                cairo_set_line_width(cr, 1);
                set(cr, line);
                cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
                cairo_stroke(cr);
                // Left-aligned name after the wheel.
                PangoLayout* layout = pango_cairo_create_layout(cr);
                PangoFontDescription* font = pango_font_description_from_string("Liberation Sans Bold");
                pango_font_description_set_absolute_size(font, 15 * PANGO_SCALE);
                pango_layout_set_font_description(layout, font);
                pango_layout_set_text(layout, "Sorvane", -1);
                PangoRectangle ink, logical;
                pango_layout_get_pixel_extents(layout, &ink, &logical);
                set(cr, text_light);
                // The name starts at x = 26, clear of the wheel's right edge at 19.5. Only
                // logical.height centres it on the 11-unit midline.
                cairo_move_to(cr, 26, 11 - logical.height / 2.0);
                pango_cairo_show_layout(cr, layout);
                pango_font_description_free(font);
                g_object_unref(layout);
            }};
}

std::vector<image> all_images() {
    // The order here is the order images are written and listed.
    return {
        panel_background("panel_top.png", panel_dark, rgb(28, 28, 28), false),
        panel_background("panel_first.png", panel, rgb(58, 58, 58), true),
        button_face("button.png", 23, 22),
        button_face("button_lut.png", 46, 22),
        menu_field("preset_menu.png", false),
        menu_field("preset_menu_clicked.png", true),
        logo(),
        icon_sheet("help.png", 2, 16, art_help, accent, accent_hovered),
        icon_sheet("save.png", 2, 16, art_save, accent, accent_hovered),
        icon_sheet("delete.png", 2, 16, art_delete, accent, accent_hovered),
        icon_sheet("delete_disabled.png", 2, 16, art_delete, icon_disabled, icon_disabled, icon_disabled,
                   icon_disabled),
        icon_sheet("lut_export.png", 2, 36, art_lut_export, accent, accent_hovered),
        // Loaded at scale 1 by the toolbar: drawn with one pixel per unit.
        icon_sheet("step_back.png", 1, 16, art_undo, accent, accent_hovered),
        icon_sheet("step_forward.png", 1, 16, art_redo, accent, accent_hovered),
        icon_sheet("close.png", 2, 16, art_close, accent, accent_hovered),
        icon_sheet("reset.png", 2, 16, art_reset, accent, accent_hovered),
        // On while the effect is active.
        icon_sheet("bypass.png", 2, 16, art_bypass, accent, accent_hovered),
        icon_sheet("icon_load.png", 2, 16, art_load, accent, accent_hovered),
        {"slider_handle.png", 2, 12, 12,
         [](cairo_t* cr) {
             // A light disc with an outline, radius 5.25 plus half its one-unit stroke inside the
             // 12-unit square.
             cairo_arc(cr, 6, 6, 5.25, 0, 2 * M_PI);
             set(cr, text_light);
             cairo_fill_preserve(cr);
             cairo_set_line_width(cr, 1);
             set(cr, line);
             cairo_stroke(cr);
         }},
        not_available("theme_not_available.png", "Theme not available"),
        not_available("theme_nicht_verfuegbar.png", "Theme nicht verfügbar"),
    };
}

// Rounds to the nearest pixel. For example, the 72-unit LUT sheet at scale 2 is 144 pixels wide.
int pixels(double units, double scale) { return int(std::lround(units * scale)); }

bool write(image const& im, std::string const& folder) {
    int const w = pixels(im.width, im.scale), h = pixels(im.height, im.scale);
    // An ARGB32 image surface starts fully transparent, so anything left unpainted stays
    // see-through in the PNG.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    // Scaling the context first lets each draw function work in frame units whatever its pixel
    // scale.
    cairo_scale(cr, im.scale, im.scale);
    im.draw(cr);
    // The context is destroyed before the surface is written, once drawing is done.
    cairo_destroy(cr);
    std::string const path = folder + "/" + im.name;
    // Any status other than success, such as a missing folder, counts as failure.
    bool const ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (!ok) std::fprintf(stderr, "sorvane-imagegen: cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // No folder given exits with 2, the usage status, even when --list would have written nothing.
    if (argc < 2) {
        std::fprintf(stderr, "usage: sorvane-imagegen OUTDIR [--list]\n");
        return 2;
    }
    auto const images = all_images();
    // --list is recognised only as the second argument; any later argument is ignored.
    if (argc > 2 && std::string(argv[2]) == "--list") {
        for (auto const& im : images)
            std::printf("%s %d %d\n", im.name.c_str(), pixels(im.width, im.scale), pixels(im.height, im.scale));
        return 0;
    }
    for (auto const& im : images)
        if (!write(im, argv[1])) return 1;
    return 0;
}
