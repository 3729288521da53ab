// Drawing on cairo: the drawing context with its state stack (colours, line
// width and style, anti-aliasing, clip, font, global alpha, transform),
// rectangles, lines, ellipses, paths, bitmaps and text, and the offscreen
// context that draws into a new bitmap. Text goes through Pango with
// fontconfig; a string is measured with the same layout it is drawn with.
#pragma once

#include <cairo.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/toolkit/cbaseobject.h"
#include "platform/toolkit/cfont.h"
#include "platform/toolkit/cgeometry.h"

namespace VSTGUI {

class CBitmap;
class CFrame;
class IPlatformBitmap;

enum CDrawModeFlags : uint32_t {
    kAliasing = 0,
    kAntiAliasing = 1,
    // Coordinates are used as given; without it lines and rectangles snap to
    // the pixel grid.
    kNonIntegralMode = 0xF000000,
};

class CDrawMode {
public:
    constexpr CDrawMode(uint32_t m = kAliasing) : mode(m) {}  // NOLINT
    uint32_t modeIgnoringIntegralMode() const { return mode & ~kNonIntegralMode; }
    bool integralMode() const { return (mode & kNonIntegralMode) == 0; }
    bool antiAliased() const { return modeIgnoringIntegralMode() == kAntiAliasing; }
    bool operator==(CDrawMode const& o) const { return mode == o.mode; }

private:
    uint32_t mode;
};

enum CDrawStyle { kDrawStroked = 0, kDrawFilled, kDrawFilledAndStroked };

class CLineStyle {
public:
    enum LineCap { kLineCapButt = 0, kLineCapRound, kLineCapSquare };
    enum LineJoin { kLineJoinMiter = 0, kLineJoinRound, kLineJoinBevel };
    CLineStyle(LineCap cap = kLineCapButt, LineJoin join = kLineJoinMiter, CCoord dashPhase = 0,
               std::vector<CCoord> dashLengths = {})
        : cap(cap), join(join), dashPhase(dashPhase), dashLengths(std::move(dashLengths)) {}
    LineCap getLineCap() const { return cap; }
    LineJoin getLineJoin() const { return join; }
    CCoord getDashPhase() const { return dashPhase; }
    // Dash lengths in multiples of the line width; empty: solid.
    std::vector<CCoord> const& getDashLengths() const { return dashLengths; }
    bool operator==(CLineStyle const& o) const {
        return cap == o.cap && join == o.join && dashPhase == o.dashPhase && dashLengths == o.dashLengths;
    }

private:
    LineCap cap;
    LineJoin join;
    CCoord dashPhase;
    std::vector<CCoord> dashLengths;
};

extern CLineStyle const kLineSolid;
extern CLineStyle const kLineOnOffDash;

// A path of sub-paths (lines, rectangles, rounded rectangles, ellipses,
// arcs), replayed into the context when drawn.
class CGraphicsPath : public CBaseObject {
public:
    void addRect(CRect const& r);
    // Corners of radius `radius` (at most half the shorter side); a plain
    // rectangle for radius 0.
    void addRoundRect(CRect const& r, CCoord radius);
    void addEllipse(CRect const& r);
    // Angles in degrees, 0 pointing right, growing clockwise on screen.
    void addArc(CRect const& r, double startAngle, double endAngle, bool clockwise);
    void beginSubpath(CPoint const& start);
    void addLine(CPoint const& to);
    void closeSubpath();
    CRect getBoundingBox() const;
    // The point lies inside the filled path (non-zero winding).
    bool hitTest(CPoint const& p) const;

    struct element {
        enum kind { rect, round_rect, ellipse, arc, begin, line, close } type;
        CRect r;
        CPoint p;
        double a = 0, b = 0;  // radius, or start and end angle
        bool clockwise = false;
    };
    std::vector<element> const& getElements() const { return elements; }

private:
    std::vector<element> elements;
};

class CDrawContext : public CBaseObject {
public:
    enum PathDrawMode { kPathFilled = 0, kPathFilledEvenOdd, kPathStroked };

    // Draws with `cr` onto a surface whose extent is `surfaceRect` in frame
    // units; one frame unit is `scaleFactor` pixels (the caller's cairo
    // transform must already scale by it).
    CDrawContext(cairo_t* cr, CRect const& surfaceRect, double scaleFactor);
    ~CDrawContext() override;

    virtual void beginDraw();
    virtual void endDraw();

    void saveGlobalState();
    void restoreGlobalState();

    void setLineStyle(CLineStyle const& style);
    CLineStyle const& getLineStyle() const { return state.lineStyle; }
    void setLineWidth(CCoord width);
    CCoord getLineWidth() const { return state.lineWidth; }
    void setDrawMode(CDrawMode mode);
    CDrawMode getDrawMode() const { return state.drawMode; }
    void setFillColor(CColor const& c) { state.fillColor = c; }
    CColor const& getFillColor() const { return state.fillColor; }
    void setFrameColor(CColor const& c) { state.frameColor = c; }
    CColor const& getFrameColor() const { return state.frameColor; }
    void setFontColor(CColor const& c) { state.fontColor = c; }
    CColor const& getFontColor() const { return state.fontColor; }
    void setFont(CFontDesc const* font, CCoord size = 0, int32_t style = -1);
    CFontDesc const* getFont() const { return state.font.get(); }
    // Multiplies every colour's alpha and every bitmap's alpha.
    void setGlobalAlpha(float alpha) { state.globalAlpha = alpha; }
    float getGlobalAlpha() const { return state.globalAlpha; }

