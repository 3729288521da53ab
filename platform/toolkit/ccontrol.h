// A control: one value between a minimum and a maximum, a tag that names what
// it controls (the editor uses parameter uids), and a listener that hears of
// value changes and of the begin and end of each edit. Edits nest; the
// listener hears only the outermost begin and end.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/toolkit/icontrollistener.h"

namespace VSTGUI {

class CControl {
public:
    explicit CControl(IControlListener* listener = nullptr, int32_t tag = -1) : listener(listener), tag(tag) {}
    virtual ~CControl() = default;
    CControl(CControl const&) = delete;
    CControl& operator=(CControl const&) = delete;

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
    float getValueNormalized() const {
        float range = getRange();
        return range == 0.0f ? 0.0f : (value - vmin) / range;
    }
    void setValueNormalized(float n) { setValue(vmin + std::clamp(n, 0.0f, 1.0f) * getRange()); }

    // Tells the listener that the value changed.
    virtual void valueChanged() {
        if (listener) listener->valueChanged(this);
    }
    virtual void beginEdit() {
        if (editing++ == 0 && listener) listener->controlBeginEdit(this);
    }
    virtual void endEdit() {
        if (editing == 0) return;
        if (--editing == 0 && listener) listener->controlEndEdit(this);
    }
    bool isEditing() const { return editing > 0; }

protected:
    IControlListener* listener;
    int32_t tag;
    float value = 0.0f;
    float vmin = 0.0f;
    float vmax = 1.0f;
    int32_t editing = 0;
};

}  // namespace VSTGUI
