// Drawing on cairo, text through Pango.
#include "platform/toolkit/cdrawcontext.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <limits>

#include "platform/toolkit/cbitmap.h"
#include "platform/toolkit/cframe.h"

namespace VSTGUI {

CLineStyle const kLineSolid;
// The dash pattern {1, 1} is scaled by the line width when applied, so dashes and gaps are each as
// long as the line is wide.
CLineStyle const kLineOnOffDash(CLineStyle::kLineCapButt, CLineStyle::kLineJoinMiter, 0, {1, 1});

namespace {

constexpr double pi = 3.14159265358979323846;

// Appends the path's elements to cairo's current path without clearing it first; callers start a
// new path themselves.
void replay(cairo_t* cr, CGraphicsPath const& path) {
    for (auto const& e : path.getElements()) {
        switch (e.type) {
        case CGraphicsPath::element::rect:
            cairo_rectangle(cr, e.r.left, e.r.top, e.r.getWidth(), e.r.getHeight());
            break;
        case CGraphicsPath::element::round_rect: {
            // The radius is limited to half the smaller side: a 20 × 10 rectangle with radius 8
            // uses 5. A radius of zero or less falls back to a plain rectangle.
            double r = std::min({e.a, e.r.getWidth() / 2, e.r.getHeight() / 2});
            if (r <= 0) {
                cairo_rectangle(cr, e.r.left, e.r.top, e.r.getWidth(), e.r.getHeight());
                break;
            }
            cairo_new_sub_path(cr);
            // The four quarter arcs run from the top right around the corners in order, with y
            // pointing down, and the closing segment joins them into one sub-path.
            cairo_arc(cr, e.r.right - r, e.r.top + r, r, -pi / 2, 0);
            cairo_arc(cr, e.r.right - r, e.r.bottom - r, r, 0, pi / 2);
            cairo_arc(cr, e.r.left + r, e.r.bottom - r, r, pi / 2, pi);
            cairo_arc(cr, e.r.left + r, e.r.top + r, r, pi, 3 * pi / 2);
            cairo_close_path(cr);
            break;
        }
        case CGraphicsPath::element::ellipse:
        case CGraphicsPath::element::arc: {
            double w = e.r.getWidth() / 2, h = e.r.getHeight() / 2;
            // Degenerate ellipses and arcs add nothing.
            if (w <= 0 || h <= 0) break;
            cairo_matrix_t saved;
            cairo_get_matrix(cr, &saved);
            cairo_translate(cr, e.r.left + w, e.r.top + h);
            // Arcs and ellipses are drawn as a unit circle in a translated and scaled space. The
            // matrix is restored right after, since cairo stores path points in device space, so
            // the later stroke width is not distorted.
            cairo_scale(cr, w, h);
            if (e.type == CGraphicsPath::element::ellipse) {
                cairo_new_sub_path(cr);
                cairo_arc(cr, 0, 0, 1, 0, 2 * pi);
                cairo_close_path(cr);
            } else if (e.clockwise) {
                // Angles are given in degrees and converted to radians; a clockwise arc runs with
                // increasing angles, which turns clockwise on screen because y points down.
                cairo_arc(cr, 0, 0, 1, e.a * pi / 180, e.b * pi / 180);
            } else {
                cairo_arc_negative(cr, 0, 0, 1, e.a * pi / 180, e.b * pi / 180);
            }
            cairo_set_matrix(cr, &saved);
            break;
        }
        case CGraphicsPath::element::begin:
            cairo_move_to(cr, e.p.x, e.p.y);
            break;
        case CGraphicsPath::element::line:
            cairo_line_to(cr, e.p.x, e.p.y);
            break;
        case CGraphicsPath::element::close:
            cairo_close_path(cr);
            break;
        }
    }
}

}  // namespace

// CGraphicsPath

void CGraphicsPath::addRect(CRect const& r) {
    elements.push_back({element::rect, r, {}, 0, 0, false});
}
void CGraphicsPath::addRoundRect(CRect const& r, CCoord radius) {
    elements.push_back({element::round_rect, r, {}, radius, 0, false});
}
void CGraphicsPath::addEllipse(CRect const& r) {
    elements.push_back({element::ellipse, r, {}, 0, 0, false});
}
void CGraphicsPath::addArc(CRect const& r, double startAngle, double endAngle, bool clockwise) {
    elements.push_back({element::arc, r, {}, startAngle, endAngle, clockwise});
}
void CGraphicsPath::beginSubpath(CPoint const& start) {
    elements.push_back({element::begin, {}, start, 0, 0, false});
}
void CGraphicsPath::addLine(CPoint const& to) {
    elements.push_back({element::line, {}, to, 0, 0, false});
}
void CGraphicsPath::closeSubpath() {
    elements.push_back({element::close, {}, {}, 0, 0, false});
}

namespace {
// A scratch context for path queries, one per thread (editors on two
// threads draw at once).
struct scratch_context {
    // The 1 × 1 A8 surface only hosts a context; path queries never draw on it.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(surface);
    scratch_context() = default;
    scratch_context(scratch_context const&) = delete;
    scratch_context& operator=(scratch_context const&) = delete;
    ~scratch_context() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
};

cairo_t* scratch_cairo() {
    // One scratch context per thread, reused across calls, so its path and matrix are reset before
    // each use.
    thread_local scratch_context scratch;
    cairo_t* cr = scratch.cr;
    cairo_new_path(cr);
    cairo_identity_matrix(cr);
    return cr;
}
}  // namespace

CRect CGraphicsPath::getBoundingBox() const {
    cairo_t* cr = scratch_cairo();
    replay(cr, *this);
    double x1, y1, x2, y2;
    // Extents are taken in identity user space, that is in the path's own coordinates; an empty
    // path gives an all-zero rectangle.
    cairo_path_extents(cr, &x1, &y1, &x2, &y2);
    // The path is cleared so no geometry lingers in the reused context.
    cairo_new_path(cr);
    return {x1, y1, x2, y2};
}

bool CGraphicsPath::hitTest(CPoint const& p) const {
    cairo_t* cr = scratch_cairo();
    replay(cr, *this);
    // The nonzero winding rule is used for hit tests, whatever rule the path is later filled with.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    bool inside = cairo_in_fill(cr, p.x, p.y);
    cairo_new_path(cr);
    return inside;
}

// Text: one Pango layout per context, its font description following the
// context's font.

struct CDrawContext::text_cache {
    PangoLayout* layout = nullptr;
    // This cached copy is what set_font compares against, to skip rebuilding the Pango
    // description.
    CFontDesc font{"", 0, 0};
    // Records that the layout starts with antialiasing enabled, so only a request for false
    // changes the options.
    bool antialias = true;
    explicit text_cache(cairo_t* cr) {
        layout = pango_cairo_create_layout(cr);
        cairo_font_options_t* options = cairo_font_options_create();
        // Unhinted metrics: a text measures the same at every zoom.
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
        cairo_font_options_destroy(options);
        // Unrounded glyph positions keep text widths fractional, for the same reason as the
        // unhinted metrics.
        pango_context_set_round_glyph_positions(pango_layout_get_context(layout), FALSE);
    }
    ~text_cache() { g_object_unref(layout); }

