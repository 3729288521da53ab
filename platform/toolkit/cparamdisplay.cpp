// Text controls: parameter display, label and the inline text field.
#include "platform/toolkit/cparamdisplay.h"

#include <cstdio>

#include "platform/toolkit/cdrawcontext.h"
#include "platform/toolkit/cframe.h"

namespace VSTGUI {

// CParamDisplay

CParamDisplay::CParamDisplay(CRect const& s, CBitmap* bg, int32_t st)
    : CControl(s, nullptr, -1, bg), font(getNormalFont()), style(st) {}

// The copy takes over the look, the precision and the value-to-string callback along with the
// control's state.
CParamDisplay::CParamDisplay(CParamDisplay const& o)
    : CControl(o),
      font(o.font),
      fontColor(o.fontColor),
      backColor(o.backColor),
      frameColor(o.frameColor),
      shadowColor(o.shadowColor),
      horiAlign(o.horiAlign),
      textInset(o.textInset),
      roundRectRadius(o.roundRectRadius),
      frameWidth(o.frameWidth),
      style(o.style),
      precision(o.precision),
      antialias(o.antialias),
      valueToString(o.valueToString) {}

void CParamDisplay::setFont(CFontRef f) {
    // A null font is ignored, and the old font is kept. This setter and those below mark the view
    // dirty so that it is drawn again.
    if (f == nullptr) return;
    font = f;
    setDirty(true);
}
void CParamDisplay::setFontColor(CColor const& c) {
    fontColor = c;
    setDirty(true);
}
void CParamDisplay::setBackColor(CColor const& c) {
    backColor = c;
    setDirty(true);
}
void CParamDisplay::setFrameColor(CColor const& c) {
    frameColor = c;
    setDirty(true);
}
void CParamDisplay::setHoriAlign(CHoriTxtAlign a) {
    horiAlign = a;
    setDirty(true);
}
void CParamDisplay::setTextInset(CPoint const& p) {
    textInset = p;
    setDirty(true);
}
void CParamDisplay::setRoundRectRadius(CCoord const& r) {
    roundRectRadius = r;
    setDirty(true);
}
void CParamDisplay::setFrameWidth(CCoord const& w) {
    frameWidth = w;
    setDirty(true);
}
void CParamDisplay::setStyle(int32_t s) {
    style = s;
    setDirty(true);
}

void CParamDisplay::drawBack(CDrawContext* context, CBitmap* newBack) {
    // A bitmap passed in comes first; otherwise the disabled background is used while the mouse is
    // disabled, if there is one, and the normal background after that. Any bitmap replaces all of
    // the colour drawing below.
    CBitmap* bitmap = newBack ? newBack
                              : ((!mouseEnabled && disabledBackground) ? disabledBackground.get() : background.get());
    if (bitmap) {
        bitmap->draw(context, size);
        return;
    }
    if (style & kNoDrawStyle) return;
    bool round = (style & kRoundRectStyle) != 0;
    // A frame is drawn only when the style allows one, its width is positive and its colour is not
    // transparent. When the fill is transparent too, nothing at all is drawn.
    bool frame = (style & kNoFrame) == 0 && frameWidth > 0 && frameColor.alpha > 0;
    if (backColor.alpha == 0 && !frame) return;
    context->saveGlobalState();
    // Only the rounded shape is antialiased.
    context->setDrawMode(round ? CDrawMode(kAntiAliasing) : CDrawMode(kAliasing));
    context->setLineWidth(frameWidth);
    context->setFillColor(backColor);
    context->setFrameColor(frameColor);
    if (round) {
        CGraphicsPath path;
        CRect r = size;
        // The rounded path is inset by half the frame width so the stroke stays inside the view: a
        // width of 2 insets 1 on each side. The plain rectangle is stroked on the view's own
        // bounds.
        if (frame) r.inset(frameWidth / 2, frameWidth / 2);
        path.addRoundRect(r, roundRectRadius);
        if (backColor.alpha > 0) context->drawGraphicsPath(&path, CDrawContext::kPathFilled);
        if (frame) context->drawGraphicsPath(&path, CDrawContext::kPathStroked);
    } else {
        if (backColor.alpha > 0) context->drawRect(size, kDrawFilled);
        if (frame) context->drawRect(size, kDrawStroked);
    }
    context->restoreGlobalState();
}

void CParamDisplay::drawPlatformText(CDrawContext* context, UTF8StringPtr text) {
    // The text is laid out in the whole view.
    drawPlatformText(context, text, size);
}

void CParamDisplay::drawPlatformText(CDrawContext* context, UTF8StringPtr text, CRect const& area) {
    // Nothing is drawn for null or empty text, a transparent font colour or the no-text style.
    if (text == nullptr || *text == 0 || fontColor.alpha == 0 || (style & kNoTextStyle)) return;
    CRect r = area;
    r.inset(textInset.x, textInset.y);
    context->saveGlobalState();
    context->setFont(font);
    // The shadow is drawn first, one unit right and down, so the text lies over it.
    if (style & kShadowText) {
        CRect s = r;
        s.offset(1, 1);
        context->setFontColor(shadowColor);
        context->drawString(text, s, horiAlign, antialias);
    }
    context->setFontColor(fontColor);
    context->drawString(text, r, horiAlign, antialias);
    context->restoreGlobalState();
}

void CParamDisplay::draw(CDrawContext* context) {
    drawBack(context);
    std::string text;
    // The callback decides first; when there is none, or it returns false, the value is printed
    // with `precision` decimals, so precision 2 turns 0.5 into "0.50".
    if (!valueToString || !valueToString(value, text, this)) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(precision), static_cast<double>(value));
        text = buffer;
    }
    drawPlatformText(context, text.c_str());
    setDirty(false);
}

