// A font description: family name, size in frame units and style bits.
// Drawing resolves the name through fontconfig ("Arial" becomes the
// metric-compatible Liberation Sans on a Debian desktop).
#pragma once

#include <cstdint>
#include <string>

#include "platform/toolkit/cbaseobject.h"
#include "platform/toolkit/cgeometry.h"

namespace VSTGUI {

enum CTxtFace : int32_t {
    kNormalFace = 0,
    kBoldFace = 1 << 1,
    kItalicFace = 1 << 2,
    kUnderlineFace = 1 << 3,
    kStrikethroughFace = 1 << 4,
};

enum CHoriTxtAlign { kLeftText = 0, kCenterText, kRightText };

class CFontDesc : public CBaseObject {
public:
    explicit CFontDesc(UTF8StringPtr name = "Arial", CCoord size = 12, int32_t style = kNormalFace)
        : name(name ? name : ""), size(size), style(style) {}

    UTF8String const& getName() const { return name; }
    void setName(UTF8StringPtr n) { name = n ? n : ""; }
    CCoord getSize() const { return size; }
    void setSize(CCoord s) { size = s; }
    int32_t getStyle() const { return style; }
    void setStyle(int32_t s) { style = s; }

    bool operator==(CFontDesc const& o) const { return name == o.name && size == o.size && style == o.style; }

private:
    UTF8String name;
    CCoord size;
    int32_t style;
};

using CFontRef = CFontDesc*;

// The kit's shared fonts: normal "Arial" 12, small 11 and bold 12. They live
// for the whole process; controls remember them like any other font.
CFontRef getNormalFont();
CFontRef getNormalFontSmall();
CFontRef getNormalFontBold();
#define kNormalFont (::VSTGUI::getNormalFont())
#define kNormalFontSmall (::VSTGUI::getNormalFontSmall())
#define kNormalFontBold (::VSTGUI::getNormalFontBold())

}  // namespace VSTGUI