    void set_font(CFontDesc const& f) {
        if (f == font) return;
        font = f;
        PangoFontDescription* d = pango_font_description_new();
        pango_font_description_set_family(d, f.getName().c_str());
        // An absolute size is in user units, scaled by PANGO_SCALE: a 12-unit font is 12 × 1024.
        pango_font_description_set_absolute_size(d, f.getSize() * PANGO_SCALE);
        pango_font_description_set_weight(d, (f.getStyle() & kBoldFace) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_font_description_set_style(d, (f.getStyle() & kItalicFace) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        pango_layout_set_font_description(layout, d);
        pango_font_description_free(d);
        // A fresh attribute list replaces the old one on each font change, so underline and
        // strikethrough from an earlier font do not stay.
        PangoAttrList* attrs = pango_attr_list_new();
        if (f.getStyle() & kUnderlineFace) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        if (f.getStyle() & kStrikethroughFace) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    void set_antialias(bool aa) {
        if (aa == antialias) return;
        antialias = aa;
        PangoContext* pc = pango_layout_get_context(layout);
        // The current options are copied, so the hinting settings from the constructor are kept.
        cairo_font_options_t* options = cairo_font_options_copy(pango_cairo_context_get_font_options(pc));
        cairo_font_options_set_antialias(options, aa ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
        pango_cairo_context_set_font_options(pc, options);
        cairo_font_options_destroy(options);
        // Pango rereads the context options only after this call.
        pango_layout_context_changed(layout);
    }
    // Logical width and height, and the baseline, in user units.
    void measure(char const* text, double& width, double& height, double& baseline) {
        pango_layout_set_text(layout, text, -1);
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        width = double(logical.width) / PANGO_SCALE;
        height = double(logical.height) / PANGO_SCALE;
        // The baseline is the distance from the top of the layout to the first line's baseline.
        baseline = double(pango_layout_get_baseline(layout)) / PANGO_SCALE;
    }
};

// CDrawContext

CDrawContext::CDrawContext(cairo_t* c, CRect const& surface, double scale)
    : cr(cairo_reference(c)), surfaceRect(surface), scaleFactor(scale) {
    // The normal font is the default, and the clip starts as the whole surface.
    state.font = getNormalFont();
    state.clip = surfaceRect;
    // The passed cairo context may carry any matrix and clip, so both are set from the state.
    applyTransform();
    applyClip();
}

CDrawContext::~CDrawContext() {
    // The Pango layout is released before the cairo context it was created for is dropped.
    text.reset();
    cairo_destroy(cr);
}

void CDrawContext::beginDraw() {}

void CDrawContext::endDraw() {
    // Flushing writes pending drawing into the target surface.
    cairo_surface_flush(cairo_get_target(cr));
}

void CDrawContext::saveGlobalState() {
    // The whole state is copied, including the font reference and the clip.
    stack.push_back(state);
}

void CDrawContext::restoreGlobalState() {
    // A restore without a matching save is ignored.
    if (stack.empty()) return;
    // Cairo's clip is rebuilt only when it differs, since applyClip resets and re-creates it.
    bool clipChanged = stack.back().clip != state.clip;
    state = std::move(stack.back());
    stack.pop_back();
    applyTransform();
    if (clipChanged) applyClip();
}

void CDrawContext::setLineStyle(CLineStyle const& style) {
    state.lineStyle = style;
}
void CDrawContext::setLineWidth(CCoord width) {
    state.lineWidth = width;
}
void CDrawContext::setDrawMode(CDrawMode mode) {
    state.drawMode = mode;
}

void CDrawContext::setFont(CFontDesc const* font, CCoord size, int32_t style) {
    if (font == nullptr) return;
    // With no size and no style given, the passed font is used as it is; otherwise a new
    // description combines it with the overrides. setFont(f, 14) gives f's name and style at size
    // 14.
    if (size <= 0 && style < 0) {
        state.font = const_cast<CFontDesc*>(font);
        return;
    }
    state.font = owned(new CFontDesc(font->getName().c_str(), size > 0 ? size : font->getSize(),
                                     style >= 0 ? style : font->getStyle()));
}

void CDrawContext::applyTransform() {
    cairo_matrix_t m;
    auto const& t = state.transform;
    // cairo_matrix_init takes xx, yx, xy, yy, x0, y0. Multiplying every term by the scale factor
    // makes user units frame units and device units pixels: dx 10 at scale 2 moves drawing by 20
    // pixels.
    cairo_matrix_init(&m, t.m11 * scaleFactor, t.m21 * scaleFactor, t.m12 * scaleFactor, t.m22 * scaleFactor,
                      t.dx * scaleFactor, t.dy * scaleFactor);
    cairo_set_matrix(cr, &m);
}

void CDrawContext::applyClip() {
    // The clip is stored in frame coordinates and applied under a scale-only matrix, so it ignores
    // the current transform; the matrix is restored afterwards.
    cairo_reset_clip(cr);
    cairo_matrix_t saved;
    cairo_get_matrix(cr, &saved);
    cairo_identity_matrix(cr);
    cairo_scale(cr, scaleFactor, scaleFactor);
    CRect c = state.clip;
    cairo_new_path(cr);
    // A negative width or height becomes 0, and an empty clip hides all drawing.
    cairo_rectangle(cr, c.left, c.top, std::max(0.0, c.getWidth()), std::max(0.0, c.getHeight()));
    cairo_clip(cr);
    cairo_set_matrix(cr, &saved);
}

void CDrawContext::setClipRect(CRect const& clip) {
    // The clip is given in current coordinates and stored in frame coordinates, as the box spanned
    // by the two transformed corners.
    CPoint a = state.transform.transform(clip.getTopLeft());
    CPoint b = state.transform.transform(clip.getBottomRight());
    CRect r(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y));
    // The new clip replaces the old one instead of intersecting it, and is bounded to the surface.
    r.bound(surfaceRect);
    state.clip = r;
    applyClip();
}

CRect& CDrawContext::getClipRect(CRect& clip) const {
    // Back into the current coordinates (translation and scale only).
    auto const& t = state.transform;
    // A zero scale is treated as 1 to avoid dividing by zero. With a clip left of 110, dx 100 and
    // m11 2, the result is 5.
    double sx = t.m11 != 0 ? t.m11 : 1, sy = t.m22 != 0 ? t.m22 : 1;
    clip = CRect((state.clip.left - t.dx) / sx, (state.clip.top - t.dy) / sy, (state.clip.right - t.dx) / sx,
                 (state.clip.bottom - t.dy) / sy);
    // A negative scale swaps the edges, and normalize puts them back in order.
    clip.normalize();
    return clip;
}

void CDrawContext::resetClipRect() {
    state.clip = surfaceRect;
    applyClip();
}

void CDrawContext::setSourceColor(CColor const& c) {
    // Each colour's alpha is multiplied by the context's global alpha.
    cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0 * state.globalAlpha);
}

void CDrawContext::applyLineStyle() {
    cairo_set_line_width(cr, state.lineWidth);
    // The tables are indexed by the line style's cap and join values, in the order butt, round,
    // square and miter, round, bevel.
    static cairo_line_cap_t const caps[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE};
    static cairo_line_join_t const joins[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL};
    cairo_set_line_cap(cr, caps[state.lineStyle.getLineCap()]);
    cairo_set_line_join(cr, joins[state.lineStyle.getLineJoin()]);
    auto const& d = state.lineStyle.getDashLengths();
    if (d.empty()) {
        cairo_set_dash(cr, nullptr, 0, 0);
    } else {
        std::vector<double> lengths;
        // Dash lengths and phase are in multiples of the line width: {1, 1} at width 2 gives 2
        // units on and 2 off.
        for (double v : d) lengths.push_back(v * state.lineWidth);
        cairo_set_dash(cr, lengths.data(), static_cast<int>(lengths.size()),
                       state.lineStyle.getDashPhase() * state.lineWidth);
    }
    cairo_set_antialias(cr, state.drawMode.antiAliased() ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

CPoint CDrawContext::pixelAligned(CPoint p, bool stroke) const {
    // Points are moved only in integral mode.
    if (!state.drawMode.integralMode()) return p;
    double x = p.x, y = p.y;
    cairo_user_to_device(cr, &x, &y);
    double width = state.lineWidth;
    double dummy = 0;
    // The line width is converted to device pixels to decide the snapping.
    cairo_user_to_device_distance(cr, &width, &dummy);
    // An odd device width is centred on a half pixel so the line covers whole pixels: width 1 at x
    // 10.3 goes to 10.5. At scale 2 the same line is 2 pixels wide and snaps to whole pixels
    // instead.
    bool odd = stroke && (static_cast<long>(std::lround(width)) % 2) == 1;
    if (odd) {
        x = std::floor(x) + 0.5;
        y = std::floor(y) + 0.5;
    } else {
        x = std::round(x);
        y = std::round(y);
    }
    // The snapped point is converted back to user units for the path.
    cairo_device_to_user(cr, &x, &y);
    return {x, y};
}

void CDrawContext::drawLine(CPoint const& start, CPoint const& end) {
    applyLineStyle();
    CPoint a = pixelAligned(start, true), b = pixelAligned(end, true);
    cairo_new_path(cr);
    cairo_move_to(cr, a.x, a.y);
    cairo_line_to(cr, b.x, b.y);
    setSourceColor(state.frameColor);
    cairo_stroke(cr);
}

void CDrawContext::drawRect(CRect const& rect, CDrawStyle style) {
    applyLineStyle();
    if (style != kDrawStroked) {
        // The fill snaps its corners to whole pixels, since it has no stroke width.
        CPoint a = pixelAligned(rect.getTopLeft(), false), b = pixelAligned(rect.getBottomRight(), false);
        cairo_new_path(cr);
        cairo_rectangle(cr, a.x, a.y, b.x - a.x, b.y - a.y);
        setSourceColor(state.fillColor);
        cairo_fill(cr);
    }
    if (style != kDrawFilled) {
        // The stroke lies inside the rectangle.
        CRect r = rect;
        // Insetting by half the width keeps the stroke inside: a 0..10 rectangle at width 2 is
        // stroked along 1..9, covering 0..10.
        r.inset(state.lineWidth / 2, state.lineWidth / 2);
        CPoint a = pixelAligned(r.getTopLeft(), true), b = pixelAligned(r.getBottomRight(), true);
        cairo_new_path(cr);
        cairo_rectangle(cr, a.x, a.y, b.x - a.x, b.y - a.y);
        setSourceColor(state.frameColor);
        cairo_stroke(cr);
    }
}

void CDrawContext::drawEllipse(CRect const& rect, CDrawStyle style) {
    CGraphicsPath path;
    path.addEllipse(rect);
    // The fill is drawn first, so the outline stays on top.
    if (style != kDrawStroked) drawGraphicsPath(&path, kPathFilled);
    if (style != kDrawFilled) drawGraphicsPath(&path, kPathStroked);
}

void CDrawContext::drawPolygon(std::vector<CPoint> const& points, CDrawStyle style) {
    // An empty point list draws nothing.
    if (points.empty()) return;
    CGraphicsPath path;
    path.beginSubpath(points.front());
    for (size_t i = 1; i < points.size(); ++i) path.addLine(points[i]);
    // The sub-path is closed, so the stroke joins the last point back to the first.
    path.closeSubpath();
    if (style != kDrawStroked) drawGraphicsPath(&path, kPathFilled);
    if (style != kDrawFilled) drawGraphicsPath(&path, kPathStroked);
}

void CDrawContext::clearRect(CRect const& rect) {
    cairo_save(cr);
    // The CLEAR operator makes the pixels transparent; save and restore put the previous operator
    // back.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_new_path(cr);
    cairo_rectangle(cr, rect.left, rect.top, rect.getWidth(), rect.getHeight());
    cairo_fill(cr);
    cairo_restore(cr);
}

void CDrawContext::drawGraphicsPath(CGraphicsPath* path, PathDrawMode mode, CGraphicsTransform const* t) {
    if (path == nullptr) return;
    applyLineStyle();
    cairo_matrix_t saved;
    cairo_get_matrix(cr, &saved);
    // The extra transform applies only while the path is built; restoring the matrix before
    // stroking keeps the line width in the context's units.
    if (t) {
        cairo_matrix_t m;
        cairo_matrix_init(&m, t->m11, t->m21, t->m12, t->m22, t->dx, t->dy);
        cairo_transform(cr, &m);
    }
    cairo_new_path(cr);
    replay(cr, *path);
    cairo_set_matrix(cr, &saved);
    if (mode == kPathStroked) {
        setSourceColor(state.frameColor);
        cairo_stroke(cr);
    } else {
        // kPathFilledEvenOdd selects the even-odd rule; every other fill uses nonzero winding.
        cairo_set_fill_rule(cr, mode == kPathFilledEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        setSourceColor(state.fillColor);
        cairo_fill(cr);
    }
}

void CDrawContext::drawBitmap(IPlatformBitmap* bitmap, CRect const& dest, CPoint const& offset, float alpha) {
    if (bitmap == nullptr || dest.isEmpty()) return;
    double scale = bitmap->getScaleFactor();
    // A zero, negative or NaN scale factor is treated as 1.
    if (!(scale > 0)) scale = 1;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, dest.left, dest.top, dest.getWidth(), dest.getHeight());
    cairo_clip(cr);
    // The bitmap is placed so that its offset point lands on the top left of dest: with offset
    // (10, 0) and dest.left 50, its origin sits at 40. The clip then keeps only dest.
    cairo_translate(cr, dest.left - offset.x, dest.top - offset.y);
    // Scaling by 1/scale maps the bitmap's pixels to frame units: 200 pixels at scale 2 cover 100
    // units.
    cairo_scale(cr, 1 / scale, 1 / scale);
    cairo_set_source_surface(cr, bitmap->getSurface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(cr, alpha * state.globalAlpha);
    cairo_restore(cr);
}

void CDrawContext::drawBitmapScaled(IPlatformBitmap* bitmap, CRect const& dest, float alpha) {
    if (bitmap == nullptr || dest.isEmpty()) return;
    CPoint px = bitmap->getSize();
    if (px.x <= 0 || px.y <= 0) return;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, dest.left, dest.top, dest.getWidth(), dest.getHeight());
    cairo_clip(cr);
    cairo_translate(cr, dest.left, dest.top);
    // The whole bitmap is stretched onto dest: 50 pixels into 100 units is a factor of 2 on that
    // axis.
    cairo_scale(cr, dest.getWidth() / px.x, dest.getHeight() / px.y);
    cairo_set_source_surface(cr, bitmap->getSurface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(cr, alpha * state.globalAlpha);
    cairo_restore(cr);
}

bool CDrawContext::measureString(UTF8StringPtr string, std::optional<bool> antialias, double& width, double& height,
                                 double& baseline) {
    if (string == nullptr || state.font.get() == nullptr) return false;
    // The text cache is created on first use and kept for the context's life.
    if (!text) text = std::make_unique<text_cache>(cr);
    text->set_font(*state.font);
    if (antialias) text->set_antialias(*antialias);
    // This matches the layout to the current cairo transform, which may have changed since the
    // last call.
    pango_cairo_update_layout(cr, text->layout);
    text->measure(string, width, height, baseline);
    return true;
}

// Relies on measureString having set the layout's text and font; the point is the top left of the
// layout.
void CDrawContext::showMeasuredString(double x, double y) {
    setSourceColor(state.fontColor);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, text->layout);
    // Clears the current point left by cairo_move_to.
    cairo_new_path(cr);
}

void CDrawContext::drawString(UTF8StringPtr string, CRect const& rect, CHoriTxtAlign align, bool antialias) {
    double width, height, baseline;
    if (!measureString(string, antialias, width, height, baseline)) return;
    double x = rect.left;
    // Centring a 40-wide text in a 0..100 rectangle starts it at x 30.
    if (align == kCenterText) x = rect.left + (rect.getWidth() - width) / 2;
    else if (align == kRightText) x = rect.right - width;
    // The logical box is centred vertically, so ascent and descent both count.
    double y = rect.top + (rect.getHeight() - height) / 2;
    showMeasuredString(x, y);
}

void CDrawContext::drawString(UTF8StringPtr string, CPoint const& where, bool antialias) {
    double width, height, baseline;
    if (!measureString(string, antialias, width, height, baseline)) return;
    // Subtracting the baseline puts the text's baseline on where.y.
    showMeasuredString(where.x, where.y - baseline);
}

CCoord CDrawContext::getStringWidth(UTF8StringPtr string) {
    double width, height, baseline;
    // -1 reports a null string or a context without a font.
    if (!measureString(string, std::nullopt, width, height, baseline)) return -1;
    return width;
}

CCoord CDrawContext::getFontHeight() {
    double width, height, baseline;
    // The logical height is the line height of the current font; 0 without a font.
    if (!measureString("Ag", std::nullopt, width, height, baseline)) return 0;
    return height;
}

CDrawContext::Transform::Transform(CDrawContext& c, CGraphicsTransform const& t)
    : context(c), saved(c.state.transform) {
    // The given transform is composed with the current one; the destructor puts the saved one
    // back.
    context.state.transform = saved * t;
    context.applyTransform();
}

CDrawContext::Transform::~Transform() {
    context.state.transform = saved;
    context.applyTransform();
}

// COffscreenContext

COffscreenContext::COffscreenContext(cairo_t* c, CBitmap* b, CRect const& rect, double scale)
    : CDrawContext(c, rect, scale), bitmap(b) {}

COffscreenContext::~COffscreenContext() {
    // Drops the bitmap reference that create handed to the context.
    if (bitmap) bitmap->forget();
}

void COffscreenContext::endDraw() {
    CDrawContext::endDraw();
    // After flushing, the surface is marked as changed, so cairo rereads its pixels when the
    // bitmap is drawn from.
    cairo_surface_mark_dirty(cairo_get_target(cr));
}

SharedPointer<COffscreenContext> COffscreenContext::create(CPoint const& size, double scaleFactor) {
    double w = size.x, h = size.y;
    // Sizes below 1, NaN sizes, non-positive scales and products that overflow to infinity are all
    // rejected.
    if (!(w >= 1) || !(h >= 1) || !(scaleFactor > 0) || !std::isfinite(w * scaleFactor) ||
        !std::isfinite(h * scaleFactor))
        return {};
    // The pixel size is rounded up, less a small tolerance: 100.3 at scale 2 gives 201, while a
    // product that floating-point error lifts just above 150 stays 150.
    double pw = std::ceil(w * scaleFactor - 1e-9), ph = std::ceil(h * scaleFactor - 1e-9);
    if (pw > maxPixels || ph > maxPixels) return {};
    CPoint pixels(pw, ph);
    auto platform = IPlatformBitmap::create(&pixels);
    if (!platform) return {};
    // With the scale factor set, the kit bitmap reports frame units: 201 pixels at scale 2 give a
    // width of 100.5.
    platform->setScaleFactor(scaleFactor);
    // The bitmap's initial reference is handed to the context, which forgets it on destruction.
    auto* bitmap = new CBitmap(platform);
    cairo_t* cr = cairo_create(platform->getSurface());
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr);
        // Releasing the bitmap also releases the platform bitmap it holds.
        bitmap->forget();
        return {};
    }
    // The surface rectangle is in frame units; the scale factor maps it to the bitmap's pixels.
    auto* context = new COffscreenContext(cr, bitmap, CRect(0, 0, w, h), scaleFactor);
    cairo_destroy(cr);  // the context keeps its own reference
    // owned adopts the new context's initial reference.
    return owned(context);
}

SharedPointer<COffscreenContext> COffscreenContext::create(CFrame* frame, CCoord width, CCoord height,
                                                           double scaleFactor) {
    // The frame must have a platform frame; beyond that it does not affect the result.
    if (frame == nullptr || frame->getPlatformFrame() == nullptr) return {};
    return create(CPoint(width, height), scaleFactor);
}

}  // namespace VSTGUI

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps the fonts it matched for Pango until the process ends,
// reachable only through Pango's thread-local font map, where the leak
// checker does not look.
extern "C" __attribute__((visibility("default"))) char const* __lsan_default_suppressions() {
    // One suppression per line, as kind:library.
    return "leak:libfontconfig.so\n";
}
#endif

#if defined(__SANITIZE_THREAD__)
// Pango has fontconfig load its configuration on a thread of its own while
// drawing goes on; fontconfig orders that with its own atomics inside a
// library not built for the race detector, which therefore cannot see it.
extern "C" __attribute__((visibility("default"))) char const* __tsan_default_suppressions() {
    // One suppression per line, as kind:library.
    return "race:libfontconfig.so\n";
}
#endif
