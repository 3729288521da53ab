// Bitmaps over cairo image surfaces (32-bit, premultiplied ARGB in native
// byte order), PNG decoding from memory and bundle resources.
#include "platform/toolkit/cbitmap.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/toolkit/cdrawcontext.h"

namespace VSTGUI {

namespace {

// This limits each side of any surface created or decoded here; at 16384 × 16384 × 4 bytes, a
// surface stays within 1 GiB.
constexpr int max_side = 16384;

// A function-local static exists on first use, whatever the order of static initialisation;
// setResourceReader replaces it in place.
ResourceReader& resource_reader() {
    static ResourceReader reader;
    return reader;
}

// Holds its own reference to the surface, so the pixels stay valid even if the bitmap is released
// first. The flush in the constructor puts pending cairo drawing into memory before raw access,
// and mark_dirty in the destructor makes cairo reread the pixels that were written.
class pixel_access final : public IPlatformBitmapPixelAccess {
public:
    explicit pixel_access(cairo_surface_t* s) : surface(cairo_surface_reference(s)) { cairo_surface_flush(surface); }
    ~pixel_access() override {
        cairo_surface_mark_dirty(surface);
        cairo_surface_destroy(surface);
    }
    uint8_t* getAddress() const override { return cairo_image_surface_get_data(surface); }
    uint32_t getBytesPerRow() const override { return static_cast<uint32_t>(cairo_image_surface_get_stride(surface)); }
    PixelFormat getPixelFormat() const override {
        // CAIRO_FORMAT_ARGB32 is a native-endian 32-bit word A,R,G,B from
        // the most significant byte.
        uint16_t probe = 1;
        uint8_t first;
        std::memcpy(&first, &probe, 1);
        // Storing 1 in a 16-bit word and looking at its first byte tells the byte order: on a
        // little-endian machine the first byte is 1, so an ARGB32 word sits in memory as B, G, R,
        // A.
        return first == 1 ? kBGRA : kARGB;
    }

private:
    cairo_surface_t* surface;
};

// Takes over the surface reference it is given and destroys it with the bitmap; the size is read
// once, in pixels.
class cairo_bitmap final : public IPlatformBitmap {
public:
    explicit cairo_bitmap(cairo_surface_t* s)
        : surface(s),
          size(cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)) {}
    ~cairo_bitmap() override { cairo_surface_destroy(surface); }

    CPoint const& getSize() const override { return size; }
    SharedPointer<IPlatformBitmapPixelAccess> lockPixels(bool alphaPremultiplied) override {
        // Cairo image surfaces hold only premultiplied pixels, and no conversion is offered, so an
        // unpremultiplied request gets null.
        if (!alphaPremultiplied) return {};
        return owned<IPlatformBitmapPixelAccess>(new pixel_access(surface));
    }
    void setScaleFactor(double factor) override { scale = factor; }
    double getScaleFactor() const override { return scale; }
    cairo_surface_t* getSurface() const override { return surface; }
    bool createMemoryPNGRepresentation(std::vector<unsigned char>& png) override {
        // The vector is cleared first, so it holds only this image.
        png.clear();
        cairo_surface_flush(surface);
        // Cairo calls this writer once per chunk of the PNG stream, and each chunk is appended to
        // the vector passed as the closure.
        auto write = [](void* closure, unsigned char const* data, unsigned int length) -> cairo_status_t {
            auto* out = static_cast<std::vector<unsigned char>*>(closure);
            out->insert(out->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        };
        return cairo_surface_write_to_png_stream(surface, write, &png) == CAIRO_STATUS_SUCCESS;
    }

private:
    cairo_surface_t* surface;
    CPoint size;
    double scale = 1.0;
};

// An ARGB32 surface with the content of `s` (which it consumes); null on
// failure.
cairo_surface_t* as_argb32(cairo_surface_t* s) {
    // A null surface is passed through as null.
    if (s == nullptr) return nullptr;
    // Cairo's create functions return an error surface rather than null, so the status is checked,
    // and the error surface must still be destroyed.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    // Zero-sized images are rejected, as are images with a side above max_side.
    if (w <= 0 || h <= 0 || w > max_side || h > max_side) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    // An ARGB32 surface is returned as it is, and ownership passes through to the caller.
    if (cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32) return s;
    // Other formats, such as the RGB24 that cairo gives for PNGs without alpha, are painted onto a
    // new ARGB32 surface; opaque images come out with full alpha.
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(out);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // The source can be released once the paint is done and its context destroyed.
    cairo_surface_destroy(s);
    if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(out);
        return nullptr;
    }
    cairo_surface_flush(out);
    return out;
}

// A cursor over PNG bytes in memory for the stream decoder; pos never passes size, because the
// read callback refuses any request beyond what remains.
struct memory_reader {
    unsigned char const* data;
    size_t size;
    size_t pos = 0;
};

// PNG files start with these eight bytes.
constexpr unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

}  // namespace

