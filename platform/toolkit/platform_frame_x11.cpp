// The X11 platform frame: the back buffer is copied into the window with
// XPutImage (32-bit pixels, for the 24-bit TrueColor visuals of X servers
// on Linux); the popup menu gets an override-redirect window on a display
// connection of its own, so that its events never reach the window
// backend's queue.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstring>

#include "platform/toolkit/cdrawcontext.h"
#include "platform/toolkit/coptionmenu.h"
#include "platform/toolkit/platform_frame.h"

namespace VSTGUI::detail {

using ov1::platform::view_event;

namespace {

// The visual takes cairo's 32-bit pixels as they are: 8 bits each of red,
// green and blue at bits 16, 8 and 0.
bool takes_argb32(Visual const* visual, int depth) {
    return visual && (depth == 24 || depth == 32) && visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 &&
           visual->blue_mask == 0xff;
}

// Copies `area` (pixels) of an ARGB32 image surface to `drawable` at
// `area`'s place less `origin`.
void put_pixels(Display* display, Drawable drawable, GC gc, cairo_surface_t* surface, CRect area, int depth) {
    cairo_surface_flush(surface);
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    area.bound(CRect(0, 0, w, h));
    if (area.isEmpty()) return;
    XImage image{};
    image.width = w;
    image.height = h;
    image.xoffset = 0;
    image.format = ZPixmap;
    image.data = reinterpret_cast<char*>(cairo_image_surface_get_data(surface));
    uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    image.byte_order = first == 1 ? LSBFirst : MSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = image.byte_order;
    image.bitmap_pad = 32;
    image.depth = depth;
    image.bytes_per_line = cairo_image_surface_get_stride(surface);
    image.bits_per_pixel = 32;
    image.red_mask = 0xff0000;
    image.green_mask = 0xff00;
    image.blue_mask = 0xff;
    if (!XInitImage(&image)) return;
    int x = static_cast<int>(area.left), y = static_cast<int>(area.top);
    XPutImage(display, drawable, gc, &image, x, y, x, y, static_cast<unsigned>(area.getWidth()),
              static_cast<unsigned>(area.getHeight()));
}

class x11_frame final : public platform_frame_base {
public:
    x11_frame(CFrame* f, ov1::platform::native_view* v, Display* d, int depth)
        : platform_frame_base(f, v), display(d), depth(depth) {
        gc = XCreateGC(display, view->get_drawable(), 0, nullptr);
    }
    ~x11_frame() override {
        hidePopup();
        if (popupGC) XFreeGC(popupDisplay, popupGC);
        if (popupDisplay) XCloseDisplay(popupDisplay);
        XFreeGC(display, gc);
    }

    bool isOffscreen() const override { return false; }
    void* getDisplay() const override { return display; }

    void redraw() override {
        CRect px = paintInvalid();
        px.unite(exposed);
        exposed = CRect();
        if (px.isEmpty() || !backBuffer) return;
        put_pixels(display, view->get_drawable(), gc, backBuffer->getSurface(), px, depth);
        XFlush(display);
    }

    void handleOther(view_event const& e) override {
        if (e.type == view_event::kind::expose) {
            // What the server lost is in the back buffer still.
            exposed.unite(CRect(e.x, e.y, e.x + e.width, e.y + e.height));
            if (e.count == 0) redraw();
        }
    }

    bool showPopup(COptionMenuPopup* p) override {
        if (popupWindow == 0 && !createPopupWindow(p)) return false;
        popup = p;
        drawPopup();
        return true;
    }

    void hidePopup() override {
        if (popupWindow == 0) return;
        XUngrabPointer(popupDisplay, CurrentTime);
        XUngrabKeyboard(popupDisplay, CurrentTime);
        XDestroyWindow(popupDisplay, popupWindow);
        XFlush(popupDisplay);
        popupWindow = 0;
        popup = nullptr;
        grabbed = false;
    }

    void pumpPopup() override {
        if (popupWindow == 0) return;
        if (!grabbed) grab();
        bool changed = false;
        while (popupWindow != 0 && XPending(popupDisplay) > 0) {
            XEvent e;
            XNextEvent(popupDisplay, &e);
            switch (e.type) {
            case ButtonPress:
                if (e.xbutton.button == 4 || e.xbutton.button == 5) {
                    frame->popupWheel(toFrame(e.xbutton.x_root, e.xbutton.y_root), e.xbutton.button == 4 ? 1 : -1);
                    changed = true;
                    break;
                }
                if (e.xbutton.button >= 4) break;  // sideways wheel
                frame->popupMouseDown(toFrame(e.xbutton.x_root, e.xbutton.y_root));
                changed = true;
                break;
            case ButtonRelease:
                if (e.xbutton.button >= 4) break;
                frame->popupMouseUp(toFrame(e.xbutton.x_root, e.xbutton.y_root));
                changed = true;
                break;
            case MotionNotify:
                frame->popupMouseMoved(toFrame(e.xmotion.x_root, e.xmotion.y_root));
                changed = true;
                break;
            case KeyPress: {
                char text[16] = {};
                KeySym sym = 0;
                int n = XLookupString(&e.xkey, text, sizeof text - 1, &sym, nullptr);
                unsigned mods = 0;
                if (e.xkey.state & ShiftMask) mods |= ov1::platform::modifier_shift;
                if (e.xkey.state & ControlMask) mods |= ov1::platform::modifier_control;
                if (e.xkey.state & Mod1Mask) mods |= ov1::platform::modifier_alt;
                frame->popupKeyDown(event_mapper::keyCodeOf(static_cast<uint32_t>(sym), std::string(text, n), mods));
                changed = true;
                break;
            }
            case Expose:
                changed = true;
                break;
            default:
                break;
            }
        }
        if (changed && popupWindow != 0) drawPopup();
    }

private:
    CPoint toFrame(int xRoot, int yRoot) const {
        double zoom = frame->getZoom();
        return CPoint((xRoot - frameRootX) / zoom, (yRoot - frameRootY) / zoom);
    }

