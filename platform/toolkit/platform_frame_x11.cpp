// The X11 platform frame: the back buffer is copied into the window with
// XPutImage, as it is on 24- and 32-bit TrueColor visuals and converted on
// the others that can be drawn (16-bit ones); the popup menu gets an
// override-redirect window on a display connection of its own, so that its
// events never reach the window backend's queue. Nothing is drawn once the
// window's connection is lost.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstring>

#include <memory>
#include <vector>

#include "platform/system/syslog.h"
#include "platform/system/x11_connection.h"
#include "platform/toolkit/cdrawcontext.h"
#include "platform/toolkit/coptionmenu.h"
#include "platform/toolkit/platform_frame.h"

namespace VSTGUI::detail {

using ov1::platform::view_event;

namespace {

using ov1::platform::x11_pixel_format;

// An 8-bit channel value to its bits in a pixel of the visual: the nearest
// level of the channel's mask, in the mask's place.
struct pixel_converter {
    // One table per channel, indexed by the 8-bit channel value, holds that value's bits already
    // moved into the mask's place, so a pixel converts with three lookups and two ORs.
    uint32_t red[256], green[256], blue[256];

    // The tables are filled once from the visual's masks, and the frame keeps this converter for
    // its whole life.
    explicit pixel_converter(x11_pixel_format const& f) {
        fill(red, f.red_mask);
        fill(green, f.green_mask);
        fill(blue, f.blue_mask);
    }
    // The loop counts the mask's trailing zero bits into shift and leaves the mask as the
    // channel's highest level. For 565 red (0xF800), shift is 11 and the mask is 31; a zero mask
    // skips the loop and makes every entry 0.
    static void fill(uint32_t* table, unsigned long mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1ul) == 0) {
            mask >>= 1;
            ++shift;
        }
        // Adding 127 before dividing by 255 rounds to the nearest level. With mask 31, c = 128
        // gives (3968 + 127) / 255 = 16, and c = 255 gives 31, which is the full mask.
        for (unsigned c = 0; c < 256; ++c) table[c] = static_cast<uint32_t>(((c * mask + 127) / 255) << shift);
    }
    // Only the low 24 bits of the ARGB word are looked up, so alpha never reaches the visual's
    // pixel.
    uint32_t operator()(uint32_t argb) const {
        return red[(argb >> 16) & 0xff] | green[(argb >> 8) & 0xff] | blue[argb & 0xff];
    }
};

// Reads the first byte in memory of a 16-bit 1, which is 1 on a little-endian machine. It gives
// the order in which both the cairo words and the converted pixels lie in memory.
int native_byte_order() {
    uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 1 ? LSBFirst : MSBFirst;
}