// An empty function makes every later readResource fail.
void setResourceReader(ResourceReader reader) {
    resource_reader() = std::move(reader);
}

bool readResource(std::string const& name, std::vector<unsigned char>& data) {
    // The data is cleared before reading, so a failed read leaves it empty; with no reader
    // installed, false is returned without any call.
    data.clear();
    auto const& reader = resource_reader();
    return reader && reader(name, data);
}

// IPlatformBitmap

SharedPointer<IPlatformBitmap> IPlatformBitmap::create(CPoint* size) {
    // Writing !(x >= 1) rejects NaN as well as sizes below 1. Fractional sizes are truncated by
    // the cast: 10.7 becomes 10 pixels.
    if (size == nullptr || !(size->x >= 1) || !(size->y >= 1) || size->x > max_side || size->y > max_side) return {};
    int w = static_cast<int>(size->x), h = static_cast<int>(size->y);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return {};
    }
    // owned adopts the new object's initial reference, so the returned pointer holds its only
    // reference.
    return owned<IPlatformBitmap>(new cairo_bitmap(s));
}

SharedPointer<IPlatformBitmap> IPlatformBitmap::createFromMemory(void const* ptr, uint32_t memSize) {
    // Checking the eight-byte signature first turns away non-PNG bytes, and buffers shorter than
    // the signature, before cairo is involved.
    if (ptr == nullptr || memSize < sizeof(png_signature) || std::memcmp(ptr, png_signature, sizeof(png_signature)) != 0)
        return {};
    // The reader lives on the stack, and the decode that uses it completes within this call.
    memory_reader reader{static_cast<unsigned char const*>(ptr), memSize};
    auto read = [](void* closure, unsigned char* out, unsigned int length) -> cairo_status_t {
        auto* r = static_cast<memory_reader*>(closure);
        // size - pos cannot underflow, since pos never exceeds size; a truncated file makes the
        // decode fail here instead of reading past the buffer.
        if (length > r->size - r->pos) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(out, r->data + r->pos, length);
        r->pos += length;
        return CAIRO_STATUS_SUCCESS;
    };
    // as_argb32 consumes whatever cairo returns, error surfaces included, and gives null on any
    // failure.
    cairo_surface_t* s = as_argb32(cairo_image_surface_create_from_png_stream(read, &reader));
    if (s == nullptr) return {};
    return owned<IPlatformBitmap>(new cairo_bitmap(s));
}

SharedPointer<IPlatformBitmap> IPlatformBitmap::createFromPath(UTF8StringPtr absolutePath) {
    if (absolutePath == nullptr) return {};
    // A missing or unreadable file gives an error surface, which as_argb32 turns into null.
    cairo_surface_t* s = as_argb32(cairo_image_surface_create_from_png(absolutePath));
    if (s == nullptr) return {};
    return owned<IPlatformBitmap>(new cairo_bitmap(s));
}

// CBitmap

CBitmap::CBitmap(CResourceDescription const& desc) : resourceDesc(desc) {
    // Only resources given by name are loaded; a numbered description leaves the bitmap empty.
    if (desc.type != CResourceDescription::kStringType) return;
    std::vector<unsigned char> bytes;
    if (!readResource(desc.name, bytes) || bytes.empty()) return;
    // The bytes go through createFromMemory, so anything that is not a PNG leaves platformBitmap
    // null.
    platformBitmap = IPlatformBitmap::createFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

CBitmap::CBitmap(CCoord width, CCoord height) {
    CPoint size(width, height);
    // An invalid size, such as zero or above max_side, leaves the bitmap empty.
    platformBitmap = IPlatformBitmap::create(&size);
}

CBitmap::CBitmap(PlatformBitmapPtr platform) : platformBitmap(std::move(platform)) {}

CCoord CBitmap::getWidth() const {
    if (!platformBitmap) return 0;
    // Converts pixels to frame units: 200 pixels at scale factor 2 give a width of 100.
    return platformBitmap->getSize().x / platformBitmap->getScaleFactor();
}

CCoord CBitmap::getHeight() const {
    if (!platformBitmap) return 0;
    return platformBitmap->getSize().y / platformBitmap->getScaleFactor();
}

void CBitmap::draw(CDrawContext* context, CRect const& rect, CPoint const& offset, float alpha) {
    if (context == nullptr || !platformBitmap) return;
    context->drawBitmap(platformBitmap.get(), rect, offset, alpha);
}

// CBitmapPixelAccess

CBitmapPixelAccess::CBitmapPixelAccess(SharedPointer<IPlatformBitmapPixelAccess> a, uint32_t w, uint32_t h)
    : access(std::move(a)), width(w), height(h), current(access->getAddress()) {}

CBitmapPixelAccess* CBitmapPixelAccess::create(CBitmap* bitmap, bool alphaPremultiplied) {
    if (bitmap == nullptr || !bitmap->getPlatformBitmap()) return nullptr;
    auto access = bitmap->getPlatformBitmap()->lockPixels(alphaPremultiplied);
    if (!access) return nullptr;
    // The size is in pixels, not frame units, so iteration covers every stored pixel even when the
    // scale factor is above 1.
    CPoint size = bitmap->getPlatformBitmap()->getSize();
    // The caller receives the single reference of the new access object and must forget it, which
    // also releases the lock on the pixels.
    return new CBitmapPixelAccess(access, static_cast<uint32_t>(size.x), static_cast<uint32_t>(size.y));
}

// Pixels are visited row by row. Within a row the pointer moves 4 bytes; at a row's end it is
// recomputed from the stride, because rows may be padded. With width 3, stepping from (2,0) goes
// to (0,1) at address + 1 × stride.
bool CBitmapPixelAccess::operator++() {
    if (x + 1 < width) {
        ++x;
        current += 4;
        return true;
    }
    if (y + 1 < height) {
        x = 0;
        ++y;
        current = access->getAddress() + y * access->getBytesPerRow();
        return true;
    }
    // At the last pixel the position stays where it is.
    return false;
}

bool CBitmapPixelAccess::setPosition(uint32_t px, uint32_t py) {
    // An out-of-range position leaves the current position unchanged.
    if (px >= width || py >= height) return false;
    x = px;
    y = py;
    current = access->getAddress() + y * access->getBytesPerRow() + x * 4;
    return true;
}

void CBitmapPixelAccess::getColor(CColor& c) const {
    uint32_t v;
    // The pixel is read as one native 32-bit word with alpha in the top byte, which gives the same
    // result on either byte order. For example, 0x80FF0000 gives red 255 and alpha 128, still
    // premultiplied.
    std::memcpy(&v, current, 4);
    c = CColor(static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v),
               static_cast<uint8_t>(v >> 24));
}

