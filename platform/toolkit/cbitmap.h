// Bitmaps: the platform bitmap (a cairo image surface with its scale
// factor), the kit bitmap that draws it, bundle resources, pixel access and
// the nine-part tiled bitmap.
//
// Pixels are 32-bit, premultiplied alpha, in the byte order the pixel
// access reports (on little-endian Linux: B, G, R, A). A bitmap's size in
// frame units is its pixel size divided by its scale factor.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/toolkit/cbaseobject.h"
#include "platform/toolkit/cgeometry.h"

namespace VSTGUI {

class CDrawContext;

// A bundle resource by name ("button.png"), or by number (not used on
// Linux: such a bitmap loads nothing).
class CResourceDescription {
public:
    enum Type { kIntegerType = 0, kStringType };
    CResourceDescription() = default;
    CResourceDescription(UTF8StringPtr name) : type(kStringType), name(name ? name : "") {}  // NOLINT
    CResourceDescription(std::string n) : type(kStringType), name(std::move(n)) {}            // NOLINT
    CResourceDescription(int32_t id) : type(kIntegerType), id(id) {}                          // NOLINT
    Type type = kIntegerType;
    std::string name;
    int32_t id = 0;
};

// Where resources come from: the platform-utilities object installs a
// reader of its bundle's resources folder when it is created. Without one,
// nothing loads.
using ResourceReader = std::function<bool(std::string const& name, std::vector<unsigned char>& data)>;
void setResourceReader(ResourceReader reader);
bool readResource(std::string const& name, std::vector<unsigned char>& data);

class IPlatformBitmapPixelAccess : public CBaseObject {
public:
    enum PixelFormat { kARGB = 0, kRGBA, kABGR, kBGRA };
    virtual uint8_t* getAddress() const = 0;
    virtual uint32_t getBytesPerRow() const = 0;
    virtual PixelFormat getPixelFormat() const = 0;
};

class IPlatformBitmap : public CBaseObject {
public:
    // A transparent bitmap of `size` pixels; null for an empty or too large
    // size or when memory runs out.
    static SharedPointer<IPlatformBitmap> create(CPoint* size);
    // Decoded from PNG bytes; null for bytes that are no PNG image.
    static SharedPointer<IPlatformBitmap> createFromMemory(void const* ptr, uint32_t memSize);
    static SharedPointer<IPlatformBitmap> createFromPath(UTF8StringPtr absolutePath);

    virtual CPoint const& getSize() const = 0;  // pixels
    // Locks the pixels for reading and writing until the access is released;
    // the changes show once it is released. `alphaPremultiplied` false is
    // not offered: null.
    virtual SharedPointer<IPlatformBitmapPixelAccess> lockPixels(bool alphaPremultiplied) = 0;
    virtual void setScaleFactor(double factor) = 0;
    virtual double getScaleFactor() const = 0;
    virtual cairo_surface_t* getSurface() const = 0;
    // PNG bytes of the pixels.
    virtual bool createMemoryPNGRepresentation(std::vector<unsigned char>& png) = 0;
};

using PlatformBitmapPtr = SharedPointer<IPlatformBitmap>;

class CBitmap : public CBaseObject {
public:
    CBitmap() = default;
    // Loaded from the bundle resource; without it, the bitmap is empty.
    explicit CBitmap(CResourceDescription const& desc);
    // A transparent bitmap of width × height pixels at scale factor 1.
    CBitmap(CCoord width, CCoord height);
    explicit CBitmap(PlatformBitmapPtr platformBitmap);
    ~CBitmap() override = default;

    // Draws the part that starts at `offset` into `rect`, unscaled.
    virtual void draw(CDrawContext* context, CRect const& rect, CPoint const& offset = CPoint(), float alpha = 1.f);

    // Size in frame units: pixels / scale factor; 0 without platform bitmap.
    CCoord getWidth() const;
    CCoord getHeight() const;
    CPoint getSize() const { return {getWidth(), getHeight()}; }
    bool isLoaded() const { return platformBitmap.get() != nullptr; }
    PlatformBitmapPtr const& getPlatformBitmap() const { return platformBitmap; }
    void setPlatformBitmap(PlatformBitmapPtr const& bitmap) { platformBitmap = bitmap; }
    CResourceDescription const& getResourceDescription() const { return resourceDesc; }

protected:
    CResourceDescription resourceDesc;
    PlatformBitmapPtr platformBitmap;
};

// Pixel access to a kit bitmap, one pixel at a time or through the raw
// platform access. Writes show when the access is released.
class CBitmapPixelAccess : public CBaseObject {
public:
    // Null without a platform bitmap or for unpremultiplied access.
    static CBitmapPixelAccess* create(CBitmap* bitmap, bool alphaPremultiplied = true);

    bool operator++();  // next pixel; false past the last
    bool setPosition(uint32_t x, uint32_t y);
    uint32_t getX() const { return x; }
    uint32_t getY() const { return y; }
    // Colours as stored: premultiplied.
    void getColor(CColor& color) const;
    void setColor(CColor const& color);
    uint32_t getBitmapWidth() const { return width; }
    uint32_t getBitmapHeight() const { return height; }
    IPlatformBitmapPixelAccess* getPlatformBitmapPixelAccess() const { return access; }
    uint8_t* getAddress() const { return access->getAddress(); }
    uint32_t getBytesPerRow() const { return access->getBytesPerRow(); }
    IPlatformBitmapPixelAccess::PixelFormat getPixelFormat() const { return access->getPixelFormat(); }

private:
    CBitmapPixelAccess(SharedPointer<IPlatformBitmapPixelAccess> access, uint32_t width, uint32_t height);
    SharedPointer<IPlatformBitmapPixelAccess> access;
    uint32_t width, height;
    uint32_t x = 0, y = 0;
    uint8_t* current;
};

// Insets (frame units) of the fixed corners and edges of a nine-part
// bitmap.
struct CNinePartTiledDescription {
    CCoord left = 0, top = 0, right = 0, bottom = 0;
    CNinePartTiledDescription() = default;
    CNinePartTiledDescription(CCoord left, CCoord top, CCoord right, CCoord bottom)
        : left(left), top(top), right(right), bottom(bottom) {}
};

// Drawn into any rectangle: the corners unscaled, the edges tiled along
// their side and the centre tiled both ways.
class CNinePartTiledBitmap : public CBitmap {
public:
    CNinePartTiledBitmap(CResourceDescription const& desc, CNinePartTiledDescription const& offsets);
    CNinePartTiledBitmap(PlatformBitmapPtr const& bitmap, CNinePartTiledDescription const& offsets);
    void draw(CDrawContext* context, CRect const& rect, CPoint const& offset = CPoint(), float alpha = 1.f) override;
    CNinePartTiledDescription const& getPartOffsets() const { return offsets; }
    void setPartOffsets(CNinePartTiledDescription const& o) { offsets = o; }

private:
    CNinePartTiledDescription offsets;
};

}  // namespace VSTGUI
