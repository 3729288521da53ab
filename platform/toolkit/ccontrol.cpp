// The control base: edits, listener calls and the reset-to-default click.
#include "platform/toolkit/ccontrol.h"

namespace VSTGUI {

// These are shared by all controls; changing them affects every control at once.
int32_t CControl::kDefaultValueModifier = kControl;
int32_t CControl::kZoomModifier = kShift;

CControl::CControl(CRect const& s, IControlListener* l, int32_t t, CBitmap* bg) : CView(s), listener(l), tag(t) {
    if (bg) setBackground(bg);
}

CControl::CControl(IControlListener* l, int32_t t) : CView(CRect()), listener(l), tag(t) {}

CControl::CControl(CControl const& o)
    : CView(o),
      listener(o.listener),
      tag(o.tag),
      value(o.value),
      vmin(o.vmin),
      vmax(o.vmax),
      defaultValue(o.defaultValue),
      oldValue(o.oldValue),
      wheelInc(o.wheelInc) {}

CControl::~CControl() = default;

void CControl::bounceValue() {
    // Using max(vmin, vmax) collapses an inverted range to vmin: with min 1 and max 0, the value
    // is always 1.
    float hi = std::max(vmin, vmax);
    if (value > hi) value = hi;
    if (value < vmin) value = vmin;
}

void CControl::valueChanged() {
    if (listener) listener->valueChanged(this);
}

void CControl::beginEdit() {
    // The listener hears only the 0 to 1 step of the nesting counter.
    if (editing++ == 0 && listener) listener->controlBeginEdit(this);
}

void CControl::endEdit() {
    // An endEdit without a matching beginEdit is ignored, so the counter never goes negative.
    if (editing == 0) return;
    if (--editing == 0 && listener) listener->controlEndEdit(this);
}

bool CControl::checkDefaultValue(CButtonState const& buttons) {
    // The modifiers must match exactly: holding an extra modifier key does not count as a reset
    // click.
    if (!buttons.isLeftButton() || buttons.getModifierState() != kDefaultValueModifier) return false;
    // The reset is wrapped in its own edit, so the listener sees begin, change and end, even
    // inside an edit that is already running.
    beginEdit();
    setValue(getDefaultValue());
    valueChanged();
    endEdit();
    invalid();
    return true;
}

}  // namespace VSTGUI
