// The option menu, its items and the popup model.
#include "platform/toolkit/coptionmenu.h"

#include <algorithm>
#include <cmath>

#include "platform/toolkit/cdrawcontext.h"
#include "platform/toolkit/cframe.h"

namespace VSTGUI {

// COptionMenuPopup

COptionMenuPopup::COptionMenuPopup(COptionMenu* m, GenericOptionMenuTheme const& t, CPoint const& topLeft,
                                   CCoord minWidth)
    : menu(m), theme(std::make_shared<GenericOptionMenuTheme>(t)) {
    // The theme's font is used when it has one, else the normal font. Each ordinary entry is the
    // font size times 1.25, rounded up, plus the theme's vertical inset: size 12 and inset 4 give
    // ceil(15) + 4 = 19.
    CFontDesc const* font = theme->font ? theme->font.get() : getNormalFont();
    entryHeight = std::ceil(font->getSize() * 1.25) + theme->inset.y;
    CCoord width = minWidth;
    // The one-pixel offscreen context serves only to measure titles; when it cannot be made, the
    // popup keeps the width `minWidth`.
    auto measure = COffscreenContext::create(CPoint(1, 1), 1);
    if (measure) measure->setFont(font);
    CCoord y = 0;
    // `tops` gets the top of each entry in list units and then one more value, the total height,
    // so it always holds one element more than the menu has entries. For an item, a separator and
    // an item with entry height 19, it is {0, 19, 26, 45}. A title widens the popup to its width
    // plus both side insets plus 16.
    for (auto const& item : menu->getItems()) {
        tops.push_back(y);
        y += item->isSeparator() ? kSeparatorHeight : entryHeight;
        if (measure && !item->isSeparator())
            width = std::max(width, measure->getStringWidth(item->getTitle().c_str()) + 2 * theme->inset.x + 16);
    }
    // This last value is what getContentHeight reads, and it lets entryRect and keepInView read
    // `tops[index + 1]` for the last entry too.
    tops.push_back(y);
    rect = CRect(topLeft.x, topLeft.y, topLeft.x + std::ceil(width), topLeft.y + y);
    // The current index counts separators, so it matches the positions in `tops`; no current
    // entry, or one out of range, leaves nothing highlighted.
    int32_t current = menu->getCurrentIndex(true);
    highlighted = current >= 0 && current < menu->getNbEntries() ? current : -1;
}

void COptionMenuPopup::setTopLeft(CPoint const& p) {
    rect.moveTo(p);
}

// The height is kept between one entry's height and the full list: with a list of 45 and a limit
// of 10, the popup is 19 high. scrollBy(0) pulls the offset back into the new range, and the
// highlight is then scrolled into view.
void COptionMenuPopup::setMaxHeight(CCoord height) {
    // At least one entry stays visible.
    CCoord const visible = std::min(getContentHeight(), std::max(height, entryHeight));
    rect.bottom = rect.top + visible;
    scrollBy(0);
    keepInView(highlighted);
}

void COptionMenuPopup::scrollBy(CCoord delta) {
    // The offset ranges from 0 to the list height minus the visible height: a list of 450 shown
    // 200 high scrolls from 0 to 250. A list that fits cannot scroll.
    CCoord const most = std::max<CCoord>(0, getContentHeight() - rect.getHeight());
    scrollOffset = std::clamp<CCoord>(scrollOffset + delta, 0, most);
}

// An entry occupies `tops[index]` up to `tops[index + 1]`. When its top is above the view the list
// scrolls up to it, when its bottom is below the view it scrolls down just far enough, and
// otherwise nothing moves. A negative or out-of-range index is ignored.
void COptionMenuPopup::keepInView(int32_t index) {
    if (index < 0 || index + 1 >= static_cast<int32_t>(tops.size())) return;
    if (tops[index] < scrollOffset)
        scrollBy(tops[index] - scrollOffset);
    else if (tops[index + 1] > scrollOffset + rect.getHeight())
        scrollBy(tops[index + 1] - (scrollOffset + rect.getHeight()));
}

CRect COptionMenuPopup::entryRect(int32_t index) const {
    if (index < 0 || index + 1 >= static_cast<int32_t>(tops.size())) return {};
    // Subtracting the scroll offset turns list units into frame units. An index that names no
    // entry gives an empty rectangle.
    CCoord const top = rect.top - scrollOffset;
    return CRect(rect.left, top + tops[index], rect.right, top + tops[index + 1]);
}

int32_t COptionMenuPopup::indexAtOffset(CCoord y) const {
    // tops is ascending: the last top at or above y.
    auto const it = std::upper_bound(tops.begin(), tops.end() - 1, y);
    int32_t const i = static_cast<int32_t>(it - tops.begin()) - 1;
    return std::clamp<int32_t>(i, 0, std::max(0, menu->getNbEntries() - 1));
}

bool COptionMenuPopup::selectable(int32_t index) const {
    // getEntry returns null for an index out of range, so any such index counts as not selectable.
    CMenuItem* item = menu->getEntry(index);
    return item && !item->isSeparator() && !item->isTitle() && item->isEnabled();
}

int32_t COptionMenuPopup::entryAt(CPoint const& where) const {
    if (!rect.pointInside(where) || menu->getNbEntries() == 0) return -1;
    // The frame y becomes a list y by subtracting the popup's top and adding the scroll offset.
    int32_t const i = indexAtOffset(where.y - rect.top + scrollOffset);
    return selectable(i) ? i : -1;
}

void COptionMenuPopup::step(int direction) {
    int32_t n = menu->getNbEntries();
    // The walk starts next to the highlight. With no highlight, going down starts at entry 0;
    // going up starts at -2, so the loop never runs. When no selectable entry lies that way, the
    // highlight stays where it was.
    for (int32_t i = highlighted + direction; i >= 0 && i < n; i += direction) {
        if (selectable(i)) {
            highlighted = i;
            break;
        }
    }
    keepInView(highlighted);
}

void COptionMenuPopup::page(int direction) {
    int32_t const n = menu->getNbEntries();
    if (n == 0) return;
    // With no highlight, Page Down goes to the first selectable entry and Page Up to the last.
    if (highlighted < 0) return toEnd(-direction);
    // The entry one visible height away, then the nearest selectable one
    // in that direction (or back towards the highlight at the list's end).
    CCoord const y = tops[highlighted] + direction * std::max(rect.getHeight() - entryHeight, entryHeight);
    int32_t target = indexAtOffset(std::clamp<CCoord>(y, 0, getContentHeight() - 1));
    int32_t i = target;
    while (i >= 0 && i < n && !selectable(i)) i += direction;
    // Having run off the end, the walk goes back from the target towards the highlight and stops
    // on the highlight at the latest, so the result is never outside the list.
    if (i < 0 || i >= n) {
        for (i = target; i != highlighted && !selectable(i); i -= direction) {
        }
    }
    highlighted = i;
    keepInView(highlighted);
}

void COptionMenuPopup::toEnd(int direction) {
    int32_t const n = menu->getNbEntries();
    // The walk goes inward from the chosen end. When the menu has no selectable entry, the
    // highlight is left unchanged.
    int32_t i = direction > 0 ? n - 1 : 0;
    while (i >= 0 && i < n && !selectable(i)) i -= direction;
    if (i >= 0 && i < n) highlighted = i;
    keepInView(highlighted);
}

void COptionMenuPopup::draw(CDrawContext* context) {
    GenericOptionMenuTheme const& t = *theme;
    context->saveGlobalState();
    context->setDrawMode(kAliasing);
    context->setFillColor(t.backgroundColor);
    context->drawRect(rect, kDrawFilled);
    // The clip cuts off entries that are only partly scrolled into view.
    context->setClipRect(rect);
    context->setFont(t.font ? t.font.get() : getNormalFont());
    // Only the entries in view: a list may have tens of thousands.
    int32_t const n = menu->getNbEntries();
    // The loop starts at the entry under the scroll offset and stops at the first entry whose top
    // lies below the visible bottom.
    for (int32_t i = n > 0 ? indexAtOffset(scrollOffset) : 0; i < n && tops[i] < scrollOffset + rect.getHeight(); ++i) {
        CMenuItem* item = menu->getEntry(i);
        CRect r = entryRect(i);
        if (item->isSeparator()) {
            context->setFrameColor(t.separatorColor);
            context->setLineWidth(1);
            // The separator line runs across the middle of its band, floored to a whole unit.
            CCoord y = std::floor(r.top + r.getHeight() / 2);
            context->drawLine(CPoint(r.left + t.inset.x, y), CPoint(r.right - t.inset.x, y));
            continue;
        }
        CColor text = t.textColor;
        // A title takes the title colour and a disabled entry the disabled colour; both come
        // before the highlight check, so only an enabled ordinary entry gets the selected
        // background.
        if (item->isTitle()) {
            text = t.titleTextColor;
        } else if (!item->isEnabled()) {
            text = t.disabledTextColor;
        } else if (i == highlighted) {
            context->setFillColor(t.selectedBackgroundColor);
            context->drawRect(r, kDrawFilled);
            text = t.selectedTextColor;
        }
        context->setFontColor(text);
        CRect tr = r;
        tr.inset(t.inset.x, 0);
        tr.left += 10;  // room for the check mark
        context->drawString(item->getTitle().c_str(), tr, kLeftText);
        if (item->isChecked()) {
            // The check mark is a 6 by 6 disc at the left inset, centred vertically and drawn in
            // the entry's text colour.
            CRect m(r.left + t.inset.x, r.top + r.getHeight() / 2 - 3, r.left + t.inset.x + 6, r.top + r.getHeight() / 2 + 3);
            context->setFillColor(text);
            context->drawEllipse(m, kDrawFilled);
        }
    }
    context->restoreGlobalState();
}

// COptionMenu

COptionMenu::COptionMenu(CRect const& s, IControlListener* l, int32_t t, CBitmap* bg, CBitmap* click, int32_t st)
    : CParamDisplay(s, bg, st), bgWhenClick(click) {
    // The base constructors are given no listener and tag -1, so both are set here. The value
    // range starts at 0 to 0 and then follows the entry count.
    listener = l;
    tag = t;
    vmin = 0;
    vmax = 0;
}

COptionMenu::COptionMenu() : COptionMenu(CRect(), nullptr, -1) {}

// The copy shares the original's item objects and its current index. It gets no menu listeners and
// starts with no popup open and no last result.
COptionMenu::COptionMenu(COptionMenu const& o)
    : CParamDisplay(o), items(o.items), bgWhenClick(o.bgWhenClick), currentIndex(o.currentIndex) {}

COptionMenu::~COptionMenu() = default;

CMenuItem* COptionMenu::addEntry(CMenuItem* item, int32_t index) {
    if (item == nullptr) return nullptr;
    auto shared = owned(item);
    // An index that is negative or past the end appends. Inserting at or before the current entry
    // moves `currentIndex` along so the same item stays current: current 2 with an insert at 1
    // becomes 3.
    if (index < 0 || index >= getNbEntries()) {
        items.push_back(shared);
    } else {
        items.insert(items.begin() + index, shared);
        if (currentIndex >= index) ++currentIndex;
    }
    // The maximum value stays the last index, or 0 for an empty menu.
    vmax = static_cast<float>(std::max(0, getNbEntries() - 1));
    return item;
}

CMenuItem* COptionMenu::addEntry(UTF8String const& title, int32_t index, int32_t flags) {
    // The title "-" makes a separator rather than an entry with that title.
    if (title == "-") return addSeparator(index);
    return addEntry(new CMenuItem(title, -1, flags), index);
}

CMenuItem* COptionMenu::addSeparator(int32_t index) {
    return addEntry(new CMenuItem("", -1, CMenuItem::kSeparator), index);
}

bool COptionMenu::removeEntry(int32_t index) {
    if (index < 0 || index >= getNbEntries()) return false;
    items.erase(items.begin() + index);
    // Removing the current entry leaves no current one; removing one before it shifts it down. The
    // value then follows `currentIndex`, with 0 standing for none.
    if (currentIndex == index) currentIndex = -1;
    else if (currentIndex > index) --currentIndex;
    vmax = static_cast<float>(std::max(0, getNbEntries() - 1));
    value = currentIndex < 0 ? 0.f : static_cast<float>(currentIndex);
    setDirty(true);
    return true;
}

bool COptionMenu::removeAllEntry() {
    items.clear();
    currentIndex = -1;
    vmax = 0;
    value = 0;
    setDirty(true);
    return true;
}

CMenuItem* COptionMenu::getEntry(int32_t index) const {
    if (index < 0 || index >= getNbEntries()) return nullptr;
    return items[index].get();
}

int32_t COptionMenu::getCurrentIndex(bool countSeparator) const {
    // Without `countSeparator`, the separators before the current entry are left out of the count:
    // for [A, separator, B] with B current, the result is 1 rather than 2.
    if (currentIndex < 0 || countSeparator) return currentIndex;
    int32_t n = 0;
    for (int32_t i = 0; i < currentIndex; ++i) {
        if (!items[i]->isSeparator()) ++n;
    }
    return n;
}

CMenuItem* COptionMenu::getCurrent() const {
    return getEntry(currentIndex);
}

bool COptionMenu::setCurrent(int32_t index, bool countSeparator) {
    int32_t absolute = index;
    // The index is mapped to the nth entry that is not a separator: for [A, separator, B], index 1
    // gives 2. An index past the last such entry stays -1 and fails the check below.
    if (!countSeparator) {
        absolute = -1;
        for (int32_t i = 0, n = 0; i < getNbEntries(); ++i) {
            if (items[i]->isSeparator()) continue;
            if (n++ == index) {
                absolute = i;
                break;
            }
        }
    }
    if (absolute < 0 || absolute >= getNbEntries()) return false;
    currentIndex = absolute;
    value = static_cast<float>(absolute);
    setDirty(true);
    return true;
}

void COptionMenu::setValue(float v) {
    // A NaN is not equal to itself, so it is ignored. Other values are truncated toward zero (1.9
    // selects 1), and values outside the entries are ignored, keeping the old value.
    if (!(v == v)) return;
    int32_t index = static_cast<int32_t>(v);
    if (index < 0 || index >= getNbEntries()) return;
    currentIndex = index;
    value = static_cast<float>(index);
    setDirty(true);
}

void COptionMenu::setBackgroundWhenClicked(CBitmap* bitmap) {
    bgWhenClick = bitmap;
    setDirty(true);
}

void COptionMenu::registerOptionMenuListener(IOptionMenuListener* l) {
    // A null listener is ignored, and so is one that is already registered.
    if (l && std::find(menuListeners.begin(), menuListeners.end(), l) == menuListeners.end())
        menuListeners.push_back(l);
}

void COptionMenu::unregisterOptionMenuListener(IOptionMenuListener* l) {
    menuListeners.erase(std::remove(menuListeners.begin(), menuListeners.end(), l), menuListeners.end());
}

bool COptionMenu::popup() {
    CFrame* frame = getFrame();
    // Nothing opens when the menu is not in a frame with a platform frame, or when its popup is
    // already open.
    if (frame == nullptr || frame->getPlatformFrame() == nullptr || popupOpen) return false;
    // A listener may change the entries (and unregister itself).
    auto const listeners = menuListeners;
    for (auto* l : listeners)
        if (std::find(menuListeners.begin(), menuListeners.end(), l) != menuListeners.end())
            l->onOptionMenuPrePopup(this);
    if (items.empty()) return false;
    CRect r = getFrameRect();
    // The popup is placed at the menu's bottom-left corner and is at least as wide as the menu.
    auto p = std::make_unique<COptionMenuPopup>(this, frame->getPlatformFrame()->getGenericOptionMenuTheme(),
                                                r.getBottomLeft(), r.getWidth());
    // The flag is set before opening so the redraw already uses the clicked background. When the
    // frame refuses the popup, both the flag and the background are put back.
    popupOpen = true;
    invalid();
    if (!frame->openPopup(std::move(p))) {
        popupOpen = false;
        invalid();
        return false;
    }
    return true;
}

void COptionMenu::popupClosed(int32_t index) {
    // The popup always counts as closed here. An index of -1, or one naming a separator, title or
    // disabled entry, changes nothing and leaves the last result as it was.
    popupOpen = false;
    invalid();
    CMenuItem* item = getEntry(index);
    if (item == nullptr || item->isSeparator() || item->isTitle() || !item->isEnabled()) return;
    lastResult = index;
    // The new current entry and the listener's valueChanged fall within one edit.
    beginEdit();
    setCurrent(index);
    valueChanged();
    endEdit();
}

void COptionMenu::draw(CDrawContext* context) {
    // The clicked background is used only while the popup is open and one is set. When there is no
    // current entry, no text is drawn.
    drawBack(context, popupOpen && bgWhenClick ? bgWhenClick.get() : nullptr);
    if (CMenuItem* item = getCurrent()) drawPlatformText(context, item->getTitle().c_str());
    setDirty(false);
}

CMouseEventResult COptionMenu::onMouseDown(CPoint&, CButtonState const& buttons) {
    // Only the left button opens the popup. The result of popup() is ignored, and no moved or up
    // events are asked for.
    if (!(buttons & kLButton)) return kMouseEventNotHandled;
    popup();
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

}  // namespace VSTGUI