// CTextLabel

CTextLabel::CTextLabel(CRect const& s, UTF8StringPtr t, CBitmap* bg, int32_t st)
    : CParamDisplay(s, bg, st), text(t ? t : "") {}

void CTextLabel::setText(UTF8String const& t) {
    // Setting the same text again does not mark the view dirty.
    if (t == text) return;
    text = t;
    setDirty(true);
}

void CTextLabel::draw(CDrawContext* context) {
    drawBack(context);
    drawPlatformText(context, text.c_str());
    setDirty(false);
}

// CTextEdit

namespace {

// The walk steps back over UTF-8 continuation bytes (10xxxxxx). In "aé" (61 C3 A9), position 3
// steps back to 2, a continuation byte, and then to 1. Position 0 stays 0.
size_t previous_code_point(std::string const& s, size_t pos) {
    if (pos == 0) return 0;
    --pos;
    while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
    return pos;
}

// From 1 in "aé" the walk moves to 2, a continuation byte, and then to 3. A position at or past
// the end gives the size.
size_t next_code_point(std::string const& s, size_t pos) {
    if (pos >= s.size()) return s.size();
    ++pos;
    while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
    return pos;
}

// This encodes a code point as UTF-8 in one to four bytes: 0xE9 gives 0xC0|3 = C3 and 0x80|0x29 =
// A9. Values from 0x110000 up, and negative ones (which become huge once unsigned), give an empty
// string.
std::string utf8_of(int32_t cp) {
    std::string out;
    auto c = static_cast<uint32_t>(cp);
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

}  // namespace

CTextEdit::CTextEdit(CRect const& s, IControlListener* l, int32_t t, UTF8StringPtr txt, CBitmap* bg, int32_t st)
    : CTextLabel(s, txt, bg, st) {
    listener = l;
    tag = t;
    wantsFocusFlag = true;
}

// The copy takes only the label state; it starts outside editing, with an empty edit buffer.
CTextEdit::CTextEdit(CTextEdit const& o) : CTextLabel(o) {}

CTextEdit::~CTextEdit() = default;

void CTextEdit::setText(UTF8String const& t) {
    CTextLabel::setText(t);
    // While editing, the new text also replaces the edit buffer, with the caret at its end and no
    // selection.
    if (editingText) {
        editText = t;
        caret = anchor = editText.size();
        setDirty(true);
    }
}

void CTextEdit::selectAll() {
    // The selection lies between `anchor` and `caret`; here it covers the whole buffer, with the
    // caret at the end.
    anchor = 0;
    caret = editText.size();
    invalid();
}

bool CTextEdit::eraseSelection() {
    size_t const start = getSelectionStart(), end = getSelectionEnd();
    // With no selection this returns false and leaves the text alone, so Backspace and Delete go
    // on to remove a single code point.
    if (start == end) return false;
    editText.erase(start, end - start);
    caret = anchor = start;
    return true;
}

// Where the shown text starts and the width of its first `bytes` bytes,
// measured with the layout the text is drawn with.
static CCoord caret_x(CDrawContext* context, CParamDisplay const& display, std::string const& text, size_t bytes) {
    // This uses the text inset and alignment that drawPlatformText uses. Centred text in an inset
    // area starting at 10 and 100 wide, with text 40 wide, starts at 10 + 30 = 40.
    CRect r = display.getViewSize();
    r.inset(display.getTextInset().x, display.getTextInset().y);
    context->setFont(display.getFont());
    CCoord full = context->getStringWidth(text.c_str());
    CCoord prefix = context->getStringWidth(text.substr(0, bytes).c_str());
    CCoord start = r.left;
    if (display.getHoriAlign() == kCenterText) start = r.left + (r.getWidth() - full) / 2;
    else if (display.getHoriAlign() == kRightText) start = r.right - full;
    return start + std::max<CCoord>(0, prefix);
}

void CTextEdit::draw(CDrawContext* context) {
    // Outside editing, the field draws as a label.
    if (!editingText) {
        CTextLabel::draw(context);
        return;
    }
    drawBack(context);
    // The selection and caret use the font colour made opaque, so they show even when the text
    // colour is translucent.
    CColor c = fontColor;
    c.alpha = 255;
    CCoord h = context->getFontHeight();
    CCoord mid = size.top + size.getHeight() / 2;
    if (getSelectionStart() != getSelectionEnd()) {
        // The selection, behind the text: the text colour, faint.
        context->saveGlobalState();
        CColor fill = c;
        fill.alpha = 70;
        context->setFillColor(fill);
        CCoord const from = caret_x(context, *this, editText, getSelectionStart());
        CCoord const to = caret_x(context, *this, editText, getSelectionEnd());
        // The selection band is one font height tall, centred vertically in the view.
        context->drawRect(CRect(from, mid - h / 2, to, mid + h / 2), kDrawFilled);
        context->restoreGlobalState();
    }
    drawPlatformText(context, editText.c_str());
    // The caret, in the text colour made opaque.
    context->saveGlobalState();
    // Flooring and adding half a unit puts the one-unit line on a pixel centre.
    CCoord x = std::floor(caret_x(context, *this, editText, caret)) + 0.5;
    context->setFrameColor(c);
    context->setLineWidth(1);
    context->setDrawMode(CDrawMode(kAliasing | kNonIntegralMode));
    context->drawLine(CPoint(x, mid - h / 2), CPoint(x, mid + h / 2));
    context->restoreGlobalState();
    setDirty(false);
}

// Every code-point boundary, the end included, is measured, and the one nearest `x` wins; on a tie
// the earlier one is kept. Without a measuring context the caret goes to the end.
size_t CTextEdit::caretFromPoint(CCoord x) {
    auto measure = COffscreenContext::create(CPoint(1, 1), 1);
    if (!measure) return editText.size();
    size_t best = 0;
    CCoord bestDistance = -1;
    for (size_t pos = 0;; pos = next_code_point(editText, pos)) {
        CCoord d = std::abs(caret_x(measure, *this, editText, pos) - x);
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = pos;
        }
        if (pos >= editText.size()) break;
    }
    return best;
}

