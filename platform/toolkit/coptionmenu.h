// The option menu: a control whose value is the index of its current entry
// among its menu items (titles with tags, separators, disabled and title
// entries). A click opens the kit's own popup: on an X11 frame a borderless
// override-redirect window below the menu, on an offscreen frame a popup
// drawn over the frame. The popup is never taller than the screen (the
// frame, offscreen): a longer list scrolls by the wheel and follows the
// highlight. It follows the mouse and the keys (up, down, Page Up, Page Down,
// Home, End, Enter, Escape); choosing an entry makes it current, and the
// listener hears valueChanged inside one edit.
#pragma once

#include <memory>
#include <vector>

#include "platform/toolkit/cparamdisplay.h"

namespace VSTGUI {

class CFrame;
class COptionMenu;
struct GenericOptionMenuTheme;

class CMenuItem : public CBaseObject {
public:
    enum Flags : int32_t {
        kNoFlags = 0,
        kDisabled = 1 << 0,
        kChecked = 1 << 1,
        kTitle = 1 << 2,
        kSeparator = 1 << 3,
    };
    explicit CMenuItem(UTF8String const& title, int32_t tag = -1, int32_t flags = kNoFlags)
        : title(title), tag(tag), flags(flags) {}

    UTF8String const& getTitle() const { return title; }
    void setTitle(UTF8String const& t) { title = t; }
    int32_t getTag() const { return tag; }
    void setTag(int32_t t) { tag = t; }
    bool isEnabled() const { return (flags & kDisabled) == 0; }
    void setEnabled(bool state) { flags = state ? flags & ~kDisabled : flags | kDisabled; }
    bool isChecked() const { return (flags & kChecked) != 0; }
    void setChecked(bool state) { flags = state ? flags | kChecked : flags & ~kChecked; }
    bool isTitle() const { return (flags & kTitle) != 0; }
    void setIsTitle(bool state) { flags = state ? flags | kTitle : flags & ~kTitle; }
    bool isSeparator() const { return (flags & kSeparator) != 0; }
    void setIsSeparator(bool state) { flags = state ? flags | kSeparator : flags & ~kSeparator; }

private:
    UTF8String title;
    int32_t tag;
    int32_t flags;
};

// The popup's entries, geometry, scroll position, highlight and drawing,
// apart from where it is shown; the frame's platform shows it.
class COptionMenuPopup {
public:
    COptionMenuPopup(COptionMenu* menu, GenericOptionMenuTheme const& theme, CPoint const& topLeft,
                     CCoord minWidth);
    COptionMenu* getMenu() const { return menu; }
    // Frame units: where the popup lies in the frame (its visible part).
    CRect const& getRect() const { return rect; }
    void setTopLeft(CPoint const& p);
    // Limits the popup's height (to the screen's); a longer list scrolls.
    void setMaxHeight(CCoord height);
    // The height of all entries, and how far the list is scrolled.
    CCoord getContentHeight() const { return tops.back(); }
    CCoord getScrollOffset() const { return scrollOffset; }
    bool isScrollable() const { return getContentHeight() > rect.getHeight(); }
    // Scrolls by `delta` units (positive: down the list), within the list.
    void scrollBy(CCoord delta);
    // Scrolls as little as needed to show the whole entry.
    void keepInView(int32_t index);
    // Index of the entry under `where` (frame units), -1 for none or a
    // separator, title or disabled entry.
    int32_t entryAt(CPoint const& where) const;
    // Where the entry lies now (outside getRect() while scrolled away).
    CRect entryRect(int32_t index) const;
    int32_t getHighlighted() const { return highlighted; }
    void setHighlighted(int32_t index) { highlighted = index; }
    // Moves the highlight to the next (+1) or previous (-1) selectable
    // entry, and keeps it in view.
    void step(int direction);
    // Moves the highlight about one visible height down (+1) or up (-1).
    void page(int direction);
    // Highlights the last (+1) or first (-1) selectable entry.
    void toEnd(int direction);
    // Draws the popup's visible entries in frame units.
    void draw(CDrawContext* context);
    GenericOptionMenuTheme const& getTheme() const { return *theme; }
    CCoord getEntryHeight() const { return entryHeight; }

    static constexpr CCoord kSeparatorHeight = 7;

private:
    bool selectable(int32_t index) const;
    // The entry whose band holds `y` (list units), clamped to the list.
    int32_t indexAtOffset(CCoord y) const;

    COptionMenu* menu;
    std::shared_ptr<GenericOptionMenuTheme> theme;
    CRect rect;
    CCoord entryHeight;
    std::vector<CCoord> tops;
    CCoord scrollOffset = 0;
    int32_t highlighted = -1;
};

// Hears that an option menu is about to open its popup: the moment to bring
// its entries up to date.
class IOptionMenuListener {
public:
    virtual ~IOptionMenuListener() = default;
    virtual void onOptionMenuPrePopup(COptionMenu* menu) = 0;
};

class COptionMenu : public CParamDisplay {
public:
    COptionMenu(CRect const& size, IControlListener* listener, int32_t tag, CBitmap* background = nullptr,
                CBitmap* bgWhenClick = nullptr, int32_t style = 0);
    COptionMenu();
    COptionMenu(COptionMenu const& other);
    ~COptionMenu() override;

    // Takes over the creator's reference of `item`; -1 appends.
    CMenuItem* addEntry(CMenuItem* item, int32_t index = -1);
    CMenuItem* addEntry(UTF8String const& title, int32_t index = -1, int32_t itemFlags = CMenuItem::kNoFlags);
    CMenuItem* addSeparator(int32_t index = -1);
    bool removeEntry(int32_t index);
    bool removeAllEntry();
    int32_t getNbEntries() const { return static_cast<int32_t>(items.size()); }
    CMenuItem* getEntry(int32_t index) const;
    std::vector<SharedPointer<CMenuItem>> const& getItems() const { return items; }

    // The current entry's index; without `countSeparator`, separators
    // before it are not counted. -1 for none.
    int32_t getCurrentIndex(bool countSeparator = false) const;
    CMenuItem* getCurrent() const;
    // `index` counts separators unless `countSeparator` is false. False for
    // an index that names no entry.
    bool setCurrent(int32_t index, bool countSeparator = true);
    void setValue(float v) override;
    // The entry chosen last in a popup, -1 for none.
    int32_t getLastResult() const { return lastResult; }

    void setBackgroundWhenClicked(CBitmap* bitmap);
    CBitmap* getBackgroundWhenClicked() const { return bgWhenClick; }

    // Opens the popup below the menu (asynchronous: the choice arrives
    // through the listener). False when the menu is not in an opened frame
    // or has no entry.
    bool popup();
    bool isPopupOpen() const { return popupOpen; }
    // Listeners hear onOptionMenuPrePopup before the entries are shown; a
    // copy of the menu has none.
    void registerOptionMenuListener(IOptionMenuListener* listener);
    void unregisterOptionMenuListener(IOptionMenuListener* listener);
    // Ends the popup, choosing `index` (counting separators), or nothing
    // for -1.
    void popupClosed(int32_t index);

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, CButtonState const& buttons) override;
    CView* newCopy() const override { return new COptionMenu(*this); }

private:
    std::vector<SharedPointer<CMenuItem>> items;
    SharedPointer<CBitmap> bgWhenClick;
    int32_t currentIndex = -1;
    int32_t lastResult = -1;
    bool popupOpen = false;
    std::vector<IOptionMenuListener*> menuListeners;
};

}  // namespace VSTGUI
