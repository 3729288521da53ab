// The editor's button and progress bar. The button is a text button that
// draws no text: a face image (normal half above the pressed half) and an
// icon sheet of four frames (columns normal / hovered, rows off / on). The
// progress bar fills the left part of its rectangle.
#pragma once

#include <cstdint>

#include "platform/toolkit/vstgui.h"

namespace ov1 {

class COVButton : public VSTGUI::CTextButton {
public:
    // `background`: the bundle resource of the face, or null for none.
    COVButton(VSTGUI::CRect const& size, VSTGUI::IControlListener* listener, int32_t tag,
              VSTGUI::CTextButton::Style style, char const* background);
    COVButton(COVButton const& other) = default;
    ~COVButton() override;

    VSTGUI::CView* newCopy() const override;
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, VSTGUI::CButtonState const& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, VSTGUI::CButtonState const& buttons) override;
    VSTGUI::CMouseEventResult onMouseCancel() override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, VSTGUI::CButtonState const& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, VSTGUI::CButtonState const& buttons) override;
    // Stores a different value (exactly compared) unbounded and without
    // telling the listener; `on` follows it.
    void setValue(float value) override;

    bool isPressed() const { return pressed; }
    bool isHovered() const { return hovered; }
    bool isOn() const { return on; }

protected:
    bool pressed = false;
    bool hovered = false;
    bool on = false;
};

class COVProgressBar : public VSTGUI::CView {
public:
    explicit COVProgressBar(VSTGUI::CRect const& size) : CView(size) {}
    ~COVProgressBar() override;

    void draw(VSTGUI::CDrawContext* context) override;

    float progress = 0.f;  // 0 to 1
    VSTGUI::CColor barColor{26, 186, 0, 255};
};

}  // namespace ov1