CMouseEventResult CTextEdit::onMouseDown(CPoint& where, CButtonState const& buttons) {
    if (!(buttons & kLButton)) return kMouseEventNotHandled;
    if (!editingText) {
        // A click that gives the field the focus selects its whole text, as
        // the desktop's text fields do: typing then replaces it.
        if (CFrame* frame = getFrame()) frame->setFocusView(this);
        else takeFocus();
        if (editingText) selectAll();
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    // A click while editing puts the caret at the nearest boundary and drops any selection.
    caret = anchor = caretFromPoint(where.x);
    invalid();
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

void CTextEdit::takeFocus() {
    if (editingText) return;
    editingText = true;
    // Editing works on a copy of the text, which is committed only by endEditing.
    editText = text;
    caret = anchor = editText.size();
    invalid();
}

void CTextEdit::looseFocus() {
    // Losing the focus commits the edit.
    if (editingText) endEditing(true);
}

void CTextEdit::endEditing(bool commit) {
    if (!editingText) return;
    // The flag is cleared first, so the focus change below, which reaches looseFocus, returns
    // without ending the edit a second time.
    editingText = false;
    remember();
    // The listener hears valueChanged, within one edit, only when a commit actually changed the
    // text. Escape passes false and the edit is thrown away.
    if (commit && editText != text) {
        text = editText;
        beginEdit();
        valueChanged();
        endEdit();
    }
    editText.clear();
    caret = anchor = 0;
    if (CFrame* frame = getFrame(); frame && frame->getFocusView() == this) frame->setFocusView(nullptr);
    invalid();
    forget();
}

int32_t CTextEdit::onKeyDown(VstKeyCode& key) {
    // The result is 1 for a handled key and -1 for one that is not handled. Outside editing, every
    // key is unhandled.
    if (!editingText) return -1;
    switch (key.virt) {
    case VKEY_RETURN:
    case VKEY_ENTER:
        endEditing(true);
        return 1;
    case VKEY_ESCAPE:
        endEditing(false);
        return 1;
    case VKEY_BACK: {
        if (eraseSelection()) break;
        // With no selection, the code point before the caret goes. At the start,
        // previous_code_point returns 0 and nothing is erased.
        size_t start = previous_code_point(editText, caret);
        editText.erase(start, caret - start);
        caret = anchor = start;
        break;
    }
    case VKEY_DELETE: {
        if (eraseSelection()) break;
        // At the end of the text, `end` equals the caret and nothing is erased.
        size_t end = next_code_point(editText, caret);
        editText.erase(caret, end - caret);
        break;
    }
    // A selection collapses to the side the arrow points to.
    case VKEY_LEFT:
        caret = anchor = getSelectionStart() != getSelectionEnd() ? getSelectionStart()
                                                                  : previous_code_point(editText, caret);
        break;
    case VKEY_RIGHT:
        caret = anchor =
            getSelectionStart() != getSelectionEnd() ? getSelectionEnd() : next_code_point(editText, caret);
        break;
    case VKEY_HOME:
        caret = anchor = 0;
        break;
    case VKEY_END:
        caret = anchor = editText.size();
        break;
    case VKEY_TAB:
        // Tab is not handled; it is left to the caller.
        return -1;
    default:
        // Control+A selects the whole text.
        if ((key.character == 'a' || key.character == 'A') && (key.modifier & MODIFIER_CONTROL) != 0) {
            selectAll();
            return 1;
        }
        // A printable character that is not DEL, typed without Control, replaces any selection. A
        // typed é (0xE9) inserts two bytes and moves the caret by 2.
        if (key.character >= 0x20 && key.character != 0x7f && (key.modifier & MODIFIER_CONTROL) == 0) {
            std::string bytes = utf8_of(key.character);
            eraseSelection();
            editText.insert(caret, bytes);
            caret += bytes.size();
            anchor = caret;
            break;
        }
        // Any other key is left unhandled.
        return -1;
    }
    // Every handled edit or caret move is redrawn.
    invalid();
    return 1;
}

bool CTextEdit::removed(CView* parent) {
    // When the field leaves its parent mid-edit, the edit is dropped without a commit and without
    // telling the listener.
    if (editingText) {
        editingText = false;
        editText.clear();
    }
    return CTextLabel::removed(parent);
}

}  // namespace VSTGUI
