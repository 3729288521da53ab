// A control: a view with one value between a minimum and a maximum, a
// default value, a tag that names what it controls (the editor uses
// parameter uids), and a listener that hears of value changes and of the
// begin and end of each edit. Edits nest; the listener hears only the
// outermost begin and end.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/toolkit/cview.h"
#include "platform/toolkit/icontrollistener.h"

namespace VSTGUI {

class CControl : public CView {
public:
    CControl(CRect const& size, IControlListener* listener = nullptr, int32_t tag = -1,
             CBitmap* background = nullptr);
    // A control without a place, for code that only needs the value.
    explicit CControl(IControlListener* listener = nullptr, int32_t tag = -1);
    CControl(CControl const& other);
    ~CControl() override;

    int32_t getTag() const { return tag; }
    virtual void setTag(int32_t t) { tag = t; }

    IControlListener* getListener() const { return listener; }
    virtual void setListener(IControlListener* l) { listener = l; }

    float getValue() const { return value; }
    // Kept within [min, max]; a NaN becomes the minimum.
    virtual void setValue(float v) { value = v == v ? std::clamp(v, vmin, std::max(vmin, vmax)) : vmin; }
    float getMin() const { return vmin; }
    float getMax() const { return vmax; }
    virtual void setMin(float v) { vmin = v; }
    virtual void setMax(float v) { vmax = v; }
    float getRange() const { return vmax - vmin; }
    virtual float getValueNormalized() const {
        float range = getRange();
        return range == 0.0f ? 0.0f : (value - vmin) / range;
    }
    // Bounded to 0..1 first (a NaN counts as 0).
    virtual void setValueNormalized(float n) { setValue(vmin + (n == n ? std::clamp(n, 0.0f, 1.0f) : 0.0f) * getRange()); }
    float getDefaultValue() const { return defaultValue; }
    virtual void setDefaultValue(float v) { defaultValue = v; }
    float getOldValue() const { return oldValue; }
    // Keeps the value within [min, max].
    void bounceValue();

    // Tells the listener that the value changed.
    virtual void valueChanged();
    virtual void beginEdit();
    virtual void endEdit();
    bool isEditing() const { return editing > 0; }
    int32_t getEditing() const { return editing; }

    // The normalised change of one wheel step.
    float getWheelInc() const { return wheelInc; }
    void setWheelInc(float v) { wheelInc = v; }

    // Sets the default value when `buttons` is a left click with exactly
    // kDefaultValueModifier held: begins an edit, sets and reports the
    // value, ends the edit. True when it did.
    bool checkDefaultValue(CButtonState const& buttons);
    // The modifier bits of the reset-to-default click (kControl unless the
    // application sets it; the editor uses kAlt, 0x40).
    static int32_t kDefaultValueModifier;
    // The modifier for fine adjustment of drags and wheels.
    static int32_t kZoomModifier;

    CView* newCopy() const override { return new CControl(*this); }

protected:
    IControlListener* listener;
    int32_t tag;
    float value = 0.0f;
    float vmin = 0.0f;
    float vmax = 1.0f;
    float defaultValue = 0.5f;
    float oldValue = 1.0f;
    float wheelInc = 0.1f;
    int32_t editing = 0;
};

}  // namespace VSTGUI
