// Text controls: the parameter display (a control that shows its value as
// text, with font, colours, frame, alignment and inset), the text label
// (shows a fixed text) and the text edit (an inline field with a caret:
// typing, backspace, delete, arrows, Enter to commit, Escape to cancel).
#pragma once

#include <algorithm>

#include <functional>
#include <string>

#include "platform/toolkit/ccontrol.h"
#include "platform/toolkit/cfont.h"

namespace VSTGUI {

class CDrawContext;

class CParamDisplay : public CControl {
public:
    enum Style : int32_t {
        k3DIn = 1 << 0,
        k3DOut = 1 << 1,
        kShadowText = 1 << 2,
        kNoTextStyle = 1 << 3,
        kNoDrawStyle = 1 << 4,
        kNoFrame = 1 << 5,
        kRoundRectStyle = 1 << 6,
    };
    using ValueToStringFunction = std::function<bool(float value, std::string& text, CParamDisplay* display)>;

    explicit CParamDisplay(CRect const& size, CBitmap* background = nullptr, int32_t style = 0);
    CParamDisplay(CParamDisplay const& other);

    virtual void setFont(CFontRef font);
    CFontRef getFont() const { return font; }
    virtual void setFontColor(CColor const& c);
    CColor const& getFontColor() const { return fontColor; }
    virtual void setBackColor(CColor const& c);
    CColor const& getBackColor() const { return backColor; }
    virtual void setFrameColor(CColor const& c);
    CColor const& getFrameColor() const { return frameColor; }
    virtual void setShadowColor(CColor const& c) { shadowColor = c; }
    CColor const& getShadowColor() const { return shadowColor; }
    virtual void setHoriAlign(CHoriTxtAlign align);
    CHoriTxtAlign getHoriAlign() const { return horiAlign; }
    virtual void setTextInset(CPoint const& p);
    CPoint const& getTextInset() const { return textInset; }
    virtual void setRoundRectRadius(CCoord const& radius);
    CCoord getRoundRectRadius() const { return roundRectRadius; }
    virtual void setFrameWidth(CCoord const& width);
    CCoord getFrameWidth() const { return frameWidth; }
    virtual void setStyle(int32_t s);
    int32_t getStyle() const { return style; }
    void setValueToStringFunction(ValueToStringFunction f) { valueToString = std::move(f); }
    void setPrecision(uint8_t p) { precision = p; }
    void setAntialias(bool state) { antialias = state; }

    void draw(CDrawContext* context) override;
    CView* newCopy() const override { return new CParamDisplay(*this); }

protected:
    // Back colour (rounded when the style asks), then the frame.
    void drawBack(CDrawContext* context, CBitmap* newBack = nullptr);
    void drawPlatformText(CDrawContext* context, UTF8StringPtr text);
    void drawPlatformText(CDrawContext* context, UTF8StringPtr text, CRect const& size);

    SharedPointer<CFontDesc> font;
    CColor fontColor{255, 255, 255, 255};
    CColor backColor{0, 0, 0, 255};
    CColor frameColor{0, 0, 0, 255};
    CColor shadowColor{0, 0, 0, 255};
    CHoriTxtAlign horiAlign = kCenterText;
    CPoint textInset;
    CCoord roundRectRadius = 6;
    CCoord frameWidth = 1;
    int32_t style = 0;
    uint8_t precision = 2;
    bool antialias = true;
    ValueToStringFunction valueToString;
};

class CTextLabel : public CParamDisplay {
public:
    explicit CTextLabel(CRect const& size, UTF8StringPtr text = nullptr, CBitmap* background = nullptr,
                        int32_t style = 0);
    CTextLabel(CTextLabel const& other) = default;

    virtual void setText(UTF8String const& text);
    UTF8String const& getText() const { return text; }

    void draw(CDrawContext* context) override;
    CView* newCopy() const override { return new CTextLabel(*this); }

protected:
    UTF8String text;
};

class CTextEdit : public CTextLabel {
public:
    CTextEdit(CRect const& size, IControlListener* listener, int32_t tag, UTF8StringPtr text = nullptr,
              CBitmap* background = nullptr, int32_t style = 0);
    CTextEdit(CTextEdit const& other);
    ~CTextEdit() override;

    void setText(UTF8String const& text) override;
    bool isEditingText() const { return editingText; }
    // The text being typed (the shown text while not editing).
    UTF8String const& getEditText() const { return editingText ? editText : text; }
    // Caret position in bytes of the edit text.
    size_t getCaretPosition() const { return caret; }
    // The selected bytes of the edit text, [start, end); empty when start
    // equals end. Typing replaces them, Backspace and Delete remove them.
    size_t getSelectionStart() const { return std::min(anchor, caret); }
    size_t getSelectionEnd() const { return std::max(anchor, caret); }
    // Selects the whole edit text, the caret at its end (also Ctrl+A).
    void selectAll();

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, CButtonState const& buttons) override;
    int32_t onKeyDown(VstKeyCode& keyCode) override;
    void takeFocus() override;
    void looseFocus() override;
    bool removed(CView* parent) override;
    CView* newCopy() const override { return new CTextEdit(*this); }

private:
    // Ends editing: with `commit`, the typed text becomes the text and the
    // listener hears valueChanged (with an edit around it).
    void endEditing(bool commit);
    size_t caretFromPoint(CCoord x);
    // Removes the selected bytes; false when nothing was selected.
    bool eraseSelection();

    UTF8String editText;
    size_t caret = 0;
    // The other end of the selection; equal to caret when none.
    size_t anchor = 0;
    bool editingText = false;
};

}  // namespace VSTGUI