    // The clip, in the current coordinates; it replaces the previous clip,
    // bounded by the surface.
    void setClipRect(CRect const& clip);
    CRect& getClipRect(CRect& clip) const;
    void resetClipRect();

    void drawLine(CPoint const& start, CPoint const& end);
    void drawRect(CRect const& rect, CDrawStyle style = kDrawStroked);
    void drawEllipse(CRect const& rect, CDrawStyle style = kDrawStroked);
    void drawPolygon(std::vector<CPoint> const& points, CDrawStyle style = kDrawStroked);
    // Makes the area transparent.
    void clearRect(CRect const& rect);

    CGraphicsPath* createGraphicsPath() { return new CGraphicsPath(); }
    void drawGraphicsPath(CGraphicsPath* path, PathDrawMode mode = kPathFilled,
                          CGraphicsTransform const* transformation = nullptr);

    // The part of `bitmap` that starts at `offset` (frame units of the
    // bitmap) drawn into `dest`, unscaled, with `alpha`.
    void drawBitmap(IPlatformBitmap* bitmap, CRect const& dest, CPoint const& offset = CPoint(), float alpha = 1.f);
    // The whole bitmap stretched into `dest`.
    void drawBitmapScaled(IPlatformBitmap* bitmap, CRect const& dest, float alpha = 1.f);

    // Text in the font and font colour, vertically centred in `rect`.
    void drawString(UTF8StringPtr text, CRect const& rect, CHoriTxtAlign align = kCenterText, bool antialias = true);
    // Text whose baseline starts at `where`.
    void drawString(UTF8StringPtr text, CPoint const& where, bool antialias = true);
    // Width in frame units; -1 when there is no font.
    CCoord getStringWidth(UTF8StringPtr text);
    // Height of one line (ascent + descent) of the current font.
    CCoord getFontHeight();

    double getScaleFactor() const { return scaleFactor; }
    CRect const& getSurfaceRect() const { return surfaceRect; }
    CGraphicsTransform const& getCurrentTransform() const { return state.transform; }
    cairo_t* getCairoContext() const { return cr; }

    // Applies a transform until it goes out of scope.
    class Transform {
    public:
        Transform(CDrawContext& context, CGraphicsTransform const& t);
        ~Transform();
        Transform(Transform const&) = delete;
        Transform& operator=(Transform const&) = delete;

    private:
        CDrawContext& context;
        CGraphicsTransform saved;
    };

protected:
    struct draw_state {
        CColor fillColor{255, 255, 255, 255};
        CColor frameColor{0, 0, 0, 255};
        CColor fontColor{0, 0, 0, 255};
        CCoord lineWidth = 1;
        CLineStyle lineStyle;
        CDrawMode drawMode{kAliasing};
        SharedPointer<CFontDesc> font;
        float globalAlpha = 1.f;
        CRect clip;  // absolute frame units
        CGraphicsTransform transform;
    };
    void applyTransform();
    void applyClip();
    void setSourceColor(CColor const& c);
    void applyLineStyle();
    // Puts the current font (and the antialiasing, when given) on the text
    // layout and measures `string` in it; false without a string or a font.
    bool measureString(UTF8StringPtr string, std::optional<bool> antialias, double& width, double& height,
                       double& baseline);
    // Shows the last measured string with its top left at (x, y), in the font colour.
    void showMeasuredString(double x, double y);
    // Snaps a stroke coordinate to pixel centres for aliased integral drawing.
    CPoint pixelAligned(CPoint p, bool stroke) const;

    cairo_t* cr;
    CRect surfaceRect;
    double scaleFactor;
    draw_state state;
    std::vector<draw_state> stack;
    struct text_cache;
    std::unique_ptr<text_cache> text;
};

// Draws into a new bitmap of `width` × `height` frame units at
// `scaleFactor` pixels per unit; getBitmap() is the result.
class COffscreenContext : public CDrawContext {
public:
    // Null without an opened frame, for a size below 1 or one beyond the
    // kit's limit (16384 pixels a side), or when memory runs out.
    static SharedPointer<COffscreenContext> create(CFrame* frame, CCoord width, CCoord height,
                                                   double scaleFactor = 1.);
    // The same without a frame.
    static SharedPointer<COffscreenContext> create(CPoint const& size, double scaleFactor = 1.);
    ~COffscreenContext() override;

    void endDraw() override;
    CBitmap* getBitmap() const { return bitmap; }
    CCoord getWidth() const { return surfaceRect.getWidth(); }
    CCoord getHeight() const { return surfaceRect.getHeight(); }

    static constexpr int maxPixels = 16384;

private:
    COffscreenContext(cairo_t* cr, CBitmap* bitmap, CRect const& rect, double scaleFactor);
    CBitmap* bitmap;
};

}  // namespace VSTGUI
