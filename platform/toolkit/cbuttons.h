// The text button: a kick button (value back to the minimum when released)
// or an on/off button, with a title and an icon; it tracks the pointer
// while pressed and reports each click as one edit.
#pragma once

#include "platform/toolkit/ccontrol.h"
#include "platform/toolkit/cfont.h"

namespace VSTGUI {

class CDrawContext;

class CTextButton : public CControl {
public:
    enum Style { kKickStyle = 0, kOnOffStyle };

    CTextButton(CRect const& size, IControlListener* listener = nullptr, int32_t tag = -1,
                UTF8StringPtr title = nullptr, Style style = kKickStyle);
    CTextButton(CTextButton const& other);

    void setTitle(UTF8String const& t);
    UTF8String const& getTitle() const { return title; }
    void setFont(CFontRef f);
    CFontRef getFont() const { return font; }
    void setStyle(Style s) { style = s; }
    Style getStyle() const { return style; }
    virtual void setIcon(CBitmap* bitmap);
    CBitmap* getIcon() const { return icon; }
    void setTextColor(CColor const& c) { textColor = c; }
    void setFrameColor(CColor const& c) { frameColor = c; }
    void setFillColor(CColor const& c) { fillColor = c; }

    void draw(CDrawContext* context) override;
    // Left button only: saves the entry value, begins an edit and tracks.
    CMouseEventResult onMouseDown(CPoint& where, CButtonState const& buttons) override;
    // Reports a changed value (kick: then back to the minimum), ends the
    // edit.
    CMouseEventResult onMouseUp(CPoint& where, CButtonState const& buttons) override;
    // While pressed: inside, the opposite of the entry value; outside, the
    // entry value.
    CMouseEventResult onMouseMoved(CPoint& where, CButtonState const& buttons) override;
    // Restores the entry value and ends the edit.
    CMouseEventResult onMouseCancel() override;
    CView* newCopy() const override { return new CTextButton(*this); }

protected:
    UTF8String title;
    SharedPointer<CFontDesc> font;
    SharedPointer<CBitmap> icon;
    Style style;
    CColor textColor{0, 0, 0, 255};
    CColor frameColor{0, 0, 0, 255};
    CColor fillColor{220, 220, 220, 255};
    float fEntryState = 0.f;
};

}  // namespace VSTGUI