// Copies `area` (pixels) of an ARGB32 image surface to the same place of
// `drawable`, converted to the visual's pixels when they differ.
void put_pixels(Display* display, Drawable drawable, GC gc, cairo_surface_t* surface, CRect area,
                x11_pixel_format const& format, pixel_converter const& convert, std::vector<uint8_t>& scratch) {
    // Flushing makes cairo's pending drawing reach the image data before it is read.
    cairo_surface_flush(surface);
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    // The area is clipped to the surface, so an area partly or wholly outside it shrinks or
    // becomes empty.
    area.bound(CRect(0, 0, w, h));
    if (area.isEmpty()) return;
    // The double coordinates are truncated to whole pixels.
    int const x = static_cast<int>(area.left), y = static_cast<int>(area.top);
    int const aw = static_cast<int>(area.getWidth()), ah = static_cast<int>(area.getHeight());
    auto* data = cairo_image_surface_get_data(surface);
    int const stride = cairo_image_surface_get_stride(surface);

    // The XImage is filled in by hand to describe memory that already exists; XInitImage below
    // completes it, and the data is neither copied nor freed here.
    XImage image{};
    image.xoffset = 0;
    image.format = ZPixmap;
    // Cairo's ARGB32 words and the memcpy'd converted pixels are both in the machine's own order,
    // so the image declares that order.
    image.byte_order = native_byte_order();
    image.bitmap_unit = 32;
    image.bitmap_bit_order = image.byte_order;
    image.bitmap_pad = 32;
    image.depth = format.depth;
    image.bits_per_pixel = format.bits_per_pixel;
    image.red_mask = format.red_mask;
    image.green_mask = format.green_mask;
    image.blue_mask = format.blue_mask;
    int src_x = x, src_y = y;
    // On a native format the whole surface is described without a copy, and the source offset (x,
    // y) selects the area.
    if (format.is_native()) {
        image.width = w;
        image.height = h;
        image.data = reinterpret_cast<char*>(data);
        image.bytes_per_line = stride;
    } else {
        // Only the area is converted.
        int const bytes = format.bits_per_pixel / 8;
        // Each converted row is padded to a multiple of 4 bytes to match bitmap_pad 32. Three
        // 2-byte pixels take 6 bytes, padded to 8.
        int const line = (aw * bytes + 3) & ~3;
        // The scratch buffer is shared by the frame and the popup and reused between calls.
        scratch.resize(static_cast<size_t>(line) * static_cast<size_t>(ah));
        for (int row = 0; row < ah; ++row) {
            // This is the first source pixel of the row: row y + row of the surface, column x
            // counted in 32-bit pixels.
            auto const* in = reinterpret_cast<uint32_t const*>(data + static_cast<size_t>(y + row) * stride) + x;
            uint8_t* out = scratch.data() + static_cast<size_t>(row) * line;
            // Two-byte visuals keep the low 16 bits of the converted value; the other formats
            // store the full 32-bit word.
            if (bytes == 2) {
                for (int i = 0; i < aw; ++i) {
                    auto const p = static_cast<uint16_t>(convert(in[i]));
                    std::memcpy(out + 2 * i, &p, 2);
                }
            } else {
                for (int i = 0; i < aw; ++i) {
                    uint32_t const p = convert(in[i]);
                    std::memcpy(out + 4 * i, &p, 4);
                }
            }
        }
        image.width = aw;
        image.height = ah;
        image.data = reinterpret_cast<char*>(scratch.data());
        image.bytes_per_line = line;
        // The scratch buffer holds only the area, so the copy starts at its origin.
        src_x = src_y = 0;
    }
    // If XInitImage rejects the description, nothing is drawn and no error is reported.
    if (!XInitImage(&image)) return;
    XPutImage(display, drawable, gc, &image, src_x, src_y, x, y, static_cast<unsigned>(aw), static_cast<unsigned>(ah));
}

// Draws the back buffer into the view's window through its own GC, and runs the option-menu popup
// as a separate window on a second connection.
class x11_frame final : public platform_frame_base {
public:
    // The GC is made on the view's drawable with default values and lives until the destructor.
    x11_frame(CFrame* f, ov1::platform::native_view* v, Display* d, x11_pixel_format const& format)
        : platform_frame_base(f, v), display(d), format(format), convert(format) {
        gc = XCreateGC(display, view->get_drawable(), 0, nullptr);
    }
    // The popup GC belongs to popupDisplay, so it has to be freed before the connection that owns
    // that display is reset. The main GC goes last.
    ~x11_frame() override {
        hidePopup();
        // On a lost connection these only free memory.
        if (popupGC) XFreeGC(popupDisplay, popupGC);
        popupConnection.reset();
        XFreeGC(display, gc);
    }

    bool isOffscreen() const override { return false; }
    void* getDisplay() const override { return display; }

    // Pushes the union of what was repainted into the back buffer and what the server reported
    // exposed. Exposed areas are cleared before the put, so later Expose events gather anew.
    void redraw() override {
        // Nothing is drawn on a connection that was lost.
        if (view->connection_lost()) return;
        CRect px = paintInvalid();
        px.unite(exposed);
        exposed = CRect();
        if (px.isEmpty() || !backBuffer) return;
        put_pixels(display, view->get_drawable(), gc, backBuffer->getSurface(), px, format, convert, scratch);
        XFlush(display);
    }

    // Expose areas are gathered until count reaches 0, the last event of a run, so one put covers
    // the whole run.
    void handleOther(view_event const& e) override {
        if (e.type == view_event::kind::expose) {
            // What the server lost is in the back buffer still.
            exposed.unite(CRect(e.x, e.y, e.x + e.width, e.y + e.height));
            if (e.count == 0) redraw();
        }
    }

    // The window is made only when none is open. A later call while one is open swaps the popup
    // but keeps the window's size and place.
    bool showPopup(COptionMenuPopup* p) override {
        if (view->connection_lost()) return false;
        if (popupWindow == 0 && !createPopupWindow(p)) return false;
        popup = p;
        drawPopup();
        return true;
    }

    // Ungrabbing and destroying happen only on a live connection, but the state is always reset,
    // so the next showPopup makes a new window. The connection itself stays open for reuse.
    void hidePopup() override {
        if (popupWindow == 0) return;
        if (!popupConnection->lost()) {
            XUngrabPointer(popupDisplay, CurrentTime);
            XUngrabKeyboard(popupDisplay, CurrentTime);
            XDestroyWindow(popupDisplay, popupWindow);
            XFlush(popupDisplay);
        }
        popupWindow = 0;
        popup = nullptr;
        grabbed = false;
    }