void CBitmapPixelAccess::setColor(CColor const& c) {
    // This is the inverse of getColor; the caller must supply premultiplied values, or the surface
    // holds channels larger than alpha.
    uint32_t v = (uint32_t(c.alpha) << 24) | (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue;
    std::memcpy(current, &v, 4);
}

// CNinePartTiledBitmap

CNinePartTiledBitmap::CNinePartTiledBitmap(CResourceDescription const& desc, CNinePartTiledDescription const& o)
    : CBitmap(desc), offsets(o) {}

CNinePartTiledBitmap::CNinePartTiledBitmap(PlatformBitmapPtr const& bitmap, CNinePartTiledDescription const& o)
    : CBitmap(bitmap), offsets(o) {}

namespace {

// Tiles the source part `src` (bitmap frame units) over `dest`.
void tile(CDrawContext* context, IPlatformBitmap* bitmap, CRect const& src, CRect const& dest, float alpha) {
    // Returning on empty parts also guarantees that sw and sh are positive, so the loops end.
    if (src.isEmpty() || dest.isEmpty()) return;
    double sw = src.getWidth(), sh = src.getHeight();
    // Tiles start at the top left, and the last row and column are cut short. A destination 25
    // wide with a source 10 wide gets tiles 0..10, 10..20 and 20..25, the last showing the first 5
    // units of the source.
    for (double y = dest.top; y < dest.bottom; y += sh) {
        for (double x = dest.left; x < dest.right; x += sw) {
            CRect d(x, y, std::min(x + sw, dest.right), std::min(y + sh, dest.bottom));
            // Passing the part's top left as the offset makes each tile show the part from its
            // start; drawBitmap clips the tile to d.
            context->drawBitmap(bitmap, d, src.getTopLeft(), alpha);
        }
    }
}

}  // namespace

void CNinePartTiledBitmap::draw(CDrawContext* context, CRect const& rect, CPoint const& offset, float alpha) {
    (void)offset;
    if (context == nullptr || !platformBitmap) return;
    IPlatformBitmap* b = platformBitmap.get();
    // The width and height are in frame units, the same units as the insets.
    double w = getWidth(), h = getHeight();
    auto const& o = offsets;
    // Source columns and rows, and where they go.
    double sx[4] = {0, o.left, w - o.right, w};
    double sy[4] = {0, o.top, h - o.bottom, h};
    double dx[4] = {rect.left, rect.left + o.left, rect.right - o.right, rect.right};
    double dy[4] = {rect.top, rect.top + o.top, rect.bottom - o.bottom, rect.bottom};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            CRect src(sx[col], sy[row], sx[col + 1], sy[row + 1]);
            CRect dest(dx[col], dy[row], dx[col + 1], dy[row + 1]);
            // Zero insets give empty corner parts, which are skipped.
            if (src.isEmpty() || dest.isEmpty()) continue;
            // Only the four corners have both row and column outside the middle.
            if (row != 1 && col != 1) {
                context->drawBitmap(b, dest, src.getTopLeft(), alpha);  // corners, unscaled
            } else {
                // Edges and centre are repeated at their source size, never stretched.
                tile(context, b, src, dest, alpha);
            }
        }
    }
}

}  // namespace VSTGUI
