// What a control tells its owner: a changed value, and the begin and end of
// an edit (a drag, a typed entry), around which the editor takes undo
// snapshots.
#pragma once

namespace VSTGUI {

class CControl;

class IControlListener {
public:
    virtual ~IControlListener() = default;
    virtual void valueChanged(CControl* control) = 0;
    virtual void controlBeginEdit(CControl* control) { (void)control; }
    virtual void controlEndEdit(CControl* control) { (void)control; }
};

}  // namespace VSTGUI
