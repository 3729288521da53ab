// The kit's shared fonts.
#include "platform/toolkit/cfont.h"

namespace VSTGUI {

// Each of these builds its font once, on the first call, and returns that same pointer afterwards;
// C++ makes the static's initialisation thread-safe.
CFontRef getNormalFont() {
    static CFontDesc* font = new CFontDesc("Arial", 12, kNormalFace);
    return font;
}

CFontRef getNormalFontSmall() {
    static CFontDesc* font = new CFontDesc("Arial", 11, kNormalFace);
    return font;
}

CFontRef getNormalFontBold() {
    static CFontDesc* font = new CFontDesc("Arial", 12, kBoldFace);
    return font;
}

}  // namespace VSTGUI
