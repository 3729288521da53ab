// What input reaches views: mouse button and modifier state, mouse-event
// results, wheel axes and key codes. On Linux the Control key plays the part
// of the Command key (kControl, MODIFIER_CONTROL); a Control-click with the
// left button also counts as a right-button click.
#pragma once

#include <cstdint>

namespace VSTGUI {

enum CButton : int32_t {
    kLButton = 1 << 1,
    kMButton = 1 << 2,
    kRButton = 1 << 3,
    kShift = 1 << 4,
    kControl = 1 << 5,  // the Command modifier: Control on Linux
    kAlt = 1 << 6,      // Option / Alt: 0x40
    kApple = 1 << 7,    // the real Control key on a Mac; Super on Linux
    kButton4 = 1 << 8,
    kButton5 = 1 << 9,
    kDoubleClick = 1 << 10,
    kMouseWheelInverted = 1 << 11,
};

class CButtonState {
public:
    constexpr CButtonState(int32_t s = 0) : state(s) {}  // NOLINT: implicit from the bits
    int32_t getButtonState() const { return state & (kLButton | kMButton | kRButton | kButton4 | kButton5); }
    int32_t getModifierState() const { return state & (kShift | kControl | kAlt | kApple); }
    bool isLeftButton() const { return getButtonState() == kLButton; }
    bool isRightButton() const { return getButtonState() == kRButton; }
    bool isDoubleClick() const { return (state & kDoubleClick) != 0; }
    operator int32_t() const { return state; }  // NOLINT
    CButtonState& operator|=(int32_t b) {
        state |= b;
        return *this;
    }
    CButtonState& operator&=(int32_t b) {
        state &= b;
        return *this;
    }
    bool operator==(CButtonState const& o) const { return state == o.state; }

private:
    int32_t state;
};

enum CMouseEventResult {
    kMouseEventNotImplemented = 0,
    kMouseEventHandled,
    kMouseEventNotHandled,
    kMouseDownEventHandledButDontNeedMovedOrUpEvents,
    kMouseMoveEventHandledButDontNeedMoreEvents,
};

enum CMouseWheelAxis { kMouseWheelAxisX = 0, kMouseWheelAxisY };

// Bits of VstKeyCode::modifier.
enum VstModifierKey : unsigned char {
    MODIFIER_SHIFT = 1 << 0,
    MODIFIER_ALTERNATE = 1 << 1,  // Option / Alt
    MODIFIER_COMMAND = 1 << 2,    // Super on Linux
    MODIFIER_CONTROL = 1 << 3,    // the Command modifier: Control on Linux
};

// Keys without a character (VstKeyCode::virt).
enum VstVirtualKey : unsigned char {
    VKEY_NONE = 0,
    VKEY_BACK = 1,
    VKEY_TAB,
    VKEY_CLEAR,
    VKEY_RETURN,
    VKEY_PAUSE,
    VKEY_ESCAPE,
    VKEY_SPACE,
    VKEY_NEXT,
    VKEY_END,
    VKEY_HOME,
    VKEY_LEFT,
    VKEY_UP,
    VKEY_RIGHT,
    VKEY_DOWN,
    VKEY_PAGEUP,
    VKEY_PAGEDOWN,
    VKEY_SELECT,
    VKEY_PRINT,
    VKEY_ENTER,
    VKEY_SNAPSHOT,
    VKEY_INSERT,
    VKEY_DELETE,
    VKEY_HELP,
};

// One key: `character` is the Unicode code point of a printing key (lower
// case for letters typed with Shift is not applied: the character as
// typed), `virt` a VstVirtualKey for the others, `modifier` VstModifierKey
// bits.
struct VstKeyCode {
    int32_t character = 0;
    unsigned char virt = 0;
    unsigned char modifier = 0;
};

}  // namespace VSTGUI