    // Reads the popup's events without blocking. If an earlier grab failed, it is tried again
    // first. The loop checks popupWindow on each pass, so if a call into the frame hides the
    // popup, both the loop and the final draw stop.
    void pumpPopup() override {
        if (popupWindow == 0 || popupConnection->lost()) return;
        if (!grabbed) grab();
        bool changed = false;
        while (popupWindow != 0 && XPending(popupDisplay) > 0) {
            XEvent e;
            XNextEvent(popupDisplay, &e);
            switch (e.type) {
            case ButtonPress:
                // X reports the vertical wheel as buttons 4 (up, sent as +1) and 5 (down, sent as
                // -1).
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
                // Releases of wheel buttons are dropped, so each wheel step counts once, on its
                // press.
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
                // One byte of the buffer is kept back so the text stays terminated; n is the
                // number of characters written.
                int n = XLookupString(&e.xkey, text, sizeof text - 1, &sym, nullptr);
                unsigned mods = 0;
                if (e.xkey.state & ShiftMask) mods |= ov1::platform::modifier_shift;
                if (e.xkey.state & ControlMask) mods |= ov1::platform::modifier_control;
                // Mod1 is taken as Alt.
                if (e.xkey.state & Mod1Mask) mods |= ov1::platform::modifier_alt;
                frame->popupKeyDown(event_mapper::keyCodeOf(static_cast<uint32_t>(sym), std::string(text, n), mods));
                changed = true;
                break;
            }
            // An Expose only asks for a redraw; the whole popup is drawn once after the batch.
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
    // Maps root-window pixels to frame units by subtracting the view's root origin recorded at
    // window creation and dividing by zoom. Root (250, 130) with origin (100, 50) at zoom 2 gives
    // (75, 40).
    CPoint toFrame(int xRoot, int yRoot) const {
        double zoom = frame->getZoom();
        return CPoint((xRoot - frameRootX) / zoom, (yRoot - frameRootY) / zoom);
    }

    // Both grabs have to succeed for grabbed to be set; otherwise pumpPopup tries again on its
    // next call.
    void grab() {
        int p = XGrabPointer(popupDisplay, popupWindow, False,
                             ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync, GrabModeAsync,
                             None, None, CurrentTime);
        int k = XGrabKeyboard(popupDisplay, popupWindow, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        grabbed = p == GrabSuccess && k == GrabSuccess;
        XFlush(popupDisplay);
    }

    // A connection that is missing or lost is replaced by a new one to the same display name as
    // the window's. The old GC is freed first, because it belongs to the old display.
    bool createPopupWindow(COptionMenuPopup* p) {
        if (!popupConnection || popupConnection->lost()) {
            if (popupGC) XFreeGC(popupDisplay, popupGC);
            popupGC = nullptr;
            popupConnection = ov1::platform::x11_connection::open(DisplayString(display));
            popupDisplay = popupConnection ? popupConnection->get() : nullptr;
        }
        if (popupDisplay == nullptr) return false;
        Window child;
        // The view's origin in root coordinates is read on the main connection. It places the
        // window and later maps pointer events.
        XTranslateCoordinates(display, view->get_drawable(), DefaultRootWindow(display), 0, 0, &frameRootX,
                              &frameRootY, &child);
        double zoom = frame->getZoom();
        int screen = DefaultScreen(popupDisplay);
        int sw = DisplayWidth(popupDisplay, screen), sh = DisplayHeight(popupDisplay, screen);
        // Never taller than the screen (a window that large cannot even be
        // made): a longer list scrolls.
        p->setMaxHeight(sh / zoom);
        CRect r = p->getRect();
        // Sizes in pixels are rounded up and are at least 1. A width of 120.3 units at zoom 1.5 is
        // 180.45, which becomes 181 pixels.
        int w = std::max(1, static_cast<int>(std::ceil(r.getWidth() * zoom)));
        int h = std::max(1, static_cast<int>(std::ceil(r.getHeight() * zoom)));
        int x = frameRootX + static_cast<int>(std::lround(r.left * zoom));
        int y = frameRootY + static_cast<int>(std::lround(r.top * zoom));
        // Kept on the screen.
        h = std::min(h, sh);
        w = std::min(w, sw);
        // A window that would run past the bottom or right edge moves up or left. With sh = 1080,
        // h = 300 and y = 900, y becomes 780.
        if (y + h > sh) y = std::max(0, sh - h);
        if (x + w > sw) x = std::max(0, sw - w);
        // The moved place is written back in frame units so that drawing and toFrame agree with
        // the window.
        p->setTopLeft(CPoint((x - frameRootX) / zoom, (y - frameRootY) / zoom));
        XSetWindowAttributes a{};
        // With override-redirect set, the window manager neither decorates nor places the window.
        a.override_redirect = True;
        a.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | ExposureMask;
        a.background_pixel = BlackPixel(popupDisplay, screen);
        // The window takes the main window's depth and the popup screen's default visual. Its
        // pixels are later put with the main window's format.
        popupWindow = XCreateWindow(popupDisplay, RootWindow(popupDisplay, screen), x, y, w, h, 0, format.depth,
                                    InputOutput, DefaultVisual(popupDisplay, screen),
                                    CWOverrideRedirect | CWEventMask | CWBackPixel, &a);
        if (popupWindow == 0) return false;
        // One popup GC serves every popup window made on the same connection.
        if (popupGC == nullptr) popupGC = XCreateGC(popupDisplay, popupWindow, 0, nullptr);
        XMapRaised(popupDisplay, popupWindow);
        // The window is synced so it is mapped before the grab; X refuses to grab to a window that
        // is not viewable.
        XSync(popupDisplay, False);
        // The popup's size is kept in pixels.
        popupSize = CPoint(w, h);
        grab();
        return true;
    }

    // Repaints the whole popup on each call. It uses a fresh ARGB32 surface of the window's pixel
    // size, cleared to black, and a context in frame units that is translated so the popup's
    // top-left corner is the origin.
    void drawPopup() {
        if (popupWindow == 0 || popup == nullptr || popupConnection->lost()) return;
        double zoom = frame->getZoom();
        CRect r = popup->getRect();
        cairo_surface_t* pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(popupSize.x),
                                                             static_cast<int>(popupSize.y));
        cairo_t* cr = cairo_create(pixels);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        {
            // The draw context is scoped so it is finished with cr before cairo_destroy.
            CDrawContext context(cr, CRect(0, 0, popupSize.x / zoom, popupSize.y / zoom), zoom);
            CDrawContext::Transform t(context, CGraphicsTransform().translate(-r.left, -r.top));
            popup->draw(&context);
        }
        cairo_destroy(cr);
        put_pixels(popupDisplay, popupWindow, popupGC, pixels, CRect(0, 0, popupSize.x, popupSize.y), format, convert,
                   scratch);
        cairo_surface_destroy(pixels);
        XFlush(popupDisplay);
    }

    Display* display;
    x11_pixel_format format;
    pixel_converter convert;
    std::vector<uint8_t> scratch;  // converted pixels
    GC gc;
    // Expose areas in window pixels, gathered until the next redraw.
    CRect exposed;
    // The popup's own connection, so that its events never reach the
    // window backend's queue.
    std::unique_ptr<ov1::platform::x11_connection> popupConnection;
    // This display is owned by popupConnection and is valid only while that connection lives.
    Display* popupDisplay = nullptr;
    GC popupGC = nullptr;
    // 0 means no popup window is open; every popup method checks it.
    Window popupWindow = 0;
    CPoint popupSize;
    COptionMenuPopup* popup = nullptr;
    // The view's origin in root-window pixels, as recorded by createPopupWindow.
    int frameRootX = 0, frameRootY = 0;
    // Set only when both the pointer grab and the keyboard grab succeeded.
    bool grabbed = false;
};

}  // namespace

// Returns null when there is no display or drawable, when the connection is lost, when the
// window's attributes cannot be read, or when its format cannot be drawn.
std::unique_ptr<IPlatformFrame> makeX11PlatformFrame(CFrame* frame, ov1::platform::native_view* view) {
    auto* display = static_cast<Display*>(view->get_display());
    if (display == nullptr || view->get_drawable() == 0 || view->connection_lost()) return nullptr;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, view->get_drawable(), &attributes)) return nullptr;
    // The pixel format comes from the window's own visual and depth.
    x11_pixel_format const format = ov1::platform::x11_pixel_format_of(display, attributes.visual, attributes.depth);
    if (!format.drawable) {
        // The window backend opens no editor on such a display; a window of
        // someone else's is drawn offscreen only.
        ov1::platform::write_system_log("The view kit cannot draw on this X window (" + format.description +
                                        "); it draws offscreen.");
        return nullptr;
    }
    return std::make_unique<x11_frame>(frame, view, display, format);
}

}  // namespace VSTGUI::detail
