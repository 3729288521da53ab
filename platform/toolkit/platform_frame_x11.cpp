// The X11 platform frame: the back buffer is copied into the window through
// a cairo Xlib surface; the popup menu gets an override-redirect window on
// a display connection of its own, so that its events never reach the
// window backend's queue.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>

#include <cmath>

#include "platform/toolkit/cdrawcontext.h"
#include "platform/toolkit/coptionmenu.h"
#include "platform/toolkit/platform_frame.h"

namespace VSTGUI::detail {

using ov1::platform::view_event;

namespace {

class x11_frame final : public platform_frame_base {
public:
    x11_frame(CFrame* f, ov1::platform::native_view* v, Display* d)
        : platform_frame_base(f, v), display(d) {
        surface = cairo_xlib_surface_create(display, view->get_drawable(), static_cast<Visual*>(view->get_visual()),
                                            std::max(1, view->get_width()), std::max(1, view->get_height()));
    }
    ~x11_frame() override {
        hidePopup();
        if (popupDisplay) XCloseDisplay(popupDisplay);
        cairo_surface_destroy(surface);
    }

    bool isOffscreen() const override { return false; }
    void* getDisplay() const override { return display; }

    void redraw() override {
        CRect px = paintInvalid();
        px.unite(exposed);
        exposed = CRect();
        blit(px);
    }

    void handleOther(view_event const& e) override {
        switch (e.type) {
        case view_event::kind::expose:
            // What the server lost is in the back buffer still.
            exposed.unite(CRect(e.x, e.y, e.x + e.width, e.y + e.height));
            if (e.count == 0) redraw();
            break;
        case view_event::kind::resize:
            cairo_xlib_surface_set_size(surface, std::max(1, e.width), std::max(1, e.height));
            break;
        default:
            break;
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
        cairo_surface_destroy(popupSurface);
        popupSurface = nullptr;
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
            CPoint where;
            switch (e.type) {
            case ButtonPress:
                if (e.xbutton.button >= 4) break;  // wheel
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
        CRect r = p->getRect();
        int w = std::max(1, static_cast<int>(std::ceil(r.getWidth() * zoom)));
        int h = std::max(1, static_cast<int>(std::ceil(r.getHeight() * zoom)));
        int x = frameRootX + static_cast<int>(std::lround(r.left * zoom));
        int y = frameRootY + static_cast<int>(std::lround(r.top * zoom));
        // Kept on the screen.
        int screen = DefaultScreen(popupDisplay);
        int sw = DisplayWidth(popupDisplay, screen), sh = DisplayHeight(popupDisplay, screen);
        if (y + h > sh) y = std::max(0, sh - h);
        if (x + w > sw) x = std::max(0, sw - w);
        p->setTopLeft(CPoint((x - frameRootX) / zoom, (y - frameRootY) / zoom));
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | ExposureMask;
        a.background_pixel = BlackPixel(popupDisplay, screen);
        popupWindow = XCreateWindow(popupDisplay, RootWindow(popupDisplay, screen), x, y, w, h, 0, CopyFromParent,
                                    InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask | CWBackPixel, &a);
        if (popupWindow == 0) return false;
        XMapRaised(popupDisplay, popupWindow);
        XSync(popupDisplay, False);
        popupSurface = cairo_xlib_surface_create(popupDisplay, popupWindow, DefaultVisual(popupDisplay, screen), w, h);
        popupSize = CPoint(w, h);
        grab();
        return true;
    }

    void drawPopup() {
        if (popupWindow == 0 || popup == nullptr) return;
        double zoom = frame->getZoom();
        CRect r = popup->getRect();
        cairo_t* cr = cairo_create(popupSurface);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        {
            CDrawContext context(cr, CRect(0, 0, popupSize.x / zoom, popupSize.y / zoom), zoom);
            CDrawContext::Transform t(context, CGraphicsTransform().translate(-r.left, -r.top));
            popup->draw(&context);
        }
        cairo_destroy(cr);
        cairo_surface_flush(popupSurface);
        XFlush(popupDisplay);
    }

    void blit(CRect px) {
        if (px.isEmpty() || !backBuffer) return;
        cairo_t* cr = cairo_create(surface);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, backBuffer->getSurface(), 0, 0);
        cairo_rectangle(cr, px.left, px.top, px.getWidth(), px.getHeight());
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        XFlush(display);
    }

    Display* display;
    cairo_surface_t* surface;
    CRect exposed;
    Display* popupDisplay = nullptr;
    Window popupWindow = 0;
    cairo_surface_t* popupSurface = nullptr;
    CPoint popupSize;
    COptionMenuPopup* popup = nullptr;
    int frameRootX = 0, frameRootY = 0;
    bool grabbed = false;
};

}  // namespace

std::unique_ptr<IPlatformFrame> makeX11PlatformFrame(CFrame* frame, ov1::platform::native_view* view) {
    auto* display = static_cast<Display*>(view->get_display());
    if (display == nullptr || view->get_drawable() == 0) return nullptr;
    return std::make_unique<x11_frame>(frame, view, display);
}

}  // namespace VSTGUI::detail