    void grab() {
        int p = XGrabPointer(popupDisplay, popupWindow, False,
                             ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync, GrabModeAsync,
                             None, None, CurrentTime);
        int k = XGrabKeyboard(popupDisplay, popupWindow, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        grabbed = p == GrabSuccess && k == GrabSuccess;
        XFlush(popupDisplay);
    }

    bool createPopupWindow(COptionMenuPopup* p) {
        if (popupDisplay == nullptr) popupDisplay = XOpenDisplay(DisplayString(display));
        if (popupDisplay == nullptr) return false;
        Window child;
        XTranslateCoordinates(display, view->get_drawable(), DefaultRootWindow(display), 0, 0, &frameRootX,
                              &frameRootY, &child);
        double zoom = frame->getZoom();
        int screen = DefaultScreen(popupDisplay);
        int sw = DisplayWidth(popupDisplay, screen), sh = DisplayHeight(popupDisplay, screen);
        // Never taller than the screen (a window that large cannot even be
        // made): a longer list scrolls.
        p->setMaxHeight(sh / zoom);
        CRect r = p->getRect();
        int w = std::max(1, static_cast<int>(std::ceil(r.getWidth() * zoom)));
        int h = std::max(1, static_cast<int>(std::ceil(r.getHeight() * zoom)));
        int x = frameRootX + static_cast<int>(std::lround(r.left * zoom));
        int y = frameRootY + static_cast<int>(std::lround(r.top * zoom));
        // Kept on the screen.
        h = std::min(h, sh);
        w = std::min(w, sw);
        if (y + h > sh) y = std::max(0, sh - h);
        if (x + w > sw) x = std::max(0, sw - w);
        p->setTopLeft(CPoint((x - frameRootX) / zoom, (y - frameRootY) / zoom));
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | ExposureMask;
        a.background_pixel = BlackPixel(popupDisplay, screen);
        popupWindow = XCreateWindow(popupDisplay, RootWindow(popupDisplay, screen), x, y, w, h, 0, depth,
                                    InputOutput, DefaultVisual(popupDisplay, screen),
                                    CWOverrideRedirect | CWEventMask | CWBackPixel, &a);
        if (popupWindow == 0) return false;
        if (popupGC == nullptr) popupGC = XCreateGC(popupDisplay, popupWindow, 0, nullptr);
        XMapRaised(popupDisplay, popupWindow);
        XSync(popupDisplay, False);
        popupSize = CPoint(w, h);
        grab();
        return true;
    }

    void drawPopup() {
        if (popupWindow == 0 || popup == nullptr) return;
        double zoom = frame->getZoom();
        CRect r = popup->getRect();
        cairo_surface_t* pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(popupSize.x),
                                                             static_cast<int>(popupSize.y));
        cairo_t* cr = cairo_create(pixels);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        {
            CDrawContext context(cr, CRect(0, 0, popupSize.x / zoom, popupSize.y / zoom), zoom);
            CDrawContext::Transform t(context, CGraphicsTransform().translate(-r.left, -r.top));
            popup->draw(&context);
        }
        cairo_destroy(cr);
        put_pixels(popupDisplay, popupWindow, popupGC, pixels, CRect(0, 0, popupSize.x, popupSize.y), depth);
        cairo_surface_destroy(pixels);
        XFlush(popupDisplay);
    }

    Display* display;
    int depth;
    GC gc;
    CRect exposed;
    Display* popupDisplay = nullptr;
    GC popupGC = nullptr;
    Window popupWindow = 0;
    CPoint popupSize;
    COptionMenuPopup* popup = nullptr;
    int frameRootX = 0, frameRootY = 0;
    bool grabbed = false;
};

}  // namespace

std::unique_ptr<IPlatformFrame> makeX11PlatformFrame(CFrame* frame, ov1::platform::native_view* view) {
    auto* display = static_cast<Display*>(view->get_display());
    if (display == nullptr || view->get_drawable() == 0) return nullptr;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, view->get_drawable(), &attributes)) return nullptr;
    // Other visuals (8- or 16-bit screens) are drawn offscreen only.
    if (!takes_argb32(attributes.visual, attributes.depth)) return nullptr;
    return std::make_unique<x11_frame>(frame, view, display, attributes.depth);
}

}  // namespace VSTGUI::detail
