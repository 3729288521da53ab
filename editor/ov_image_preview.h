// The preview of the rendered frame: keeps its own packed copy of the last
// image handed in, turns it into an opaque 8-bit bitmap on the next idle
// pass (through the host's monitor profile when it has one), and draws it
// centred and scaled to the view. It sits in a COVScrollView, tells it its
// natural size, and fits the zoom to the view with its first image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "editor/ov_scroll_view.h"
#include "framework/component.h"
#include "framework/value_types.h"
#include "platform/toolkit/vstgui.h"

namespace ov1 {

namespace preview_detail {

// Bytes of a packed copy of `source`, 0 when it cannot be held: no or an
// unknown format, no pixels, a size whose bytes overflow, or rows shorter
// than their pixels.
std::size_t packed_bytes(image const& source);

// Copies `source` into `copy` (packed rows, the buffer kept when size and
// format match); false, with `copy` untouched, for a source packed_bytes
// refuses or when memory runs out.
bool copy_image(image& copy, image const& source);

// Writes `img` as opaque 8-bit pixels into `dst` (rows of `dst_stride`
// bytes, top row first, channels in `order`), rows in parallel.
void convert_to_8bit(image const& img, uint8_t* dst, std::size_t dst_stride,
                     VSTGUI::IPlatformBitmapPixelAccess::PixelFormat order);

// The scale that fits (cw, ch) into (vw, vh) keeping the aspect ratio;
// 0 for an empty size.
double fit_scale(double cw, double ch, double vw, double vh);

// Steps of setImage and updateBitmap that do not depend on the owner type.
void fit_first_image(VSTGUI::CView* preview, image const& img);
void update_display_bitmap(VSTGUI::CView* preview, image& img, icomponent_v1& component);
void draw_centred(VSTGUI::CView* preview, VSTGUI::CDrawContext* context);
void scale_to_view(VSTGUI::CView* preview, VSTGUI::CRect const& size);

}  // namespace preview_detail

template <class T>
class COVImagePreview : public VSTGUI::CView, public COVScrollViewContentView {
public:
    COVImagePreview(VSTGUI::CRect const& size, std::weak_ptr<icomponent_v1> component)
        : CView(size), component(std::move(component)) {}
    ~COVImagePreview() override = default;

    void draw(VSTGUI::CDrawContext* context) override { preview_detail::draw_centred(this, context); }
    void setViewSize(VSTGUI::CRect const& size, bool invalid = true) override {
        preview_detail::scale_to_view(this, size);
        CView::setViewSize(size, invalid);
    }

    VSTGUI::CRect getContentSize() override {
        return VSTGUI::CRect(0, 0, static_cast<double>(image.width), static_cast<double>(image.height));
    }

    // Keeps a copy of `source`'s pixels for the next updateBitmap. An image
    // without pixels or a usable size is ignored.
    virtual void setImage(ov1::image const& source) {
        if (!preview_detail::copy_image(image, source)) return;
        preview_detail::fit_first_image(this, image);
        bitmapDirty = true;
    }

    // Turns a new image into the display bitmap; nothing when none waits.
    virtual void updateBitmap() {
        if (!bitmapDirty) return;
        bitmapDirty = false;
        auto c = component.lock();
        if (!c) return;
        preview_detail::update_display_bitmap(this, image, *c);
    }

    bool isBitmapDirty() const { return bitmapDirty; }
    ov1::image const& getImage() const { return image; }

protected:
    bool bitmapDirty = false;
    ov1::image image;
    std::weak_ptr<icomponent_v1> component;
};

}  // namespace ov1
