// The zoomable scroll view of the preview: the wheel zooms around the
// pointer, Command "+", "-" and "0" zoom from the keyboard (Option "0":
// 100 %), a left-button drag moves over the zoomed content, and a content
// smaller than the view is centred. The content tells its natural size
// through COVScrollViewContentView.
#pragma once

#include <cstdint>

#include "platform/toolkit/vstgui.h"

namespace ov1 {

class COVScrollViewContentView {
public:
    virtual ~COVScrollViewContentView() = default;
    // The natural (unzoomed) rectangle, (0, 0, width, height).
    virtual VSTGUI::CRect getContentSize() = 0;
};

class COVScrollView : public VSTGUI::CScrollView, public VSTGUI::IKeyboardHook {
public:
    static constexpr double kMinZoom = 0.1;
    static constexpr double kMaxZoom = 10.0;

    COVScrollView(VSTGUI::CRect const& size, VSTGUI::CRect const& containerSize, int32_t style,
                  VSTGUI::CCoord scrollbarWidth = 16, VSTGUI::CBitmap* background = nullptr);
    COVScrollView(COVScrollView const& other);
    ~COVScrollView() override;

    VSTGUI::CView* newCopy() const override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, VSTGUI::CButtonState const& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, VSTGUI::CButtonState const& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, VSTGUI::CButtonState const& buttons) override;
    // Zooms; always used, so the wheel never scrolls the content.
    bool onWheel(VSTGUI::CPoint const& where, VSTGUI::CMouseWheelAxis const& axis, float const& distance,
                 VSTGUI::CButtonState const& buttons) override;
    void setViewSize(VSTGUI::CRect const& size, bool invalid = true) override;
    bool removed(VSTGUI::CView* parent) override;
    bool attached(VSTGUI::CView* parent) override;

    int32_t onKeyDown(VSTGUI::VstKeyCode const& key, VSTGUI::CFrame* frame) override;
    int32_t onKeyUp(VSTGUI::VstKeyCode const& key, VSTGUI::CFrame* frame) override;

    // Lays the content out for the current zoom.
    void applyZoom();

    // 0 until the first image chooses one.
    double zoom = 0.0;
    float savedScrollX = 0.5f;
    float savedScrollY = 0.5f;
    float dragStartScrollX = 0.f;
    float dragStartScrollY = 0.f;
    VSTGUI::CPoint dragStartPoint;

private:
    // Sets a bar's value and moves the content with it.
    void moveBar(VSTGUI::CScrollbar* bar, float value);
    bool hookRegistered = false;
    // The left button went down on the content area: its moves drag the
    // content. Otherwise they go to the child that took the press.
    bool contentDrag = false;
};

}  // namespace ov1
